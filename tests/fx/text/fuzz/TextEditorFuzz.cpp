// Bytes as an editing session: a document view with an editor, an allowed-character set and
// clipboard contents, then a stream of key, character, mouse, focus and clock events. The cursor
// stays within the text and the selection within [0, length].
#include "fx/text/TextEditor.h"
#include "tests/fx/fuzz/FuzzHeap.h"
#include "tests/fx/text/LayoutFakes.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using namespace Lodestone;
using namespace Lodestone::Render::Text;

// Fixed key bindings for the session. The reference counting does nothing because the object lives
// on the stack of the fuzz entry and has to outlast the editor.
struct Keys final : TextKeyMapSource
{
    void AddRefSource() const override {}
    void ReleaseSource() const override {}
    const TextKeyBinding* FindBinding(uint32_t key, uint8_t modifiers, uint8_t event) const override
    {
        // Order matters: a row without modifiers matches whatever modifiers are held, so for a key
        // with several rows those asking for a modifier stand first. Key 33 with modifier 2 finds
        // the first of its rows, and without it the second. The table is static because callers
        // receive a pointer into it.
        static const TextKeyBinding table[] = {
            {2, 16, 0, 0},  {3, 16, 0, 1},  {6, 38, 0, 0},  {7, 40, 0, 0},  {4, 37, 0, 0},  {5, 39, 0, 0},
            {12, 33, 2, 0}, {8, 33, 0, 0},  {13, 34, 2, 0}, {9, 34, 0, 0},  {14, 36, 2, 0}, {10, 36, 0, 0},
            {15, 35, 2, 0}, {11, 35, 0, 0}, {16, 8, 0, 0},  {21, 46, 1, 0}, {17, 46, 0, 0}, {18, 13, 0, 0},
            {19, 67, 2, 0}, {20, 45, 1, 0}, {19, 45, 2, 0}, {20, 86, 2, 0}, {21, 88, 2, 0}, {22, 65, 2, 0},
        };
        for (const TextKeyBinding& b : table)
            if (b.KeyCode == key && b.KeyEvent == event && (b.Modifiers & modifiers) == b.Modifiers) return &b;
        return nullptr;
    }
};

// A clipboard in memory, holding plain text and optionally a styled document. The text pointer it
// hands out is good only until the text is next replaced.
struct Board final : TextClipboardSource
{
    void AddRefSource() const override {}
    void ReleaseSource() const override {}
    const char16_t* GetText(uint64_t* length) const override
    {
        *length = Text.size();
        return Text.c_str();
    }
    StyledText* GetStyledText() const override { return Styled.GetPtr(); }
    bool ContainsRichText() const override { return Styled.GetPtr() != nullptr; }
    void SetText(const char16_t* text, uint64_t length) override
    {
        Text.assign(text, size_t(length));
        // Drops the old styled document, which would otherwise be offered beside plain text it no
        // longer matches.
        Styled.Clear();
    }
    void SetTextAndStyledText(const char16_t* text, uint64_t length, StyledText* styled) override
    {
        Text.assign(text, size_t(length));
        Styled.SetPtr(styled);
    }
    std::u16string Text;
    Ptr<StyledText> Styled;
};

