// Fuzzed texts through LoadVars.decode, then toString, then decode of that text into a second object
// and its toString: no undefined behaviour, the stack left as found, and the written text read back
// to the same members (the writer escapes every byte that could split a pair), in whatever order.
// The first byte picks SWF 6 (names without case) or 7.
#include "fx/as2/LoadVarsClass.h"
#include "fx/as2/LoadVarsObject.h"
#include "tests/fx/as2/support/ScriptRig.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace LsTest::AS2;

namespace
{

struct World : TwoVersionWorld
{
    World()
    {
        for (const FunctionTableEntry* e = LoadVarsMethods; e->Name; ++e)
        {
            if (std::strcmp(e->Name, "decode") == 0) Decode = e->Routine;
            if (std::strcmp(e->Name, "toString") == 0) ToString = e->Routine;
        }
    }
    NativeRoutine Decode = nullptr;
    NativeRoutine ToString = nullptr;
};

Value Call(ScriptEnvironment* env, NativeRoutine routine, LoadVarsObject* vars, const Value* arg)
{
    if (arg) env->Push(*arg);
    Value result;
    CallRecord call(&result, vars, &NoFunctionBinding, env, arg ? 1 : 0, env->GetStack().GetTopIndex());
    routine(call);
    if (arg) env->Drop(1);
    return result;
}

// decode(text) into a new object; its toString.
std::string RoundOnce(World* w, ScriptEnvironment* env, const Value& text)
{
    auto* vars = new LoadVarsObject(w->Gc);
    (void)Call(env, w->Decode, vars, &text);
    const Value written = Call(env, w->ToString, vars, nullptr);
    vars->Release();
    if (written.GetKind() != ValueKind::String) std::abort();
    const ASString s = written.ToString(env);
    return std::string(s.ToCStr(), s.GetSize());
}

// The "name=value" groups of a written text, sorted: members are visited in the member table's
// order, which depends on how the table grew. A member with the empty name is left out: read back it
// is kept only when a later pair follows it.
std::vector<std::string> Groups(const std::string& text)
{
    std::vector<std::string> groups;
    size_t from = 0;
    while (from <= text.size() && !text.empty())
    {
        size_t to = text.find('&', from);
        if (to == std::string::npos) to = text.size();
        if (to > from && text[from] != '=') groups.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    std::sort(groups.begin(), groups.end());
    return groups;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    static World* world = new World;
    if (size == 0) return 0;
    ScriptEnvironment* env = data[0] & 1 ? static_cast<ScriptEnvironment*>(&world->Env7) : &world->Env6;
    const int top = env->GetStack().GetTopIndex();
    {
        const Value text(env->CreateStringN(reinterpret_cast<const char*>(data + 1), size - 1));
        const std::string first = RoundOnce(world, env, text);
        const std::string second =
            RoundOnce(world, env, Value(env->CreateStringN(first.data(), first.size())));
        // Below SWF 7 names meet through their lower-case forms, and malformed UTF-8 names may or
        // may not meet depending on the table's chains, so only SWF 7 is held to the round trip.
        if (env == &world->Env7 && Groups(first) != Groups(second))
        {
            std::fprintf(stderr, "written: %s\nread back and written: %s\n", first.c_str(), second.c_str());
            std::abort();
        }
    }
    if (env->GetStack().GetTopIndex() != top) std::abort();
    world->Gc->Collect(nullptr);
    return 0;
}
