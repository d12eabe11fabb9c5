// Both URI decoders over arbitrary bytes; what decodes must encode again without reading out of
// bounds, and the decoders never write more than the input could produce.
#include "fx/ASUtils.h"
#include "kernel/StringBuffer.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cstdlib>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    const char* text = reinterpret_cast<const char*>(data);
    for (bool component : {false, true})
    {
        Lodestone::StringBuffer decoded;
        bool ok = Lodestone::Fx::ASUtils::DecodeURI(text, size, decoded, component);
        // An escape never decodes to more bytes than it was written with.
        if (decoded.GetSize() > size) std::abort();
        if (!ok) continue;
        Lodestone::StringBuffer encoded;
        Lodestone::Fx::ASUtils::EncodeURI(decoded.ToCStr(), decoded.GetSize(), encoded, component);
    }
    return 0;
}
