#pragma once
// The formatted view of one rich-text document: the text field's document, its laid-out lines, the
// view rectangle, scrolling, the selection highlight and the inline-image substitutions.
//
// Layout is lazy: every change only sets a pending bit (0x01 partial, 0x02 full) and the first
// query that needs geometry runs Format. A partial relayout keeps the lines of paragraphs whose id
// and modification counter did not change. Fonts are resolved through the movie's font manager; the
// first missing font or glyph of a view is reported once to its log until SetTextFormat.
//
// Units: twips for geometry and font sizes, pixels for paragraph indents, margins, leading and tab
// stops, 1/1024 em for font metrics; text positions count UTF-16 units.
// Threading: the movie's thread. The count is thread-safe only because the render tree's text node
// may drop the last reference on the render thread.
// Ownership: the view owns its document, line buffer and highlighter; it holds its listener, log,
// font manager and editor. The editor holds the view back until Close.
#include "fx/load/FontManager.h"
#include "fx/text/ImageDesc.h"
#include "fx/text/StyledText.h"
#include "kernel/Array.h"
#include "kernel/Log.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "render/text/DocumentViewBase.h"
#include "render/text/LineBuffer.h"
#include "render/text/RangeTable.h"
#include "render/text/TextFilter.h"

#include <cstdint>
#include <string>

