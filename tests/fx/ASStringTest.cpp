/*
 * Exercises the interning string manager and the handles it gives out, mostly by comparing node
 * pointers: equal texts must yield one node, however they were built. A fresh manager is made for
 * each test and released after the test body, when the body's local strings have already dropped
 * their references. Results are read back as bytes with an explicit size, so embedded zeros count.
 * Other checks read the node's reference count, flags, cached length and lower-case link, or the
 * manager's string count, which includes the built-in empty node. The leak tests release the
 * manager early and read what it wrote to a recording log.
 */
#include "fx/ASString.h"

#include "kernel/Log.h"
#include "kernel/MemoryHeap.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// A manager on the test heap; every string must be gone by TearDown.
class ASStrings : public LsTest::HeapFixture
{
protected:
    // The base fixture is set up before the manager is created on the global heap, and TearDown
    // undoes the two in the opposite order, so the manager's memory is returned before the base
    // fixture finishes.
    void SetUp() override
    {
        LsTest::HeapFixture::SetUp();
        Manager = new ASStringManager(Memory::GetGlobalHeap());
    }
    void TearDown() override
    {
        // Manager is null here when the test body has already called DestroyManager.
        if (Manager) Manager->Release();
        LsTest::HeapFixture::TearDown();
    }
    // Ends the manager inside a test body, so that what it reports or frees on destruction can be
    // checked there. Clearing the pointer keeps TearDown from releasing it a second time.
    void DestroyManager()
    {
        Manager->Release();
        Manager = nullptr;
    }

    ASStringManager* Manager = nullptr;
};

// Builds the copy from the stored size and not up to the first zero byte, so a text such as "a\0b"
// comes back with all 3 bytes.
std::string Text(const ASString& s)
{
    return std::string(s.ToCStr(), s.GetSize());
}

class RecordingLog final : public Log
{
public:
    // The arguments are valid only during the call, so the message is formatted at once and kept
    // as an owned string. Text beyond 1023 characters would be cut by vsnprintf, which still
    // terminates the buffer.
    void LogMessageVarg(LogMessageId id, const char* fmt, va_list args) override
    {
        char buffer[1024];
        std::vsnprintf(buffer, sizeof(buffer), fmt, args);
        Messages.push_back({id.GetId(), buffer});
    }
    struct Message
    {
        uint32_t Id;
        std::string Text;
    };
    std::vector<Message> Messages;
};

TEST_F(ASStrings, EqualTextsShareOneNodeAndCaseVariantsShareTheHash)
{
    ASString a = Manager->CreateString("abc");
    // Only the first 3 bytes of "abcdef" are taken, so the text equals the one already interned
    // and no second node is made.
    ASString b = Manager->CreateStringN("abcdef", 3);
    ASString upper = Manager->CreateString("ABC");
    EXPECT_EQ(a.GetNode(), b.GetNode());
    // The two references are a and b; the manager's table holds none of its own.
    EXPECT_EQ(a.GetNode()->Refs, 2u);
    EXPECT_NE(a, upper);
    EXPECT_EQ(a.GetHash(), upper.GetHash());
    EXPECT_EQ(Text(upper), "ABC");
    // The hash ignores case, starts from 5381 and keeps the low 24 bits, which leaves the top byte
    // of HashAndFlags for flags.
    EXPECT_EQ(a.GetHash(), uint32_t(String::BernsteinHashNoCase("abc", 3, 5381) & 0xFFFFFF));
}

TEST_F(ASStrings, EveryEmptyFormIsTheBuiltInEmptyNode)
{
    ASStringNode* empty = Manager->GetEmptyStringNode();
    // Hashing no bytes leaves the start value 5381 (0x1505) in the low 24 bits, and the flags sit
    // above it, giving 0xC8001505.
    EXPECT_EQ(empty->HashAndFlags, 5381u | 0xC8000000u);
    // The empty text is its own lower-case form, so asking for that form never needs another node.
    EXPECT_EQ(empty->pLowerNode, empty);
    EXPECT_EQ(Manager->CreateStringNode(static_cast<const char*>(nullptr)), empty);
    EXPECT_EQ(Manager->CreateStringNode("x", 0), empty);
    EXPECT_EQ(Manager->CreateStringNode("", size_t(0), "", size_t(0)), empty);
    EXPECT_EQ(Manager->CreateConstStringNode("", 0, 0), empty); // found through the table
    ASString e = Manager->GetEmptyString();
    EXPECT_EQ((e + e).GetNode(), empty);
    // None of the empty forms above added a node: the count is still the built-in empty one alone.
    EXPECT_EQ(Manager->GetStringCount(), 1u);
}

TEST_F(ASStrings, TheNullNodeIsAnEmptyTextApartFromTheEmptyString)
{
    ASStringNode* null = Manager->GetNullStringNode();
    EXPECT_NE(null, Manager->GetEmptyStringNode());
    EXPECT_EQ(null->ByteSize, 0u);
    EXPECT_STREQ(null->pText, "");
    // Like the empty node, the null node is linked to itself as its lower-case form.
    EXPECT_EQ(null->pLowerNode, null);
    ASString n = Manager->GetNullString();
    EXPECT_EQ(n.GetNode(), null);
    // Strings compare by node, so two texts of zero bytes still differ when one is the null node.
    EXPECT_NE(n, Manager->GetEmptyString());
    EXPECT_EQ(Manager->CreateStringNode("", size_t(0)), Manager->GetEmptyStringNode()); // never interned
}

