// test-options: tsan
#include "kernel/String.h"
#include "kernel/MemoryHeap.h"
#include "kernel/StringBuffer.h"
#include "kernel/SysAlloc.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace Lodestone;

namespace
{

class Strings : public LsTest::HeapFixture
{
};
class StringBuffers : public LsTest::HeapFixture
{
};

std::string Text(const String& s)
{
    return std::string(s.ToCStr(), s.GetSize());
}

// A child heap of the global heap for the sharing rule.
struct ChildHeap
{
    MemoryHeap* Heap = Memory::GetGlobalHeap()->CreateHeap("Child", HeapDesc());
    ~ChildHeap() { Heap->Release(); }
};

TEST_F(Strings, EveryEmptyResultSharesTheEmptyBlock)
{
    String empty;
    StringData* block = empty.GetData();
    EXPECT_TRUE(block->LengthIsSize());
    EXPECT_EQ(block->GetSize(), 0u);
    EXPECT_EQ(*empty.ToCStr(), 0);

    String abc("abc");
    String appended;
    appended.AppendString(static_cast<const char*>(nullptr));
    String cleared("x");
    cleared.Clear();
    String three(nullptr, "", nullptr);
    const String results[] = {String(static_cast<const char*>(nullptr)),
                              String(""),
                              String(StringSpan()),
                              String(static_cast<const char16_t*>(nullptr)),
                              abc.Substring(3, 9),
                              abc.Substring(2, 1),
                              String("abc", size_t(0)),
                              appended,
                              cleared,
                              three,
                              String(abc).Remove(0, 5),
                              abc.GetPath(),
                              abc.GetExtension(),
                              abc.GetProtocol()};
    for (const String& s : results)
    {
        EXPECT_EQ(s.GetData(), block);
        EXPECT_EQ(s.GetLength(), 0u);
    }
}

TEST_F(Strings, CopyingSharesWithoutAllocating)
{
    String source("a text long enough to need a block of its own");
    LsTest::GlobalHeapCounter counter;
    {
        String copy(source);
        String assigned;
        assigned = copy;
        EXPECT_EQ(copy.GetData(), source.GetData());
        EXPECT_EQ(assigned.GetData(), source.GetData());
        EXPECT_EQ(source.GetData()->Refs, 3);
    }
    EXPECT_EQ(source.GetData()->Refs, 1);
    EXPECT_EQ(counter.Heap.Allocs, 0);
    EXPECT_EQ(counter.Heap.Frees, 0);
    {
        String built("abc", "def", "ghi"); // one block for the three texts
        EXPECT_EQ(counter.Heap.Allocs, 1);
    }
    EXPECT_EQ(counter.Heap.Frees, 1);
}

TEST_F(Strings, SharedBlocksAcrossThreads)
{
    // Copies on several threads share one block; the counts are atomic and the length cache is
    // written with the same bit by every thread.
    String shared("h\xC3\xA9llo shared");
    String ascii("plain ascii text");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 2000; ++i)
                {
                    String a(shared), b(ascii);
                    EXPECT_EQ(a.GetLength(), 12u);
                    EXPECT_EQ(b.GetLength(), 16u);
                    String c;
                    c = a;
                }
            });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(shared.GetData()->Refs, 1);
    EXPECT_EQ(ascii.GetData()->Refs, 1);
    EXPECT_TRUE(ascii.GetData()->LengthIsSize());
}

