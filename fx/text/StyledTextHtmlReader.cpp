// The HTML reader of styled text: one pass over the tokenizer's lexemes with a stack of open
// elements, each holding the formats in force inside it. An element shares its parent's formats
// until one of its attributes or styles changes them; a changed format is interned once when the
// element's tag has been read, so the text runs of one element share one format object.
#include "fx/text/HtmlImageTagInfo.h"
#include "fx/text/HtmlParser.h"
#include "fx/text/StyleSheet.h"
#include "fx/text/StyledText.h"
#include "fx/text/TextUtf.h"
#include "kernel/CharClass.h"
#include "kernel/Std.h"

#include <cstring>
#include <new>

namespace Lodestone::Render::Text
{

namespace
{

struct HtmlElement
{
    HtmlSlice Name; // into the input: names are never decoded
    const HtmlTagInfo* pTag = nullptr;
    // The document length when the tag was read. Close removes the text from here on if the
    // element turns out not to be displayed.
    uint64_t Start = 0;
    Ptr<TextFormat> pText;
    Ptr<ParagraphFormat> pParagraph;
    uint64_t Serial = 0; // text of different elements never shares a run
};

// The formats a start tag without effects on the document produced under given parent formats,
// found again by the tag's raw text: documents repeat the same FONT and B tags many times.
struct HtmlTagMemo
{
    // Points into the input text, which must outlive the reader.
    const char16_t* pRaw = nullptr;
    size_t Length = 0;
    size_t NameLength = 0;
    const HtmlTagInfo* pTag = nullptr;
    // Held, so no other format can take their addresses while the memo stands.
    Ptr<TextFormat> pParentText;
    Ptr<ParagraphFormat> pParentParagraph;
    Ptr<TextFormat> pText;
    Ptr<ParagraphFormat> pParagraph;
    // Reading the tag also set the document's link flag, which a replay must repeat.
    bool SetsUrl = false;
};

// Units from the tag name to its '>' (quoted values skipped), hashed into *hash on the way; 0 when
// no '>' ends it plainly.
size_t TagExtent(const char16_t* raw, const char16_t* end, uint64_t* hash)
{
    // The caller seeds the hash with the parent formats. It is handed back only on success.
    uint64_t h = *hash;
    for (const char16_t* p = raw; p < end; ++p)
    {
        const char16_t c = *p;
        if (c == '>')
        {
            *hash = h;
            return size_t(p - raw);
        }
        // The tag's content must be plain: a NUL, a '<', an unclosed quote or an immediate '>'
        // yields 0, and the tag is then read the long way.
        if (c == 0 || c == '<') return 0;
        h = h * 31 + c;
        if (c == '"' || c == '\'')
        {
            // A '>' inside quotes does not end the tag: a href="x>y"> has an extent of 12 units.
            for (++p; p < end && *p != c; ++p)
                h = h * 31 + *p;
            if (p == end) return 0;
            h = h * 31 + c;
        }
    }
    return 0;
}

// Tags whose reading changes only the element's formats (and the document's link flag).
bool IsMemoizable(const HtmlTagInfo* tag)
{
    // An unlisted tag can only pick up a style by its name, so it qualifies.
    if (!tag) return true;
    switch (tag->Kind)
    {
    case HtmlElement_A:
    case HtmlElement_B:
    case HtmlElement_I:
    case HtmlElement_U:
    case HtmlElement_FONT:
    case HtmlElement_SPAN:
    case HtmlElement_TEXTFORMAT:
        return true;
    // P and LI add breaks, set paragraph formats or count open paragraphs, so they have to be read
    // each time.
    default:
        return false;
    }
}

bool SameNameNoCase(const HtmlSlice& a, const HtmlSlice& b)
{
    if (a.Length != b.Length) return false;
    for (size_t i = 0; i < a.Length; ++i)
    {
        const char16_t x = a.pText[i], y = b.pText[i];
        if (x != y && Std::ToLowerChar(x) != Std::ToLowerChar(y)) return false;
    }
    return true;
}

// For values already multiplied in 64 bits: a result beyond the 32-bit range becomes the nearest
// limit instead of wrapping.
int32_t SaturateInt32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : int32_t(v));
}

int32_t ClampInt(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// TABSTOPS: "[a, b, c]" with the brackets optional. The list ends at the first character that is
// neither a digit, ',', ']' nor white space.
void ReadTabStops(const HtmlSlice& v, ParagraphFormat& f)
{
    const char16_t* p = v.pText;
    const char16_t* end = p + v.Length;
    auto skipWhite = [&p, end]
    {
        while (p < end && CharClass::IsWhiteSpace(*p))
            ++p;
    };
    skipWhite();
    if (p < end && *p == '[') ++p;
    // One stop more than there are commas before the ']': "10,20" gives 2, and an empty list gives
    // a single stop of 0.
    uint64_t count = 1;
    for (const char16_t* q = p; q < end && *q != ']'; ++q)
        if (*q == ',') ++count;
    ArrayPOD<uint32_t> stops;
    if (!stops.Resize(count)) return;
    // The loop below may stop early, and stops it does not reach must read as 0.
    for (uint32_t& s : stops)
        s = 0;
    uint64_t index = 0;
    while (p < end && *p != ']')
    {
        uint64_t value = 0;
        // The value is held at UINT32_MAX once it would pass it, so the next multiplication by 10
        // cannot overflow 64 bits.
        for (; p < end && *p >= '0' && *p <= '9'; ++p)
            value =
                value * 10 + uint64_t(*p - '0') > UINT32_MAX ? UINT32_MAX : value * 10 + uint64_t(*p - '0');
        skipWhite();
        // Numbers separated by spaces alone are parsed but were not counted: "10 20" has room for
        // one stop, so 20 is dropped.
        if (index < count) stops[index] = uint32_t(value);
        ++index;
        if (p < end && *p == ',')
        {
            ++p;
            skipWhite();
        }
        else if (!(p < end && *p >= '0' && *p <= '9'))
            break;
    }
    f.SetTabStops(stops.GetDataPtr(), uint32_t(count));
}

bool AlignmentOf(const HtmlSlice& value, ParagraphFormat::AlignType* align)
{
    // Alignment keywords are looked up in the attribute table, which lists them too. For any other
    // word *align is left untouched.
    const HtmlAttributeInfo* k = HtmlAttributeTable::Find(value.pText, value.Length);
    switch (k ? k->Kind : 0)
    {
    case HtmlAttr_LEFT:
        *align = ParagraphFormat::Align_Left;
        return true;
    case HtmlAttr_RIGHT:
        *align = ParagraphFormat::Align_Right;
        return true;
    case HtmlAttr_CENTER:
        *align = ParagraphFormat::Align_Center;
        return true;
    case HtmlAttr_JUSTIFY:
        *align = ParagraphFormat::Align_Justify;
        return true;
    default:
        return false;
    }
}

} // namespace

