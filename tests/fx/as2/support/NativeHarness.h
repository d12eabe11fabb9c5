#pragma once
// The native-call harness, over any environment (the script rig's or the movie rig's):
// - CallMethod(object, "name", args...) calls the native that the class rows installed, found as a
//   script finds it (the object's own members, then its prototypes), with the arguments pushed as a
//   script pushes them; the log lines the call wrote are kept in Lines.
// - Sweep calls every entry of a method table with 0 to 4 arguments drawn from a table of awkward
//   values, on every kind of this the caller lists, and checks that each call leaves the stack as
//   it found it. Run under the sanitizers it shows reads past the arguments, bad casts of this and
//   unguarded conversions.
#include "tests/fx/as2/support/ScriptRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace LsTest::AS2
{

// A value or a this object with the name a failing check reports.
struct NamedValue
{
    std::string Name;
    Value Held;
};
struct NamedThis
{
    std::string Name;
    MemberInterface* This;
};

// A this of the movie-clip type standing for a display object; a null one stands for a clip object
// whose character has gone.
class ClipThis final : public Object
{
public:
    ClipThis(RefCountCollector* gc, DisplayObject* character) : Object(gc), pCharacter(character) {}
    int GetObjectType() const override { return ObjectType_Sprite; }
    DisplayObject* GetDisplayObject() override { return pCharacter; }
    DisplayObject* pCharacter;
};

class NativeHarness
{
public:
    // log: where the environment's messages go (the rig's recording log); null keeps no lines.
    // As under a running script the stack keeps a bottom slot: an empty one does not come back to
    // empty after a push and a drop.
    NativeHarness(ScriptEnvironment* env, RecordingLog* log) : pEnv(env), pLog(log)
    {
        if (pEnv->GetStack().GetTopIndex() < 0) pEnv->Push(Value());
    }

    ScriptEnvironment* GetEnvironment() const { return pEnv; }

    // Arguments as tests write them: texts become String values, the rest the Value of that type.
    Value Arg(const char* text) const { return Value(Strings()->CreateString(text)); }
    Value Arg(const std::string& text) const { return Arg(text.c_str()); }
    Value Arg(const Value& v) const { return v; }
    Value Arg(double d) const { return Value(d); }
    Value Arg(int d) const { return Value(int32_t(d)); }
    Value Arg(bool b) const { return Value(b); }

    // object.name(args...) as a script calls it, with object as this. A missing member fails the
    // test and answers Undefined.
    template <class... Args>
    Value CallMethod(MemberInterface* object, const char* name, const Args&... args)
    {
        return CallMethodWith(object, name, {Arg(args)...});
    }
    // The same with this other than the holder of the member (a method borrowed by another object).
    Value CallMethodWith(MemberInterface* holder, const char* name, const std::vector<Value>& args,
                         MemberInterface* thisObject = nullptr, bool useHolderAsThis = true)
    {
        Value function;
        if (!holder ||
            !holder->GetMemberDirect(pEnv->GetNameContext(), Strings()->CreateString(name), &function))
        {
            ADD_FAILURE() << "no member " << name;
            return Value();
        }
        if (useHolderAsThis && !thisObject) thisObject = holder;
        const size_t logged = LogSize();
        const int top = pEnv->GetStack().GetTopIndex();
        PushAll(args);
        Value result;
        function.Invoke(&result, thisObject, pEnv, unsigned(args.size()), pEnv->GetStack().GetTopIndex(),
                        name);
        pEnv->Drop(unsigned(args.size()));
        EXPECT_EQ(pEnv->GetStack().GetTopIndex(), top) << name << " moved the stack";
        KeepLines(logged);
        return result;
    }
    // routine(args...) called directly as the calling sequence calls a native, this as given.
    Value CallRoutine(NativeRoutine routine, MemberInterface* thisObject, const std::vector<Value>& args)
    {
        const size_t logged = LogSize();
        const Value result = Run(routine, thisObject, args);
        KeepLines(logged);
        return result;
    }

    // The log lines of the last call, formatted, in order.
    const std::vector<std::string>& Lines() const { return LastLines; }

    // The awkward values: undefined, null, both booleans, +-0, NaN, +-infinity, +-2^31, 1e300, an
    // Integer, "", "%4", a plain object, an Array with holes, a function that returns nothing, and the
    // clips given (pass Undefined values for none; deadClip is a removed clip's value).
    std::vector<NamedValue> SweepValues(const Value& liveClip, const Value& deadClip)
    {
        constexpr double inf = std::numeric_limits<double>::infinity();
        std::vector<NamedValue> values = {
            {"undefined", Value()},
            {"null", Value::MakeNull()},
            {"true", Value(true)},
            {"false", Value(false)},
            {"+0", Value(0.0)},
            {"-0", Value(-0.0)},
            {"NaN", Value(std::nan(""))},
            {"+inf", Value(inf)},
            {"-inf", Value(-inf)},
            {"2^31", Value(2147483648.0)},
            {"-2^31", Value(-2147483648.0)},
            {"1e300", Value(1e300)},
            {"Integer", Value(int32_t(-7))},
            {"\"\"", Arg("")},
            {"\"%4\"", Arg("%4")},
        };
        RefCountCollector* gc = pEnv->GetGlobals()->GetCollector();
        auto* plain = new Object(gc);
        plain->SetPrototype(pEnv->GetNameContext(), pEnv->GetGlobals()->GetPrototype(Builtin_Object));
        values.push_back({"object", ObjectValue(plain)});
        values.push_back({"array with holes", ObjectValue(ArrayWithHoles())});
        values.push_back({"function", ObjectValue(new TestFunction(gc, [](CallRecord&) {}))});
        if (!liveClip.IsUndefined()) values.push_back({"clip", liveClip});
        if (!deadClip.IsUndefined()) values.push_back({"dead clip", deadClip});
        return values;
    }

    // The kinds of this: none, a plain object, an Array with holes, a function, "_global", the Object
    // prototype, an instance of each built-in class named that the globals can make, a movie-clip
    // this whose clip has gone, and the clip objects given (null for none). The harness keeps them
    // alive; ClipThisOf adds a movie-clip this over a live clip.
    std::vector<NamedThis> SweepThisKinds(MemberInterface* clipObject, MemberInterface* deadClipObject,
                                          const std::vector<const char*>& classNames = {"String", "Number",
                                                                                        "Boolean", "Date"})
    {
        std::vector<NamedThis> kinds = {{"null", nullptr}};
        const auto keep = [&](const std::string& name, const Value& held)
        {
            Kept.push_back(held);
            kinds.push_back({name, held.ToMemberInterface(pEnv)});
        };
        for (const NamedValue& v : SweepValues(Value(), Value()))
            if (v.Name == "object" || v.Name == "array with holes" || v.Name == "function")
                keep(v.Name, v.Held);
        ScriptGlobals* globals = pEnv->GetGlobals();
        kinds.push_back({"_global", globals->GetGlobalObject()});
        kinds.push_back({"Object prototype", globals->GetPrototype(Builtin_Object)});
        for (const char* name : classNames)
            if (Object* made = pEnv->CreateObjectByName(globals->GetGlobalObject(),
                                                        Strings()->CreateString(name), 0, -1))
                keep(name, ObjectValue(made));
        kinds.push_back(ClipThisOf(nullptr, "removed clip"));
        if (clipObject) kinds.push_back({"clip", clipObject});
        if (deadClipObject) kinds.push_back({"dead clip", deadClipObject});
        return kinds;
    }
    // A movie-clip this (object type 2) over clip, kept alive by the harness.
    NamedThis ClipThisOf(DisplayObject* clip, const char* name)
    {
        Kept.push_back(ObjectValue(new ClipThis(pEnv->GetGlobals()->GetCollector(), clip)));
        return {name, Kept.back().ToMemberInterface(pEnv)};
    }

    // An Array [1, hole, "x", hole, hole] (length 5), counted for the caller.
    ArrayObject* ArrayWithHoles()
    {
        ArrayObject* array = pEnv->CreateArray();
        EXPECT_TRUE(array->Resize(5));
        EXPECT_TRUE(array->SetElement(0, Value(int32_t(1))));
        EXPECT_TRUE(array->SetElement(2, Arg("x")));
        return array;
    }

    // Calls every entry of table on every this: with no arguments, then for 1 to 4 arguments each
    // value at each position, the other positions taking the values that follow it in the table.
    // Each result is read as text too. Fails the test (naming the entry, this and arguments) when a
    // call moves the stack. Log lines of the sweep are not kept. Answers the number of calls.
    size_t Sweep(const FunctionTableEntry* table, const std::vector<NamedThis>& thisKinds,
                 const std::vector<NamedValue>& values)
    {
        size_t calls = 0;
        const size_t logged = LogSize();
        for (const FunctionTableEntry* entry = table; entry && entry->Name; ++entry)
            for (const NamedThis& self : thisKinds)
            {
                SweepCall(*entry, self, {}, values, calls);
                for (size_t count = 1; count <= 4; ++count)
                    for (size_t position = 0; position < count; ++position)
                        for (size_t v = 0; v < values.size(); ++v)
                        {
                            std::vector<size_t> picks(count);
                            for (size_t i = 0; i < count; ++i)
                                picks[i] = i == position ? v : (v + i + 1) % values.size();
                            SweepCall(*entry, self, picks, values, calls);
                        }
                if (pLog) pLog->Entries.resize(logged);
            }
        return calls;
    }

private:
    ASStringManager* Strings() const { return pEnv->GetGlobals()->GetStringManager(); }

    void PushAll(const std::vector<Value>& args)
    {
        for (size_t i = args.size(); i > 0; --i)
            pEnv->Push(args[i - 1]);
    }
    Value Run(NativeRoutine routine, MemberInterface* thisObject, const std::vector<Value>& args)
    {
        PushAll(args);
        Value result;
        CallRecord call(&result, thisObject, &NoFunctionBinding, pEnv, unsigned(args.size()),
                        pEnv->GetStack().GetTopIndex());
        routine(call);
        pEnv->Drop(unsigned(args.size()));
        return result;
    }
    size_t LogSize() const { return pLog ? pLog->Entries.size() : 0; }
    void KeepLines(size_t from)
    {
        LastLines.clear();
        if (!pLog) return;
        for (size_t i = from; i < pLog->Entries.size(); ++i)
            LastLines.push_back(pLog->Entries[i].Text);
    }
    static Value ObjectValue(Object* object)
    {
        Value v;
        v.SetObject(object);
        object->Release();
        return v;
    }
    void SweepCall(const FunctionTableEntry& entry, const NamedThis& self, const std::vector<size_t>& picks,
                   const std::vector<NamedValue>& values, size_t& calls)
    {
        std::vector<Value> args;
        for (size_t pick : picks)
            args.push_back(values[pick].Held);
        const int top = pEnv->GetStack().GetTopIndex();
        const Value result = Run(entry.Routine, self.This, args);
        (void)result.ToString(pEnv);
        ++calls;
        if (pEnv->GetStack().GetTopIndex() == top) return;
        std::string named;
        for (size_t pick : picks)
            named += (named.empty() ? "" : ", ") + values[pick].Name;
        ADD_FAILURE() << entry.Name << " on " << self.Name << " (" << named << ") moved the stack";
        while (pEnv->GetStack().GetTopIndex() > top)
            pEnv->Drop(1);
    }

    ScriptEnvironment* pEnv;
    RecordingLog* pLog;
    std::vector<std::string> LastLines;
    std::vector<Value> Kept;
};

} // namespace LsTest::AS2