namespace Lodestone::Render::Text
{

class DocumentView;
class TextLayoutBuilder;

// An image of the view's lines: the drawn image and the height of its place.
class ViewImage final : public InlineImage
{
public:
    float Height = 0; // twips
};
struct LayoutContext;

// The IME text shown inside the document while an input method composes. Its characters are not
// part of the document; the layout inserts them at Start.
class CompositionString : public RefCountBase<CompositionString, Stat_Render_Text>,
                          public RangeTable::CompositionSource
{
public:
    uint64_t GetCompositionPosition() const override { return Start; }
    uint64_t GetCompositionLength() const override { return Text.size(); }

    uint64_t Start = 0;
    std::u16string Text;
    // Cursor position inside the composition.
    uint64_t CursorOffset = 0;
    // Merged into the formats of the composed characters; may be null.
    Ptr<TextFormat> pStyle;
};

// What the view needs of its editor; the editor implements it.
class TextEditorBase : public RefCountBase<TextEditorBase, Stat_Render_Text>
{
public:
    virtual void DrawCursor(TextLayoutBuilder* data) = 0;
    virtual bool IsReadOnly() const = 0;
    virtual bool HasCompositionString() const = 0;
    // A position after the composition's start moves on by its length.
    virtual uint64_t DocToViewPos(uint64_t pos) const = 0;
    // The same for positions at or after the start.
    virtual uint64_t DocToViewPosInclusive(uint64_t pos) const = 0;
    // A position inside the composition maps to its start, one after it moves back by its length.
    virtual uint64_t ViewToDocPos(uint64_t pos) const = 0;
    virtual CompositionString* GetCompositionString() const = 0;
    // The owner calls it when a script replaced or changed the text (kind 0x2 or 0x100 sends the
    // cursor to 0); the view's own edits do not, or every typed character would move the cursor.
    virtual void OnDocumentChanged(uint32_t kind) = 0;
};

// The listener's custom line break: one candidate line, and the listener's answer.
struct CustomLineBreak
{
    const char16_t* Text = nullptr; // the paragraph text (with a composition inserted)
    uint64_t TextLength = 0;
    const int32_t* X = nullptr; // x before each character of the line, one more for its end
    uint64_t LineStart = 0;     // within the paragraph
    uint64_t LineLength = 0;
    int64_t AvailableWidth = 0;
    int64_t PenX = 0;
    int64_t BreakWidth = 0; // width at the last break opportunity
    int64_t HyphenAdvance = 0;
    uint8_t Alignment = 0; // 0 left, 1 right, 2 centre, 3 justify
    uint64_t CandidateBreak = 0;
    // Results.
    uint64_t ChosenBreak = 0;
    bool Hyphenate = false;
};

// The listener's text analysis of one paragraph: the characters to lay out in their place, the
// paragraph position each stands for, and one byte of the listener's own per character.
struct CustomTextAnalysis
{
    const char16_t* Text = nullptr;
    uint64_t Length = 0;
    char16_t* Chars = nullptr;
    uint32_t* Positions = nullptr;
    uint8_t* Levels = nullptr;
};

// NaN and inverted rectangles count as empty ones at their left and top.
inline RectF SaneRect(const RectF& r)
{
    RectF s = r;
    if (!(s.x1 == s.x1)) s.x1 = 0;
    if (!(s.y1 == s.y1)) s.y1 = 0;
    if (!(s.x2 >= s.x1)) s.x2 = s.x1;
    if (!(s.y2 >= s.y1)) s.y2 = s.y1;
    return s;
}

// Also the text tree node's view of the document (DocumentViewBase): the render side formats it
// and takes its layout through that interface.
class DocumentView : public RefCountBase<DocumentView, Stat_Render_Text>, public DocumentViewBase
{
public:
    enum ViewFlags : uint8_t
    {
        View_AutoSizeX = 0x01,
        View_AutoSizeY = 0x02,
        View_Multiline = 0x04,
        View_WordWrap = 0x08,
        View_Password = 0x10,
        View_DeviceFont = 0x20,
        View_DisplayA = 0x40,
        View_DisplayB = 0x80,
    };
    enum StateFlags : uint8_t
    {
        State_PartialRelayout = 0x01,
        State_FullRelayout = 0x02,
        State_FontScale = 0x04,
        State_AppendCRLFAsOne = 0x08,
        State_Reported = 0x10,
        State_SmallTextFont = 0x20,
        State_NoHighlight = 0x40,
    };
    enum DisplayOptions : uint8_t
    {
        Display_Option1 = 0x1,
        Display_Option2 = 0x2,
        Display_CustomAnalysis = 0x4,
        Display_Option8 = 0x8,
    };
    enum : uint32_t
    {
        SelectionHighlightId = 0x7fffffff,
        MaxSubstitutionKey = 15,
        ViewInset = 40,
    };
    enum EditKind : uint8_t
    {
        Edit_InsertChar = 0,
        Edit_InsertText = 1,
        Edit_InsertStyled = 2,
        Edit_DeleteChar = 3,
        Edit_DeleteRange = 4,
        Edit_ReplaceByChar = 5,
        Edit_ReplaceByText = 6,
        Edit_ReplaceByStyled = 7,
        Edit_Backspace = 8,
    };
    // The fields a kind uses, in its order: Start (the position), End, Char, Text and Count, or Styled.
    struct EditRecord
    {
        int64_t Start = 0;
        int64_t End = 0;
        char16_t Char = 0;
        const char16_t* Text = nullptr;
        int64_t Count = 0;
        StyledText* Styled = nullptr;
    };

    class ViewText : public StyledText
    {
    public:
        ViewText(DocumentView* view, TextAllocator* allocator) : StyledText(allocator), pView(view) {}
        void OnTextInserting(uint64_t pos, uint64_t length, const char* utf8) override;
        void OnTextInserting(uint64_t pos, uint64_t length, const char16_t* text) override;
        void OnTextRemoving(uint64_t pos, uint64_t length) override;
        void OnParagraphRemoving(const Paragraph& paragraph) override;

        DocumentView* pView;
    };

    // The owner's notifications and callbacks (the text field implements it).
    class ViewListener : public RefCountBaseNTS<ViewListener, Stat_Render_Text>
    {
    public:
        enum : uint8_t
        {
            Listener_CustomBreaks = 0x01,
            Listener_MaxScroll = 0x04,
            Listener_Formatted = 0x08,
            Listener_TextAnalysis = 0x10,
        };
        explicit ViewListener(uint8_t flags) : Flags(flags) {}

