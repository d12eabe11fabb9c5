// Arbitrary bytes as an ABC block: the checked read, then every record reader on the positions it
// recorded (through the dump, which parses every record again) and the code readers over each body.
// Nothing may read out of bounds, hang or leak.
#include "fx/as3/vm/AbcFile.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cstdlib>
#include <memory>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    if (size > (1u << 20)) return 0;
    Ptr<AbcFile> file;
    file.Adopt(new AbcFile());
    if (!file->Read(data, size))
    {
        if (!file->GetErrorReason()[0] || file->GetErrorOffset() > size) std::abort();
        (void)file->Dump();
        return 0;
    }
    (void)file->Dump();
    for (uint32_t i = 0; i < file->MethodInfos.GetSize(); ++i)
        if (file->GetMethodParamCount(i) > size) std::abort();
    for (uint32_t b = 0; b < file->MethodBodies.GetSize(); ++b)
    {
        if (file->GetMethodBodyU30(b) >= file->MethodInfos.GetSize()) std::abort();
        AbcFileReader r = file->GetReader(file->MethodBodies[b]);
        for (int k = 0; k < 5; ++k)
            r.ReadU30();
        const uint32_t length = r.ReadU30();
        const uint8_t* code = data + r.GetPosition();
        for (size_t at = 0; at < length;)
        {
            if (code[at] & 1)
                AbcFileReader::ReadS24(code, length, &at);
            else
                AbcFileReader::ReadU30At(code, length, &at);
        }
        r.Skip(length);
        if (r.HasError()) std::abort();
    }
    return 0;
}