// Reads one HTML text into one document. Run pulls lexemes from the tokenizer: StartTag pushes an
// element with its formats, Text appends under the top element's formats, and EndTag pops through
// Close. The class stands outside the unnamed namespace because StyledText names it as a friend,
// which AppendUnits and Flags require.
class HtmlReader
{
public:
    HtmlReader(StyledText& doc, const char16_t* text, size_t length, Fx::HtmlImageTagInfoArray* images,
               bool multiline, bool condense, TextStyleSheet* styles)
        : Doc(doc), pAlloc(doc.GetAllocator()), Parser(text, length, condense), pImages(images),
          Multiline(multiline), Condense(condense), pStyles(styles)
    {
    }

    void Run(const TextFormat* baseText, const ParagraphFormat* baseParagraph);

private:
    // The text format in force: that of the innermost open element, or the base format outside all
    // elements. The pointer is borrowed, so whoever pops or replaces that element must not go on
    // using it.
    TextFormat* CurText() const
    {
        return Stack.GetSize() ? Stack[Stack.GetSize() - 1].pText.GetPtr() : pBaseText.GetPtr();
    }
    ParagraphFormat* CurParagraph() const
    {
        return Stack.GetSize() ? Stack[Stack.GetSize() - 1].pParagraph.GetPtr() : pBaseParagraph.GetPtr();
    }
    // A break takes the format of the last text rather than the current element's, and the base
    // paragraph format. It therefore extends the run before it instead of starting a new one.
    void AppendBreak()
    {
        const char16_t newLine = Doc.GetNewLineChar();
        AppendText(&newLine, 1, pLastUsed.GetPtr(), pBaseParagraph.GetPtr(), true);
    }
    // joinEqual: the units join the run before them also when its format is only equal in value
    // (a break after text whose format cannot be shared, such as one marked "no image").
    void AppendText(const char16_t* text, size_t length, TextFormat* format, ParagraphFormat* paragraph,
                    bool joinEqual = false);
    // A private copy of a shared format, or the format itself once copied; null when refused.
    template <class F>
    F* Own(Ptr<F>& f, bool& copied)
    {
        // Formats are shared with the parent element and with text already appended, so the first
        // change must go to a copy. Later changes to the same element reuse that copy. If the copy
        // is refused, the element keeps its shared format and the change is skipped.
        if (!copied)
        {
            Ptr<F> c;
            c.Adopt(new (pHeap) F(*f));
            if (!c) return nullptr;
            f = c;
            copied = true;
        }
        return f.GetPtr();
    }
    // Merges a style into the element's formats. Marking the result as copied matters twice: Own
    // then changes it in place instead of copying again, and StartTag knows that it still has to
    // be interned.
    void MergeStyle(const Style* style, HtmlElement& e, bool paragraphToo, bool& textCopied, bool& paraCopied)
    {
        if (!style) return;
        if (Ptr<TextFormat> m = e.pText->Merge(style->TextFmt))
        {
            e.pText = m;
            textCopied = true;
        }
        if (!paragraphToo) return;
        if (Ptr<ParagraphFormat> m = e.pParagraph->Merge(style->ParagraphFmt))
        {
            e.pParagraph = m;
            paraCopied = true;
        }
    }
    const Style* TagStyle(const HtmlSlice& name)
    {
        return pStyles ? pStyles->GetStyle(TextStyleSheet::Selector_Tag, name.pText, intptr_t(name.Length))
                       : nullptr;
    }
    const Style* ClassStyle(const HtmlSlice& name)
    {
        return pStyles ? pStyles->GetStyle(TextStyleSheet::Selector_Class, name.pText, intptr_t(name.Length))
                       : nullptr;
    }

    // Paragraph formats carry no run boundaries, so equal ones are shared: most paragraphs of a
    // document repeat a few.
    Ptr<ParagraphFormat> InternParagraph(ParagraphFormat* f)
    {
        // The last eight distinct formats are searched by value. NextRecent runs on and is taken
        // modulo 8, so a ninth replaces the first.
        for (const Ptr<ParagraphFormat>& recent : RecentParagraphs)
            if (recent && *recent == *f) return recent;
        Ptr<ParagraphFormat> shared = pAlloc->AllocateParagraphFormat(f);
        if (shared) RecentParagraphs[NextRecent++ % 8] = shared;
        return shared;
    }