TEST_F(ASStrings, ShortTextsUseBlocksFromPagesLongTextsTheHeap)
{
    // The counter has to be in place before this test's own manager is made, so that the manager's
    // allocations go through the counting heap. The fixture's manager was created earlier and does
    // not disturb the counts.
    LsTest::GlobalHeapCounter counter;
    LsTest::CountingHeap& heap = counter.Heap;
    auto* manager = new ASStringManager(Memory::GetGlobalHeap());
    // Later expectations are offsets from this value, so they count only what the strings cause.
    const int base = heap.Allocs; // the manager and its table
    {
        // 15 bytes and the terminator fill 16 bytes, the largest text that still takes a block
        // from a page. As the first string it also brings in the first page of nodes and the first
        // page of text blocks.
        ASString first = manager->CreateStringN("0123456789abcde", 15);
        EXPECT_EQ(heap.Allocs, base + 2) << "a node page and a text page";
        ASString second = manager->CreateStringN("fedcba987654321", 15);
        EXPECT_EQ(heap.Allocs, base + 2) << "a 15-byte text takes a block from the page";
        ASString longer = manager->CreateStringN("0123456789abcdef", 16);
        EXPECT_EQ(heap.Allocs, base + 3) << "a 16-byte text takes a heap block";
        // 16 characters need 17 bytes with the terminator, which the next check finds at index 16.
        EXPECT_GE(Memory::GetUsableSize(longer.ToCStr()), 17u);
        EXPECT_EQ(longer.ToCStr()[16], 0);
        ASString joined = first + "x"; // 16 bytes by concatenation
        EXPECT_EQ(heap.Allocs, base + 4);
        ASString again = first + ""; // found: the new block goes back at once
        EXPECT_EQ(again, first);
        EXPECT_EQ(heap.Allocs, base + 4);
    }
    // The scope above has ended, so its strings are gone. The two frees are the blocks of longer
    // and joined; the pages stay with the manager.
    EXPECT_EQ(heap.Frees, 2) << "only the long texts go back to the heap";
    {
        ASString reused = manager->CreateStringN("0123456789abcde", 15);
        EXPECT_EQ(heap.Allocs, base + 4) << "freed nodes and blocks are reused";
    }
    manager->Release();
    // To the two long blocks are added the node page, the text page, the table and the manager
    // itself: 6 frees in all.
    EXPECT_EQ(heap.Frees, 2 + 4) << "pages, table and manager";
}

TEST_F(ASStrings, LengthIsCountedOnceAndSingleByteTextsSkipDecoding)
{
    ASString ascii = Manager->CreateString("hello");
    EXPECT_EQ(ascii.GetLength(), 5u);
    // The flag is checked after GetLength, which has found as many characters as bytes.
    EXPECT_TRUE(ascii.GetNode()->HashAndFlags & ASStringNode::Flag_SingleByteText);
    EXPECT_EQ(ascii.GetCharAt(1), uint32_t('e'));

    ASString mixed = Manager->CreateString("h\xC3\xA9llo"); // hé llo
    // -1 marks a length not counted yet. The text has 6 bytes but 5 characters, so the count
    // cannot be taken from the size, and GetLength stores it in the node.
    EXPECT_EQ(mixed.GetNode()->CachedLength, -1);
    EXPECT_EQ(mixed.GetLength(), 5u);
    EXPECT_EQ(mixed.GetNode()->CachedLength, 5);
    EXPECT_FALSE(mixed.GetNode()->HashAndFlags & ASStringNode::Flag_SingleByteText);
    // Character 1 is the two bytes at offsets 1 and 2; reading by byte index would give 0xC3.
    EXPECT_EQ(mixed.GetCharAt(1), 0xE9u);
}

TEST_F(ASStrings, ForwardCharacterScanDecodesEachCharacterOnce)
{
    // Constant text the test can change behind the node's back: once character 0 has been read,
    // reading character 1 must not decode character 0 again.
    char text[] = "\xC3\xA9\xC3\xA8\xE2\x82\xAC"; // é è €
    // The node points at text and does not copy it, so the write below is visible through s. The
    // array is declared first and so outlives the string. Its 7 bytes are characters of 2, 2 and 3
    // bytes.
    ASString s(Manager->CreateConstStringNode(text, 7, 0));
    ASSERT_EQ(s.GetLength(), 3u);
    EXPECT_EQ(s.GetCharAt(0), 0xE9u);
    text[0] = 'x'; // character 0 now decodes as one byte, which would shift every later index
    // A scan from the start would now take 'x' as character 0 and the stray byte 0xA9 as character
    // 1. Getting 0xE8 shows that reading went on from offset 2, remembered from the call before.
    EXPECT_EQ(s.GetCharAt(1), 0xE8u);
    EXPECT_EQ(s.GetCharAt(1), 0xE8u); // the same index again
    EXPECT_EQ(s.GetCharAt(2), 0x20ACu);
    // A smaller index restarts from the beginning and sees the changed byte.
    EXPECT_EQ(s.GetCharAt(0), uint32_t('x'));
}

TEST_F(ASStrings, CharacterIndexPastTheEndIsAProgrammerError)
{
    ASString s = Manager->CreateString("\xC3\xA9t\xC3\xA9"); // été
    // In a debug build the call must die with this message. In a release build the macro just runs
    // the statement, and the inner check expects 0. The text has 5 bytes but 3 characters, so
    // index 3 is past the end although it lies inside the bytes.
    EXPECT_DEBUG_DEATH(EXPECT_EQ(s.GetCharAt(3), 0u), "past the end");
    ASString ascii = Manager->CreateString("ab");
    EXPECT_DEBUG_DEATH(EXPECT_EQ(ascii.GetCharAt(7), 0u), "past the end");
}

