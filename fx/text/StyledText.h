#pragma once
// The rich-text document behind every dynamic and input text field: paragraphs of UTF-16 units
// with their character and paragraph formats, two default formats for text that arrives without
// formats, and notifications through which a subclass (the document view's document) learns of
// every insertion and removal. Written back as HTML by GetHtml.
//
// Invariants after every operation: each paragraph has a format; paragraph starts are consecutive;
// only the last paragraph lacks a newline and it ends with the NUL terminator; after a newline at
// the end of the text there is an empty last paragraph; the document length is the sum of the
// paragraph lengths without terminators.
//
// Positions and lengths count UTF-16 units of the document (terminators excluded). Every position
// is clamped to [0, length]; a range whose end lies before its start is empty; a length of -1
// means "to the end" (for text arguments: to the NUL) and any other negative length counts as 0.
// No operation reports errors. Threading: the movie's thread; plain counts.
#include "fx/text/Paragraph.h"
#include "fx/text/TextAllocator.h"
#include "fx/text/TextFormat.h"
#include "kernel/Array.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "kernel/StringBuffer.h"
#include "kernel/WStringBuffer.h"

#include <cstdint>

namespace Lodestone::Fx
{
struct HtmlImageTagInfo;
}

namespace Lodestone::Render::Text
{

class TextStyleSheet;

class StyledText : public RefCountBaseNTS<StyledText, Stat_Render_Text>
{
public:
    enum NewLinePolicy : uint8_t
    {
        // CR and LF each end a paragraph; CR LF counts as one newline.
        NewLine_CRLFAsOne = 0,
        // Every CR and every LF ends a paragraph.
        NewLine_Each = 1,
        // CR and LF are dropped (insertion).
        NewLine_Drop = 2,
    };
    enum FlagBits : uint8_t
    {
        Flag_HasUrl = 0x01,
        Flag_NewLineIsCR = 0x02,
    };

    // Without an allocator, one (keeping font handles) is made in the heap holding the document.
    explicit StyledText(TextAllocator* allocator = nullptr);
    ~StyledText() override;

    // Notifications, called before the change.
    virtual void OnTextInserting(uint64_t pos, uint64_t length, const char* utf8);
    virtual void OnTextInserting(uint64_t pos, uint64_t length, const char16_t* text);
    virtual void OnTextRemoving(uint64_t pos, uint64_t length);
    // Never called by the document.
    virtual void OnNotifyReserved4();
    virtual void OnParagraphRemoving(const Paragraph& paragraph);
    // Never called by the document.
    virtual void OnNotifyReserved6();

    TextAllocator* GetAllocator();
    void Clear();
    uint64_t GetLength() const;
    uint64_t GetParagraphCount() const { return Paragraphs.GetSize(); }
    Paragraph* GetParagraph(uint64_t index) const { return Paragraphs[index]; }
    Paragraph* GetLastParagraph() const
    {
        return Paragraphs.GetSize() ? Paragraphs[Paragraphs.GetSize() - 1] : nullptr;
    }
    // The paragraph holding pos (or starting at it) and the offset inside it; -1 when none.
    int64_t FindParagraph(int64_t pos, uint64_t* offset) const;
    char16_t GetNewLineChar() const { return (Flags & Flag_NewLineIsCR) ? u'\r' : u'\n'; }
    void SetNewLineCR(bool cr);
    uint8_t GetFlags() const { return Flags; }
    bool HasUrl() const { return Flags & Flag_HasUrl; }

    // Null format: the default paragraph format.
    Paragraph* AppendNewParagraph(ParagraphFormat* format = nullptr);
    Paragraph* InsertNewParagraph(uint64_t index, ParagraphFormat* format = nullptr);
    Paragraph* AppendCopyOfParagraph(const Paragraph& src);
    Paragraph* InsertCopyOfParagraph(uint64_t index, const Paragraph& src);

    // Return the units appended; null formats are the defaults.
    uint64_t AppendString(const char* utf8, int64_t size = -1, NewLinePolicy policy = NewLine_CRLFAsOne,
                          TextFormat* textFormat = nullptr, ParagraphFormat* paragraphFormat = nullptr);
    uint64_t AppendString(const char16_t* text, int64_t count = -1, NewLinePolicy policy = NewLine_CRLFAsOne,
                          TextFormat* textFormat = nullptr, ParagraphFormat* paragraphFormat = nullptr);
    void SetText(const char* utf8, int64_t size = -1);
    void SetText(const char16_t* text, int64_t count = -1);
    uint64_t InsertString(const char16_t* text, int64_t pos, int64_t count = -1,
                          NewLinePolicy policy = NewLine_CRLFAsOne, TextFormat* textFormat = nullptr,
                          ParagraphFormat* paragraphFormat = nullptr);
    // At most limit units of src (-1: all); the units inserted.
    uint64_t InsertStyledText(const StyledText& src, int64_t pos, int64_t limit = -1);
    void Remove(int64_t start, int64_t length);