    void StartTag();
    void Image();
    void ElementAttributes(HtmlElement& e, bool& textCopied, bool& paraCopied);
    void Text();
    void EndTag(bool selfClosed);
    void Close(bool realEndTag);
    void Finish();

    StyledText& Doc;
    TextAllocator* pAlloc;
    MemoryHeap* pHeap = nullptr;
    SGMLParser Parser;
    Fx::HtmlImageTagInfoArray* pImages;
    bool Multiline;
    bool Condense;
    TextStyleSheet* pStyles;
    // Open elements, innermost last. Elements that are empty by definition, such as BR, do not
    // enter it.
    ArrayLH<HtmlElement> Stack;
    // The formats outside all elements. Image replaces the text format once an image has been
    // read.
    Ptr<TextFormat> pBaseText;
    Ptr<ParagraphFormat> pBaseParagraph;
    // The format that breaks take and that Finish gives to empty paragraphs at the end. It follows
    // the last tag opened or text appended.
    Ptr<TextFormat> pLastUsed;
    // P elements opened and not yet closed. LI is not counted.
    int64_t OpenParagraphs = 0;
    // Tells EndTag that a "/>" belongs to a tag that was not pushed, so nothing may be popped for
    // it.
    bool LastStartWasEmpty = false;
    // Set by ElementAttributes for the tag being read, so that StartTag can store it in the memo.
    bool TagSetUrl = false;
    uint64_t Serial = 0;
    // Serial of the element whose text was appended last, 0 for text outside elements.
    uint64_t LastTextSerial = 0;
    // Direct-mapped, sized by the input: a long document holds more distinct tags in play.
    ArrayLH<HtmlTagMemo> Memos;
    // Slot count minus one; 0 means there is no table and every tag is read in full.
    uint64_t MemoMask = 0;
    Ptr<ParagraphFormat> RecentParagraphs[8];
    uint32_t NextRecent = 0;
};

void HtmlReader::Run(const TextFormat* baseText, const ParagraphFormat* baseParagraph)
{
    pHeap = Memory::GetAllocHeap(&Doc);
    if (!pHeap) pHeap = Memory::GetGlobalHeap();
    const TextFormat* givenText = baseText ? baseText : Doc.GetDefaultTextFormat();
    const ParagraphFormat* givenParagraph = baseParagraph ? baseParagraph : Doc.GetDefaultParagraphFormat();
    // Private copies, so the URL set below changes neither the caller's formats nor the document's
    // defaults.
    Ptr<TextFormat> base;
    base.Adopt(givenText ? new (pHeap) TextFormat(*givenText) : new (pHeap) TextFormat(pHeap));
    Ptr<ParagraphFormat> baseParagraphCopy;
    baseParagraphCopy.Adopt(givenParagraph ? new (pHeap) ParagraphFormat(*givenParagraph)
                                           : new (pHeap) ParagraphFormat());
    if (!base || !baseParagraphCopy) return;
    // Taken before the empty URL is added, so a break that comes before all tags and text carries
    // the base format as it was given.
    pLastUsed = pAlloc->AllocateTextFormat(base.GetPtr());
    // Text outside links carries an explicit empty URL.
    base->SetUrl("", 0);
    pBaseText = pAlloc->AllocateTextFormat(base.GetPtr());
    pBaseParagraph = pAlloc->AllocateParagraphFormat(baseParagraphCopy.GetPtr());
    // A refused allocation ends the run before anything has been read or appended.
    if (!pLastUsed || !pBaseText || !pBaseParagraph) return;
    const uint64_t length = uint64_t(Parser.GetEnd() - Parser.GetCursor());
    // A power of two from 16 to 1024, about one slot per 64 units: a text of 5000 units gets 128.
    // The mask below works only for powers of two.
    uint64_t slots = 16;
    while (slots < 1024 && slots * 64 < length)
        slots *= 2;
    if (Memos.Resize(slots)) MemoMask = slots - 1;

    for (bool reading = true; reading;)
    {
        switch (Parser.GetNext())
        {
        case SGMLParser::Lexeme_StartTag:
            StartTag();
            break;
        case SGMLParser::Lexeme_Text:
            Text();
            break;
        case SGMLParser::Lexeme_EndTag:
            EndTag(false);
            break;
        case SGMLParser::Lexeme_SelfClosed:
            EndTag(true);
            break;
        default: // finished, or stopped at malformed input
            reading = false;
        }
    }
    // Also reached after malformed input, so what was read so far still gets its defaults and its
    // terminator.
    Finish();
}

// The new units carry exactly the element's format (the document's own append would merge it into
// a run they grow into), so text after </B> is not bold whatever the base formats hold.
void HtmlReader::AppendText(const char16_t* text, size_t length, TextFormat* format,
                            ParagraphFormat* paragraph, bool joinEqual)
{
    Ptr<TextFormat> use;
    use.SetPtr(format);
    const Paragraph* last = Doc.GetLastParagraph();
    // Looks at the run that holds the paragraph's last unit. If its format is equal in value, that
    // very object is used for the new units, which lets them extend the run.
    if (joinEqual && last && last->GetLength())
    {
        const FormatRunArray& runs = last->GetRuns();
        const uint64_t at = last->GetLength() - 1;
        const uint64_t r = runs.FindNearest(at);
        if (r < runs.GetCount() && uint64_t(runs[r].Start) <= at && runs[r].End() > at && runs[r].pFormat &&
            *runs[r].pFormat == *format)
            use = runs[r].pFormat;
    }
    Doc.OnTextInserting(last ? last->GetStartIndex() : 0, length, text);
    // Each CR and LF in the text ends a paragraph here. The terminator stays off after this call,
    // so Finish has to add it, and Close must do so before it removes text.
    Doc.AppendUnits(text, length, StyledText::NewLine_Each, use.GetPtr(), paragraph, true);
}

