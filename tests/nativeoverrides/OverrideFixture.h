/*
 * Lets a test create services on fake script objects, call their methods and read back the calls
 * they make to the script. make passes an object to the manager, whose makeOverride asks the
 * test's factory before the program's own; call then runs a method on that object. The runtime
 * gathers the invocations, and calls turns them into text through describe. Work queued for the
 * game thread takes effect only when the test runs processQueue. A factory has to be set before
 * make, since it is consulted during creation.
 */
#pragma once
// Shared frame of the service tests: a fake script runtime, one movie, a manager whose services a test
// may substitute, the application's side as NativeOverrideDelegate, and the script calls made on the
// service objects written as text ("onComplete(\"body\")").
#include "nativeoverrides/AbstractNativeOverride.h"
#include "nativeoverrides/NativeOverrideManager.h"
#include "services/GameThreadProcessManager.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/nativeoverrides/FakeScriptRuntime.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace overridetest
{

using namespace FakeScript;

// Answers from fixed values or from the public fields, which a test fills in before the service
// asks for them.
struct AppDelegate final : NativeOverrideDelegate
{
    bool IsPaused() override { return false; }
    void unlockAchievement(const std::string&) override {}
    std::string getPlatformId() override { return "Win"; }
    std::string getPlatformFidelity() override { return "HIGH"; }
    Json::Value getPlatformInformation() override { return platformInformation; }
    std::string getUserDisplayName() override { return userName; }
    Json::Value getCommandLineValues() override { return commandLine; }

    Json::Value platformInformation;
    std::string userName;
    // An empty object, whereas platformInformation starts as JSON null because nothing is given
    // for it.
    Json::Value commandLine{Json::objectValue};
};

// Services made by the test's factory first; names it leaves alone are made as in the program.
class Manager final : public NativeOverrideManager
{
public:
    using Factory = std::function<AbstractNativeOverride*(NativeOverrideManager*, NativeOverrideDelegate*,
                                                          std::string_view, Movie*, const Value&)>;
    Manager(NativeOverrideDelegate* delegate) : NativeOverrideManager(nullptr, delegate), delegate(delegate)
    {
    }
    Factory factory;

protected:
    AbstractNativeOverride* makeOverride(std::string_view name, Movie* movie, const Value& object) override
    {
        // A factory that returns null declines the name, and creation falls through to the base
        // class.
        if (factory)
            if (AbstractNativeOverride* made = factory(this, delegate, name, movie, object)) return made;
        return NativeOverrideManager::makeOverride(name, movie, object);
    }

private:
    NativeOverrideDelegate* delegate;
};

// Number kinds stay distinguishable: the integer 1 becomes 1i, the unsigned 1 becomes 1u and the
// floating-point 1 becomes 1. Strings are quoted but not escaped. Objects and arrays are followed
// recursively, so a value that contains itself must not be passed.
inline std::string describe(Runtime& runtime, const Value& v)
{
    switch (v.GetKind())
    {
    case Value::Kind_Null:
        return "null";
    case Value::Kind_Boolean:
        return v.GetBool() ? "true" : "false";
    case Value::Kind_Int:
        return std::to_string(v.GetInt()) + "i";
    case Value::Kind_UInt:
        return std::to_string(v.GetUInt()) + "u";
    case Value::Kind_Number:
    {
        std::ostringstream s;
        // Default stream precision applies, six significant digits, so 0.1234567 is written as
        // 0.123457.
        s << v.GetNumber();
        return s.str();
    }
    case Value::Kind_String:
        return std::string("\"") + v.GetString() + "\"";
    case Value::Kind_Object:
    {
        std::string out = "{";
        // Members appear in the order memberNames gives them, and expected texts depend on it. The
        // separator is added once out holds more than the opening brace.
        for (const std::string& name : runtime.memberNames(v))
            out += (out.size() > 1 ? ", " : "") + name + ": " + describe(runtime, runtime.member(v, name));
        return out + "}";
    }
    case Value::Kind_Array:
    {
        std::string out = "[";
        unsigned n = runtime.GetArraySize(v.GetObjectData());
        for (unsigned i = 0; i < n; ++i)
        {
            Value e;
            runtime.GetElement(v.GetObjectData(), i, &e);
            out += (i ? ", " : "") + describe(runtime, e);
        }
        return out + "]";
    }
    case Value::Kind_Undefined:
        return "undefined";
    default:
        return "?";
    }
}

class OverrideTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        runtime = std::make_unique<Runtime>();
        movie = std::make_unique<FakeMovie>(*runtime);
        manager = std::make_unique<Manager>(&app);
    }
    void TearDown() override
    {
        // The handles are dropped first, then the manager with its services, and only then the
        // runtime and movie that those were using.
        services.clear();
        manager.reset();
        runtime.reset();
        movie.reset();
        // Runs what is still queued now that the services are gone, so it does not spill into the
        // next test.
        GameThreadProcessManager::getInstance()->process();
        LsTest::KernelFixture::TearDown();
    }

    Value make(const char* service, Value object = Value())
    {
        // Without an object argument a fresh one is made. Passing an existing object puts the
        // service on that one instead.
        if (!object.IsObject()) object = movie->object();
        // Remembered so that TearDown can drop the handle before the runtime goes.
        services.push_back(object);
        manager->createOverride(textValue(service), movie.get(), object);
        return object;
    }
    Value call(const Value& object, const char* method, std::vector<Value> args = {})
    {
        Value result;
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void. A
        // failed call is reported and the test goes on with the result as it stands.
        EXPECT_TRUE(runtime->call(object, method, std::move(args), &result)) << method;
        return result;
    }
    // The script calls since the last look, one line each.
    std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        for (const Invocation& i : runtime->takeInvocations())
        {
            // An invocation of onError without arguments becomes onError(), and one of done with
            // the string a and the integer 1 becomes done("a", 1i).
            std::string line = i.name + "(";
            for (size_t a = 0; a < i.args.size(); ++a)
                line += (a ? ", " : "") + describe(*runtime, i.args[a]);
            out.push_back(line + ")");
        }
        return out;
    }
    std::string text(const Value& v) { return describe(*runtime, v); }
    static void processQueue() { GameThreadProcessManager::getInstance()->process(); }

    AppDelegate app;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<FakeMovie> movie;
    std::unique_ptr<Manager> manager;
    std::vector<Value> services;
};

} // namespace overridetest
