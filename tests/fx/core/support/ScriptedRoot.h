#pragma once
// The fake movie root with script values: its object interface is the override tests' fake runtime,
// so managed values behave as the engine's do and a dying movie orphans the ones still linked.
#include "tests/fx/core/support/FakeScriptRoot.h"
#include "tests/nativeoverrides/FakeScriptRuntime.h"

namespace FakeCore
{

class ScriptedRoot final : public FakeScriptRoot
{
public:
    ScriptedRoot(MemoryContext* context, MovieImpl* movie, CallLog log, uint8_t version = Version_AS3)
        : FakeScriptRoot(context, movie, std::move(log), version), Objects(new FakeScript::Runtime())
    {
        movie->ObjectInterface = Objects;
    }

    void CreateString(Value* result, const char* text) override
    {
        Objects->bindString(result, text ? text : "");
    }
    void CreateStringW(Value* result, const char16_t* text) override
    {
        Objects->bindString(result, text ? String(text).ToCStr() : "");
    }
    void CreateObject(Value* result, const char* className, const Value*, unsigned) override
    {
        Objects->bindValue(result, Objects->newObject(Owner, FakeScript::ObjectType::Object,
                                                      className ? className : "Object"));
    }
    void CreateArray(Value* result) override
    {
        Objects->bindValue(result, Objects->newObject(Owner, FakeScript::ObjectType::Array, "Array"));
    }
    void CreateFunction(Value* result, FunctionHandler* handler, void* userData) override
    {
        FakeScript::Object* f = Objects->newObject(Owner, FakeScript::ObjectType::Function, "Function");
        handler->AddRef();
        f->handler = handler;
        f->handlerData = userData;
        Objects->bindValue(result, f);
    }

    FakeScript::Runtime* Objects; // owned by the movie once attached
};

using ScriptedSupport = BasicFakeAS3Support<ScriptedRoot>;

} // namespace FakeCore
