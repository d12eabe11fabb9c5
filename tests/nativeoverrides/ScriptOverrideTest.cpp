// A native override on a real movie: the service object read with GetVariable, its functions
// installed through the value interface and called by the movie's script, values carried both ways
// by the value-to-JSON bridge, and the override leaving when its object dies.
#include "nativeoverrides/NativeOverrideManager.h"
#include "tests/fx/as3/ScriptMovieFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using Lodestone::Fx::Value;

namespace
{

class ScriptOverrideTest : public LsTest::ScriptMovieFixture
{
};

TEST_F(ScriptOverrideTest, ScriptCallsTheInstalledFunctionsUntilItsObjectDies)
{
    std::ifstream in(std::string(LS_SOURCE_ROOT) + "/tests/fx/as3/data/bridge/bridge.swf", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(Open(bytes));
    Play(1);
    auto manager = std::make_unique<NativeOverrideManager>(nullptr, nullptr);
    {
        Value service, name;
        ASSERT_TRUE(Movie->GetVariable(&service, "root.jsonService"));
        ASSERT_EQ(service.GetKind(), Value::Kind_Object);
        Movie->CreateString(&name, "JSON");
        manager->createOverride(name, Movie, service);
    }
    ASSERT_EQ(manager->getOverrides().size(), 1u);

    Value answer;
    ASSERT_TRUE(Movie->Invoke("root.useJson", &answer, nullptr, 0));
    ASSERT_EQ(answer.GetKind(), Value::Kind_String);
    EXPECT_STREQ(answer.GetString(), "{\"l\":[1,2],\"n\":1.5,\"o\":{\"t\":true},\"s\":\"x\"}\n|c2");

    ASSERT_TRUE(Movie->Invoke("root.dropJson", nullptr, nullptr, 0));
    Movie->ForceCollectGarbage(2);
    EXPECT_TRUE(manager->getOverrides().empty()) << "the override was not told that its object died";
    manager.reset();
}

} // namespace