void HtmlReader::StartTag()
{
    const char16_t* raw = Parser.GetCursor();
    // The same tag gives other formats under other parents, so the parents' addresses are part of
    // the hash.
    uint64_t h = reinterpret_cast<uintptr_t>(CurText()) ^ (reinterpret_cast<uintptr_t>(CurParagraph()) << 7);
    const size_t rawLength = TagExtent(raw, Parser.GetEnd(), &h);
    HtmlTagMemo* memo = nullptr;
    if (rawLength && MemoMask)
    {
        memo = &Memos[(h ^ (h >> 17)) & MemoMask];
        // Different tags can share a slot, so the hash alone proves nothing: both parents must be
        // the same objects and the raw text must match unit for unit. On a hit the attributes are
        // not parsed and no format is allocated.
        if (memo->pRaw && memo->Length == rawLength && memo->pParentText.GetPtr() == CurText() &&
            memo->pParentParagraph.GetPtr() == CurParagraph() &&
            std::memcmp(memo->pRaw, raw, rawLength * sizeof(char16_t)) == 0)
        {
            // The tokenizer skips the tag's name and attributes, as it read them before.
            HtmlElement e;
            e.Name = HtmlSlice{raw, memo->NameLength};
            e.pTag = memo->pTag;
            e.Start = Doc.GetLength();
            e.pText = memo->pText;
            e.pParagraph = memo->pParagraph;
            // A replayed element still gets a serial of its own. Text relies on it to tell two
            // identical neighbouring tags apart.
            e.Serial = ++Serial;
            if (memo->SetsUrl) Doc.Flags |= StyledText::Flag_HasUrl;
            // Memos are filled only for tags that were pushed, so a replayed tag is not an empty
            // one.
            LastStartWasEmpty = false;
            pLastUsed = e.pText;
            (void)Stack.PushBack(e);
            return;
        }
    }
    HtmlSlice name;
    Parser.ParseTagName(&name);
    const HtmlTagInfo* tag = HtmlTagTable::Find(name.pText, name.Length);
    LastStartWasEmpty = tag && tag->EmptyElement;
    // Empty elements act at once and are not pushed. BR does nothing in a single-line text, and
    // IMG nothing when the caller gave no list for images.
    if (LastStartWasEmpty)
    {
        if (tag->Kind == HtmlElement_BR)
        {
            if (Multiline) AppendBreak();
        }
        else if (tag->Kind == HtmlElement_TAB)
            AppendText(u"\t", 1, Doc.GetDefaultTextFormat(), Doc.GetDefaultParagraphFormat());
        else if (tag->Kind == HtmlElement_IMG && pImages)
            Image();
        return;
    }
    HtmlElement e;
    e.Name = name;
    e.pTag = tag;
    e.Start = Doc.GetLength();
    // The element starts out with its parent's format objects. ElementAttributes replaces them
    // only where the tag changes something.
    e.pText.SetPtr(CurText());
    e.pParagraph.SetPtr(CurParagraph());
    e.Serial = ++Serial;
    bool textCopied = false, paraCopied = false;
    TagSetUrl = false;
    ElementAttributes(e, textCopied, paraCopied);
    // Interning waits until the whole tag has been read, so a FONT tag with four attributes costs
    // one shared format, not four. If it is refused, the private copy serves instead.
    if (textCopied)
    {
        Ptr<TextFormat> shared = pAlloc->AllocateTextFormat(e.pText.GetPtr());
        if (shared) e.pText = shared;
    }
    if (paraCopied)
    {
        Ptr<ParagraphFormat> shared = InternParagraph(e.pParagraph.GetPtr());
        if (shared) e.pParagraph = shared;
    }
    // Kept only when the tokenizer read the tag to the '>' the extent found.
    const uint32_t state = Parser.GetState();
    // The cursor stands just past the '>' in one accepted state and on it in the other. Anywhere
    // else, the tokenizer and TagExtent disagreed about where the tag ends, and a replay would
    // produce the wrong element.
    const char16_t* at = Parser.GetCursor();
    if (memo && IsMemoizable(tag) &&
        ((state == SGMLParser::State_StartTagDone && at == raw + rawLength + 1) ||
         (state == SGMLParser::State_TagEnd && at == raw + rawLength)))
    {
        memo->pRaw = raw;
        memo->Length = rawLength;
        memo->NameLength = name.Length;
        memo->pTag = tag;
        // The element is not on the stack yet, so these are still the parent's formats. Storing
        // them after the push would record the element as its own parent.
        memo->pParentText.SetPtr(CurText());
        memo->pParentParagraph.SetPtr(CurParagraph());
        memo->pText = e.pText;
        memo->pParagraph = e.pParagraph;
        memo->SetsUrl = TagSetUrl;
    }
    pLastUsed = e.pText;
    (void)Stack.PushBack(e);
}

