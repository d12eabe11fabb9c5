#pragma once
// Script shared objects kept as files: one file per name and local path in one folder, holding the
// bytes of the last save. The file name is the local path and the name, each with every byte
// outside letters, digits, '-' and '_' written %XX, joined by "#", plus ".sol", so no key can name
// a file outside the folder; a key too long for a file name refuses. A save writes a temporary file
// beside the old one, checks every write, the flush to disk and the close, then renames it over the
// old one: a failure leaves the old file as it was. Unreadable bytes are moved aside to the first
// free name of "<file>.bad", "<file>.bad.2", ... A file that is there but cannot be read (no
// permission, a read error) is no missing file: it is kept, and a save over it fails, until a load
// reads it.
//
// Threading: the movie's thread. Errors: false from every operation; nothing is logged.
#include "fx/load/States.h"

#include <set>
#include <string>
#include <string_view>

namespace Lodestone::Fx
{

class SharedObjectFiles : public SharedObjectStorage
{
public:
    // folder: where the files go; made on the first save.
    explicit SharedObjectFiles(std::string folder);

    bool Load(const String& name, const String& localPath, FileOpener* opener,
              std::vector<uint8_t>& bytes) override;
    bool Save(const String& name, const String& localPath, FileOpener* opener,
              const std::vector<uint8_t>& bytes) override;
    bool KeepAside(const String& name, const String& localPath, FileOpener* opener) override;

    // The file of a key inside the folder; empty when the name would be too long.
    std::string FileOf(std::string_view name, std::string_view localPath) const;
    const std::string& GetFolder() const { return Folder; }

    // "<data folder>/Bantrel Games/<title>/SharedObjects".
    static std::string DefaultFolder(std::string_view title);

private:
    // Whether a save would replace bytes nobody read: the file is there and cannot be opened, or it
    // could not be read at its last load.
    bool IsUnreadable(const std::string& path);

    std::string Folder;
    std::set<std::string> Unreadable; // files found there but unreadable
};

} // namespace Lodestone::Fx
