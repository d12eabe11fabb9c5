#pragma once
// Paths that a movie names inside a folder of its own (the folder its script or movie came from):
// the one check that keeps such a path from naming anything outside that folder.
//
// A root is a folder path in the system's form ('\\' or '/' separators); the empty root is the working
// folder, so a movie named without a folder is confined to where it was read from, never to nothing.
// The checks are made on the text first and then on the host path with every symbolic link followed:
// a link inside the root that points out of it does not carry a path out.
//
// Threading: any. Errors: "" or false; nothing is logged. A link changed between the check and the
// open is not seen.
#include <string>
#include <string_view>

namespace port::fs
{

// The host path of relative inside root, or "" when it is refused: a NUL byte in either; relative led
// by a separator; a ':' in its first name (a drive or a scheme); a ".." that climbs above root; a
// root that does not resolve; or a path that, resolved, lies outside the resolved root (the names
// that do not exist yet, when no link among them exists either, stay inside). The empty relative
// path names the root itself.
std::string pathBelow(std::string_view root, std::string_view relative);

// The text rules of pathBelow alone, for a root that is no folder of the host (a URL's folder).
bool staysInside(std::string_view relative);

// Whether path (a full path as the host opens it: a relative one from the working folder) resolves
// to root or a place inside it, by the same rules of resolution as pathBelow.
bool resolvesBelow(std::string_view root, std::string_view path);

} // namespace port::fs