// Applies the tag's attributes and styles to e, which still shares its parent's formats. For P and
// LI it also starts or formats a paragraph of the document. It must run before e is pushed, while
// the current formats are the parent's.
void HtmlReader::ElementAttributes(HtmlElement& e, bool& textCopied, bool& paraCopied)
{
    const uint8_t kind = e.pTag ? e.pTag->Kind : 0xFF;
    HtmlSlice name, value;
    // Hands over the kind of each known attribute, with its text in value. Unknown names are
    // skipped, and an attribute without a readable value ends the reading.
    auto forEachAttribute = [&](auto handle)
    {
        while (Parser.GetNextAttribute(&name))
        {
            if (!Parser.GetNextAttributeValue(&value)) break;
            if (const HtmlAttributeInfo* a = HtmlAttributeTable::Find(name.pText, name.Length))
                handle(a->Kind);
        }
    };
    // These make the private copy on first use. Callers validate the value first and call them
    // last, so a rejected value costs no copy and leaves the parent's object shared.
    auto text = [&]() { return Own(e.pText, textCopied); };
    auto para = [&]() { return Own(e.pParagraph, paraCopied); };
    int32_t n = 0;
    double d = 0;
    uint32_t hex = 0;
    switch (kind)
    {
    case HtmlElement_A:
        forEachAttribute(
            [&](uint8_t a)
            {
                if (a != HtmlAttr_HREF) return;
                if (TextFormat* f = text()) f->SetUrl(value.pText, intptr_t(value.Length));
                Doc.Flags |= StyledText::Flag_HasUrl;
                TagSetUrl = true;
            });
        if (pStyles)
        {
            MergeStyle(pStyles->GetStyle(TextStyleSheet::Selector_Tag, "a"), e, false, textCopied,
                       paraCopied);
            // An A without HREF has a URL only if it stands inside another link. Otherwise the
            // base format's empty URL applies and "a:link" is skipped.
            if (e.pText->HasUrl())
                MergeStyle(pStyles->GetStyle(TextStyleSheet::Selector_Tag, "a:link"), e, false, textCopied,
                           paraCopied);
        }
        break;
    case HtmlElement_B:
    case HtmlElement_I:
    case HtmlElement_U:
        // The tags only switch a property on. The end tag needs no counterpart, because popping
        // the element brings back the parent's format.
        if (TextFormat* f = text())
        {
            if (kind == HtmlElement_B)
                f->SetBold(true);
            else if (kind == HtmlElement_I)
                f->SetItalic(true);
            else
                f->SetUnderline(true);
        }
        break;
    case HtmlElement_FONT:
        forEachAttribute(
            [&](uint8_t a)
            {
                TextFormat* f = nullptr;
                switch (a)
                {
                case HtmlAttr_COLOR:
                    // The value must begin with '#'. The length is tested first, since an empty
                    // value has no first unit.
                    if (value.Length && value.pText[0] == '#' &&
                        HtmlParseHex(value.pText + 1, value.Length - 1, &hex) && (f = text()))
                        f->SetColor(hex & 0xFFFFFF);
                    break;
                case HtmlAttr_ALPHA:
                    if (value.Length && value.pText[0] == '#' &&
                        HtmlParseHex(value.pText + 1, value.Length - 1, &hex) && (f = text()))
                        f->SetAlpha(uint8_t(hex));
                    break;
                case HtmlAttr_FACE:
                    if ((f = text())) f->SetFontList(value.pText, intptr_t(value.Length));
                    break;
                case HtmlAttr_KERNING:
                    // 0 clears kerning and any larger number sets it; a negative or unreadable
                    // value is ignored.
                    if (HtmlParseInt(value.pText, value.Length, &n) && n >= 0 && (f = text()))
                    {
                        if (n == 0)
                            f->ClearKerning();
                        else
                            f->SetKerning(true);
                    }
                    break;
                case HtmlAttr_LETTERSPACING:
                    if (HtmlParseFloat(value.pText, value.Length, &d) && (f = text()))
                    {
                        // Spacing is stored in twentieths, the inverse of what the writer does:
                        // 1.5 becomes 30 and is written as 1.5 again.
                        d *= 20;
                        f->SetLetterSpacing(
                            float(d > INT32_MAX ? INT32_MAX : (d < INT32_MIN ? INT32_MIN : d)));
                    }
                    break;
                case HtmlAttr_SIZE:
                    if (HtmlParseInt(value.pText, value.Length, &n) && n >= 0 && (f = text()))
                        f->SetFontSize(double(n));
                    break;
                default:
                    break;
                }
            });
        break;
    case HtmlElement_LI:
    {
        // The bullet is set first, then the tag's style is merged, then ALIGN is applied.
        if (ParagraphFormat* f = para()) f->SetBullet(true);
        MergeStyle(TagStyle(e.Name), e, true, textCopied, paraCopied);
        // The writer gives LI its alignment as it does P.
        forEachAttribute(
            [&](uint8_t a)
            {
                if (a != HtmlAttr_ALIGN) return;
                ParagraphFormat::AlignType align;
                if (AlignmentOf(value, &align))
                    if (ParagraphFormat* f = para()) f->SetAlignment(align);
            });
        Paragraph* last = Doc.GetLastParagraph();
        // A list item needs a paragraph to itself, so a break is added if the last one already has
        // text. In a single-line text there is no break, and the one paragraph takes the item's
        // format as a whole.
        if (last && last->GetLength() > 0 && Multiline) AppendBreak();
        if (Paragraph* p = Doc.GetLastParagraph())
            p->SetParagraphFormat(pAlloc, e.pParagraph.GetPtr());
        else
            Doc.AppendNewParagraph(e.pParagraph.GetPtr());
        break;
    }
    case HtmlElement_P:
    {
        // A P inside an open P breaks the paragraph: in <P>a<P>b the second tag adds the break. In
        // <P>a</P><P>b the end tag has already added it and brought the count back to 0, so no
        // second one follows.
        if (!Doc.GetLastParagraph())
            Doc.AppendNewParagraph(pBaseParagraph.GetPtr());
        else if (OpenParagraphs > 0 && Multiline)
            AppendBreak();
        MergeStyle(TagStyle(e.Name), e, true, textCopied, paraCopied);
        forEachAttribute(
            [&](uint8_t a)
            {
                if (a == HtmlAttr_ALIGN)
                {
                    ParagraphFormat::AlignType align;
                    if (AlignmentOf(value, &align))
                        if (ParagraphFormat* f = para()) f->SetAlignment(align);
                }
                else if (a == HtmlAttr_CLASS)
                    MergeStyle(ClassStyle(value), e, true, textCopied, paraCopied);
            });
        Paragraph* last = Doc.GetLastParagraph();
        // Only an empty paragraph takes the format here. One that already holds text from before
        // the tag keeps its own.
        if (last && last->GetLength() == 0) last->SetParagraphFormat(pAlloc, e.pParagraph.GetPtr());
        ++OpenParagraphs;
        break;
    }
    case HtmlElement_SPAN:
        forEachAttribute(
            [&](uint8_t a)
            {
                // A SPAN lies within a paragraph, so only the text half of its class style is
                // used.
                if (a == HtmlAttr_CLASS) MergeStyle(ClassStyle(value), e, false, textCopied, paraCopied);
            });
        break;
    case HtmlElement_TEXTFORMAT:
        forEachAttribute(
            [&](uint8_t a)
            {
                ParagraphFormat* f = nullptr;
                // Handled before the integer test below, which a list would not pass.
                if (a == HtmlAttr_TABSTOPS)
                {
                    if ((f = para())) ReadTabStops(value, *f);
                    return;
                }
                if (!HtmlParseInt(value.pText, value.Length, &n)) return;
                const bool unsignedField =
                    a == HtmlAttr_BLOCKINDENT || a == HtmlAttr_LEFTMARGIN || a == HtmlAttr_RIGHTMARGIN;
                // Negative margins are ignored rather than clamped to 0, so the inherited margin
                // stays.
                if (unsignedField && n < 0) return;
                if (a != HtmlAttr_INDENT && a != HtmlAttr_LEADING && !unsignedField) return;
                if (!(f = para())) return;
                switch (a)
                {
                case HtmlAttr_BLOCKINDENT:
                    // Clamping keeps 70000 at 65535, where a plain cast would wrap it to 4464.
                    f->SetBlockIndent(uint16_t(ClampInt(n, 0, UINT16_MAX)));
                    break;
                case HtmlAttr_LEFTMARGIN:
                    f->SetLeftMargin(uint16_t(ClampInt(n, 0, UINT16_MAX)));
                    break;
                case HtmlAttr_RIGHTMARGIN:
                    f->SetRightMargin(uint16_t(ClampInt(n, 0, UINT16_MAX)));
                    break;
                case HtmlAttr_INDENT:
                    f->SetIndent(int16_t(ClampInt(n, INT16_MIN, INT16_MAX)));
                    break;
                case HtmlAttr_LEADING:
                    f->SetLeading(int16_t(ClampInt(n, INT16_MIN, INT16_MAX)));
                    break;
                default:
                    break;
                }
            });
        break;
    case 0xFF: // unlisted: styled by name
        MergeStyle(TagStyle(e.Name), e, true, textCopied, paraCopied);
        break;
    default:
        break;
    }
}