TEST_F(Strings, BrokenSequenceCountsAsOneCharacter)
{
    String s("a\xC3(");
    EXPECT_EQ(s.GetSize(), 3u);
    EXPECT_FALSE(s.GetData()->LengthIsSize());
    EXPECT_EQ(s.GetLength(), 3u);
    EXPECT_TRUE(s.GetData()->LengthIsSize()); // cached: now byte arithmetic
    EXPECT_EQ(s.GetCharAt(1), 0xFFFDu);
    EXPECT_EQ(s.GetCharAt(2), uint32_t('('));
    EXPECT_EQ(s.GetCharAt(3), 0u);

    String cut("ab\xC3");
    EXPECT_EQ(cut.GetCharAt(2), 0u); // the decoder meets the terminator

    String euro("\xE2\x82\xAC"
                "x\xC3\xA9");
    EXPECT_EQ(euro.GetLength(), 3u);
    EXPECT_FALSE(euro.GetData()->LengthIsSize());
    EXPECT_EQ(euro.GetCharAt(2), 0xE9u);
    const char* next = nullptr;
    EXPECT_EQ(euro.GetCharAtWithNext(0, &next), 0x20ACu);
    EXPECT_EQ(next, euro.ToCStr() + 3);
    next = nullptr;
    EXPECT_EQ(euro.GetCharAtWithNext(2, &next), 0xE9u); // the last one: next not written
    EXPECT_EQ(next, nullptr);
    EXPECT_EQ(euro.GetCharAtWithNext(9, &next), 0xE9u);
    EXPECT_EQ(String().GetCharAtWithNext(0, &next), 0u);

    const char* pos = euro.ToCStr();
    std::u32string chars;
    for (uint32_t ch; (ch = euro.GetNextChar(&pos)) != 0;)
        chars += char32_t(ch);
    EXPECT_EQ(chars, U"\x20ACx\xE9");
    EXPECT_EQ(euro.GetNextChar(&pos), 0u); // stays at the terminator
    EXPECT_EQ(*pos, 0);
}

TEST_F(Strings, SharingFollowsHeapIdentity)
{
    ChildHeap child;
    String a("shared text");
    String b(a);
    EXPECT_EQ(b.GetData(), a.GetData());
    EXPECT_EQ(a.GetData()->Refs, 2);
    b = b; // self assignment keeps the block alive
    EXPECT_EQ(Text(b), "shared text");

    StringDH inChild(a, child.Heap);
    EXPECT_NE(inChild.GetData(), a.GetData());
    EXPECT_EQ(Memory::GetAllocHeap(inChild.GetData()), child.Heap);
    StringDH sameHeap(inChild, nullptr); // takes the source's heap and shares
    EXPECT_EQ(sameHeap.pHeap, child.Heap);
    EXPECT_EQ(sameHeap.GetData(), inChild.GetData());
    StringDH copied(inChild);
    EXPECT_EQ(copied.GetData(), inChild.GetData());

    String back(inChild); // a plain string never holds a child-heap block
    EXPECT_NE(back.GetData(), inChild.GetData());
    EXPECT_EQ(Memory::GetAllocHeap(back.GetData()), Memory::GetGlobalHeap());
    back = inChild;
    EXPECT_EQ(Memory::GetAllocHeap(back.GetData()), Memory::GetGlobalHeap());

    // Changing operations keep the destination's mode and heap.
    inChild += a;
    inChild.AppendChar(0x20AC);
    EXPECT_EQ(inChild.GetHeapMode(), String::HeapMode_Dynamic);
    EXPECT_EQ(Memory::GetAllocHeap(inChild.GetData()), child.Heap);
    EXPECT_EQ(Text(inChild), "shared textshared text\xE2\x82\xAC");

    // A StringLH takes its blocks from the heap holding the object itself.
    void* place = child.Heap->Alloc(sizeof(StringLH));
    StringLH* local = new (place) StringLH("local");
    EXPECT_EQ(local->GetHeapMode(), String::HeapMode_Local);
    EXPECT_EQ(Memory::GetAllocHeap(local->GetData()), child.Heap);
    *local = inChild; // same heap: shares
    EXPECT_EQ(local->GetData(), inChild.GetData());
    *local = a; // global source: copied into the child heap
    EXPECT_EQ(Memory::GetAllocHeap(local->GetData()), child.Heap);
    String fromLocal(*local);
    EXPECT_EQ(Memory::GetAllocHeap(fromLocal.GetData()), Memory::GetGlobalHeap());
    local->~StringLH();
    Memory::Free(place);
}

