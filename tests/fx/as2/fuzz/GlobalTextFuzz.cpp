// The text routines of the global functions over fuzzed bytes: parseInt with and without a radix,
// parseFloat, unescape and the HTML escapes. No read past a text, no undefined behaviour, the stack
// left as found, parseInt answering an Integer or NaN, and each escape undone by its partner.
//
// Input: a routine byte, a radix byte (parseInt with a radix: the byte minus 2, so 0 to 1 and 37 up
// are refused), then the text.
#include "fx/as2/GlobalFunctions.h"
#include "tests/fx/as2/support/ScriptRig.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace LsTest::AS2;

namespace
{

struct World
{
    World()
        : Strings(new ASStringManager(Memory::GetGlobalHeap())), Gc(new RefCountCollector),
          Globals(Strings, Gc), Quiet(new Log), Env(&Globals, 7, Quiet)
    {
    }
    NativeRoutine Routine(const char* name) const
    {
        for (const FunctionTableEntry* e = GlobalFunctions; e->Name; ++e)
            if (std::strcmp(e->Name, name) == 0) return e->Routine;
        std::abort();
    }
    ASStringManager* Strings;
    RefCountCollector* Gc;
    ScriptGlobals Globals;
    Log* Quiet;
    TestEnvironment Env;
};

World* TheWorld = nullptr;

Value Call(const char* name, const Value& text, const Value* radix = nullptr)
{
    TestEnvironment& env = TheWorld->Env;
    const unsigned count = radix ? 2 : 1;
    if (radix) env.Push(*radix);
    env.Push(text);
    Value result;
    CallRecord call(&result, nullptr, &NoFunctionBinding, &env, count, env.GetStack().GetTopIndex());
    TheWorld->Routine(name)(call);
    env.Drop(count);
    return result;
}

std::string_view Bytes(const Value& v)
{
    if (v.GetKind() != ValueKind::String) std::abort();
    return {v.GetStringNode()->pText, v.GetStringNode()->ByteSize};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    if (!TheWorld) TheWorld = new World;
    if (size < 2) return 0;
    const unsigned routine = data[0] % 5;
    const double radix = double(data[1]) - 2;
    // An exact-size copy: a read past the text is caught.
    const size_t textSize = size - 2;
    char* bytes = static_cast<char*>(std::malloc(textSize + 1));
    std::memcpy(bytes, data + 2, textSize);
    bytes[textSize] = 0;

    TestEnvironment& env = TheWorld->Env;
    const int top = env.GetStack().GetTopIndex();
    {
        const Value text(TheWorld->Strings->CreateStringN(bytes, textSize));
        const std::string_view whole(bytes, textSize);
        const bool plain = whole.find('\0') == std::string_view::npos;
        const bool ascii = std::all_of(whole.begin(), whole.end(), [](char c) { return (c & 0x80) == 0; });
        switch (routine)
        {
        case 0:
        case 1:
        {
            const Value r(radix);
            const Value n = routine == 0 ? Call("parseInt", text) : Call("parseInt", text, &r);
            if (n.GetKind() != ValueKind::Integer &&
                !(n.GetKind() == ValueKind::Number && std::isnan(n.GetNumber())))
                std::abort();
            break;
        }
        case 2:
        {
            const Value n = Call("parseFloat", text);
            if (n.GetKind() != ValueKind::Number) std::abort();
            break;
        }
        case 3:
        {
            // Unescaping never grows a text; escaping then unescaping gives it back.
            if (Bytes(Call("unescape", text)).size() > textSize) std::abort();
            const Value escaped = Call("escape", text);
            if (plain && Bytes(Call("unescape", escaped)) != whole) std::abort();
            break;
        }
        default:
        {
            // The HTML forms go by characters: a malformed byte becomes U+FFFD (three bytes), so
            // only ASCII texts come back byte for byte.
            if (Bytes(Call("unescapeSpecialHTML", text)).size() > 3 * textSize) std::abort();
            const Value escaped = Call("escapeSpecialHTML", text);
            if (plain && ascii && Bytes(Call("unescapeSpecialHTML", escaped)) != whole) std::abort();
            break;
        }
        }
    }
    if (env.GetStack().GetTopIndex() != top) std::abort();
    TheWorld->Gc->Collect(nullptr);
    std::free(bytes);
    return 0;
}