        // leadingGlyphs: glyphs at the line's start that cover no character (a bullet).
        virtual bool OnCustomLineBreak(DocumentView*, CustomLineBreak*, uint32_t /*leadingGlyphs*/)
        {
            return false;
        }
        virtual bool OnCustomTextAnalysis(DocumentView*, CustomTextAnalysis*) { return false; }
        virtual void OnHScrollChanged(DocumentView*, int32_t /*offset*/) {}
        virtual void OnVScrollChanged(DocumentView*, uint32_t /*firstLine*/) {}
        virtual void OnMaxScrollChanged(DocumentView*) {}
        virtual void OnViewFormatted(DocumentView*) {}
        // The editor's: the key code to use instead of keyCode.
        virtual uint32_t TranslateKey(DocumentView*, uint32_t keyCode) { return keyCode; }
        virtual void OnEditorTextChanged(DocumentView*) {}
        virtual void OnEditorCursorMoved(DocumentView*) {}
        virtual void OnEditorCursorBlink(DocumentView*, bool /*shown*/) {}
        // Whether the editor may go on with the insertion or removal.
        virtual bool OnEditorInserting(DocumentView*, uint64_t /*pos*/, const char16_t*, uint64_t /*count*/)
        {
            return true;
        }
        virtual bool OnEditorRemoving(DocumentView*, uint64_t /*pos*/, uint64_t /*count*/) { return true; }
        // Quoted in the missing-font and missing-glyph reports.
        virtual String GetOwnerName() { return String(); }

        uint8_t Flags;
    };

    struct ImageSubstitution
    {
        char16_t Key[MaxSubstitutionKey + 1] = {};
        uint64_t Value = 0;
        Ptr<ImageDesc> pImage;
        uint8_t KeyLength = 0;
    };

    DocumentView(TextAllocator* allocator, Fx::FontManagerBase* fontManager, Log* log);
    ~DocumentView() override;
    DocumentView(const DocumentView&) = delete;
    DocumentView& operator=(const DocumentView&) = delete;

    virtual void OnDocumentChanged(uint32_t flags);
    virtual void OnParagraphRemoved(const Paragraph& paragraph);

    // --- text ---
    void SetText(const char* utf8, int64_t size = -1);
    void SetText(const char16_t* text, int64_t count = -1);
    void AppendText(const char* utf8, int64_t size = -1);
    // Replaces the text by the HTML (size -1: up to the NUL); multiline follows the view's flag.
    void ParseHtml(const char* utf8, int64_t size, ArrayLH<Fx::HtmlImageTagInfo>* images, bool condenseWhite,
                   TextStyleSheet* styles = nullptr, const TextFormat* baseText = nullptr,
                   const ParagraphFormat* baseParagraph = nullptr);
    void ParseHtml(const char16_t* text, int64_t count, ArrayLH<Fx::HtmlImageTagInfo>* images, bool condenseWhite,
                   TextStyleSheet* styles = nullptr, const TextFormat* baseText = nullptr,
                   const ParagraphFormat* baseParagraph = nullptr);
    void AppendHtml(const char* utf8, int64_t size, bool condenseWhite, ArrayLH<Fx::HtmlImageTagInfo>* images);
    void ReplaceText(const char16_t* text, int64_t start, int64_t end, int64_t count);
    // Characters inserted or removed; 0 when refused.
    uint64_t EditText(EditKind kind, const EditRecord& record);
    void SetTextFormat(TextFormat* format, int64_t start = 0, int64_t end = -1);
    void SetParagraphFormat(ParagraphFormat* format, int64_t start = 0, int64_t end = -1);
    void TakeDefaultFormatsAt(int64_t pos);
    String GetText() const { return pDocument ? pDocument->GetText() : String(); }
    void GetText(WStringBuffer* out) const;
    String GetHtml() const { return pDocument ? pDocument->GetHtml() : String(); }
    ViewText* GetDocument() const { return pDocument.GetPtr(); }