// Adds a record for the caller and a single space whose format carries the image, so an image
// occupies one unit of the document. The record is added first and remains, partly filled, if a
// later allocation is refused.
void HtmlReader::Image()
{
    if (!pImages->PushBack(Fx::HtmlImageTagInfo())) return;
    const uint64_t index = pImages->GetSize() - 1;
    Paragraph* last = Doc.GetLastParagraph();
    if (!last) last = Doc.AppendNewParagraph(pBaseParagraph.GetPtr());
    if (last) (*pImages)[index].ParagraphId = last->GetId();
    Ptr<HtmlImageDesc> image;
    image.Adopt(new HtmlImageDesc(pHeap));
    if (!image) return;
    int32_t width = 0, height = 0, vSpace = 0, hSpace = 0;
    uint8_t align = HtmlImageDesc::Align_Baseline;
    HtmlSlice name, value;
    int32_t n = 0;
    while (Parser.GetNextAttribute(&name))
    {
        if (!Parser.GetNextAttributeValue(&value)) break;
        const HtmlAttributeInfo* a = HtmlAttributeTable::Find(name.pText, name.Length);
        if (!a) continue;
        switch (a->Kind)
        {
        case HtmlAttr_ALIGN:
            if (const HtmlAttributeInfo* k = HtmlAttributeTable::Find(value.pText, value.Length))
            {
                // Any other keyword leaves the alignment as it was, which is baseline unless an
                // earlier ALIGN changed it.
                if (k->Kind == HtmlAttr_BASELINE)
                    align = HtmlImageDesc::Align_Baseline;
                else if (k->Kind == HtmlAttr_LEFT)
                    align = HtmlImageDesc::Align_Left;
                else if (k->Kind == HtmlAttr_RIGHT)
                    align = HtmlImageDesc::Align_Right;
            }
            break;
        case HtmlAttr_WIDTH:
        case HtmlAttr_HEIGHT:
            // Pixels become twentieths, multiplied in 64 bits: 200000000 would give 4000000000 and
            // is held at 2147483647. Negative sizes are ignored, whereas HSPACE and VSPACE may be
            // negative.
            if (HtmlParseInt(value.pText, value.Length, &n) && n >= 0)
                (a->Kind == HtmlAttr_WIDTH ? width : height) = SaturateInt32(int64_t(n) * 20);
            break;
        case HtmlAttr_HSPACE:
        case HtmlAttr_VSPACE:
            if (HtmlParseInt(value.pText, value.Length, &n))
                (a->Kind == HtmlAttr_HSPACE ? hSpace : vSpace) = SaturateInt32(int64_t(n) * 20);
            break;
        case HtmlAttr_SRC:
            image->Url = Utf16ToString(value.pText, value.Length);
            break;
        case HtmlAttr_ID:
            image->Id = Utf16ToString(value.pText, value.Length);
            break;
        default:
            break;
        }
    }
    image->ScreenWidth = float(width);
    image->ScreenHeight = float(height);
    image->VSpace = vSpace;
    image->HSpace = hSpace;
    image->Align = align;
    Fx::HtmlImageTagInfo& record = (*pImages)[index];
    // The caller's record refers to the same description object that is handed to the text format
    // below.
    record.TextImage = image;
    record.Url = image->Url;
    record.Id = image->Id;
    record.Width = width;
    record.Height = height;
    record.VSpace = vSpace;
    record.HSpace = hSpace;
    record.Alignment = align;

    Ptr<TextFormat> imageFormat;
    // Built on the base format, so bold, font or colour of the surrounding elements do not apply
    // to the image. Only the link is carried over from them.
    imageFormat.Adopt(new (pHeap) TextFormat(*pBaseText));
    if (!imageFormat) return;
    imageFormat->SetImageDesc(image.GetPtr());
    if (CurText()->HasUrl()) imageFormat->SetUrl(CurText()->GetUrl());
    AppendText(u" ", 1, imageFormat.GetPtr(), CurParagraph());

    // The formats in force carry "no image" from here on.
    auto withoutImage = [this](Ptr<TextFormat>& f)
    {
        // The format is shared with text already in the document, so the change goes to a copy. If
        // an allocation is refused, the old format stays in place.
        Ptr<TextFormat> c;
        c.Adopt(new (pHeap) TextFormat(*f));
        if (!c) return;
        c->SetImageDesc(nullptr);
        if (Ptr<TextFormat> shared = pAlloc->AllocateTextFormat(c.GetPtr())) f = shared;
    };
    if (Stack.GetSize()) withoutImage(Stack[Stack.GetSize() - 1].pText);
    withoutImage(pBaseText);
    withoutImage(pLastUsed);
    Doc.SetDefaultTextFormat(CurText());
}

