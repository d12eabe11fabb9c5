#pragma once
// Makes a document view editable and selectable: the cursor and its blink, the selection (kept in
// the view), key, character and mouse input, the allowed-character set, the clipboard and scrolling
// to keep the cursor in view. Every edit goes through DocumentView::EditText, which enforces the
// maximum length.
//
// The key map and the clipboard are the movie's states; the editor sees them through the two small
// interfaces below, which the loader's states implement.
// Threading: the movie's thread. Ownership: view and editor hold each other until the view's Close.
#include "fx/text/DocumentView.h"
#include "kernel/Array.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone
{

// Sorted, disjoint {start, length, data} ranges.
class RangeDataArray
{
public:
    struct Range
    {
        int64_t Start = 0;
        uint64_t Length = 0;
        uint64_t Data = 0;
        int64_t End() const { return Start + int64_t(Length); }
    };

    // The range holding value, or -1.
    int64_t FindRangeIndex(int64_t value) const;
    // Cuts what it overlaps, removes what it covers, joins touching neighbours of equal data.
    bool SetRange(int64_t start, uint64_t length, uint64_t data = 0);
    // Removes the span, splitting a range that holds it.
    bool ClearRange(int64_t start, uint64_t length);
    bool InsertRangeAt(uint64_t index, const Range& range);
    void RemoveRangeAt(uint64_t index);
    bool Resize(uint64_t n) { return Ranges.Resize(n); }
    uint64_t GetSize() const { return Ranges.GetSize(); }
    const Range& operator[](uint64_t i) const { return Ranges[i]; }

private:
    // The first range ending after value.
    uint64_t LowerBound(int64_t value) const;
    ArrayPOD<Range> Ranges;
};

} // namespace Lodestone

namespace Lodestone::Render::Text
{

// The movie's key map: the binding for a key, its modifiers (0x1 Shift, 0x2 Control) and the
// event (0 down, 1 up).
struct TextKeyBinding
{
    uint32_t Action = 0;
    uint32_t KeyCode = 0;
    uint8_t Modifiers = 0;
    uint8_t KeyEvent = 0;
};
// Both sources are held counted by the editor that uses them (the movie may swap its states while
// an editor lives): AddRefSource and ReleaseSource count the object that owns the source.
class TextKeyMapSource
{
public:
    virtual const TextKeyBinding* FindBinding(uint32_t keyCode, uint8_t modifiers, uint8_t keyEvent) const = 0;
    virtual void AddRefSource() const = 0;
    virtual void ReleaseSource() const = 0;

protected:
    ~TextKeyMapSource() = default;
};

// The movie's clipboard: plain text, and optionally the same as styled text.
class TextClipboardSource
{
public:
    virtual const char16_t* GetText(uint64_t* length) const = 0;
    // Not counted for the caller; null when none.
    virtual StyledText* GetStyledText() const = 0;
    virtual bool ContainsRichText() const = 0;
    virtual void SetText(const char16_t* text, uint64_t length) = 0;
    virtual void SetTextAndStyledText(const char16_t* text, uint64_t length, StyledText* styled) = 0;
    virtual void AddRefSource() const = 0;
    virtual void ReleaseSource() const = 0;

protected:
    ~TextClipboardSource() = default;
};

// A counted hold on a key map or clipboard source for as long as the editor keeps it.
template <class T>
class TextSourceRef
{
public:
    TextSourceRef() = default;
    TextSourceRef(const TextSourceRef&) = delete;
    TextSourceRef& operator=(const TextSourceRef&) = delete;
    ~TextSourceRef() { Reset(nullptr); }
    void Reset(T* source)
    {
        if (source) source->AddRefSource();
        if (pSource) pSource->ReleaseSource();
        pSource = source;
    }
    T* Get() const { return pSource; }
    T* operator->() const { return pSource; }
    explicit operator bool() const { return pSource != nullptr; }

private:
    T* pSource = nullptr;
};

class TextEditor final : public TextEditorBase
{
public:
    enum EditorFlags : uint16_t
    {
        Editor_ReadOnly = 0x0001,
        Editor_Selectable = 0x0002,
        Editor_RichClipboard = 0x0004,
        Editor_CursorShown = 0x0008,
        Editor_HoldBlink = 0x0010,
        Editor_Dragging = 0x0020,
        Editor_Selecting = 0x0040,
        Editor_Overwrite = 0x0080,
        Editor_WideCursor = 0x0100,
        Editor_DoubleClicked = 0x0200,
        Editor_Focused = 0x0400,
    };
    enum : uint32_t
    {
        WideCursorHighlightId = 0x7ffffffe,
        Mod_Shift = 0x1,
        Mod_Control = 0x2,
    };