TEST_F(Strings, BuildingOperations)
{
    String s("ab");
    s.GetLength();
    String t("cd");
    t.GetLength();
    s += t;
    EXPECT_EQ(Text(s), "abcd");
    EXPECT_TRUE(s.GetData()->LengthIsSize()); // both flags set: carried
    s += s;
    EXPECT_EQ(Text(s), "abcdabcd");
    s.AppendChar(0x10000);
    EXPECT_EQ(Text(s), "abcdabcd\xF0\x90\x80\x80");
    EXPECT_FALSE(s.GetData()->LengthIsSize());

    EXPECT_EQ(Text(String("a", nullptr, "c")), "ac");
    EXPECT_EQ(Text(String(u"x\xD83D\xDE00")), "x\xED\xA0\xBD\xED\xB8\x80"); // each half on its own
    String w("<");
    w.AppendString(u"\xE9z", 1);
    w.AppendString("tail", 2);
    EXPECT_EQ(Text(w), "<\xC3\xA9ta");
    EXPECT_EQ(Text(String("a") + "b" + String("c")), "abc");
    EXPECT_EQ(Text(String(StringSpan("span", 2))), "sp");
    EXPECT_EQ(String("a\0b", 3).GetSize(), 3u); // byte ranges keep their NULs

    String u("h\xC3\xA9llo w\xC3\xB6rld");
    EXPECT_EQ(Text(u.Substring(1, 4)), "\xC3\xA9ll");
    EXPECT_EQ(Text(u.Substring(7, 100)), "\xC3\xB6rld");
    String r(u);
    r.Remove(1, 5);
    EXPECT_EQ(Text(r), "hw\xC3\xB6rld");
    EXPECT_EQ(Text(u), "h\xC3\xA9llo w\xC3\xB6rld"); // the shared block never changes
    String flagged("abcdef");
    flagged.GetLength();
    flagged.Remove(4, 99);
    EXPECT_EQ(Text(flagged), "abcd");
    EXPECT_TRUE(flagged.GetData()->LengthIsSize());

    StringBuffer buffer;
    buffer.AppendString("from buffer");
    String fromBuffer;
    fromBuffer = buffer;
    EXPECT_EQ(Text(fromBuffer), "from buffer");
    EXPECT_TRUE(String("same") == String("same"));
    EXPECT_TRUE(String("same") != String("Same"));
}

TEST_F(Strings, CaseMappingWorksInChunks)
{
    EXPECT_EQ(Text(String("Stra\xC3\x9F"
                          "e \xC4\xB0 \xE2\x85\xA0")
                       .ToLower()),
              "stra\xC3\x9F"
              "e i \xE2\x85\xB0");
    EXPECT_EQ(Text(String("stra\xC3\x9F"
                          "e \xC4\xB1")
                       .ToUpper()),
              "STRA\xC3\x9F"
              "E I");
    EXPECT_EQ(Text(String("a\x80"
                          "b\xF0\x9F\x98\x80\xC3")
                       .ToUpper()),
              "A\xEF\xBF\xBD"
              "B\xF0\x9F\x98\x80\xEF\xBF\xBD");
    // Three-byte characters straddle the 504-byte flush point of the work area.
    std::string big, expected;
    for (int i = 0; i < 400; ++i)
    {
        big += "\xD0\x96q"; // Cyrillic capital Zhe
        expected += "\xD0\xB6q";
    }
    EXPECT_EQ(Text(String(big.c_str()).ToLower()), expected);
}

