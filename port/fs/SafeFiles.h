#pragma once
// Files that are never left half written: a replacement is written beside the old file, every write,
// the flush to the disk and the close checked, then renamed over it, and the folder synced; unreadable
// copies are kept under a fresh name instead of being overwritten. The temporary beside a file
// (NAME.tmp) is made fresh at every save: one a kill left behind is removed, and a link there is never
// written through. Paths are the system's strings.
//
// Threading: any; two writers of one path at once are the caller's affair.
// Errors: false or an empty name; a failed replacement leaves the old file as it was and no
// temporary behind.
#include <string>
#include <string_view>

namespace port::fs
{

enum class SaveStep
{
    Write,
    Sync,
    Rename,
    SyncFolder, // after a rename; refused, the folder is not synced and the call's answer stands
};

// Writes the bytes to path + ".tmp", then renames it over path.
bool replaceFile(const std::string& path, std::string_view bytes);
// Keeps the bytes in the first of base, base.2, base.3, ... that does not exist; the name or "".
std::string keepAside(const std::string& base, std::string_view bytes);
// Renames path to the first of base, base.2, base.3, ... that does not exist; the name or "".
std::string moveAside(const std::string& path, const std::string& base);

// Tests: a hook asked before each step of replaceFile (false fails that step). Process-wide.
using SaveStepHook = bool (*)(SaveStep step);
void setSaveStepHookForTest(SaveStepHook hook);

} // namespace port::fs