const char16_t Alphabet[] = u"ab AZ09-\n\r\t\u00E9\u4E00";
// The last code has no binding, so the lookup that finds nothing is exercised as well.
const uint32_t KeyCodes[] = {16, 37, 38, 39, 40, 33, 34, 35, 36, 8, 46, 13, 67, 86, 88, 65, 45, 999};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    size_t at = 0;
    // Yields 0 once the input is used up, so an event cut short still completes before the loop
    // ends.
    auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    auto word = [&]() -> uint16_t { return uint16_t(byte() | byte() << 8); };
    LsTest::ViewScene scene(float(word()), float(word()), byte());
    DocumentView& v = *scene.View;
    std::u16string text;
    for (int n = byte() % 60; n > 0; --n)
        text.push_back(Alphabet[byte() % (sizeof Alphabet / 2 - 1)]);
    v.SetText(text.c_str());
    // One byte value in four sets a limit from the next byte. This follows SetText, so the initial
    // text may already be longer than the limit.
    v.MaxLength = byte() % 4 == 0 ? byte() : 0;
    // Declared before the editor and thus destroyed after it, as the editor's references do not
    // keep either object alive.
    Keys keys;
    Board board;
    for (int n = byte() % 20; n > 0; --n)
        board.Text.push_back(Alphabet[byte() % (sizeof Alphabet / 2 - 1)]);
    if (byte() & 1)
    {
        board.Styled.Adopt(new StyledText());
        board.Styled->SetText(board.Text.c_str());
    }
    Ptr<TextEditor> editor;
    editor.Adopt(new TextEditor(&v));
    editor->Flags = word() & 0x1FF;
    editor->SetKeyMap(&keys);
    editor->SetClipboard(&board);
    // Only the high half is filled, so the clock can start at 0xFFFF0000, 65536 ticks before it
    // wraps. At up to 1020 ticks a step, 65 steps can cross that point.
    uint32_t now = uint32_t(word()) << 16;
    editor->SetClock([](void* c) { return *static_cast<uint32_t*>(c); }, &now);
    if (byte() & 1)
    {
        // Built from letters, digits and the characters '-', '^' and '\', so malformed ranges and
        // trailing escapes turn up often.
        std::string restrict;
        for (int n = byte() % 12; n > 0; --n)
            restrict.push_back("az-^\\AZ09"[byte() % 9]);
        editor->SetRestrict(restrict.c_str());
    }
    double seconds = 0;
    uint32_t lastKey = 0;
    while (at < size)
    {
        const uint8_t op = byte();
        switch (op % 8)
        {
        case 0:
            lastKey = KeyCodes[byte() % (sizeof KeyCodes / 4)];
            editor->OnKeyDown(lastKey, byte() & 3);
            break;
        case 1: editor->OnKeyUp(KeyCodes[byte() % (sizeof KeyCodes / 4)], byte() & 3); break;
        case 2: editor->OnChar(Alphabet[byte() % (sizeof Alphabet / 2 - 1)]); break;
        // Signed coordinates also place the pointer left of or above the view.
        case 3: editor->OnMouseDown(float(int16_t(word())), float(int16_t(word())), byte() & 1); break;
        case 4: editor->OnMouseMove(float(int16_t(word())), float(int16_t(word()))); break;
        case 5: editor->OnMouseUp(byte() & 1); break;
        case 6:
            if (byte() & 1)
                editor->OnSetFocus();
            else
                editor->OnKillFocus();
            break;
        default:
            // The tick clock and the seconds passed to Advance move independently, by at most 1020
            // ticks and just under 4 seconds a step.
            now += byte() * 4;
            seconds += byte() / 64.0;
            editor->Advance(seconds);
            break;
        }
        // Read again after the event, which may have changed the text.
        const int64_t len = int64_t(v.GetDocument()->GetLength());
        // A cursor of -1 is allowed, and the selection ends must be both negative or both not.
        // With length 5, a selection from 5 to 2 passes, while -1 to 2 fails.
        const bool bad = editor->GetCursorPos() > len || editor->GetCursorPos() < -1 ||
                         v.GetSelectionStart() > len || v.GetSelectionEnd() > len ||
                         (v.GetSelectionStart() < 0) != (v.GetSelectionEnd() < 0);
        if (bad)
        {
            std::fprintf(stderr, "op %d (key %u): length %lld cursor %lld selection %lld-%lld\n", int(op % 8), lastKey, (long long)len,
                         (long long)editor->GetCursorPos(), (long long)v.GetSelectionStart(),
                         (long long)v.GetSelectionEnd());
            std::abort();
        }
    }
    v.Close();
    return 0;
}