void HtmlReader::Text()
{
    HtmlSlice text;
    if (!Parser.ParseContent(&text) || text.Length == 0) return;
    // White space between tags shrinks to one space, as in <P>a</P> <P>b</P>. At the start of a
    // paragraph it would show as an indent, so it is dropped.
    if (Condense && text.Length == 1 && text.pText[0] == ' ')
    {
        const Paragraph* last = Doc.GetLastParagraph();
        if (!last || last->GetLength() == 0) return;
    }
    TextFormat* f = CurText();
    const uint64_t serial = Stack.GetSize() ? Stack[Stack.GetSize() - 1].Serial : 0;
    if (serial != LastTextSerial && Stack.GetSize())
    {
        // A sibling element with the same formats gets an object of its own, so the text ends up
        // in a run of its own as the markup had it.
        const Paragraph* last = Doc.GetLastParagraph();
        // An empty last paragraph has no run that the new text could join, so no separate format
        // is needed.
        const FormatRunArray* runs = last && last->GetLength() ? &last->GetRuns() : nullptr;
        const uint64_t r = runs ? runs->FindNearest(last->GetLength() - 1) : 0;
        if (runs && r < runs->GetCount() && runs->operator[](r).pFormat.GetPtr() == f &&
            runs->operator[](r).End() >= last->GetLength())
        {
            // In <B>a</B><B>b</B> the memo gives both elements the same format object, and b would
            // join the run of a. The copy prevents that.
            Ptr<TextFormat> copy;
            copy.Adopt(new (pHeap) TextFormat(*f));
            if (copy)
                if (Ptr<TextFormat> shared = pAlloc->AllocateTextFormat(copy.GetPtr()))
                {
                    // The element keeps the new object, so the rest of its text goes on in the
                    // same run.
                    Stack[Stack.GetSize() - 1].pText = shared;
                    f = shared.GetPtr();
                }
        }
    }
    LastTextSerial = serial;
    AppendText(text.pText, text.Length, f, CurParagraph());
    pLastUsed.SetPtr(f);
}

void HtmlReader::EndTag(bool selfClosed)
{
    if (selfClosed)
    {
        // A "/>" after an element that was pushed closes it at once; after an empty one there is
        // nothing to pop.
        if (!LastStartWasEmpty && Stack.GetSize()) Close(false);
        return;
    }
    HtmlSlice name;
    // The name is read before the stack is looked at, so the tokenizer moves past it even when no
    // element is open.
    Parser.ParseTagName(&name);
    if (!Stack.GetSize()) return;
    if (SameNameNoCase(name, Stack[Stack.GetSize() - 1].Name))
    {
        Close(true);
        return;
    }
    // A stray </P> or </LI> closes the open element of that kind, dropping what is inside it.
    const HtmlTagInfo* tag = HtmlTagTable::Find(name.pText, name.Length);
    // Other mismatched end tags are ignored: in <B><I>x</B> the innermost element is I, so both
    // stay open.
    if (!tag || (tag->Kind != HtmlElement_P && tag->Kind != HtmlElement_LI) || OpenParagraphs <= 0) return;
    // Elements above the match are dropped without Close, so they add no breaks. In <P><B>x</P>
    // the B vanishes and the P closes normally. If no element of that kind is open, the stack ends
    // up empty.
    while (Stack.GetSize())
    {
        const HtmlTagInfo* top = Stack[Stack.GetSize() - 1].pTag;
        if (top && top->Kind == tag->Kind)
        {
            Close(true);
            return;
        }
        (void)Stack.Resize(Stack.GetSize() - 1);
    }
}