TEST_F(Strings, PathFunctions)
{
    struct Case
    {
        const char* Path;
        const char* Filename;
        const char* Dir;
        const char* Extension;
        bool HasExtension;
        const char* Stripped;
    };
    const Case cases[] = {
        {"dir/sub\\file.txt", "file.txt", "dir/sub\\", ".txt", true, "dir/sub\\file"},
        {"dir.d/file", "file", "dir.d/", "", false, "dir.d/file"},
        {"archive.tar.gz", "archive.tar.gz", "", ".gz", true, "archive.tar"},
        {".hidden", ".hidden", "", ".hidden", true, ""}, // a '.' in the first position counts
        {"a/b/", "", "a/b/", "", false, "a/b/"},
        {"", "", "", "", false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Path);
        String s(c.Path);
        EXPECT_EQ(Text(s.GetFilename()), c.Filename);
        EXPECT_EQ(Text(s.GetPath()), c.Dir);
        EXPECT_EQ(Text(s.GetExtension()), c.Extension);
        EXPECT_EQ(s.HasExtension(), c.HasExtension);
        EXPECT_EQ(Text(s.StripExtension()), c.Stripped);
    }
    EXPECT_EQ(Text(String("http://host/x").GetProtocol()), "http://");
    EXPECT_EQ(Text(String("c:\\dir").GetProtocol()), "");
    const char* url = "x:y:/ file://z";
    EXPECT_EQ(String::FindProtocolEnd(url), url + 13);
    EXPECT_EQ(String::FindProtocolEnd("ab:"), nullptr);
    EXPECT_EQ(String::FindProtocolEnd("ab:/"), nullptr);
}

TEST_F(Strings, ByteRangeFunctions)
{
    uint64_t expected = ((5381ull * 33) ^ 0x62) * 33 ^ 0x61;
    EXPECT_EQ(String::BernsteinHashNoCase("AB", 2, 5381), expected);
    EXPECT_EQ(String::BernsteinHash("ab", 2, 5381), expected);
    EXPECT_NE(String::BernsteinHash("AB", 2, 5381), expected);
    EXPECT_EQ(String::BernsteinHashNoCase("[\xC3\x89]", 4, 5381),
              String::BernsteinHash("[\xC3\x89]", 4, 5381));

    struct Case
    {
        const char* A;
        size_t N;
        const char* B;
        int Expected;
    };
    const Case cases[] = {
        {"ABC", 3, "abc", 0},
        {"ab", 2, "abc", -1},  // b continues past the range
        {"abcd", 4, "ab", 2},  // b ends inside the range
        {"abc", 0, "xyz", -3}, // n = 0: minus the length of b
        {"abD", 3, "abc", 'd' - 'c'},
        {"a\0c", 3, "abc", -'b'},    // a NUL inside the range is a difference, not an end
        {"\xC0", 1, "a", -64 - 'a'}, // bytes taken as signed
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.A);
        EXPECT_EQ(String::CompareNoCase(c.A, c.B, c.N), c.Expected);
    }
    EXPECT_EQ(String::CompareNoCase("Hello", "hELLO"), 0);
    EXPECT_LT(String::CompareNoCase("abc", "abd"), 0);
    EXPECT_GT(String::CompareNoCase("abcd", "ABC"), 0);

    String out("old");
    const char special[] = "a<b&\"c'>\xC3";
    String::EscapeSpecialHTML(special, sizeof(special) - 1, &out);
    EXPECT_EQ(Text(out), "a&lt;b&amp;&quot;c&apos;&gt;\xEF\xBF\xBD");
    const char entities[] = "&lt;&lt;&bogus;&amp;amp;&quot&";
    String::UnescapeSpecialHTML(entities, sizeof(entities) - 1, &out);
    EXPECT_EQ(Text(out), "<<&bogus;&amp;&quot&");
    StringDH inChild(Memory::GetGlobalHeap());
    String::EscapeSpecialHTML("", 0, &inChild);
    EXPECT_EQ(inChild.GetHeapMode(), String::HeapMode_Dynamic);
    EXPECT_EQ(inChild.GetSize(), 0u);
}

