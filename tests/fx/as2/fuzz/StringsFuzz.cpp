// The String methods over fuzzed UTF-8 and indices: no read past a text, no undefined behaviour,
// the stack left as found, and results no longer than their inputs allow.
//
// Input: a method byte, an argument-count byte, then per argument a tag (0: the next two bytes as a
// signed 16-bit index, 1: NaN, 2: infinity, 3: 4294967297, 4: the argument text, 5: undefined), then
// the string's text up to a 0xFF byte and the argument text after it.
#include "fx/as2/StringObject.h"
#include "tests/fx/as2/support/ScriptRig.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace LsTest::AS2;

namespace
{

constexpr const char* Methods[] = {"charAt",        "charCodeAt", "concat",      "indexOf", "lastIndexOf",
                                   "localeCompare", "slice",      "split",       "substr",  "substring",
                                   "toLowerCase",   "toString",   "toUpperCase", "valueOf", "fromCharCode"};

struct World
{
    World()
        : Strings(new ASStringManager(Memory::GetGlobalHeap())), Gc(new RefCountCollector),
          Globals(Strings, Gc), Quiet(new Log), Env(&Globals, 7, Quiet)
    {
        Globals.ExtensionsSwitch = 1;
        Prototype = Globals.GetPrototype(Builtin_String);
        Constructor = Globals.GetBuiltinClass(&Env, Strings->CreateString("String")).GetFunction();
    }
    ASStringManager* Strings;
    RefCountCollector* Gc;
    ScriptGlobals Globals;
    Log* Quiet;
    TestEnvironment Env;
    Object* Prototype;
    ScriptFunction* Constructor;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    static World* world = new World;
    if (size < 2) return 0;
    const char* method = Methods[data[0] % std::size(Methods)];
    const unsigned argCount = data[1] % 4;
    size_t at = 2;
    struct Arg
    {
        int Tag;
        double Number;
    } args[3] = {};
    for (unsigned i = 0; i < argCount; ++i)
    {
        args[i].Tag = at < size ? data[at++] % 6 : 5;
        if (args[i].Tag == 0)
        {
            int16_t v = 0;
            if (at + 2 <= size) std::memcpy(&v, data + at, 2);
            at += 2;
            args[i].Number = v;
        }
    }
    if (at > size) at = size;
    const char* rest = reinterpret_cast<const char*>(data + at);
    const size_t restSize = size - at;
    const void* split = std::memchr(rest, 0xFF, restSize);
    const size_t textSize = split ? size_t(static_cast<const char*>(split) - rest) : restSize;
    const size_t argTextSize = split ? restSize - textSize - 1 : 0;
    // Exact-size copies: a read past either text is caught.
    char* text = static_cast<char*>(std::malloc(textSize + 1));
    std::memcpy(text, rest, textSize);
    text[textSize] = 0;
    char* argText = static_cast<char*>(std::malloc(argTextSize + 1));
    if (argTextSize) std::memcpy(argText, rest + textSize + 1, argTextSize);
    argText[argTextSize] = 0;

    TestEnvironment& env = world->Env;
    const int top = env.GetStack().GetTopIndex();
    {
        const ASString subject = world->Strings->CreateStringN(text, textSize);
        const ASString other = world->Strings->CreateStringN(argText, argTextSize);
        for (unsigned i = argCount; i > 0; --i)
        {
            const Arg& a = args[i - 1];
            switch (a.Tag)
            {
            case 0:
                env.Push(Value(a.Number));
                break;
            case 1:
                env.Push(Value(std::nan("")));
                break;
            case 2:
                env.Push(Value(INFINITY));
                break;
            case 3:
                env.Push(Value(4294967297.0));
                break;
            case 4:
                env.Push(Value(other));
                break;
            default:
                env.Push(Value());
                break;
            }
        }
        auto* self = new StringObject(world->Gc, subject);
        self->SetPrototype(env.GetNameContext(), world->Prototype);
        Object* holder = std::strcmp(method, "fromCharCode") == 0 ? world->Constructor : world->Prototype;
        Value function;
        Value result;
        if (holder->GetMemberDirect(env.GetNameContext(), world->Strings->CreateString(method), &function))
            function.Invoke(&result, self, &env, argCount, env.GetStack().GetTopIndex(), method);
        env.Drop(argCount);
        // Substrings are bytes of the text: never longer than it; a character is one code point (a
        // broken byte reads as U+FFFD, three bytes).
        const bool piece = !std::strcmp(method, "slice") || !std::strcmp(method, "substr") ||
                           !std::strcmp(method, "substring");
        if (piece && (result.GetKind() != ValueKind::String || result.GetStringNode()->ByteSize > textSize))
            std::abort();
        if (!std::strcmp(method, "charAt") &&
            (result.GetKind() != ValueKind::String || result.GetStringNode()->ByteSize > 4))
            std::abort();
        if (!std::strcmp(method, "split"))
        {
            auto* array = static_cast<ArrayObject*>(result.ToObject(&env));
            if (!array || array->GetObjectType() != ObjectType_Array) std::abort();
            uint64_t bytes = 0;
            for (uint64_t i = 0; i < array->GetSize(); ++i)
                bytes += array->GetElement(i)->ToString(&env).GetSize();
            // Every piece is text of the string; a broken byte may become one U+FFFD of three.
            if (bytes > uint64_t(textSize) * 3) std::abort();
        }
        self->Release();
    }
    if (env.GetStack().GetTopIndex() != top) std::abort();
    world->Gc->Collect(nullptr);
    std::free(text);
    std::free(argText);
    return 0;
}
