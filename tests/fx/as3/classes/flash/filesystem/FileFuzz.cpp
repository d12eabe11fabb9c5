// Arbitrary text as a File's constructor argument, url and nativePath, then the input's bytes as a
// file read back by a FileStream through reads the first bytes choose. Nothing may read past the
// file, move the position past the length, leave an error half-raised or leak.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/filesystem/FilesystemClasses.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/vm/VM.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

// A choice byte picks a name by its remainder over the 13 entries: 25 % 13 = 12 gives readBytes.
// Adding or reordering names changes what every saved input does.
const char* const Reads[] = {"readBoolean",       "readByte", "readUnsignedByte", "readShort",
                             "readUnsignedShort", "readInt",  "readUnsignedInt",  "readFloat",
                             "readDouble",        "readUTF",  "readUTFBytes",     "readMultiByte",
                             "readBytes"};
// The index is choice >> 6, which runs from 0 to 3, so exactly these four entries can be reached
// and a fifth would never be picked.
const char* const Charsets[] = {"utf-8", "unicode", "us-ascii", "UTF-8"};

// Returns the first entry with this name. A getter and its setter share one name, so callers that
// need the setter must search by accessor kind as well. A name missing from the table aborts, so a
// renamed member stops the run at once.
const ThunkInfo* Member(const ClassInfo& info, const char* name)
{
    for (unsigned i = 0; i < info.Type->InstanceMethodCount; ++i)
        if (std::strcmp(info.InstanceMethods[i].Name, name) == 0) return &info.InstanceMethods[i];
    std::abort();
}

// A script error is a normal outcome for arbitrary input. It is cleared here so that the next call
// does not start with one pending. The result is dropped on return.
void Run(VM& vm, const Value& self, const ClassInfo& info, const char* name, unsigned argc, Value* argv)
{
    const ThunkInfo* member = Member(info, name);
    Value result;
    member->Thunk(*member, vm, self, result, argc, argv);
    if (vm.IsException()) vm.ClearException();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    // The first 8 bytes are the choices. Exactly 8 is accepted and gives an empty text and an
    // empty file.
    if (size < 8 || size > (1u << 16)) return 0;
    // One scratch folder per process, made the working folder: a File named without a script's
    // folder is confined to the working folder, so the file read back must lie inside it.
    static const struct Scratch
    {
        std::string Folder;
        std::string Path;
        Scratch()
        {
            // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer,
            // and Folder is copied only afterwards.
            std::string pattern = "/tmp/ls-filefuzz-XXXXXX";
            if (!::mkdtemp(pattern.data()) || ::chdir(pattern.c_str()) != 0) std::abort();
            Folder = pattern;
            Path = Folder + "/scratch.bin";
        }
        ~Scratch()
        {
            // The file goes first, because rmdir removes only an empty folder.
            std::remove(Path.c_str());
            ::rmdir(Folder.c_str());
        }
    } scratch;
    const std::string& path = scratch.Path;
    auto machine = std::make_unique<LsTest::Machine>(Classes::GetCoreClassTable());
    VM& vm = machine->GetVM();
    {
        // The text: everything after the 8 choice bytes, as a path and as urls.
        Value text = Value::ConstructString(
            vm.GetStringManager().CreateStringN(reinterpret_cast<const char*>(data + 8), size - 8));
        Value file;
        if (!vm.ConstructByTypeInfo(file, Classes::FileType, 1, &text)) vm.ClearException();
        for (const char* name : {"url", "nativePath", "name", "parent", "isSymbolicLink"})
        {
            Run(vm, file, Classes::FileInfo, name, 0, nullptr);
            const ThunkInfo* m = Member(Classes::FileInfo, name);
            if (m->GetAccessor() != ThunkInfo::Accessor_Getter) std::abort();
        }
        for (const char* setter : {"url", "nativePath"})
        {
            const ClassInfo& info = Classes::FileInfo;
            // Member() would stop at the getter of the same name, so the table is walked for the
            // entry marked as a setter.
            for (unsigned i = 0; i < info.Type->InstanceMethodCount; ++i)
            {
                const ThunkInfo& m = info.InstanceMethods[i];
                if (std::strcmp(m.Name, setter) || m.GetAccessor() != ThunkInfo::Accessor_Setter) continue;
                Value result;
                m.Thunk(m, vm, file, result, 1, &text);
                if (vm.IsException()) vm.ClearException();
                // Reading the url back encodes the path the setter has just stored.
                Run(vm, file, info, "url", 0, nullptr);
            }
        }

        // The bytes as a file, read through the choices.
        if (FILE* out = std::fopen(path.c_str(), "wb"))
        {
            std::fwrite(data + 8, 1, size - 8, out);
            std::fclose(out);
        }
        Value pathText = Value::ConstructString(vm.GetStringManager().CreateString(path.c_str()));
        Value target;
        if (!vm.ConstructByTypeInfo(target, Classes::FileType, 1, &pathText)) std::abort();
        Value stream;
        if (!vm.ConstructByTypeInfo(stream, Classes::FileStreamType, 0, nullptr)) std::abort();
        Value open[2] = {target, Value::ConstructString(vm.GetStringManager().CreateString("read"))};
        Run(vm, stream, Classes::FileStreamInfo, "open", 2, open);
        auto* s = ObjectCast<instance::FileStream>(Classes::ObjectOf(stream));
        // Run() has cleared any error from open, so the length is what shows that the open
        // succeeded and counted the whole file.
        if (!s || s->Length != size - 8) std::abort();
        for (size_t i = 0; i < 8; ++i)
        {
            const uint8_t choice = data[i];
            const char* read = Reads[choice % std::size(Reads)];
            Value args[3];
            unsigned argc = 0;
            Value holder;
            if (!std::strcmp(read, "readUTFBytes") || !std::strcmp(read, "readMultiByte"))
            {
                // The byte count is 0 to 63, so it often passes the end of a short file. Choice
                // 141 gives 141 % 13 = 11, readMultiByte, with a count of 35 and charset 141 >> 6
                // = 2, "us-ascii".
                args[argc++].SetUInt32(uint32_t(choice >> 2));
                // The fifth letter tells the two names apart: 'M' in readMultiByte, 'U' in
                // readUTFBytes, which takes no charset.
                if (read[4] == 'M')
                    args[argc++] = Value::ConstructString(
                        vm.GetStringManager().CreateString(Charsets[(choice >> 6) % std::size(Charsets)]));
            }
            else if (!std::strcmp(read, "readBytes"))
            {
                if (!Classes::MakeByteArrayInstance(vm, holder)) std::abort();
                args[argc++] = holder;
                // The offset is 0 to 3 and the length 0 to 15, both from the same choice byte.
                args[argc++].SetUInt32(choice & 3);
                args[argc++].SetUInt32(choice >> 4);
            }
            Run(vm, stream, Classes::FileStreamInfo, read, argc, args);
            // Checked after failed reads as well. A position equal to the length is allowed, since
            // that is the end of the file.
            if (s->Position > s->Length) std::abort();
        }
        Run(vm, stream, Classes::FileStreamInfo, "close", 0, nullptr);
    }
    // The block above has ended, so its Values were released while the VM still existed. Resetting
    // the machine inside the block would leave them pointing into a destroyed VM.
    machine.reset();
    return 0;
}