TEST(StringSpan, TokensSearchAndTrimming)
{
    const char text[] = "key=value";
    StringSpan span(text, 9);
    EXPECT_EQ(span.GetNextToken('=').ByteSize, 3u);
    EXPECT_EQ(StringSpan("ab\0cd", 5).GetNextToken('x').ByteSize, 2u);
    EXPECT_EQ(StringSpan(text, 2).GetNextToken('=').ByteSize, 2u);
    EXPECT_EQ(StringSpan("a/b/c", 5).FindLastChar('/'), 3);
    EXPECT_EQ(StringSpan("a/b/c", 5).FindLastChar('/', 2), 1);
    EXPECT_EQ(StringSpan("a/b/c", 5).FindLastChar('/', 99), 3);
    EXPECT_EQ(StringSpan("abc", 3).FindLastChar('/'), -1);

    StringSpan ideographic("\xE3\x80\x80x\xE2\x80\xA9", 7); // U+3000, x, U+2029
    StringSpan trimmed = ideographic.TrimWhitespace();
    EXPECT_EQ(std::string(trimmed.Bytes, trimmed.ByteSize), "x");
    StringSpan blank = StringSpan("  ", 2).TrimWhitespace();
    EXPECT_EQ(blank.Bytes, nullptr);
    EXPECT_EQ(blank.ByteSize, 0u);
    EXPECT_EQ(StringSpan().TrimWhitespace().Bytes, nullptr);
    StringSpan nbsp("\xC2\xA0y\xC2\xA0", 5); // no-break space is not trimmed
    EXPECT_EQ(nbsp.TrimWhitespace().ByteSize, 5u);
    EXPECT_EQ(nbsp.TrimWhitespace().Bytes, nbsp.Bytes);
    StringSpan inner = StringSpan("\t a b \r\n", 8).TrimWhitespace();
    EXPECT_EQ(std::string(inner.Bytes, inner.ByteSize), "a b");
}

TEST_F(StringBuffers, GrowsIn512ByteSteps)
{
    StringBuffer buffer;
    EXPECT_EQ(buffer.ToCStr(), nullptr);
    std::string bytes(511, 'x');
    buffer.AppendString(bytes.c_str(), 511);
    EXPECT_EQ(buffer.GetCapacity(), 512u);
    buffer.AppendChar('y');
    EXPECT_EQ(buffer.GetCapacity(), 1024u);
    EXPECT_EQ(buffer.GetSize(), 512u);
    EXPECT_EQ(buffer.ToCStr()[512], 0);
    buffer.Clear(); // the allocation stays
    EXPECT_EQ(buffer.GetCapacity(), 1024u);
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(*buffer.ToCStr(), 0);

    StringBuffer fresh;
    fresh.Resize(0);
    EXPECT_EQ(fresh.GetCapacity(), 512u);
    fresh.Reserve(1536);
    EXPECT_EQ(fresh.GetCapacity(), 2048u);

    StringBuffer text("h\xC3\xA9");
    text.AppendString(u"\x20AC!");
    EXPECT_EQ(std::string(text.ToCStr()), "h\xC3\xA9\xE2\x82\xAC!");
    EXPECT_EQ(text.GetLength(), 4u);
    text = "plain";
    EXPECT_EQ(text.GetLength(), 5u);
    text = nullptr;
    EXPECT_EQ(text.GetSize(), 0u);

    ChildHeap child;
    {
        StringBuffer inChild("abc", child.Heap);
        EXPECT_EQ(Memory::GetAllocHeap(inChild.ToCStr()), child.Heap);
        inChild.Reserve(5000); // reallocated where it lives
        EXPECT_EQ(Memory::GetAllocHeap(inChild.ToCStr()), child.Heap);
        EXPECT_EQ(std::string(inChild.ToCStr()), "abc");
    }
}