TEST_F(ASStrings, CharacterPositionsAndNextChar)
{
    ASString s = Manager->CreateString("a\xC3\xA9z");
    const char* next = nullptr;
    EXPECT_EQ(s.GetCharAtAndPos(1, &next), 0xE9u);
    // The position returned is that of the following character: 1 byte for 'a' and 2 for the
    // accented letter give offset 3.
    EXPECT_EQ(next, s.ToCStr() + 3);
    EXPECT_EQ(s.GetCharAtAndPos(9, &next), uint32_t('z')); // past the end: the last character
    EXPECT_EQ(next, s.ToCStr() + 4);

    const char* pos = s.ToCStr();
    std::vector<uint32_t> chars;
    // A zero result ends the loop. At the end of the text GetNextChar keeps returning 0 and leaves
    // the position where it is, so calling it again does not run past the terminator.
    while (uint32_t ch = s.GetNextChar(&pos))
        chars.push_back(ch);
    EXPECT_EQ(chars, (std::vector<uint32_t>{'a', 0xE9, 'z'}));
    EXPECT_EQ(pos, s.ToCStr() + 4);
    EXPECT_EQ(s.GetNextChar(&pos), 0u);
    EXPECT_EQ(pos, s.ToCStr() + 4);
}

TEST_F(ASStrings, CharStringsAppendOneCodePointInUtf8)
{
    struct Case
    {
        const char* Text;
        uint32_t CodePoint;
        const char* Expected;
        // Counted in characters, not bytes: "x" with U+1F600 has 5 bytes and length 2.
        unsigned Length;
    };
    const Case cases[] = {
        {"", 'a', "a", 1},
        {"ab", 0xE9, "ab\xC3\xA9", 3},
        {"x", 0x1F600, "x\xF0\x9F\x98\x80", 2},
        {"dir", '\\', "dir\\", 4},
        {"keep", 0x110000, "keep", 4}, // past U+10FFFF nothing is added
    };
    for (const Case& c : cases)
    {
        ASString s = Manager->CreateCharString(Manager->CreateString(c.Text), c.CodePoint);
        EXPECT_STREQ(s.ToCStr(), c.Expected) << c.Text;
        EXPECT_EQ(s.GetLength(), c.Length) << c.Text;
        // Interned like any other text.
        EXPECT_EQ(s.GetNode(), Manager->CreateString(c.Expected).GetNode()) << c.Text;
    }
    // The form without a starting text gives the interned one-character string.
    EXPECT_EQ(Manager->CreateCharString('z').GetNode(), Manager->CreateString("z").GetNode());
}

TEST_F(ASStrings, Substring)
{
    // Start and End count characters, and End is exclusive: 0..2 takes 'h' and the accented
    // letter, which is 3 bytes. An End before Start gives the empty text.
    ASString s = Manager->CreateString("h\xC3\xA9llo");
    struct Case
    {
        int Start, End;
        const char* Expected;
    } cases[] = {
        {2, 2, ""},          {1, 100, "\xC3\xA9llo"}, // an end past the text stops at its end
        {0, 2, "h\xC3\xA9"}, {4, 5, "o"},
        {5, 9, ""},          {7, 9, ""}, // a start past the end
        {3, 1, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Start << ".." << c.End);
        EXPECT_EQ(Text(s.Substring(c.Start, c.End)), c.Expected);
    }
    EXPECT_EQ(s.Substring(2, 2).GetNode(), Manager->GetEmptyStringNode());
    // A range that covers the whole text gives back the same node.
    EXPECT_EQ(s.Substring(0, 5), s);
}

TEST_F(ASStrings, ConstNodeOfAnInternedTextKeepsTheCopyAndTakesTheFlags)
{
    ASString copied = Manager->CreateString("name");
    static const char constant[] = "name";
    // The text is already interned as a copy, so that node is returned. It takes the requested
    // flag, but its characters stay the manager's own, so it must not be marked as external text.
    ASStringNode* node = Manager->CreateConstStringNode(constant, 4, ASStringNode::Flag_BuiltinTable);
    EXPECT_EQ(node, copied.GetNode());
    EXPECT_NE(node->pText, constant);
    EXPECT_TRUE(node->HashAndFlags & ASStringNode::Flag_BuiltinTable);
    EXPECT_FALSE(node->HashAndFlags & ASStringNode::Flag_ExternalText);

    // "ame" is not interned yet, so the new node points straight into the caller's array. Such
    // characters must outlive the node; here they are static.
    ASString fresh(Manager->CreateConstStringNode(constant + 1, 3, 0));
    EXPECT_EQ(fresh.ToCStr(), constant + 1);
    EXPECT_TRUE(fresh.GetNode()->HashAndFlags & ASStringNode::Flag_ExternalText);
}

TEST_F(ASStrings, EmbeddedNulsAreTextLikeAnyOther)
{
    // The size is passed explicitly because a terminated read would stop after "a" and make all
    // three texts the same.
    ASString ab = Manager->CreateStringN("a\0b", 3);
    ASString ac = Manager->CreateStringN("a\0c", 3);
    ASString a = Manager->CreateStringN("a", 1);
    EXPECT_NE(ab, ac);
    EXPECT_NE(ab, a);
    EXPECT_EQ(ab, Manager->CreateStringN("a\0b", 3));
    EXPECT_EQ(ab.GetLength(), 3u);
    EXPECT_EQ(ab.GetCharAt(1), 0u);
    EXPECT_EQ(ab.GetCharAt(2), uint32_t('b'));
    // The texts differ only after the zero byte, so the comparison has to go on past it.
    EXPECT_TRUE(ab.IsLess(ac));
    EXPECT_EQ(Text(ab + ac), std::string("a\0ba\0c", 6));
}

