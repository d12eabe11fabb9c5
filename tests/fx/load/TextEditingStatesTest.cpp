// The text clipboard and the editing key bindings that the loader installs: plain and styled
// copies, script strings, the default bindings and their order of preference.
#include "fx/load/TextEditingStates.h"
#include "fx/load/Loader.h"
#include "fx/text/StyledText.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

class TextEditingStatesTest : public LsTest::KernelFixture
{
};

// Records every reported store, so a test can check both the stored values and how many times the
// clipboard announced one.
class CountingClipboard final : public TextClipboardState
{
public:
    void OnTextStored(const char16_t* text, uint64_t length) override
    {
        // Copies exactly length units and does not look for a NUL, so storing the first five units
        // of "hello world" is recorded as "hello".
        Stored.push_back(std::u16string(text, size_t(length)));
    }
    std::vector<std::u16string> Stored;
};

std::u16string TextOf(const TextClipboardState& c)
{
    const WStringBuffer& b = c.GetText();
    // A null buffer pointer reads as an empty string, so callers can compare the result without a
    // check of their own.
    return b.GetText() ? std::u16string(b.GetText(), b.GetLength()) : std::u16string();
}

TEST_F(TextEditingStatesTest, KeyBindingsChooseByKeyModifiersAndEvent)
{
    Ptr<TextKeyBindings> bindings;
    bindings.Adopt(new TextKeyBindings());
    EXPECT_EQ(bindings->AddDefaultBindings(), bindings.GetPtr());
    ASSERT_EQ(bindings->GetCount(), 24u);
    // Keys must be in ascending order. Equal neighbours are allowed because one key can have
    // several bindings, such as Delete with actions 17 and 21.
    for (uint64_t i = 1; i < bindings->GetCount(); ++i)
        EXPECT_LE((*bindings)[i - 1].KeyCode, (*bindings)[i].KeyCode);
    struct Case
    {
        const char* Name;
        int32_t Key;
        uint8_t Modifiers;
        uint32_t Event;
        int Action; // -1: none
    };
    // The rows trace the choice among bindings of one key. Page Up gives 12 with Control but 8
    // with Shift, so a binding that asks for no modifiers also accepts an unrelated one. Insert
    // alone gives nothing, because its bindings need a modifier. Event 0 is key down and 1 is key
    // up, so Delete going up finds nothing.
    const Case cases[] = {
        {"Page Up with Control", 33, 0x2, 0, 12},
        {"Page Up alone", 33, 0, 0, 8},
        {"Page Up with Shift", 33, 0x1, 0, 8},
        {"Insert with Shift and Control", 45, 0x3, 0, 20},
        {"Insert with Control", 45, 0x2, 0, 19},
        {"Insert alone", 45, 0, 0, -1},
        {"Shift up", 16, 0, 1, 3},
        {"Shift down", 16, 0x1, 0, 2},
        {"Delete with Shift", 46, 0x1, 0, 21},
        {"Delete alone", 46, 0, 0, 17},
        {"Delete going up", 46, 0, 1, -1},
        {"Control A", 65, 0x2, 0, 22},
        {"A alone", 65, 0, 0, -1},
        {"Enter", 13, 0, 0, 18},
        {"unbound key", 90, 0x3, 0, -1},
        {"Backspace", 8, 0x3, 0, 16},
    };
    for (const Case& c : cases)
    {
        const TextKeyBinding* b = bindings->FindBinding(c.Key, c.Modifiers, c.Event);
        EXPECT_EQ(b ? int(b->Action) : -1, c.Action) << c.Name;
    }
    // The first binding of a key is the one added last.
    ASSERT_TRUE(bindings->FindFirstBinding(46));
    EXPECT_EQ(bindings->FindFirstBinding(46)->Action, 21u);
    // Key 47 lies between the bound keys 46 and 65, and -1 is negative; the search must return
    // null for both.
    EXPECT_FALSE(bindings->FindFirstBinding(47));
    EXPECT_FALSE(bindings->FindFirstBinding(-1));
}

