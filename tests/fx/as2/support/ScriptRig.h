#pragma once
// The native-call rig without a test framework (the fuzz targets share it): a log that keeps its
// messages, an environment whose characters, messages, verbose flags and mouse buttons the caller
// sets, and script functions made of lambdas that count their calls.
#include "fx/as2/ArrayObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/Environment.h"
#include "fx/as2/Object.h"
#include "fx/as2/PropertyAccessor.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/as2/Value.h"

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace LsTest::AS2
{

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS2;
using Lodestone::Fx::AS2::Object;
using Lodestone::Fx::AS2::Value;

// Keeps every message with its id, formatted. Loads log from their task threads, two at once when
// two loads run: adding is locked (tests read Entries once the loads are done).
class RecordingLog final : public Log
{
public:
    struct Entry
    {
        uint32_t Id;
        std::string Text;
    };
    void LogMessageVarg(LogMessageId id, const char* fmt, va_list args) override
    {
        char buffer[1024];
        std::vsnprintf(buffer, sizeof buffer, fmt, args);
        std::lock_guard<std::mutex> hold(Lock);
        Entries.push_back({id.GetId(), buffer});
    }
    std::vector<std::string> Texts(uint32_t id) const
    {
        std::lock_guard<std::mutex> hold(Lock);
        std::vector<std::string> out;
        for (const Entry& e : Entries)
            if (e.Id == id) out.push_back(e.Text);
        return out;
    }
    std::vector<Entry> Entries;

private:
    mutable std::mutex Lock;
};

// Character answers come from tables: targets here are stand-ins that no code dereferences (the
// environment only passes them back to these answers), so lookups that would make Character values
// of them are left to tests over a real movie.
class TestEnvironment : public ScriptEnvironment
{
public:
    TestEnvironment(ScriptGlobals* globals, uint8_t version, Log* log)
        : ScriptEnvironment(globals, version), pTestLog(log)
    {
        // The bottom slot, as under a running script: calls are then seen to leave the top as found.
        Push(Value());
    }
    void SetVersion(uint8_t version) { Version = version; }
    void SetTarget(DisplayObject* target) { pTarget = target; }
    MemberInterface* GetCharacterObject(DisplayObject* character) override
    {
        auto it = Objects.find(character);
        return it == Objects.end() ? nullptr : it->second;
    }
    DisplayObject* FindRelativeTarget(DisplayObject* from, const ASString& name, bool) override
    {
        auto it = Children.find({from, name.ToCStr()});
        return it == Children.end() ? nullptr : it->second;
    }
    DisplayObject* GetRootClip(DisplayObject*) override { return Root; }
    DisplayObject* GetLevelClip(int32_t level) override
    {
        auto it = Levels.find(level);
        return it == Levels.end() ? nullptr : it->second;
    }
    std::map<DisplayObject*, MemberInterface*> Objects;
    std::map<std::pair<DisplayObject*, std::string>, DisplayObject*> Children;
    std::map<int32_t, DisplayObject*> Levels;
    DisplayObject* Root = nullptr;

    Log* GetLog() const override { return pTestLog; }
    bool IsVerboseAction() const override { return Verbose; }
    bool WantsVerboseActionErrors() const override { return VerboseErrors; }
    uint32_t GetMouseButtons(unsigned mouseIndex) const override { return mouseIndex == 0 ? Buttons : 0; }

    Log* pTestLog;
    bool Verbose = false;
    bool VerboseErrors = false;
    uint32_t Buttons = 0;
};

// Stand-in display objects: distinct addresses that are never dereferenced.
inline DisplayObject* StandIn(int n)
{
    static char slots[64];
    return reinterpret_cast<DisplayObject*>(&slots[n]);
}

// A script function: a native function whose body is a lambda; counts its calls.
class TestFunction final : public NativeFunction
{
public:
    using Body = std::function<void(CallRecord&)>;
    TestFunction(RefCountCollector* gc, Body body) : NativeFunction(gc, &Trampoline), Run(std::move(body))
    {
        RequireInvoke();
    }

    void Invoke(CallRecord& call, FunctionScope* frame, const char* name) override
    {
        ++Calls;
        TestFunction* saved = Current;
        Current = this;
        NativeFunction::Invoke(call, frame, name);
        Current = saved;
    }
    void Finalize() override
    {
        Run = nullptr;
        NativeFunction::Finalize();
    }

    Body Run;
    int Calls = 0;

private:
    static void Trampoline(CallRecord& call)
    {
        if (Current && Current->Run) Current->Run(call);
    }
    static inline thread_local TestFunction* Current = nullptr;
};

// Globals with a quiet SWF 6 and SWF 7 environment over them, for code run without a movie. The
// strings, collector and log are left to the process.
struct TwoVersionWorld
{
    TwoVersionWorld()
        : Strings(new ASStringManager(Memory::GetGlobalHeap())), Gc(new RefCountCollector),
          Globals(Strings, Gc), Quiet(new Log), Env6(&Globals, 6, Quiet), Env7(&Globals, 7, Quiet)
    {
    }
    ASStringManager* Strings;
    RefCountCollector* Gc;
    ScriptGlobals Globals;
    Log* Quiet;
    TestEnvironment Env6;
    TestEnvironment Env7;
};

} // namespace LsTest::AS2