TEST_F(ASStrings, CaseVariantsCollideInOneChainAndStayDistinct)
{
    // 64 spellings of "abcdef" by case: one hash, one chain, through table growth and removals.
    std::vector<ASString> all;
    // Bit i of mask turns letter i to upper case, so mask 5 (bits 0 and 2) gives "AbCdef".
    for (int mask = 0; mask < 64; ++mask)
    {
        char text[7] = "abcdef";
        for (int i = 0; i < 6; ++i)
            if (mask & (1 << i)) text[i] = char(text[i] - 32);
        all.push_back(Manager->CreateString(text));
    }
    for (int mask = 0; mask < 64; ++mask)
    {
        EXPECT_EQ(all[mask].GetHash(), all[0].GetHash());
        for (int other = mask + 1; other < 64; ++other)
            ASSERT_NE(all[mask], all[other]);
    }
    // Drop every other one, then every survivor must still be found (same node).
    std::vector<ASStringNode*> survivors;
    // The strings whose mask is a multiple of 3 are dropped, 22 of the 64, which leaves 42. The
    // node pointers are collected first and stay valid because the remaining strings still hold
    // them.
    for (int mask = 0; mask < 64; ++mask)
        if (mask % 3) survivors.push_back(all[mask].GetNode());
    // Erasing from the back keeps the indices still to be visited in step with their masks.
    for (int mask = 63; mask >= 0; --mask)
        if (mask % 3 == 0) all.erase(all.begin() + mask);
    // Each lookup walks a chain from which neighbours were unlinked. A broken link would hide a
    // survivor, and a new node would be made for its text.
    for (ASStringNode* node : survivors)
        EXPECT_EQ(Manager->CreateStringNode(node->pText, node->ByteSize), node);
    EXPECT_EQ(Manager->GetStringCount(), survivors.size() + 1);
    all.clear();
    EXPECT_EQ(Manager->GetStringCount(), 1u);
}

TEST_F(ASStrings, ManyStringsSurviveGrowthAndAreFoundAgain)
{
    std::vector<ASString> strings;
    for (int i = 0; i < 5000; ++i)
        strings.push_back(Manager->CreateString(("key" + std::to_string(i)).c_str()));
    // The second pass runs after the table has taken all 5000 texts, so an entry lost while the
    // table grew would show up as a different node.
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(Manager->CreateStringNode(("key" + std::to_string(i)).c_str()), strings[i].GetNode());
    // The 5000 keys and the built-in empty node.
    EXPECT_EQ(Manager->GetStringCount(), 5001u);
    strings.clear();
    EXPECT_EQ(Manager->GetStringCount(), 1u);
}

TEST_F(ASStrings, LowerCaseFormsAreResolvedOnceAndHeld)
{
    ASString upper = Manager->CreateString("MiXeD");
    ASStringNode* lower = upper.GetLowercaseNode();
    EXPECT_STREQ(lower->pText, "mixed");
    EXPECT_EQ(lower->Refs, 1u) << "the upper-case node holds its lower-case form";
    EXPECT_EQ(upper.GetLowercaseNode(), lower);

    ASString already = Manager->CreateString("mixed");
    // The lower-case node was made as the cached form of another string, yet it is interned like
    // the rest, so creating "mixed" directly finds it.
    EXPECT_EQ(already.GetNode(), lower);
    EXPECT_EQ(already.GetLowercaseNode(), lower) << "a lower-case text is its own form";
    // One reference is the upper-case node's link and one is already. A counted link to itself
    // would keep the node alive for good.
    EXPECT_EQ(lower->Refs, 2u) << "no reference to itself";

    EXPECT_EQ(Text(upper.ToUpper()), "MIXED");
    // Case mapping covers more than ASCII: the two-byte accented letters change as well.
    EXPECT_EQ(Text(Manager->CreateString("\xC3\xA9t\xC3\xA9").ToUpper()), "\xC3\x89T\xC3\x89");
    EXPECT_EQ(Manager->GetEmptyString().GetLowercaseNode(), Manager->GetEmptyStringNode());
}