    // --- the text tree node's view ---
    void AddViewRef() override { AddRef(); }
    void ReleaseViewRef() override { Release(); }
    uint8_t GetReformatFlags() const override
    {
        return uint8_t((StateFlags & State_PartialRelayout ? Reformat_Partial : 0) |
                       (StateFlags & State_FullRelayout ? Reformat_Full : 0));
    }
    void CreateTextLayout(TextLayoutBuilder* builder) override { (void)PrepareRender(builder); }
    const TextFilter& GetTextFilter() const override { return Filter; }

    // --- layout and geometry ---
    void Format() override;
    bool FormatIfNeeded();
    bool IsFormatPending() const { return (StateFlags & (State_PartialRelayout | State_FullRelayout)) != 0; }
    void SetViewRect(const RectF& rect, int reformatMode);
    RectF GetViewRect();
    void SetAutoSizeX() { SetViewFlag(View_AutoSizeX); }
    void SetAutoSizeY() { SetViewFlag(View_AutoSizeY); }
    void SetWordWrap() { SetViewFlag(View_WordWrap); }
    void ClearWordWrap();
    float GetTextWidth();
    float GetTextHeight();
    uint32_t GetLinesCount();
    int32_t GetHScrollOffset();
    bool SetHScrollOffset(int64_t offset);
    int32_t GetMaxHScroll();
    uint32_t GetVScrollOffset();
    bool SetVScrollOffset(int64_t line);
    uint32_t GetMaxVScroll();
    uint32_t GetBottomVScroll();
    bool SetBottomVScroll(int64_t line);

    // --- hit testing and line geometry (points in the view's space, twips) ---
    struct LineMetrics
    {
        int32_t Width = 0;
        int32_t Height = 0; // with the leading
        int32_t Ascent = 0;
        int32_t Descent = 0;
        int32_t X = 0;
        int32_t Leading = 0;
    };
    int64_t GetCharIndexAtPoint(float x, float y);
    int64_t GetCursorPosAtPoint(float x, float y);
    int64_t GetCursorPosInLine(int64_t line, float x);
    bool GetCharBoundaries(RectF* rect, int64_t pos);
    bool GetExactCharBoundaries(RectF* rect, int64_t pos);
    int64_t GetLineIndexAtPoint(float x, float y);
    int64_t GetLineIndexOfChar(int64_t pos);
    int64_t GetLineOffset(int64_t line);
    int64_t GetLineLength(int64_t line, bool* endsParagraph = nullptr);
    const char16_t* GetLineText(int64_t line, uint64_t* length);
    bool GetLineMetrics(int64_t line, LineMetrics* out);
    int64_t GetFirstCharInParagraph(int64_t pos);
    int64_t GetParagraphLength(int64_t pos);
    // range: {start, length} of the link.
    bool IsUrlAtPoint(float x, float y, uint64_t range[2] = nullptr);

    // --- selection ---
    void SetSelection(int64_t start, int64_t end, bool updateHighlight);
    void SetSelectionBackgroundColor(uint32_t argb);
    void SetSelectionTextColor(uint32_t argb);
    RangeTable* GetHighlighter();
    RangeTable* UpdateHighlight();
    int64_t GetSelectionStart() const { return SelectionStart; }
    int64_t GetSelectionEnd() const { return SelectionEnd; }

    // --- image substitutions ---
    // False when the key is empty, longer than 15 units, or an entry already matches it.
    bool AddImageSubstitution(const ImageSubstitution& entry);
    void RemoveImageSubstitution(const ImageDesc* image);
    void ClearImageSubstitutions();
    ImageDesc* FindImageSubstitution(const char16_t* text, uint64_t length, uint32_t* keyLength) const;
    uint64_t GetImageSubstitutionCount() const { return ImageSubstitutions.GetSize(); }
    const ImageSubstitution& GetImageSubstitution(uint64_t i) const { return ImageSubstitutions[i]; }

    // --- rendering ---
    // Fills the builder; answers the display flags.
    uint32_t PrepareRender(TextLayoutBuilder* data);
    uint32_t GetDisplayFlags() const;
    void Close();

