#pragma once
// Folders: the user's local data folder, creating and removing folders, listing, the current directory.
// Paths are the system's strings (converted by nativePath). Failures return the errno value (0 = done);
// nothing here logs.
#include <string>
#include <string_view>
#include <vector>

namespace port::fs
{

// $XDG_DATA_HOME when it is absolute, else $HOME/.local/share (the passwd entry's home when HOME is
// unset), else the current directory; created when missing; no trailing '/'.
std::string localDataFolder();

// Creates the folder and every missing folder above it. An existing folder is success; a file in the
// way is ENOTDIR.
int makeDirectories(std::string_view path);

// Every entry of the folder in listing order, "." and ".." included.
int listDirectory(std::string_view path, std::vector<std::string>& names);

int removeFile(std::string_view path);      // unlink: never removes a folder
int removeDirectory(std::string_view path); // rmdir: only an empty folder

std::string currentDirectory();

} // namespace port::fs