TEST_F(ASStrings, ToLowerAnswersTheHeldFormWithOneReference)
{
    ASString upper = Manager->CreateString("MiXeD");
    {
        ASString lower = upper.ToLower();
        EXPECT_EQ(Text(lower), "mixed");
        EXPECT_EQ(lower.GetNode(), upper.GetLowercaseNode());
        EXPECT_EQ(lower.GetNode()->Refs, 2u) << "the upper-case node's and the result's";
        ASString again = lower.ToLower();
        EXPECT_EQ(again.GetNode(), lower.GetNode()) << "a lower-case string is its own form";
        // The third reference is again, which shares the node with lower.
        EXPECT_EQ(lower.GetNode()->Refs, 3u);
    }
    // The two results are gone, and the form stays alive through the upper-case node's link alone.
    EXPECT_EQ(upper.GetLowercaseNode()->Refs, 1u);
    EXPECT_EQ(Text(Manager->CreateString("\xC3\x89T\xC3\x89").ToLower()), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(Manager->GetEmptyString().ToLower(), Manager->GetEmptyString());
}

// When the manager cannot make the lower-case node the answer is the empty string, and a later call
// tries again.
TEST_F(ASStrings, ToLowerWithoutMemoryAnswersTheEmptyString)
{
    // The manager gets a heap of its own, so allocations can be refused for it without touching
    // the fixture's manager. The heap is declared first and must outlive the manager, which is
    // released at the end of the test.
    LsTest::CountingHeap heap(Memory::GetGlobalHeap());
    auto* manager = new ASStringManager(&heap);
    {
        // The text has 22 bytes, so its lower-case form needs a heap block, and that is the
        // allocation refused below.
        ASString upper = manager->CreateString("A LONG UPPER-CASE TEXT"); // past the 15-byte blocks
        heap.RefuseAllocs = true;
        EXPECT_EQ(upper.ToLower(), manager->GetEmptyString());
        // The failure is not remembered: the link stays null, so the next call tries again and
        // succeeds once memory is available.
        EXPECT_EQ(upper.GetNode()->pLowerNode, nullptr);
        heap.RefuseAllocs = false;
        EXPECT_EQ(Text(upper.ToLower()), "a long upper-case text");
    }
    manager->Release();
}

TEST_F(ASStrings, JoinsOfEveryLengthAreTheInternedNode)
{
    // 128 bytes is the longest join put together without an allocation.
    for (size_t size : {2, 127, 128, 129, 300})
    {
        SCOPED_TRACE(size);
        std::string text;
        for (size_t i = 0; i < size; ++i)
            text += char('a' + i % 26);
        // The cut falls in the middle, so 129 is joined from 64 and 65 bytes. The sizes lie on
        // both sides of the 128-byte limit.
        const size_t cut = size / 2;
        const ASString head = Manager->CreateStringN(text.data(), cut);
        const ASString tail = Manager->CreateStringN(text.data() + cut, size - cut);
        const ASString joined = head + tail;
        EXPECT_EQ(Text(joined), text);
        EXPECT_EQ(Manager->CreateStringN(text.data(), size).GetNode(), joined.GetNode());
        // Joining again must find the first result in the table and not add a second node.
        EXPECT_EQ((head + tail).GetNode(), joined.GetNode());
    }
}

TEST_F(ASStrings, AppendingAndTrimming)
{
    ASString ab = Manager->CreateString("ab");
    // Counting first marks ab as single-byte text. The flag is then expected on abc although no
    // length was asked of abc itself.
    ab.GetLength();
    ASString abc = ab.AppendChar('c');
    EXPECT_EQ(Text(abc), "abc");
    EXPECT_TRUE(abc.GetNode()->HashAndFlags & ASStringNode::Flag_SingleByteText);
    ASString abe = ab.AppendChar(0xE9);
    EXPECT_EQ(Text(abe), "ab\xC3\xA9");
    EXPECT_EQ(abe.GetLength(), 3u);

    ASString s = Manager->CreateString("x");
    s += abc;
    // Only the first byte of "!?" is appended; the size decides, not the terminator.
    s.Append("!?", 1);
    s = s + "-" + Manager->CreateString("y");
    EXPECT_EQ(Text(s), "xabc!-y");
    s = "plain";
    EXPECT_EQ(Text(s), "plain");
    s = s; // self-assignment keeps the node
    EXPECT_EQ(Text(s), "plain");
    s.Clear();
    EXPECT_EQ(s.GetNode(), Manager->GetEmptyStringNode());

    // The text ends in U+3000, a three-byte space outside ASCII, which is trimmed too. The space
    // between x and y stays.
    ASString padded = Manager->CreateString(" \t x y \xE3\x80\x80");
    EXPECT_EQ(Text(padded.TrimWhitespace()), "x y");
    ASString tight = Manager->CreateString("x y");
    // With nothing to trim the result is the same node.
    EXPECT_EQ(tight.TrimWhitespace(), tight);
    EXPECT_EQ(Manager->CreateString("   ").TrimWhitespace().GetNode(), Manager->GetEmptyStringNode());
}

// Works out the expected hash from every byte of the text, independently of the node, with the
// same start value and 24-bit mask as the short strings.
uint32_t FullHash(const std::string& text)
{
    return uint32_t(String::BernsteinHashNoCase(text.data(), text.size(), 5381) & 0xFFFFFF);
}

// Repeats 26 consecutive characters starting at first, so the content at any index is known: index
// 10 with 'a' is 'k'.
std::string LongText(size_t size, char first = 'a')
{
    std::string text;
    for (size_t i = 0; i < size; ++i)
        text += char(first + i % 26);
    return text;
}

TEST_F(ASStrings, LongStringsKeepOneNodeAndTheFullHashWhateverBuiltThem)
{
    const std::string text = LongText(1000, 'A') + "\xC3\xA9";
    const uint64_t before = Manager->GetStringCount();
    // Starts with 300 bytes and adds the other 702 one at a time, so the last character is split
    // between two appends and the text is incomplete UTF-8 in between.
    ASString appended = Manager->CreateStringN(text.data(), 300);
    for (size_t i = 300; i < text.size(); ++i)
        appended.Append(text.data() + i, 1);
    ASString joined =
        Manager->CreateStringN(text.data(), 500) + Manager->CreateStringN(text.data() + 500, 502);
    ASString copied = Manager->CreateStringN(text.data(), text.size());
    const ASString lower = copied.ToLower();
    // The shorter texts passed through while building leave no nodes behind.
    EXPECT_EQ(Manager->GetStringCount(), before + 2) << "the text and its lower-case form";
    for (const ASString* s : {&appended, &joined, &copied})
    {
        EXPECT_EQ(s->GetNode(), copied.GetNode());
        EXPECT_EQ(Text(*s), text);
        EXPECT_EQ(s->GetHash(), FullHash(text)) << "property tables bucket by this";
    }
    EXPECT_EQ(lower.GetHash(), copied.GetHash()) << "case forms share the hash";
    // 1002 bytes, of which the last two form one character.
    EXPECT_EQ(appended.GetLength(), 1001u);
}

TEST_F(ASStrings, LongTextsAlikeInTheirSampledBytesStayDistinct)
{
    // Same size, same head and tail, differing only in four bytes in the middle.
    std::vector<ASString> strings;
    std::vector<std::string> texts;
    for (int i = 0; i < 2000; ++i)
    {
        std::string text = LongText(300);
        // Writes four digits at offsets 110 to 113, so 7 becomes "0007", and a terminator at 114.
        // The next line replaces that zero with the same letter in each text, so only the digits
        // differ.
        std::snprintf(&text[110], 5, "%04d", i);
        text[114] = 'x';
        texts.push_back(text);
        strings.push_back(Manager->CreateStringN(text.data(), text.size()));
    }
    for (int i = 0; i < 2000; i += 7)
    {
        EXPECT_EQ(Manager->CreateStringN(texts[i].data(), texts[i].size()), strings[i]);
        EXPECT_EQ(Text(strings[i]), texts[i]);
    }
    EXPECT_NE(strings[0], strings[1]);
    EXPECT_EQ(strings[5].GetHash(), FullHash(texts[5]));
}

TEST_F(ASStrings, AppendGrowsOnlyANodeNothingElseHolds)
{
    const std::string base = LongText(400);
    {
        // A second holder: the text it sees stays.
        ASString s = Manager->CreateStringN(base.data(), base.size());
        // Both handles now hold one node. Growing it in place would change the text t sees, so the
        // append has to give s another node.
        ASString t = s;
        s += Manager->CreateString("a");
        EXPECT_EQ(Text(t), base);
        EXPECT_EQ(Text(s), base + "a");
        EXPECT_NE(s, t);
        EXPECT_EQ(t.GetNode(), Manager->CreateStringN(base.data(), base.size()).GetNode());
    }

    // The only holder: grown in place, its block at least doubling when it moves.
    ASString u = Manager->CreateStringN(base.data(), base.size());
    ASStringNode* node = u.GetNode();
    u.Append("b", 1);
    EXPECT_EQ(u.GetNode(), node);
    // Taken after the first append, so the loop counts only the moves that follow.
    const char* block = u.ToCStr();
    int moves = 0;
    for (int i = 0; i < 1000; ++i)
    {
        u.Append("c", 1);
        if (u.ToCStr() != block) ++moves, block = u.ToCStr();
    }
    // From 402 bytes, doubling gives 804 and then 1608, which is enough for 1401 characters and
    // the terminator. Growing by just the needed byte could move the block at nearly every append.
    EXPECT_LE(moves, 2) << "402 bytes to 1402 bytes";
    EXPECT_EQ(u.GetNode(), node);
    EXPECT_EQ(Text(u), base + "b" + std::string(1000, 'c'));
    EXPECT_EQ(u.ToCStr()[u.GetSize()], 0);
    // The grown node must be filed in the table under its new text, or this lookup would make a
    // second node for it.
    EXPECT_EQ(Manager->CreateString((base + "b" + std::string(1000, 'c')).c_str()).GetNode(), node);
    EXPECT_NE(Manager->CreateStringN(base.data(), base.size()).GetNode(), node)
        << "the old text is a new node";

    // The grown text exists already: the caller gets that node and the old one is released.
    ASString w = Manager->CreateStringN(base.data(), base.size());
    ASString existing = Manager->CreateString((base + "xyz").c_str());
    const uint64_t count = Manager->GetStringCount();
    w.Append("xyz", 3);
    EXPECT_EQ(w, existing);
    // w's old node held the base text for w alone, so its release takes one off the count while
    // the existing node gains a reference.
    EXPECT_EQ(Manager->GetStringCount(), count - 1);
    // Bytes of the string's own text.
    ASString twice = Manager->CreateStringN(base.data(), base.size());
    // The source is the buffer being grown, so its bytes must still be read correctly if the block
    // moves. The next append does the same with 5 bytes from the middle, "klmno".
    twice += twice;
    EXPECT_EQ(Text(twice), base + base);
    twice.Append(twice.ToCStr() + 10, 5);
    EXPECT_EQ(Text(twice), base + base + base.substr(10, 5));
}

TEST_F(ASStrings, AppendLeavesConstantEmptyAndNullNodesAlone)
{
    // Static, because the node refers to these characters directly and does not copy them.
    static const std::string constant = LongText(300);
    ASString c = Manager->CreateConstString(constant.c_str());
    ASStringNode* constNode = c.GetNode();
    // c is the only holder, but its characters belong to the caller, so the append must build a
    // new node and not grow this one.
    c.Append("!", 1);
    EXPECT_EQ(Text(c), constant + "!");
    EXPECT_EQ(std::strlen(constant.c_str()), 300u) << "the caller's characters are never written";
    EXPECT_EQ(Manager->CreateConstString(constant.c_str()).GetNode()->pText, constant.c_str());
    EXPECT_NE(c.GetNode(), constNode);

    struct Case
    {
        ASString Start;
        const char* Data;
        size_t Size;
        ASStringNode* Expected; // null: the text of Data
    };
    const std::string long300 = LongText(300);
    ASStringNode* empty = Manager->GetEmptyStringNode();
    // Appending to the null string never gives the null node back: with nothing to add, the result
    // is the empty node.
    const Case cases[] = {
        {Manager->GetEmptyString(), "", 0, empty},
        {Manager->GetEmptyString(), nullptr, 0, empty},
        {Manager->GetNullString(), "", 0, empty},
        {Manager->GetNullString(), "x", 1, nullptr},
        {Manager->GetEmptyString(), long300.c_str(), 300, nullptr},
        {Manager->GetNullString(), long300.c_str(), 300, nullptr},
    };
    for (const Case& c2 : cases)
    {
        ASString s = c2.Start;
        s.Append(c2.Data, c2.Size);
        // A std::string cannot be built from a null pointer, so null data is turned into the empty
        // text here.
        const std::string want = c2.Data ? std::string(c2.Data, c2.Size) : std::string();
        EXPECT_EQ(s.GetNode(),
                  c2.Expected ? c2.Expected : Manager->CreateStringN(want.data(), want.size()).GetNode());
        EXPECT_EQ(Text(s), want);
    }
    // The built-in nodes are shared by the whole manager. A byte written into either would change
    // every empty or null string, so both must still begin with the terminator.
    EXPECT_EQ(Manager->GetNullStringNode()->pText[0], 0);
    EXPECT_EQ(Manager->GetEmptyStringNode()->pText[0], 0);

    ASString same = Manager->CreateStringN(long300.data(), 300);
    ASStringNode* node = same.GetNode();
    // Appending zero bytes or null data, even with a size of 5, leaves the string on its node.
    same.Append("", 0);
    same.Append(nullptr, 5);
    EXPECT_EQ(same.GetNode(), node);
    EXPECT_EQ(Text(same), long300);
}

TEST_F(ASStrings, GrownNodesDropCachedFormsOfTheOldText)
{
    // Lower-case form: the node's own link goes, and a node that is another's lower-case form is
    // held by it, so it is never grown.
    std::string upper = LongText(300, 'A');
    for (char& ch : upper)
        ch = char(std::toupper(uint8_t(ch)));
    ASString s = Manager->CreateStringN(upper.data(), upper.size());
    ASString lower = s.ToLower();
    ASString lowerText = lower;
    // The node is held by s as its lower-case form and also by lowerText, so lower has to move to
    // a new one. Growing it in place would make s.ToLower() answer with the extra Q.
    lower.Append("Q", 1);
    EXPECT_EQ(s.ToLower(), lowerText);
    EXPECT_EQ(Text(lower), Text(lowerText) + "Q");
    // Here s is the sole holder and its node may grow, so the link to the old lower-case form must
    // be dropped and the form made anew with the z.
    s.Append("Z", 1);
    EXPECT_EQ(Text(s.ToLower()), Text(lowerText) + "z");

    // Length and character positions, single-byte and not.
    ASString ascii = Manager->CreateStringN(upper.data(), upper.size());
    EXPECT_EQ(ascii.GetLength(), 300u);
    // The text was known to be single-byte with 300 characters. If that mark outlived the append,
    // the length would be 302 and index 300 would read the byte 0xC3.
    ascii.Append("\xC3\xA9", 2);
    EXPECT_EQ(ascii.GetLength(), 301u);
    EXPECT_EQ(ascii.GetCharAt(300), 0xE9u);
    ascii.Append("b", 1);
    EXPECT_EQ(ascii.GetLength(), 302u);
    EXPECT_EQ(ascii.GetCharAt(301), uint32_t('b'));
    ASString plain = Manager->CreateStringN(upper.data(), upper.size());
    EXPECT_EQ(plain.GetLength(), 300u);
    plain.Append("cd", 2);
    // Plain ASCII added to text known to be single-byte keeps the mark; it is checked before the
    // length is asked for again.
    EXPECT_TRUE(plain.GetNode()->HashAndFlags & ASStringNode::Flag_SingleByteText);
    EXPECT_EQ(plain.GetLength(), 302u);

    // Positions cached before the block moved.
    std::string wide;
    for (int i = 0; i < 200; ++i)
        wide += "\xC3\xA9";
    ASString multi = Manager->CreateStringN(wide.data(), wide.size());
    // Reading character 150 leaves a remembered position at byte 300, which has to remain right
    // for the same index after the block has moved.
    EXPECT_EQ(multi.GetCharAt(150), 0xE9u);
    // Adds 399 two-byte characters and a final 'z', so the 200 characters become 600.
    for (int i = 0; i < 400; ++i)
        multi.Append(i == 399 ? "z" : "\xC3\xA9", i == 399 ? 1 : 2);
    EXPECT_EQ(multi.GetLength(), 600u);
    EXPECT_EQ(multi.GetCharAt(150), 0xE9u);
    EXPECT_EQ(multi.GetCharAt(599), uint32_t('z'));
    EXPECT_EQ(multi.GetHash(), FullHash(Text(multi)));
}

TEST_F(ASStrings, WideTextIsConvertedAndMarked)
{
    ASString wide = Manager->CreateString(u"h\u00E9!", 3);
    // Three UTF-16 units become four bytes of UTF-8.
    EXPECT_EQ(Text(wide), "h\xC3\xA9!");
    EXPECT_EQ(wide.GetNode()->WideOrigin, 1);
    EXPECT_EQ(Manager->CreateString(u"", 0).GetNode(), Manager->GetEmptyStringNode());
}

TEST_F(ASStrings, BuiltinStringsAreConstantAndReleasedToNull)
{
    static const char* const table[] = {"Object", "length", "Object"};
    // Raw storage, so no ASString constructor or destructor runs on these three here.
    // CreateBuiltinStrings fills them in, and ReleaseStrings must be called to drop their
    // references before the manager goes.
    alignas(ASString) unsigned char storage[sizeof(ASString) * 3];
    auto* builtins = reinterpret_cast<ASString*>(storage);
    Manager->CreateBuiltinStrings(builtins, table, 3);
    EXPECT_EQ(builtins[0].ToCStr(), table[0]);
    EXPECT_TRUE(builtins[0].GetNode()->HashAndFlags & ASStringNode::Flag_BuiltinTable);
    EXPECT_TRUE(builtins[0].GetNode()->HashAndFlags & ASStringNode::Flag_ExternalText);
    EXPECT_EQ(builtins[0], builtins[2]);
    // The lower-case link is read directly, without a call that would resolve it, so it must
    // already be set when the built-in strings are created.
    EXPECT_STREQ(builtins[0].GetNode()->pLowerNode->pText, "object");
    EXPECT_EQ(builtins[1].GetNode()->pLowerNode, builtins[1].GetNode());

    Manager->ReleaseStrings(builtins, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(builtins[i].GetNode(), nullptr);
    // "Object", "length" and the derived "object" are all gone, and the built-in empty node
    // remains.
    EXPECT_EQ(Manager->GetStringCount(), 1u) << "the lower-case form went with its string";
}

TEST_F(ASStrings, IsLessIsByteOrder)
{
    // As unsigned bytes 'B' (0x42) sorts before 'a' (0x61), and 0xC3 sorts after 'z' (0x7A). With
    // signed characters 0xC3 would be negative and come first.
    struct Case
    {
        const char* A;
        const char* B;
        bool Less;
    } cases[] = {
        {"ab", "abc", true},     {"abc", "ab", false},     {"abc", "abd", true},
        {"B", "a", true},        {"\xC3\xA9", "z", false}, // bytes compare unsigned
        {"same", "same", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.A) + " < " + c.B);
        EXPECT_EQ(Manager->CreateString(c.A).IsLess(Manager->CreateString(c.B)), c.Less);
    }
}

// Reduces a comparison result to -1, 0 or 1, since only its sign matters: 5 gives 1 - 0 = 1.
int Sign(int v)
{
    return (v > 0) - (v < 0);
}

TEST_F(ASStrings, LocaleCompareInTheCLocale)
{
    // The expected orders below hold for the C locale, so the test stops here under another one.
    ASSERT_STREQ(std::setlocale(LC_COLLATE, nullptr), "C");
    struct Case
    {
        const char* A;
        const char* B;
        bool CaseSensitive;
        int Sign;
    } cases[] = {
        {"abc", "abd", true, -1},
        {"abc", "abc", true, 0},
        {"B", "a", true, -1},
        {"b", "A", false, 1},
        {"ABC", "abc", false, 0},
        {"ABC", "abc", true, -1},
        {"abc", "ab", true, 1},
        {"\xF0\x9F\x98\x80", "\xEF\xBF\xBD", true, 0}, // above U+FFFF reads as U+FFFD
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.A) + " vs " + c.B + (c.CaseSensitive ? "" : " (no case)"));
        // A size of -1 stands for a zero-terminated text.
        EXPECT_EQ(Sign(Manager->CreateString(c.A).LocaleCompare(c.B, -1, c.CaseSensitive)), c.Sign);
    }
    // The other text's size is honoured, and long texts take heap buffers.
    EXPECT_EQ(Manager->CreateString("ab").LocaleCompare("abc", 2, true), 0);
    std::string longText(600, 'q');
    ASString big = Manager->CreateString(longText.c_str());
    EXPECT_EQ(big.LocaleCompare(longText.c_str(), -1, true), 0);
    std::string longer = longText + "r";
    EXPECT_LT(big.LocaleCompare(longer.c_str(), -1, true), 0);
}

