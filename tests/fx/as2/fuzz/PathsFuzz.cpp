// Path texts through FindVariable, GetVariable and FindTarget over a fixed clip tree, and pair texts
// through the members routine: no read past the text, the stack left as found, targets only from the
// tree. The first byte picks the routine and the SWF version.
#include "tests/fx/as2/support/ScriptRig.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cstdlib>
#include <cstring>

using namespace LsTest::AS2;

namespace
{

struct World : TwoVersionWorld
{
    World()
    {
        for (TestEnvironment* env : {&Env6, &Env7})
        {
            env->SetTarget(StandIn(0));
            env->Root = StandIn(3);
            env->Children[{StandIn(0), "a"}] = StandIn(1);
            env->Children[{StandIn(1), "b"}] = StandIn(2);
            env->Children[{StandIn(1), ".."}] = StandIn(0);
            env->Children[{StandIn(3), "a"}] = StandIn(1);
            env->Levels[0] = StandIn(3);
        }
        Object* a = new Object(Gc);
        Value held;
        held.SetObject(a);
        a->Release();
        a->SetMember(&Env7, Strings->CreateString("b"), Value(int32_t(1)), 0);
        Globals.GetGlobalObject()->SetMember(&Env7, Strings->CreateString("a"), held, 0);
    }
};

bool IsTreeClip(DisplayObject* clip)
{
    for (int i = 0; i < 4; ++i)
        if (clip == StandIn(i)) return true;
    return clip == nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    static World* world = new World;
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const size_t length = strnlen(reinterpret_cast<const char*>(data + 1), size - 1);
    TestEnvironment* env = (mode & 1) ? &world->Env7 : &world->Env6;
    const ASString text = world->Strings->CreateStringN(reinterpret_cast<const char*>(data + 1), length);
    const int top = env->GetStack().GetTopIndex();

    switch ((mode >> 1) % 3)
    {
    case 0:
    {
        Object* object = new Object(world->Gc);
        const bool stored = env->SetMembersFromPairs(object, text.ToCStr());
        if (stored != (length != 0)) std::abort();
        object->Release();
        break;
    }
    case 1:
        if (!IsTreeClip(env->FindTarget(text, mode & 4 ? VariableQuery::Exclude_Report : 0))) std::abort();
        break;
    default:
    {
        // Character values of the stand-ins cannot be made: only member walks from _global.
        if (text.ToCStr()[0] == '/' || std::strstr(text.ToCStr(), "_") || std::strstr(text.ToCStr(), "..") ||
            strcasestr(text.ToCStr(), "this") || length == 0)
            break;
        Value result, owner;
        DisplayObject* newTarget = nullptr;
        ASString last = world->Strings->GetEmptyString();
        VariableQuery q;
        q.pName = &text;
        q.pResult = &result;
        q.pOwner = &owner;
        q.ppNewTarget = &newTarget;
        q.Flags = VariableQuery::Exclude_Report;
        env->FindVariable(q, false, &last);
        env->GetVariable(q);
        break;
    }
    }
    if (env->GetStack().GetTopIndex() != top) std::abort();
    world->Gc->Collect(nullptr);
    return 0;
}
