#include "fx/as2/ExternalInterfaceObject.h"

#include "fx/as2/CallRecord.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/as2/ScriptRoot.h"
#include "fx/core/DisplayObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/States.h"
#include "kernel/MemoryHeap.h"

#include <iterator>
#include <new>

namespace Lodestone::Fx::AS2
{

namespace
{

void AddCallback(CallRecord& call)
{
    call.pResult->SetUndefined();
    ScriptEnvironment* env = call.pEnv;
    ScriptRoot* root = ScriptRoot::FromEnvironment(env);
    if (call.ArgCount < 3 || !root) return;
    const Value* nameArg = call.Arg(0);
    const Value* instanceArg = call.Arg(1);
    const Value* methodArg = call.Arg(2);
    if (!nameArg || !instanceArg || !methodArg) return;
    const ASString name = nameArg->ToString(env);
    const FunctionBinding method = methodArg->ToFunction(env);
    CharacterHandle* handle = nullptr;
    Object* object = nullptr;
    if (instanceArg->GetKind() == ValueKind::Character)
    {
        // A clip is found again by its path when the host calls; only interactive ones qualify.
        DisplayObject* character = instanceArg->ToCharacter(env);
        if (character && (character->Flags & DisplayObjectBase::Flag_Interactive))
            handle = character->GetCharacterHandle();
    }
    else
        object = instanceArg->ToObject(env);
    root->AddExternalCallback(name, handle, object, method);
    call.pResult->SetBool(true);
}

// Room for the host values of one call: in place up to ten, else one heap block. Every value is
// destroyed (its managed reference released) and the block freed with the holder.
class CallValues
{
public:
    static constexpr unsigned InPlace = 10;

    CallValues(MemoryHeap* heap, unsigned count)
    {
        void* room = Place;
        if (count > InPlace)
        {
            AllocInfo info(StatId_ActionScript);
            room = pBlock = heap->Alloc(sizeof(Fx::Value) * count, &info);
            if (!room) return;
        }
        pValues = static_cast<Fx::Value*>(room);
        for (; Count < count; ++Count)
            new (&pValues[Count]) Fx::Value;
    }
    ~CallValues()
    {
        for (unsigned i = 0; i < Count; ++i)
            pValues[i].~Value();
        if (pBlock) Memory::Free(pBlock);
    }
    CallValues(const CallValues&) = delete;
    CallValues& operator=(const CallValues&) = delete;

    // False when the block could not be had.
    bool IsValid() const { return pValues != nullptr; }
    Fx::Value* GetData() const { return pValues; }
    unsigned GetCount() const { return Count; }

private:
    alignas(Fx::Value) unsigned char Place[InPlace * sizeof(Fx::Value)];
    Fx::Value* pValues = nullptr;
    void* pBlock = nullptr;
    unsigned Count = 0;
};

void Call(CallRecord& call)
{
    ScriptEnvironment* env = call.pEnv;
    ScriptRoot* root = ScriptRoot::FromEnvironment(env);
    MovieImpl* movie = root ? root->GetMovieImpl() : nullptr;
    // Not counted here: the movie's cache holds the handler until its next advance, even when the
    // handler takes itself out of the state bag while it runs.
    ExternalInterface* handler = movie ? movie->CachedExternalInterface.GetPtr() : nullptr;
    if (!handler)
    {
        call.LogScriptWarning("ExternalInterface.call - handler is not installed.");
        call.pResult->SetUndefined();
        return;
    }
    ASString name = env->GetGlobals()->GetBuiltin(Builtin_Empty);
    unsigned count = 0;
    if (call.ArgCount >= 1)
    {
        if (const Value* nameArg = call.Arg(0)) name = nameArg->ToString(env);
        count = call.ArgCount - 1;
    }
    CallValues values(movie->GetHeap(), count);
    if (!values.IsValid()) return;
    for (unsigned i = 0; i < count; ++i)
        if (const Value* arg = call.Arg(i + 1)) root->ToFxValue(env, *arg, &values.GetData()[i]);

    Value& answer = root->GetExternalReturnValue();
    answer.SetUndefined();
    handler->Callback(movie, name.GetSize() ? name.ToCStr() : nullptr, values.GetData(), count);
    *call.pResult = answer;
}

void NoConstructorWork(CallRecord&) {}

} // namespace

const FunctionTableEntry ExternalInterfaceMethods[] = {
    {"addCallback", AddCallback},
    {"call", Call},
    {nullptr, nullptr},
};
static_assert(std::size(ExternalInterfaceMethods) == 2 + 1);

const ClassRow ExternalInterfaceClassRow = {
    Builtin_ExternalInterface, NoConstructorWork, nullptr, nullptr, nullptr, ExternalInterfaceMethods,
};

} // namespace Lodestone::Fx::AS2