TEST_F(ASStrings, LeakReportNamesTheMovieAndTheTexts)
{
    RecordingLog* log = new RecordingLog;
    Manager->SetLeakLog(log);
    Manager->SetFileName("levels/intro.swf");
    // CreateStringNode returns a bare node pointer, so this AddRef has no handle that would undo
    // it. That is how the test makes a leak.
    Manager->CreateStringNode("first")->AddRef();
    Manager->CreateStringNode("a text longer than fifteen bytes")->AddRef();
    Manager->CreateConstStringNode("third", 5, 0)->AddRef();
    {
        // Released before the manager goes, so it must not appear in the report or its count.
        ASString kept = Manager->CreateString("released in time");
    }
    DestroyManager();

    // One message has the movie and the count, the other the texts in the order they were created.
    ASSERT_EQ(log->Messages.size(), 2u);
    EXPECT_EQ(log->Messages[0].Id, 0x34000u);
    EXPECT_EQ(log->Messages[0].Text,
              "ActionScript Memory leaks in movie 'levels/intro.swf', including 3 string nodes");
    EXPECT_EQ(log->Messages[1].Id, 0x34000u);
    EXPECT_EQ(log->Messages[1].Text,
              "Leaked string content: 'first', 'a text longer than fifteen bytes', 'third'\n");
    // The remaining reference is the one from new, which the test releases itself.
    EXPECT_EQ(log->GetRefCount(), 1) << "the manager let go of the log";
    log->Release();
}

