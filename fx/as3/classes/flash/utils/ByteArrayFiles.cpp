// ByteArray.readFile and writeFile: whole files through the kernel's files, relative paths taken
// beside the script file whose method runs and kept inside its folder.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "kernel/SysFile.h"
#include "port/fs/RootedPath.h"

#include <algorithm>
#include <cstring>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

bool IsAbsolute(const char* p, size_t n)
{
    if (n == 0 || p[0] == '/' || p[0] == '\\') return true;
    for (size_t i = 0; i + 1 < n; ++i)
        if (p[i] == ':' && (p[i + 1] == '/' || p[i + 1] == '\\')) return true;
    return false;
}

// false (TypeError 1507 raised) for a null path. A path stays in the folder of the script file
// whose method runs (the working folder when none runs or it was named without a folder): one that
// leaves it resolves to "", which no open finds.
bool ResolvePath(VM& vm, const Value& path, String& out)
{
    if (!path.IsString() || path.IsNull())
    {
        ThrowTypeError(vm, 1507);
        return false;
    }
    const ASString text = path.AsString();
    const char* p = text.ToCStr();
    const size_t n = text.GetSize();
    out = String();
    size_t dir = 0;
    const char* base = "";
    if (vm.GetCallStackSize() != 0)
        if (VMAbcFile* file = vm.GetCurrentCallFrame().GetFile())
        {
            const String& location = file->GetAbcFile().GetName();
            base = location.ToCStr();
            for (size_t i = 0; i < location.GetSize(); ++i)
                if (base[i] == '/' || base[i] == '\\') dir = i + 1;
        }
    const std::string_view folder(base, dir), name(p, n);
    if (IsAbsolute(p, n))
    {
        if (port::fs::resolvesBelow(folder, name)) out = String(p, n);
        return true;
    }
    const std::string host = port::fs::pathBelow(folder, name);
    out = String(host.c_str(), host.size());
    return true;
}

} // namespace

void ReadByteArrayFile(VM& vm, const Value& path, Value& result)
{
    String resolved;
    if (!ResolvePath(vm, path, resolved)) return;
    SysFile file(resolved, File::OpenRead | File::OpenBuffered);
    if (!file.IsValid())
    {
        vm.ThrowError(FormatErrorText(1500, vm));
        return;
    }
    if (file.GetLength64() >= 0x7FFFFFFF)
    {
        vm.ThrowRangeError(FormatErrorText(1125, vm));
        return;
    }
    Value holder;
    instance::ByteArray* bytes = MakeByteArrayInstance(vm, holder);
    if (!bytes) return;
    uint8_t chunk[1024];
    for (;;)
    {
        const int n = file.Read(chunk, int(sizeof chunk));
        // A read error fails the whole call; a file that shrank meanwhile just ends early.
        if (n < 0)
        {
            vm.ThrowError(FormatErrorText(1500, vm));
            return;
        }
        if (n == 0) break;
        if (!bytes->Write(chunk, uint32_t(n))) return;
    }
    (void)bytes->SetPosition(0);
    result.Assign(holder);
}

void WriteByteArrayFile(VM& vm, instance::ByteArray& bytes, const Value& path)
{
    String resolved;
    if (!ResolvePath(vm, path, resolved)) return;
    // Appends: an existing file grows, it is never truncated.
    SysFile file(resolved, File::OpenRead | File::OpenWrite | File::OpenCreate, 0666);
    bool ok = file.IsValid();
    const uint64_t length = bytes.GetLength();
    if (ok && length)
    {
        (void)file.Seek64(0, File::SeekEnd);
        const uint8_t* data = bytes.GetData();
        // Written in pieces an int can count; one short piece fails the call.
        for (uint64_t done = 0; ok && done < length;)
        {
            const int piece = int(std::min<uint64_t>(length - done, 0x40000000));
            ok = file.Write(data + done, piece) == piece;
            done += uint64_t(piece);
        }
    }
    if (file.IsValid() && !file.Close()) ok = false;
    if (!ok) vm.ThrowError(FormatErrorText(1501, vm));
}

} // namespace Lodestone::Fx::AS3::Classes