    // A new document on this allocator holding [start, end) (end -1: the end).
    Ptr<StyledText> CopyStyledText(int64_t start = 0, int64_t end = -1);
    void CopyStyledText(StyledText* dest, int64_t start = 0, int64_t end = -1);

    String GetText() const { return GetText(0, -1); }
    String GetText(int64_t start, int64_t end) const;
    void GetText(WStringBuffer* out) const { GetText(out, 0, -1); }
    void GetText(WStringBuffer* out, int64_t start, int64_t end) const;

    // The formats at pos (shared, no reference added; the defaults where none); false when no
    // paragraph holds pos.
    bool GetTextAndParagraphFormat(int64_t pos, TextFormat** textFormat, ParagraphFormat** paragraphFormat);
    // The formats common to [start, end), assigned to the outputs that are not null.
    void GetTextAndParagraphFormat(TextFormat* textFormat, ParagraphFormat* paragraphFormat, int64_t start,
                                   int64_t end);
    void SetTextFormat(TextFormat* format, int64_t start = 0, int64_t end = -1);
    void SetParagraphFormat(ParagraphFormat* format, int64_t start = 0, int64_t end = -1);

    TextFormat* GetDefaultTextFormat() const { return pDefaultTextFormat.GetPtr(); }
    ParagraphFormat* GetDefaultParagraphFormat() const { return pDefaultParagraphFormat.GetPtr(); }
    // Interns the format (one carrying an image is copied with the image set to none first).
    void SetDefaultTextFormat(TextFormat* format);
    // Stores a format already shared in this document's allocator, unless it carries an image (then
    // it is interned as above).
    void SetDefaultTextFormatShared(TextFormat* shared);
    void SetDefaultParagraphFormat(ParagraphFormat* format);
    void SetDefaultParagraphFormatShared(ParagraphFormat* shared);

    // The last paragraph ends with the terminator (a document ending with a newline gets its
    // empty last paragraph first).
    void EnsureTermNull();

    StringBuffer& GetHtml(StringBuffer& out) const;
    String GetHtml() const;

    // Appends the HTML text (read forgivingly: malformed input ends the reading and keeps what was
    // read). Each IMG tag adds a record to images when given (else it is ignored); BR breaks only
    // when multiline; condenseWhite turns white-space runs into one space; styles (may be null)
    // style tags by name and class. Null base formats: the document's defaults. False only for an
    // empty text.
    bool ParseHtml(const char16_t* text, uint64_t length, ArrayLH<Fx::HtmlImageTagInfo>* images,
                   bool multiline, bool condenseWhite, TextStyleSheet* styles,
                   const TextFormat* baseTextFormat = nullptr,
                   const ParagraphFormat* baseParagraphFormat = nullptr);
    bool ParseHtml(const char* utf8, uint64_t size, ArrayLH<Fx::HtmlImageTagInfo>* images, bool multiline,
                   bool condenseWhite, TextStyleSheet* styles, const TextFormat* baseTextFormat = nullptr,
                   const ParagraphFormat* baseParagraphFormat = nullptr);

private:
    friend class HtmlReader;

    // One chunk loop for both encodings of appended text.
    // exactFormat (the HTML reader): the new units carry textFormat as it is instead of merged into a
    // run they grew into, formats already shared here are taken as they are, and the terminator is
    // left to the caller, which appends it once when done (each append would move it twice).
    uint64_t AppendUnits(const char16_t* text, uint64_t count, NewLinePolicy policy, TextFormat* textFormat,
                         ParagraphFormat* paragraphFormat, bool exactFormat = false);
    Ptr<TextFormat> InternText(TextFormat* format);
    Ptr<ParagraphFormat> InternParagraph(ParagraphFormat* format);
    void DestroyParagraph(uint64_t index);
    // Puts p at index (fixing its start); a refused array growth destroys p.
    bool PlaceParagraph(uint64_t index, Paragraph* p);
    // The paragraph an insertion at pos goes into (past the end: the last one; none yet: a new one
    // with format) and the offset inside it; -1 when none can be made.
    int64_t FindInsertionParagraph(uint64_t pos, uint64_t* offset, ParagraphFormat* format);
    // Starts recomputed from paragraph index on.
    void FixStarts(uint64_t index);
    // Joins paragraph index + 1 onto paragraph index (which lost its newline).
    void JoinNext(uint64_t index);
    // Clamps pos to [0, length].
    uint64_t ClampPos(int64_t pos) const;
    // [start, end) clamped, end -1 meaning the end.
    void ClampRange(int64_t start, int64_t end, uint64_t* from, uint64_t* to) const;

    Ptr<TextAllocator> pAllocator;
    ArrayLHPOD<Paragraph*> Paragraphs;
    Ptr<ParagraphFormat> pDefaultParagraphFormat;
    Ptr<TextFormat> pDefaultTextFormat;
    uint8_t Flags = 0;
};

} // namespace Lodestone::Render::Text
