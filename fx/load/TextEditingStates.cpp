/*
 * Keeps the text clipboard and the key table that text editing works from. Each way of setting
 * plain text ends in one OnTextStored call, made once the plain and styled halves agree. The
 * bindings sit in one array sorted by key code, where LowerBound gives both the place to insert
 * and the place to start a lookup. An editor reaches the same table through KeyMapView, which
 * narrows the binding found into the editor's own record type.
 */
#include "fx/load/TextEditingStates.h"

#include "fx/text/StyledText.h"
#include "fx/text/TextAllocator.h"
#include "fx/text/TextUtf.h"

#include <cstring>

namespace Lodestone::Fx
{

// --- clipboard ---

TextClipboardState::~TextClipboardState() = default;

void TextClipboardState::NotifyStored()
{
    // When the buffer gives no pointer, the hook still gets a terminated empty string and length
    // 0, so an override need not test for null.
    static const char16_t empty[1] = {0};
    const char16_t* text = Text.GetText();
    OnTextStored(text ? text : empty, text ? Text.GetLength() : 0);
}

void TextClipboardState::StorePlainText(const char16_t* text, uint64_t length)
{
    if (!text || length == 0)
    {
        (void)Text.Resize(0);
        return;
    }
    // Copies exactly length units and terminates them: the source need not hold a NUL.
    Text.SetString(text, intptr_t(length));
}

void TextClipboardState::SetText(const char16_t* text, uint64_t length)
{
    // Dropped before the notification, so OnTextStored cannot find old styled text beside the new
    // plain text.
    pStyledText.Clear();
    StorePlainText(text, length);
    NotifyStored();
}

void TextClipboardState::SetText(const String& text)
{
    pStyledText.Clear();
    // Characters above U+FFFF are kept as surrogate pairs (the kernel's decoder would replace them).
    const size_t n = Render::Text::Utf8ToUtf16(text.ToCStr(), text.GetSize(), nullptr);
    // The measuring call above counts UTF-16 units without a terminator, and the write at n relies
    // on Resize leaving room for one more. An "a" followed by U+1F600 gives n = 3, with the zero
    // at index 3.
    if (Text.Resize(n))
    {
        if (n > 0)
            Render::Text::Utf8ToUtf16(text.ToCStr(), text.GetSize(), Text.GetBuffer());
        if (Text.GetBuffer()) Text.GetBuffer()[n] = 0;
    }
    NotifyStored();
}

void TextClipboardState::SetStyledText(const Render::Text::StyledText& source)
{
    // Cleared before anything is allocated, so an early return below leaves no styled text rather
    // than a copy that belongs to earlier plain text.
    pStyledText.Clear();
    // The copy lives on an allocator of its own that drops font handles: the clipboard outlives
    // the movies whose fonts the source used.
    Ptr<Render::Text::TextAllocator> allocator;
    allocator.Adopt(new Render::Text::TextAllocator(nullptr, true));
    if (!allocator) return;
    Ptr<Render::Text::StyledText> copy;
    copy.Adopt(new Render::Text::StyledText(allocator.GetPtr()));
    if (!copy) return;
    const_cast<Render::Text::StyledText&>(source).CopyStyledText(copy.GetPtr(), 0, -1);
    pStyledText = copy;
}

void TextClipboardState::SetTextAndStyledText(const char16_t* text, uint64_t length,
                                              const Render::Text::StyledText& styled)
{
    // SetText is not used here because it would notify before the styled copy exists.
    StorePlainText(text, length);
    SetStyledText(styled);
    NotifyStored();
}

// --- key bindings ---

uint64_t TextKeyBindings::LowerBound(int32_t keyCode) const
{
    // Entries before lo are below keyCode and entries from hi on are not, so the loop ends on the
    // first entry of the key, or where it would go. With keys 8, 13, 16, 16, a search for 16 tries
    // index 2, then 1, and returns 2.
    uint64_t lo = 0, hi = Bindings.GetSize();
    while (lo < hi)
    {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (Bindings[mid].KeyCode < keyCode)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void TextKeyBindings::AddBinding(const TextKeyBinding& binding)
{
    const uint64_t at = LowerBound(binding.KeyCode);
    const uint64_t n = Bindings.GetSize();
    // Growing comes first, so a refusal leaves the table unchanged. The tail then moves up one
    // slot, with memmove because the two ranges overlap.
    if (!Bindings.Resize(n + 1)) return;
    std::memmove(static_cast<void*>(Bindings.GetDataPtr() + at + 1),
                 static_cast<const void*>(Bindings.GetDataPtr() + at),
                 size_t(n - at) * sizeof(TextKeyBinding));
    Bindings[at] = binding;
}

TextKeyBindings* TextKeyBindings::AddDefaultBindings()
{
    enum : uint32_t
    {
        None = 0,
        Shift = TextKeyBinding::Modifier_Shift,
        Control = TextKeyBinding::Modifier_Control,
        Down = TextKeyBinding::Event_KeyDown,
        Up = TextKeyBinding::Event_KeyUp,
    };
    // {key code, modifiers, event, action}, in the order they are added.
    static constexpr struct
    {
        int32_t Key;
        uint32_t Modifiers, Event, Action;
    } defaults[DefaultBindingCount] = {
        {16, None, Down, 2},     {16, None, Up, 3},       {38, None, Down, 6},     {40, None, Down, 7},
        {37, None, Down, 4},     {39, None, Down, 5},     {33, None, Down, 8},     {34, None, Down, 9},
        {36, None, Down, 10},    {35, None, Down, 11},    {33, Control, Down, 12}, {34, Control, Down, 13},
        {36, Control, Down, 14}, {35, Control, Down, 15}, {8, None, Down, 16},     {46, None, Down, 17},
        {13, None, Down, 18},    {67, Control, Down, 19}, {45, Control, Down, 19}, {86, Control, Down, 20},
        {45, Shift, Down, 20},   {88, Control, Down, 21}, {46, Shift, Down, 21},   {65, Control, Down, 22},
    };
    // Order matters: a later row lands ahead of earlier rows with the same key, and FindBinding
    // ignores surplus held modifiers. Key 33 is added plain, then with Control, so Control+33
    // meets action 12 before the plain action 8. DefaultBindingCount must equal the number of
    // rows, since a larger count would add zeroed rows as bindings of key 0.
    for (const auto& d : defaults)
    {
        TextKeyBinding b;
        b.Action = d.Action;
        b.KeyCode = d.Key;
        b.Modifiers = d.Modifiers;
        b.KeyEvent = d.Event;
        AddBinding(b);
    }
    return this;
}

const TextKeyBinding* TextKeyBindings::FindFirstBinding(int32_t keyCode) const
{
    const uint64_t at = LowerBound(keyCode);
    // LowerBound may return the end of the array or a larger key, hence both tests. The pointer
    // refers into the array, so a later AddBinding can invalidate it.
    if (at < Bindings.GetSize() && Bindings[at].KeyCode == keyCode) return &Bindings[at];
    return nullptr;
}

const TextKeyBinding* TextKeyBindings::FindBinding(int32_t keyCode, uint8_t modifiers,
                                                   uint32_t keyEvent) const
{
    for (uint64_t i = LowerBound(keyCode); i < Bindings.GetSize() && Bindings[i].KeyCode == keyCode; ++i)
    {
        const TextKeyBinding& b = Bindings[i];
        // The mask leaves the modifiers the binding needs that are not held. A Control binding (2)
        // matches held modifiers 3, as 2 & ~3 is 0, but not 1, as 2 & ~1 is 2.
        if (b.KeyEvent == keyEvent && (b.Modifiers & ~uint32_t(modifiers)) == 0) return &b;
    }
    return nullptr;
}

const Render::Text::TextKeyBinding* TextKeyBindings::KeyMapView::FindBinding(uint32_t keyCode, uint8_t modifiers,
                                                                              uint8_t keyEvent) const
{
    // Key codes past the signed range name no binding.
    if (keyCode > uint32_t(INT32_MAX)) return nullptr;
    const TextKeyBinding* b = Owner.FindBinding(int32_t(keyCode), modifiers, keyEvent);
    if (!b) return nullptr;
    // One record serves every lookup through this view, so a caller must read the result before
    // its next successful lookup overwrites it.
    Found.Action = b->Action;
    Found.KeyCode = uint32_t(b->KeyCode);
    Found.Modifiers = uint8_t(b->Modifiers);
    Found.KeyEvent = uint8_t(b->KeyEvent);
    return &Found;
}

} // namespace Lodestone::Fx
