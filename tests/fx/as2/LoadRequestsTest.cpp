// The level names of load targets: digits, "_level" with its case rule, the text left after the
// number, and numbers too long for a level.
#include "fx/as2/Environment.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace LsTest::AS2
{
namespace
{

using Lodestone::Fx::AS2::ParseLevelName;

TEST(LoadRequests, LevelNamesParseLikeA32BitStrtol)
{
    struct Case
    {
        const char* Text;
        bool CaseSensitive;
        int32_t Level;
        const char* Rest;
    };
    const Case cases[] = {
        {"_level2", true, 2, ""},
        {"_level2x", true, 2, "x"},
        {"_LEVEL2", false, 2, ""},
        {"_LEVEL2", true, -1, nullptr},
        {"_Level0.clip", false, 0, ".clip"},
        {"7", true, 7, ""},
        {"12abc", true, 12, "abc"},
        {"_level", true, -1, nullptr},
        {"_levelx", false, -1, nullptr},
        {"_level-1", true, -1, nullptr},
        {"-1", true, -1, nullptr},
        {"level2", false, -1, nullptr},
        {"", true, -1, nullptr},
        // Saturated: a level no movie has, never level 0 after wrapping.
        {"_level4294967296", true, INT32_MAX, ""},
        {"_level2147483647", true, INT32_MAX, ""},
        {"99999999999999999999999x", true, INT32_MAX, "x"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Text) + (c.CaseSensitive ? " sensitive" : " insensitive"));
        const char* rest = nullptr;
        EXPECT_EQ(ParseLevelName(c.Text, c.CaseSensitive, &rest), c.Level);
        if (c.Rest) EXPECT_STREQ(rest, c.Rest);
    }
}

} // namespace
} // namespace LsTest::AS2
