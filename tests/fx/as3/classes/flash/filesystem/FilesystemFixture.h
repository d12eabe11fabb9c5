#pragma once
// A movie of the movie root with a temporary folder per test as the working folder, and a listener that
// records the events a stream dispatches ("type", "type:text" for error events, "progress:loaded/total").
#include "tests/fx/as3/classes/flash/system/PlayerClassesFixture.h"

#include "fx/as3/classes/flash/events/Event.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace FilesystemTest
{

using namespace PlayerTest;
namespace fs = std::filesystem;

inline std::vector<std::string>* gEvents = nullptr;

inline void RecordEvent(const AS3::ThunkInfo&, AS3::VM& vm, const Value&, Value&, unsigned argc,
                        const Value* argv)
{
    AS3::Object* object = argc ? AS3::Classes::ObjectOf(argv[0]) : nullptr;
    auto* event = AS3::ObjectCast<AS3::instance::Event>(object);
    if (!gEvents || !event) return;
    std::string line = event->Type.ToCStr();
    if (auto* e = dynamic_cast<AS3::instance::IOErrorEvent*>(event))
        line += std::string(":") + e->OwnText.ToCStr();
    if (auto* p = dynamic_cast<AS3::instance::ProgressEvent*>(event))
        line += ":" + std::to_string(p->BytesLoaded) + "/" + std::to_string(p->BytesTotal);
    // A pending error is visible to the listener: the event goes out before the raise.
    if (vm.IsException()) line += "(pending)";
    gEvents->push_back(line);
}

inline const AS3::ThunkInfo Recorder = {RecordEvent, nullptr, "record", nullptr, AS3::Classes::RestMethod(0),
                                        nullptr};

class FilesystemFixture : public PlayerClassesFixture
{
protected:
    void SetUp() override
    {
        PlayerClassesFixture::SetUp();
        Dir = fs::temp_directory_path() / ("ls-filesystem-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        // Native paths reach only the working folder's files: the test's folder is the working one.
        Previous = fs::current_path();
        fs::current_path(Dir);
        gEvents = &Events;
    }
    void TearDown() override
    {
        gEvents = nullptr;
        std::error_code ignored;
        fs::current_path(Previous, ignored);
        fs::remove_all(Dir, ignored);
        PlayerClassesFixture::TearDown();
    }
    std::string PathOf(const std::string& name) const { return (Dir / name).string(); }
    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        std::ofstream(PathOf(name), std::ios::binary) << bytes;
        return PathOf(name);
    }
    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    Value S(const std::string& text)
    {
        return Value::ConstructString(Vm().GetStringManager().CreateStringN(text.data(), text.size()));
    }
    // A File of a native path.
    Value FileAt(const std::string& path) { return New("flash.filesystem.File", {S(path)}); }
    void Listen(const Value& target, std::initializer_list<const char*> types)
    {
        Value f;
        f.SetFlags(Value::kThunk);
        f.GetPayload().W0.pThunk = &Recorder;
        f.GetPayload().W1.Bits = 0;
        for (const char* type : types)
            Call(target, "addEventListener", {Str(type), f});
    }
    std::vector<std::string> TakeEvents()
    {
        std::vector<std::string> out;
        out.swap(Events);
        return out;
    }

    fs::path Dir, Previous;
    std::vector<std::string> Events;
};

} // namespace FilesystemTest