// Building a long text piece by piece: the block is replaced a logarithmic number of times and the
// bytes those replacements carry over add up to less than twice the text, where 512-byte steps
// would replace it thousands of times and copy gigabytes.
TEST_F(StringBuffers, GrowthIsGeometric)
{
    constexpr size_t Total = size_t(4) << 20;
    const char piece[] = "0123456789abcdef0123456789abcde"; // 31 bytes: sizes never line up
    StringBuffer buffer;
    size_t growths = 0, carried = 0, capacity = 0;
    while (buffer.GetSize() < Total)
    {
        const size_t before = buffer.GetSize();
        buffer.AppendString(piece, 31);
        ASSERT_EQ(buffer.GetSize(), before + 31);
        if (buffer.GetCapacity() != capacity)
        {
            ++growths;
            carried += before;
            capacity = buffer.GetCapacity();
        }
    }
    EXPECT_LE(growths, 15u); // 512 bytes to 8 MB
    EXPECT_LT(carried, 2 * buffer.GetSize());
    EXPECT_EQ(buffer.GetCapacity() % 512, 0u);
    EXPECT_LE(buffer.GetCapacity(), 2 * buffer.GetSize() + 512);
    EXPECT_EQ(std::string(buffer.ToCStr() + buffer.GetSize() - 31), piece);

    // One byte at a time through Resize as well.
    StringBuffer bytes;
    growths = 0;
    capacity = 0;
    for (size_t n = 1; n <= (size_t(1) << 20); ++n)
    {
        bytes.Resize(n);
        if (bytes.GetCapacity() != capacity) ++growths, capacity = bytes.GetCapacity();
    }
    EXPECT_LE(growths, 13u); // 512 bytes to 2 MB
}

// Text taken from the buffer's own block stays readable when growth moves the block.
TEST_F(StringBuffers, AppendsAndAssignsTheirOwnText)
{
    std::string base;
    for (int i = 0; i < 500; ++i)
        base += char('a' + i % 26);
    struct Case
    {
        const char* Name;
        void (*Op)(StringBuffer&);
        std::string Expected;
    };
    const Case cases[] = {
        {"whole text", [](StringBuffer& b) { b.AppendString(b.ToCStr()); }, base + base},
        {"sized part", [](StringBuffer& b) { b.AppendString(b.ToCStr() + 10, 30); },
         base + base.substr(10, 30)},
        {"twice",
         [](StringBuffer& b)
         {
             b.AppendString(b.ToCStr(), 400);
             b.AppendString(b.ToCStr() + 850);
         },
         base + base.substr(0, 400) + (base + base.substr(0, 400)).substr(850)},
        {"own tail assigned", [](StringBuffer& b) { b = b.ToCStr() + 100; }, base.substr(100)},
        {"own text assigned", [](StringBuffer& b) { b = b.ToCStr(); }, base},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        StringBuffer buffer(base.c_str());
        ASSERT_EQ(buffer.GetCapacity(), 512u);
        c.Op(buffer);
        EXPECT_EQ(std::string(buffer.ToCStr(), buffer.GetSize()), c.Expected);
        EXPECT_EQ(buffer.ToCStr()[buffer.GetSize()], 0);
    }
}

// Formatted appends, short and past the formatting scratch size, whole and NUL-terminated.
TEST_F(StringBuffers, AppendFormatKeepsLongTextsWhole)
{
    const std::string longText(1000, 'x');
    StringBuffer buffer("a");
    buffer.AppendFormat("%d-%s;", 42, "b");
    buffer.AppendFormat("[%s]", longText.c_str());
    EXPECT_EQ(std::string(buffer.ToCStr(), buffer.GetSize()), "a42-b;[" + longText + "]");
    EXPECT_EQ(buffer.ToCStr()[buffer.GetSize()], 0);
}

// Arguments taken from the buffer's own block, at sizes past the formatting scratch and past the
// block's first growths: the text comes out whole although the block moves under it.
TEST_F(StringBuffers, AppendFormatTakesArgumentsFromItsOwnBlock)
{
    for (size_t size : {300u, 1000u, 5000u})
    {
        SCOPED_TRACE(size);
        std::string text;
        for (size_t i = 0; i < size; ++i)
            text += char('a' + i % 26);
        StringBuffer buffer(text.c_str());
        buffer.AppendFormat("[%s|%d]", buffer.ToCStr(), 7);
        EXPECT_EQ(std::string(buffer.ToCStr(), buffer.GetSize()), text + "[" + text + "|7]");
        EXPECT_EQ(buffer.ToCStr()[buffer.GetSize()], 0);

        // Room enough: the block stays where it is, and the text must not be formatted over itself.
        StringBuffer roomy(text.c_str());
        roomy.Reserve(4 * size);
        roomy.AppendFormat("%s%s", roomy.ToCStr() + 1, roomy.ToCStr());
        EXPECT_EQ(std::string(roomy.ToCStr(), roomy.GetSize()), text + text.substr(1) + text);
    }
}