    // --- editor ---
    void SetEditor(TextEditorBase* editor) { pEditor.SetPtr(editor); }
    TextEditorBase* GetEditor() const { return pEditor.GetPtr(); }
    bool HasEditableEditor() const { return pEditor && !pEditor->IsReadOnly(); }
    void SetListener(ViewListener* listener) { pListener.SetPtr(listener); }
    ViewListener* GetListener() const { return pListener.GetPtr(); }
    Fx::FontManagerBase* GetFontManager() const { return pFontManager.GetPtr(); }
    Log* GetLog() const { return pLog.GetPtr(); }

    // Lines and glyph entries as text, one line each; for tests and tools.
    std::string Dump();

    // Counts LayoutParagraph runs since construction (tests of the partial relayout read it).
    uint64_t GetParagraphLayoutCount() const { return ParagraphLayouts; }

    Ptr<ViewText> pDocument;
    Ptr<Fx::FontManagerBase> pFontManager;
    Ptr<ViewListener> pListener;
    RangeTable* pHighlighter = nullptr;
    ArrayLH<ImageSubstitution> ImageSubstitutions;
    int64_t SelectionStart = -1;
    int64_t SelectionEnd = -1;
    LineBuffer Lines;
    RectF ViewRect;
    uint32_t TextWidth = 0;
    uint32_t TextHeight = 0;
    uint32_t MaxLength = 0;
    uint32_t CachedMaxVScroll = 0;
    uint16_t CachedAtCounter = 0;
    Ptr<TextEditorBase> pEditor;
    TextFilter Filter;
    Ptr<Log> pLog;
    uint32_t BackgroundColor = 0;
    uint32_t BorderColor = 0;
    uint16_t FormatCounter = 1;
    uint16_t FontScale = 20;
    float DisplayScale = 0.0f;
    uint8_t Flags = View_DisplayB;
    uint8_t AlignmentByte = 0;
    uint8_t DisplayOptions = 0;
    uint8_t StateFlags = 0;

    // Alignment byte fields.
    uint8_t GetAutoSizeAlignment() const { return AlignmentByte & 0x3; }
    uint8_t GetVerticalAlignment() const { return (AlignmentByte >> 2) & 0x3; }
    uint8_t GetAutoFitMode() const { return (AlignmentByte >> 4) & 0x3; }
    void SetAutoSizeAlignment(uint8_t a) { AlignmentByte = uint8_t((AlignmentByte & ~0x3) | (a & 0x3)); }
    void SetVerticalAlignment(uint8_t a) { AlignmentByte = uint8_t((AlignmentByte & ~0xC) | ((a & 0x3) << 2)); }
    void SetAutoFitMode(uint8_t m) { AlignmentByte = uint8_t((AlignmentByte & ~0x30) | ((m & 0x3) << 4)); }

private:
    friend struct LayoutContext;
    void SetViewFlag(uint8_t flag);
    void MarkRelayout(bool full) { StateFlags |= full ? State_FullRelayout : State_PartialRelayout; }
    // One layout pass; answers whether the listener marked the view again meanwhile.
    void FormatPass(bool* maxVChanged, bool* maxHChanged, bool* vClamped, bool* hClamped);
    void SetInsetRect();
    uint32_t ComputeMaxVScroll();
    // Where a key of exactly these units sorts, and whether that entry is it.
    uint64_t LowerBoundSubstitution(const char16_t* text, uint64_t length, bool* equal) const;
    const ImageSubstitution* FindShortestKey(const char16_t* text, uint64_t length) const;
    uint64_t NewLinePolicyForEdit() const;
    // The line under a y relative to the visible top (scroll applied), or -1; NaN finds none.
    int64_t FindLineAtViewY(float y);
    // Without formatting first (used inside Format).
    int32_t MaxHScrollNow() const;
    uint32_t GetBottomVScrollNow() const;

    uint64_t ParagraphLayouts = 0;
    // The layout's large working line, kept between runs.
    void* pWorkingLine = nullptr;
    uint64_t WorkingLineSize = 0;
    void FreeWorkingLine();
};

} // namespace Lodestone::Render::Text