TEST_F(TextEditingStatesTest, TheLoaderInstallsFilledStates)
{
    Loader loader;
    Ptr<TextKeyBindings> bindings = loader.GetTypedState<TextKeyBindings>(State_TextKeyBindings);
    ASSERT_TRUE(bindings);
    EXPECT_EQ(bindings->GetCount(), 24u);
    Ptr<TextClipboardState> clipboard = loader.GetTypedState<TextClipboardState>(State_TextClipboard);
    ASSERT_TRUE(clipboard);
    EXPECT_FALSE(clipboard->ContainsRichText());
    // The text of a new clipboard can be read before anything is stored, and it is empty.
    EXPECT_EQ(clipboard->GetText().GetLength(), 0u);
}

TEST_F(TextEditingStatesTest, PlainText)
{
    Ptr<CountingClipboard> clipboard;
    clipboard.Adopt(new CountingClipboard());
    // A three-character script string (five UTF-8 bytes) has length 3.
    clipboard->SetText(String("a\xC3\xA9\xE2\x82\xAC"));
    // The length counts 16-bit units: the 1 + 2 + 3 UTF-8 bytes of the string decode to three
    // units, and index 3 holds the terminator.
    EXPECT_EQ(clipboard->GetText().GetLength(), 3u);
    EXPECT_EQ(TextOf(*clipboard), u"a\u00E9\u20AC");
    EXPECT_EQ(clipboard->GetText().GetText()[3], 0);
    // Only the given units are taken: the source need not end in a NUL.
    const char16_t longer[] = u"hello world";
    clipboard->SetText(longer, 5);
    EXPECT_EQ(TextOf(*clipboard), u"hello");
    clipboard->SetText(static_cast<const char16_t*>(nullptr), 0);
    // Null with length 0 is a valid way to store an empty text.
    EXPECT_EQ(clipboard->GetText().GetLength(), 0u);
    clipboard->SetText(String(""));
    EXPECT_EQ(clipboard->GetText().GetLength(), 0u);
    // Storing an empty text still counts as a store, so the last two calls add two empty entries.
    const std::vector<std::u16string> expected = {u"a\u00E9\u20AC", u"hello", u"", u""};
    EXPECT_EQ(clipboard->Stored, expected);
}

TEST_F(TextEditingStatesTest, StyledCopyAndPaste)
{
    Ptr<CountingClipboard> clipboard;
    clipboard.Adopt(new CountingClipboard());
    Ptr<Render::Text::StyledText> source;
    source.Adopt(new Render::Text::StyledText());
    source->SetText("first\nsecond");
    // Plain and styled text are given separately and need not agree: here the plain part is the
    // first paragraph and the styled part holds both.
    clipboard->SetTextAndStyledText(u"first", 5, *source);
    ASSERT_TRUE(clipboard->ContainsRichText());
    Render::Text::StyledText* copy = clipboard->GetStyledText();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, source.GetPtr());
    EXPECT_STREQ(copy->GetText().ToCStr(), source->GetText().ToCStr());
    EXPECT_EQ(copy->GetParagraphCount(), source->GetParagraphCount());
    // The copy lives in an allocator of its own, one that drops font handles, so it does not
    // depend on the source's allocator.
    EXPECT_NE(copy->GetAllocator(), source->GetAllocator());
    EXPECT_TRUE(copy->GetAllocator()->DropsFontHandles());
    EXPECT_EQ(TextOf(*clipboard), u"first");
    // A paste keeps its own reference: the clipboard may change meanwhile.
    Ptr<Render::Text::StyledText> pasted(copy);
    source->SetText("changed");
    EXPECT_STREQ(pasted->GetText().ToCStr(), "first\nsecond");
    // Styles alone keep the plain text and are not a plain store.
    clipboard->SetStyledText(*source);
    EXPECT_EQ(TextOf(*clipboard), u"first");
    EXPECT_STREQ(clipboard->GetStyledText()->GetText().ToCStr(), "changed");
    // Plain text drops the styled copy.
    clipboard->SetText(u"plain", 5);
    EXPECT_FALSE(clipboard->ContainsRichText());
    EXPECT_FALSE(clipboard->GetStyledText());
    EXPECT_STREQ(pasted->GetText().ToCStr(), "first\nsecond");
    // Three calls give two reports: SetStyledText replaced the styled copy but left the plain text
    // alone, so it announced nothing.
    const std::vector<std::u16string> expected = {u"first", u"plain"};
    EXPECT_EQ(clipboard->Stored, expected);
}

} // namespace