// UTF-16 text lying in the buffer's own block (here past its end, where a caller wrote it) is
// converted whole, although its UTF-8 form is longer and written where the text lies.
TEST_F(StringBuffers, Utf16AppendTakesTextFromItsOwnBlock)
{
    for (size_t units : {300u, 1000u, 5000u})
    {
        SCOPED_TRACE(units);
        StringBuffer buffer("ab");
        buffer.Reserve(2 + 2 * (units + 2));
        char16_t* source = reinterpret_cast<char16_t*>(buffer.GetBuffer() + 4);
        std::string expected = "ab";
        for (size_t i = 0; i < units; ++i)
        {
            const bool euro = i % 4 != 0; // three bytes in UTF-8 for two in UTF-16
            source[i] = euro ? u'\u20AC' : char16_t(u'a' + i % 26);
            expected += euro ? "\xE2\x82\xAC" : std::string(1, char('a' + i % 26));
        }
        source[units] = 0;
        buffer.AppendString(source, intptr_t(units));
        EXPECT_EQ(std::string(buffer.ToCStr(), buffer.GetSize()), expected);
        EXPECT_EQ(buffer.ToCStr()[buffer.GetSize()], 0);
    }
}

// A size whose rounding to the granularity would wrap is refused; the buffer keeps its text.
TEST_F(StringBuffers, GrowthPastTheSizeLimitFailsCleanly)
{
    struct Case
    {
        const char* Name;
        void (*Op)(StringBuffer&);
    };
    const Case cases[] = {
        {"resize", [](StringBuffer& b) { b.Resize(SIZE_MAX); }},
        {"resize near the limit", [](StringBuffer& b) { b.Resize(SIZE_MAX - 100); }},
        {"reserve", [](StringBuffer& b) { b.Reserve(SIZE_MAX - 511); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        StringBuffer buffer("kept");
        // Death tests capture the output themselves; only the surviving form is captured here.
#ifdef NDEBUG
        testing::internal::CaptureStderr();
#endif
        EXPECT_DEBUG_DEATH(c.Op(buffer), "refused");
#ifdef NDEBUG
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("StringBuffer: the heap refused a block"), std::string::npos) << log;
#endif
        EXPECT_EQ(std::string(buffer.ToCStr()), "kept");
        EXPECT_EQ(buffer.GetSize(), 4u);
        EXPECT_EQ(buffer.GetCapacity(), 512u);
    }
}

// Sizes whose block size would wrap leave the string empty (assignment) or as it was (append).
TEST_F(Strings, SizesThatWouldWrapFailCleanly)
{
    const size_t sizes[] = {SIZE_MAX, SIZE_MAX - 8, SIZE_MAX / 2 + 1};
    for (size_t size : sizes)
    {
        SCOPED_TRACE(size);
        String s("kept");
#ifdef NDEBUG
        testing::internal::CaptureStderr();
#endif
        EXPECT_DEBUG_DEATH(s.AssignString("x", size), "refused");
#ifdef NDEBUG
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.GetSize(), 0u);
#endif
    }
}

TEST_F(Strings, SFsprintfTruncates)
{
    char buf[8];
    std::memset(buf, '#', sizeof(buf));
    EXPECT_EQ(SFsprintf(buf, sizeof(buf), "%s", "abcdefghijklmnopqrst"), 7u);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(SFsprintf(buf, sizeof(buf), "%d-%d", 1, 2), 3u);
    EXPECT_STREQ(buf, "1-2");
    EXPECT_EQ(SFsprintf(buf, 0, "%d", 5), 0u);
}

} // namespace
