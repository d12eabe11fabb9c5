// Cue-point parameter texts split into name and value pairs.
#include "fx/media/video/VideoPlayer.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::Video;

namespace
{

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs parse(const char* text, size_t length)
{
    Array<VideoCueParameter> out;
    ParseCueParameters(text, uint32_t(length), &out);
    Pairs pairs;
    for (const VideoCueParameter& p : out)
        pairs.emplace_back(std::string(p.Name.ToCStr(), p.Name.GetSize()),
                           std::string(p.Value.ToCStr(), p.Value.GetSize()));
    return pairs;
}

class VideoCueParameters : public LsTest::KernelFixture
{
};

TEST_F(VideoCueParameters, SplitsNamesAndValuesInOrder)
{
    struct Case
    {
        const char* text;
        Pairs expected;
    };
    const Case cases[] = {
        {"a=1,b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1,b", {{"a", "1"}, {"b", ""}}}, // a last name without '=' gets an empty value
        {"a", {{"a", ""}}},
        {"", {}},
        {"a=1,", {{"a", "1"}}}, // nothing after the last ','
        {"a=", {{"a", ""}}},
        {"=1", {{"", "1"}}},
        {"a=1=2,b=x", {{"a", "1=2"}, {"b", "x"}}}, // a value runs to the next ',' only
        {"a,b=1", {{"a,b", "1"}}},                 // a name runs to the next '='
        {"a=1,,b=2", {{"a", "1"}, {",b", "2"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.text, std::strlen(c.text)), c.expected);
    }
}

TEST_F(VideoCueParameters, ReadsOnlyTheGivenLength)
{
    // The library's texts are counted, not terminated; bytes beyond the count are not part of it.
    EXPECT_EQ(parse("a=1,b=2", 3), (Pairs{{"a", "1"}}));
    const char withNul[] = {'a', '=', '\0', '1', ',', 'b'};
    EXPECT_EQ(parse(withNul, sizeof withNul), (Pairs{{"a", std::string("\0"
                                                                       "1",
                                                                       2)},
                                                     {"b", ""}}));
    EXPECT_EQ(parse(nullptr, 5), Pairs{});
}

} // namespace
