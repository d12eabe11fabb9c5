// The script unescape function over arbitrary bytes, and the escape of the same bytes, which must
// always unescape again; the older byte forms over the same input.
#include "fx/ASUtils.h"
#include "kernel/String.h"
#include "kernel/StringBuffer.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    const char* text = reinterpret_cast<const char*>(data);
    Lodestone::StringBuffer unescaped;
    Lodestone::Fx::ASUtils::UnescapeScript(text, size, unescaped);

    Lodestone::StringBuffer escaped;
    Lodestone::Fx::ASUtils::EscapeScript(text, size, escaped, (size & 1) != 0);
    Lodestone::StringBuffer back;
    if (!Lodestone::Fx::ASUtils::UnescapeScript(escaped.ToCStr(), escaped.GetSize(), back)) std::abort();

    Lodestone::String older;
    Lodestone::Fx::ASUtils::Unescape(text, size, older);
    Lodestone::String olderEscaped;
    Lodestone::Fx::ASUtils::Escape(text, size, olderEscaped);
    return 0;
}