// Pops the top element and applies what its end means for the document. The stack must not be
// empty.
void HtmlReader::Close(bool realEndTag)
{
    const HtmlElement& top = Stack[Stack.GetSize() - 1];
    const HtmlTagInfo* tag = top.pTag;
    // The pop destroys the element that top refers to, so everything needed later is copied first,
    // with a reference held on the paragraph format.
    const uint64_t start = top.Start;
    const Ptr<ParagraphFormat> paragraph = top.pParagraph;
    (void)Stack.Resize(Stack.GetSize() - 1);
    if (tag)
    {
        // A P closed by "/>" adds no break, while an LI adds one either way.
        if ((tag->Kind == HtmlElement_LI || (tag->Kind == HtmlElement_P && realEndTag)) && Multiline)
            AppendBreak();
        if (tag->Kind == HtmlElement_P && OpenParagraphs > 0) --OpenParagraphs;
        return;
    }
    // Only unlisted tags get this far, and their display type can come from a style sheet alone.
    if (!pStyles || !paragraph->IsPresent(ParagraphFormat::Present_Display)) return;
    const ParagraphFormat::DisplayType display = paragraph->GetDisplay();
    if (display == ParagraphFormat::Display_Block)
    {
        if (Multiline) AppendBreak();
    }
    else if (display == ParagraphFormat::Display_None)
    {
        // Measured before the break is added, so the removal spares the break: with a start of 5
        // and an end of 9, units 5 to 8 go.
        const uint64_t end = Doc.GetLength();
        if (Multiline) AppendBreak();
        Doc.EnsureTermNull(); // appends leave it off until the end
        if (end > start) Doc.Remove(int64_t(start), int64_t(end - start));
    }
}

// Makes the formats in force at the end the document's defaults, so text added later without
// formats continues them, and completes the document with its terminator.
void HtmlReader::Finish()
{
    // Elements left open at the end count: the innermost one supplies the defaults.
    if (Stack.GetSize())
    {
        const HtmlElement& top = Stack[Stack.GetSize() - 1];
        Doc.SetDefaultTextFormat(top.pText.GetPtr());
        Doc.SetDefaultParagraphFormat(top.pParagraph.GetPtr());
        pLastUsed = top.pText;
    }
    else
    {
        Doc.SetDefaultTextFormat(pBaseText.GetPtr());
        Doc.SetDefaultParagraphFormat(pBaseParagraph.GetPtr());
    }
    Doc.EnsureTermNull();
    const Paragraph* last = Doc.GetLastParagraph();
    if (!last || last->GetLength() != 0) return;
    // Empty trailing paragraphs take the format the text ended with, so typing there continues it.
    for (uint64_t i = Doc.GetParagraphCount(); i-- > 0;)
    {
        Paragraph* p = Doc.GetParagraph(i);
        // Every paragraph but the last ends with a newline, so a length of 1 means an empty line.
        // For "a" and two newlines the lengths are 2, 1 and 0: the last two take the format and
        // the first ends the loop.
        if (p->GetLength() > 1) break;
        p->SetTextFormat(pAlloc, pLastUsed.GetPtr(), 0, -1);
    }
}

bool StyledText::ParseHtml(const char16_t* text, uint64_t length, Fx::HtmlImageTagInfoArray* images,
                           bool multiline, bool condenseWhite, TextStyleSheet* styles,
                           const TextFormat* baseTextFormat, const ParagraphFormat* baseParagraphFormat)
{
    // Even without input the document must end up with its terminator.
    if (!text || length == 0)
    {
        EnsureTermNull();
        return false;
    }
    // The tokenizer's scratch buffer and the element stack live next to the document.
    MemoryHeap* heap = Memory::GetAllocHeap(this);
    if (!heap) heap = Memory::GetGlobalHeap();
    AllocInfo info(Stat_Render_Text);
    void* block = heap->Alloc(sizeof(HtmlReader), &info);
    if (!block) return false;
    HtmlReader* reader =
        new (block) HtmlReader(*this, text, size_t(length), images, multiline, condenseWhite, styles);
    reader->Run(baseTextFormat, baseParagraphFormat);
    // The reader was built in a raw block, so its destructor has to be called by hand before the
    // block is freed. It releases the formats held by the stack and the memos.
    reader->~HtmlReader();
    Memory::Free(block);
    return true;
}

bool StyledText::ParseHtml(const char* utf8, uint64_t size, Fx::HtmlImageTagInfoArray* images, bool multiline,
                           bool condenseWhite, TextStyleSheet* styles, const TextFormat* baseTextFormat,
                           const ParagraphFormat* baseParagraphFormat)
{
    if (!utf8 || size == 0)
    {
        EnsureTermNull();
        return false;
    }
    // A byte never gives more than one unit (four give a pair), so one pass fills the block.
    if (size >= SIZE_MAX / sizeof(char16_t)) return false;
    // One unit more than the bytes can yield, for the NUL stored after the conversion.
    char16_t* text = static_cast<char16_t*>(Memory::Alloc((size_t(size) + 1) * sizeof(char16_t)));
    if (!text) return false;
    const size_t units = Utf8ToUtf16(utf8, size_t(size), text);
    text[units] = 0;
    const bool parsed =
        ParseHtml(text, units, images, multiline, condenseWhite, styles, baseTextFormat, baseParagraphFormat);
    // Element names and memos point into this block, so it may be freed only after the reader is
    // gone.
    Memory::Free(text);
    return parsed;
}

} // namespace Lodestone::Render::Text