    // The allowed characters and the text they were built from.
    struct Restrict
    {
        RangeDataArray Ranges;
        String Text;
        bool IsAllowed(char16_t c) const { return Ranges.FindRangeIndex(c) >= 0; }
    };

    // Milliseconds for the double-click test; tests replace it.
    using ClockFunction = uint32_t (*)(void* context);

    explicit TextEditor(DocumentView* view);
    ~TextEditor() override;

    // --- what the view calls ---
    void DrawCursor(TextLayoutBuilder* data) override;
    bool IsReadOnly() const override { return Flags & Editor_ReadOnly; }
    bool HasCompositionString() const override { return pComposition && !pComposition->Text.empty(); }
    uint64_t DocToViewPos(uint64_t pos) const override;
    uint64_t DocToViewPosInclusive(uint64_t pos) const override;
    uint64_t ViewToDocPos(uint64_t pos) const override;
    CompositionString* GetCompositionString() const override { return pComposition.GetPtr(); }
    void OnDocumentChanged(uint32_t kind) override;

    // --- cursor and selection ---
    int64_t GetCursorPos() const { return CursorPos; }
    void SetCursorPos(int64_t pos, bool extendSelection);
    void SetSelection(int64_t start, int64_t end);
    bool ScrollToPosition(int64_t pos, bool skipComposition, bool wide);
    bool CalcCursorRect(int64_t pos, RectF* rect, int64_t* lineIndex, uint32_t* glyphIndex, bool skipComposition,
                        uint32_t* lineAlign);
    bool CalcCursorRectInView(int64_t pos, RectF* rect, int64_t* lineIndex, bool skipComposition);
    void ResetBlink(bool show, bool hold);

    // --- input ---
    bool OnChar(uint32_t ch);
    bool OnKeyDown(uint32_t keyCode, uint8_t modifiers);
    bool OnKeyUp(uint32_t keyCode, uint8_t modifiers);
    void OnMouseDown(float x, float y, uint32_t buttons);
    void OnMouseMove(float x, float y);
    void OnMouseUp(uint32_t buttons);
    void OnSetFocus();
    void OnKillFocus();
    void UpdateSelectionColors();
    void Advance(double seconds);

    // --- clipboard ---
    void CopyToClipboard(int64_t start, int64_t end, bool rich);
    void CutToClipboard(int64_t start, int64_t end, bool rich);
    // The new cursor position, or -1.
    int64_t PasteFromClipboard(int64_t start, int64_t end, bool rich);

    // --- allowed characters ---
    bool SetRestrict(const char* utf8, int64_t size = -1);
    bool SetRestrict(const String& text);
    void ClearRestrict();
    const Restrict* GetRestrict() const { return pRestrict; }
    bool IsCharAllowed(char16_t c) const { return !pRestrict || pRestrict->IsAllowed(c); }

    // Each is held counted until replaced or until the editor goes.
    void SetKeyMap(const TextKeyMapSource* keyMap) { pKeyMap.Reset(keyMap); }
    void SetClipboard(TextClipboardSource* clipboard) { pClipboard.Reset(clipboard); }
    void SetComposition(CompositionString* composition) { pComposition.SetPtr(composition); }
    void SetClock(ClockFunction clock, void* context)
    {
        pClock = clock;
        pClockContext = context;
    }
    DocumentView* GetView() const { return pView.GetPtr(); }
    void Detach() { pView.Clear(); }

    Ptr<DocumentView> pView;
    TextSourceRef<TextClipboardSource> pClipboard;
    TextSourceRef<const TextKeyMapSource> pKeyMap;
    Ptr<CompositionString> pComposition;
    Restrict* pRestrict = nullptr;
    bool RestrictOwned = true;
    int64_t CursorPos = 0;
    uint32_t CursorColor = 0xFF000000u;
    RectF CachedCursorRect;
    uint16_t CachedAtCounter = 0;
    double BlinkTime = 0;
    double LastAdvanceTime = 0;
    float RememberedX = -1;
    float LastMouseX = 0;
    float LastMouseY = 0;
    uint32_t LastClickTime = 0;
    uint32_t FocusedSelectionBackground = 0xFF000000u;
    uint32_t FocusedSelectionText = 0xFFFFFFFFu;
    uint32_t UnfocusedSelectionBackground = 0xFF808080u;
    uint32_t UnfocusedSelectionText = 0xFFFFFFFFu;
    uint16_t Flags = 0;

private:
    uint64_t TextLength() const;
    void SetShown(bool shown);
    void UpdateWideCursor();
    // A character the set refuses, in its other case when that one is allowed; 0 when refused.
    char16_t FilterChar(char16_t c) const;
    bool Notify(int slot);
    bool SelectionRange(int64_t* lo, int64_t* hi) const;

    ClockFunction pClock = nullptr;
    void* pClockContext = nullptr;
    bool HasLastClick = false;
};

} // namespace Lodestone::Render::Text
