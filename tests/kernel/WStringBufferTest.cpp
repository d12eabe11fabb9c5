#include "kernel/WStringBuffer.h"

#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace Lodestone;

namespace
{

using WStringBufferTest = LsTest::KernelFixture;

std::u16string Text(const WStringBuffer& b)
{
    return b.GetText() ? std::u16string(b.GetText(), b.GetLength()) : std::u16string();
}

TEST_F(WStringBufferTest, ResizeMovesFromTheReserveToTheHeapAndStaysThere)
{
    char16_t reserve[16];
    WStringBuffer b(reserve, 16);
    EXPECT_EQ(b.GetText(), nullptr);
    // With nothing stored yet, a size that fits adopts the reserve block (and is terminated).
    ASSERT_TRUE(b.Resize(10));
    EXPECT_EQ(b.GetText(), reserve);
    EXPECT_EQ(reserve[10], 0);
    ASSERT_TRUE(b.SetString(u"0123456789"));
    EXPECT_TRUE(b.InReserve());

    ASSERT_TRUE(b.Resize(20));
    EXPECT_FALSE(b.InReserve());
    EXPECT_EQ(Text(b).substr(0, 10), u"0123456789"); // the old units came along
    EXPECT_EQ(b.GetText()[20], 0);
    const char16_t* heapBlock = b.GetText();

    ASSERT_TRUE(b.Resize(5));
    EXPECT_EQ(b.GetText(), heapBlock);
    EXPECT_EQ(Text(b), u"01234");
    EXPECT_EQ(b.GetText()[5], 0);
}

TEST_F(WStringBufferTest, RefusedGrowthChangesNothing)
{
    WStringBuffer b;
    ASSERT_TRUE(b.SetString(u"abc"));
    {
        LsTest::GlobalHeapCounter counter;
        counter.Heap.RefuseAllocs = true;
        EXPECT_FALSE(b.Resize(100));
        EXPECT_FALSE(b.SetString(u"a longer text than before"));
    }
    EXPECT_EQ(Text(b), u"abc");
    EXPECT_FALSE(b.Resize(SIZE_MAX / 2)); // no size wraps into a small block
    EXPECT_EQ(Text(b), u"abc");
}

TEST_F(WStringBufferTest, SetStringCopiesARangeAndTerminatesIt)
{
    WStringBuffer b;
    const char16_t longer[] = u"abcdef";
    ASSERT_TRUE(b.SetString(longer + 1, 3));
    EXPECT_EQ(Text(b), u"bcd");
    EXPECT_EQ(b.GetText()[3], 0);
    // A range of the buffer's own text.
    ASSERT_TRUE(b.SetString(b.GetText() + 1, 2));
    EXPECT_EQ(Text(b), u"cd");
    ASSERT_TRUE(b.SetString(static_cast<const char16_t*>(nullptr)));
    EXPECT_EQ(b.GetLength(), 0u);

    struct Case
    {
        const char* Utf8;
        intptr_t Size;
        std::u16string Expected;
    } cases[] = {
        {"h\xC3\xA9llo", -1, u"h\u00E9llo"},
        {"abc", 2, u"ab"},
        {"\xF0\x9F\x98\x80", -1, u"\uFFFD"}, // the kernel decoder's rule for code points above U+FFFF
        {"\xE2\x82", -1, u"\uFFFD"},         // a sequence cut by the NUL is broken
        {"", -1, u""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Utf8);
        ASSERT_TRUE(b.SetString(c.Utf8, c.Size));
        EXPECT_EQ(Text(b), c.Expected);
        if (b.GetText())
        {
            EXPECT_EQ(b.GetText()[b.GetLength()], 0);
        }
    }
}

TEST_F(WStringBufferTest, StripTrailingNewLines)
{
    struct Case
    {
        std::u16string Text;
        std::u16string Expected;
    } cases[] = {
        {u"ab\r\n", u"ab"},
        {u"\n\n", u""},
        {u"a\nb", u"a\nb"},
        {u"", u""},
    };
    for (const Case& c : cases)
    {
        WStringBuffer b;
        ASSERT_TRUE(b.SetString(c.Text.c_str(), intptr_t(c.Text.size())));
        b.StripTrailingNewLines();
        EXPECT_EQ(Text(b), c.Expected);
    }
    // A counted NUL at the end stays counted while the newlines before it go.
    WStringBuffer counted;
    ASSERT_TRUE(counted.SetString(u"ab\n\0", 4));
    counted.StripTrailingNewLines();
    EXPECT_EQ(counted.GetLength(), 3u);
    EXPECT_EQ(Text(counted), std::u16string(u"ab\0", 3));
    // Nothing stored at all.
    WStringBuffer unset;
    unset.StripTrailingNewLines();
    EXPECT_EQ(unset.GetLength(), 0u);
    EXPECT_EQ(unset.GetText(), nullptr);
}

} // namespace