TEST_F(ASStrings, LeaksWithoutALogAreFreedSilently)
{
    for (int i = 0; i < 300; ++i) // more than a node page, short and long texts
        Manager->CreateStringNode(("leak " + std::to_string(i) + std::string(i % 20, '.')).c_str())->AddRef();
    DestroyManager(); // TearDown checks that every block went back
}

TEST_F(ASStrings, LeakReportListsTheFirstSixteen)
{
    RecordingLog* log = new RecordingLog;
    Manager->SetLeakLog(log);
    std::string expected = "Leaked string content: ";
    for (int i = 0; i < 20; ++i)
    {
        std::string t = "s" + std::to_string(i);
        Manager->CreateStringNode(t.c_str())->AddRef();
        // Only s0 to s15 go into the expected list, while the count in the first message still
        // covers all 20 leaked nodes.
        if (i < 16) expected += (i ? ", '" : "'") + t + "'";
    }
    DestroyManager();
    ASSERT_EQ(log->Messages.size(), 2u);
    // No file name was set, so the movie's name is reported as empty.
    EXPECT_EQ(log->Messages[0].Text, "ActionScript Memory leaks in movie '', including 20 string nodes");
    EXPECT_EQ(log->Messages[1].Text, expected + "\n");
    log->Release();
}

} // namespace
