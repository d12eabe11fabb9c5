/*
 * Checks the host facts offered to the program (locale, system name, memory) and the conversion
 * between UTF-8 and UTF-16. Parsing is tested on fixed strings, so the results do not depend on
 * the machine; values read from the live system are only checked for plausibility.
 */
#include "port/crt/SystemFacts.h"
#include "port/crt/WideText.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace port::crt;

TEST(SystemFacts, LocaleNamesBecomeLanguageTags)
{
    struct Case
    {
        const char* posix;
        const char* tag;
    };
    // The encoding after the dot and the modifier after the @ are dropped, and the underscore
    // becomes a hyphen. C and POSIX name no language and give an empty tag.
    const Case cases[] = {
        {"en_US.UTF-8", "en-US"}, {"de_AT@euro", "de-AT"}, {"pt_BR", "pt-BR"}, {"eo", "eo"}, {"C", ""},
        {"C.UTF-8", ""},          {"POSIX", ""},           {"", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.posix);
        EXPECT_EQ(localeNameFromPosix(c.posix), c.tag);
    }

    // LC_ALL wins over LANG while both are set.
    setenv("LC_ALL", "fr_CA.UTF-8", 1);
    setenv("LANG", "en_GB.UTF-8", 1);
    EXPECT_EQ(localeName(), "fr-CA");
    unsetenv("LC_ALL");
    EXPECT_EQ(localeName(), "en-GB");
    unsetenv("LANG");
    EXPECT_EQ(localeName(), "");
}

TEST(SystemFacts, PrettyNameFromOsRelease)
{
    struct Case
    {
        const char* content;
        const char* name;
    };
    const Case cases[] = {
        {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME=Plain", "Plain"},
        {"PRETTY_NAME='Single \"q\"'\n", "Single \"q\""},
        {"PRETTY_NAME=\"Esc \\\"x\\\" \\$y\"\n", "Esc \"x\" $y"},
        {"NAME=Only\n", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(prettyNameFromOsRelease(c.content), c.name);
    }
    EXPECT_FALSE(osVersionText().empty());
}

TEST(SystemFacts, MemoryIsReported)
{
    MemoryInfo m = memoryInfo();
    EXPECT_GT(m.totalBytes, 0u);
    EXPECT_LE(m.availableBytes, m.totalBytes);
}

TEST(WideText, ConvertsBothWaysAndReplacesMalformedInput)
{
    // One character for each UTF-8 length from 1 to 4 bytes; the last takes a surrogate pair in
    // UTF-16.
    const std::u16string wide = u"A\u00e9\u20ac\U0001F600";
    const std::string utf8 = "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    EXPECT_EQ(toUtf8(wide), utf8);
    EXPECT_EQ(toUtf16(utf8), wide);

    // The literal is split because a b straight after \xbd would be read as another hex digit.
    EXPECT_EQ(toUtf8(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\xef\xbf\xbd"
                                                                    "b"); // lone surrogate
    EXPECT_EQ(toUtf16("a\xff"
                      "b"),
              u"a\uFFFDb");
    EXPECT_EQ(toUtf16("a\xe2\x82"), u"a\uFFFD");   // truncated sequence
    EXPECT_EQ(toUtf16("\xc0\xaf"), u"\uFFFD");     // overlong
    EXPECT_EQ(toUtf16("\xed\xa0\x80"), u"\uFFFD"); // encoded surrogate
    // The explicit length of 3 carries the embedded zero, which must not end the text.
    EXPECT_EQ(toUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}
