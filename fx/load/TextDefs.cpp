/*
 * Turns the text tags of a movie into definitions that the movie data holds by id. Each definition
 * loader reads the id, creates the object in the content's heap, lets its Read method take the
 * rest of the body, and adds it to the content. The CSMTextSettings loader then finds a definition
 * by id and flags it, so it has an effect only on one added earlier. Static text is read as
 * alternating style changes and glyph runs, edit text as a block of flags followed by the optional
 * fields they announce.
 */
#include "fx/load/TextDefs.h"

#include "fx/load/LoadProcess.h"
#include "fx/load/Stream.h"
#include "kernel/MemoryHeap.h"

#include <new>

namespace Lodestone::Fx
{

namespace
{

Render::RectF ToRectF(const SwfRect& r)
{
    return {r.Left, r.Top, r.Right, r.Bottom};
}

// The handle the movie data holds for id; an empty handle when the id names nothing.
ResourceHandle LookUpHandle(LoadProcess* process, uint32_t id)
{
    ResourceHandle handle;
    if (!process->GetContent()->GetResourceHandle(id, &handle)) return ResourceHandle();
    return handle;
}

} // namespace

// --- static text ---

StaticTextDef::~StaticTextDef()
{
    for (StaticTextRecord* record : Records)
    {
        // Records are built by placement new in raw blocks from NewRecord, so they are destroyed
        // and freed in two steps, and a plain delete would not match.
        record->~StaticTextRecord();
        Memory::Free(record);
    }
}

bool StaticTextDef::PointTestLocal(Render::PointF p) const
{
    return p.x >= TextRect.x1 && p.x <= TextRect.x2 && p.y >= TextRect.y1 && p.y <= TextRect.y2;
}

StaticTextRecord* StaticTextDef::NewRecord()
{
    AllocInfo info(Stat_Mem_General);
    void* block = Memory::AllocAutoHeap(this, sizeof(StaticTextRecord), &info);
    return block ? new (block) StaticTextRecord : nullptr;
}

// Owns the record whatever the outcome: if the array cannot grow, the record is destroyed here,
// and the caller must not touch it after false.
bool StaticTextDef::AddRecord(StaticTextRecord* record)
{
    if (Records.PushBack(record)) return true;
    record->~StaticTextRecord();
    Memory::Free(record);
    return false;
}

// Alternates between two kinds of entry, with afterStyle telling which one the next byte begins.
// Font, colour, position and height live outside the loop because a style change names only what
// differs, and every other value carries over from the run before. Running out of memory ends the
// list early and keeps the runs already added.
void StaticTextDef::Read(LoadProcess* process, uint32_t tagCode)
{
    Stream* in = process->GetStream();
    SwfRect rect;
    in->ReadRect(&rect);
    TextRect = ToRectF(rect);
    in->LogParse("  TextRect = { l: %f, t: %f, r: %f, b: %f }\n", double(rect.Left), double(rect.Top),
                 double(rect.Right), double(rect.Bottom));
    SwfMatrix m;
    in->ReadMatrix(&m);
    Matrix = Render::Matrix2x4(m.M[0], m.M[1]);
    in->LogParse("  mat:\n");
    const int glyphBits = in->ReadU8();
    const int advanceBits = in->ReadU8();
    in->LogParse("begin text records\n");

    ResourceHandle font;
    Render::Color color;
    float x = 0.0f, y = 0.0f, previousY = 0.0f, height = 1.0f;
    uint16_t fontId = 0;
    bool afterStyle = false;
    // The list ends at its zero byte or at the tag's end, whichever comes first.
    while (in->GetTagBytesLeft() > 0)
    {
        const uint8_t byte = in->ReadU8();
        // Tested before the kind of entry is known, so a glyph count of zero ends the list just as
        // a zero style byte does.
        if (byte == 0) break;
        if (afterStyle)
        {
            afterStyle = false;
            const uint32_t n = byte;
            // For example, a baseline of 32800 is stored as 32800 - 65536 = -32736. The glyph
            // fields are still read, so that the next style change is found in the right place.
            // previousY keeps the last placed baseline, so further negative lines are skipped too,
            // while a negative baseline on the very first run is kept.
            if (y < 0.0f && previousY > 0.0f)
            {
                // A baseline past 32767 twips wrapped round: the line cannot be placed.
                in->LogParse("  Negative Y-offset, 16-bit value rollover, skipping the line...\n");
                for (uint32_t i = 0; i < n; ++i)
                {
                    in->ReadUInt(glyphBits);
                    in->ReadSInt(advanceBits);
                }
                continue;
            }
            StaticTextRecord* record = NewRecord();
            if (!record) break;
            record->XOffset = x;
            record->YOffset = y;
            record->Font = font;
            record->TextHeight = height;
            record->Color = color;
            record->FontId = fontId;
            if (!record->Glyphs.Resize(n))
            {
                // The record is not in Records yet, so the destructor of the definition would not
                // free it.
                record->~StaticTextRecord();
                Memory::Free(record);
                break;
            }
            float sum = 0.0f;
            for (uint32_t i = 0; i < n; ++i)
            {
                record->Glyphs[i].Index = in->ReadUInt(glyphBits);
                record->Glyphs[i].Advance = float(in->ReadSInt(advanceBits));
                sum += record->Glyphs[i].Advance;
            }
            if (!AddRecord(record)) break;
            // Lets a run without its own XOffset continue where this one ended: starting at 100
            // with advances of 200 and 150, the next run begins at 450.
            x += sum;
            previousY = y;
            in->LogParse("  GlyphRecords: count = %d\n", int(n));
            continue;
        }
        in->LogParse("  text style change\n");
        const bool hasFont = (byte & 0x08) != 0;
        // Remembered because the same bit announces two fields that lie apart. A style byte of
        // 0x0F is followed by font id, colour, x offset, y offset and, last, text height.
        if (hasFont)
        {
            fontId = in->ReadU16();
            in->LogParse("  HasFont: font id = %d\n", int(fontId));
            font = LookUpHandle(process, fontId);
        }
        if (byte & 0x04)
        {
            if (tagCode == 11)
                in->ReadRgb(&color);
            else
                in->ReadRgba(&color);
            in->LogParse("  HasColor\n");
        }
        if (byte & 0x01)
        {
            x = float(in->ReadS16());
            in->LogParse("  XOffset = %g\n", double(x));
        }
        if (byte & 0x02)
        {
            y = float(in->ReadS16());
            in->LogParse("  YOffset = %g\n", double(y));
        }
        if (hasFont)
        {
            height = float(in->ReadU16());
            in->LogParse("  TextHeight = %g\n", double(height));
        }
        // Wider fields cannot be read: nothing after this style can be trusted.
        if (glyphBits > int(MaxFieldBits) || advanceBits > int(MaxFieldBits)) break;
        // The next byte is now a glyph count, not another style change.
        afterStyle = true;
    }
    in->LogParse("end text records\n");
}

// --- edit text ---

void EditTextDef::Read(LoadProcess* process)
{
    Stream* in = process->GetStream();
    SwfRect rect;
    in->ReadRect(&rect);
    TextRect = ToRectF(rect);
    in->LogParse("  TextRect = { l: %f, t: %f, r: %f, b: %f }\n", double(rect.Left), double(rect.Top),
                 double(rect.Right), double(rect.Bottom));
    in->Align();
    // Sixteen one-bit flags follow in stream order, so each must be read exactly where it stands,
    // including those that only steer the parsing below. Moving or dropping one would shift the
    // meaning of all later ones.
    const bool hasText = in->ReadFlag();
    SetFlag(WordWrap, in->ReadFlag());
    SetFlag(Multiline, in->ReadFlag());
    SetFlag(Password, in->ReadFlag());
    SetFlag(ReadOnly, in->ReadFlag());
    in->LogParse("  WordWrap = %d, Multiline = %d, Password = %d, ReadOnly = %d\n", int(HasFlag(WordWrap)),
                 int(HasFlag(Multiline)), int(HasFlag(Password)), int(HasFlag(ReadOnly)));
    const bool hasColor = in->ReadFlag();
    const bool hasMaxLength = in->ReadFlag();
    const bool hasFont = in->ReadFlag();
    const bool hasFontClass = in->ReadFlag();
    SetFlag(AutoSize, in->ReadFlag());
    const bool hasLayout = in->ReadFlag();
    // The stream bit has the opposite sense: 1 means not selectable. UseDeviceFont below is
    // inverted in the same way.
    SetFlag(Selectable, !in->ReadFlag());
    SetFlag(Border, in->ReadFlag());
    SetFlag(WasStatic, in->ReadFlag());
    SetFlag(Html, in->ReadFlag());
    SetFlag(UseDeviceFont, !in->ReadFlag());
    in->LogParse("  AutoSize = %d, Selectable = %d, Border = %d, Html = %d, UseDeviceFont = %d\n",
                 int(HasFlag(AutoSize)), int(HasFlag(Selectable)), int(HasFlag(Border)), int(HasFlag(Html)),
                 int(HasFlag(UseDeviceFont)));
    // A font id takes precedence: with both bits set no class name is read. The height is read
    // once in either case.
    if (hasFont)
    {
        FontId = in->ReadU16();
        in->LogParse("  HasFont: font id = %d\n", int(FontId));
        Font = LookUpHandle(process, FontId);
    }
    else if (hasFontClass)
    {
        in->ReadString(&FontClass);
        in->LogParse("  HasFontClass: font class = %s\n", FontClass.ToCStr());
    }
    if (hasFont || hasFontClass)
    {
        FontHeight = float(in->ReadU16());
        in->LogParse("  FontHeight = %f\n", double(FontHeight));
    }
    if (hasColor)
    {
        in->ReadRgba(&Color);
        in->LogParse("  HasColor\n");
    }
    if (hasMaxLength)
    {
        MaxLength = in->ReadU16();
        in->LogParse("  HasMaxLength: len = %d\n", int(MaxLength));
    }
    if (hasLayout)
    {
        // Without a layout block this flag stays clear, the margins, indent and leading stay 0 and
        // the alignment stays left.
        Flags |= HasLayout;
        Alignment = in->ReadU8();
        LeftMargin = float(in->ReadU16());
        RightMargin = float(in->ReadU16());
        // Indent and leading are signed, unlike the margins: 0xFFEC reads as -20 twips here but
        // would be 65516 as a margin.
        Indent = float(in->ReadS16());
        Leading = float(in->ReadS16());
        in->LogParse(
            "  HasLayout: alignment = %d, leftmarg = %f, rightmarg = %f, indent = %f, leading = %f\n",
            int(Alignment), double(LeftMargin), double(RightMargin), double(Indent), double(Leading));
    }
    // Present in every body, with no flag to announce it, whereas the initial text follows only if
    // the first flag was set.
    in->ReadString(&VariableName);
    if (hasText) in->ReadString(&InitialText);
    in->LogParse("EditTextChar, varname = %s, text = %s\n", VariableName.ToCStr(), InitialText.ToCStr());
}

void EditTextDef::SetDynamicFieldDefaults()
{
    // The mask 0x0D28 combines ScriptField, CSMSettings, UseDeviceFont, Selectable and ReadOnly.
    // It is added to the flags already set. The height of 240 twips below is 12 points.
    Flags |= DynamicFieldDefaults;
    Color = Render::Color(0xFF000000);
    FontHeight = 240.0f;
}

// --- loaders ---

void Fx_DefineTextLoader(LoadProcess* process, const TagInfo& tag)
{
    const uint32_t id = process->GetStream()->ReadU16();
    MovieDataContent* content = process->GetContent();
    Ptr<StaticTextDef> def;
    def.Adopt(new (content->GetHeap()) StaticTextDef);
    // Leaving the body unread does no harm to the next tag, since the frame loop closes this one
    // whatever was read.
    if (!def) return;
    process->GetStream()->LogParse("TextCharacter, id = %d\n", int(id));
    def->Read(process, tag.TagType);
    def->SetId(id);
    // The content is the only lasting holder. In a sprite body the definition is not added, and it
    // is freed when def goes out of scope.
    if (process->GetLoadState() == LoadProcess::Timeline_Main) content->AddResource(id, def.GetPtr());
}

void Fx_DefineEditTextLoader(LoadProcess* process, const TagInfo&)
{
    const uint32_t id = process->GetStream()->ReadU16();
    MovieDataContent* content = process->GetContent();
    Ptr<EditTextDef> def;
    // Fields whose flags are clear in the body keep the values this construction gives them, such
    // as black text and no length limit.
    def.Adopt(new (content->GetHeap()) EditTextDef);
    if (!def) return;
    process->GetStream()->LogParse("EditTextChar, id = %d\n", int(id));
    def->Read(process);
    def->SetId(id);
    if (process->GetLoadState() == LoadProcess::Timeline_Main) content->AddResource(id, def.GetPtr());
}

void Fx_CSMTextSettingsLoader(LoadProcess* process, const TagInfo&)
{
    Stream* in = process->GetStream();
    const uint32_t id = in->ReadU16();
    // The values read here are only logged; the definition itself records nothing but the fact
    // that the tag came.
    const uint32_t flashType = in->ReadUInt(2);
    const uint32_t gridFit = in->ReadUInt(3);
    const float thickness = in->ReadFloat();
    const float sharpness = in->ReadFloat();
    if (in->IsVerboseParse())
    {
        static const char* const gridFitNames[8] = {"None",    "Pixel",   "LCD",     "Unknown",
                                                    "Unknown", "Unknown", "Unknown", "Unknown"};
        in->LogParse("CSMTextSettings, id = %d\n", int(id));
        in->LogParse("  FlagType = %s, GridFit = %s\n", flashType == 0 ? "System" : "Internal",
                     gridFitNames[gridFit & 7]);
        in->LogParse("  Thinkness = %f, Sharpnesss = %f\n", double(thickness), double(sharpness));
    }
    ResourceHandle handle;
    if (!process->GetContent()->GetResourceHandle(id, &handle)) return;
    Resource* resource = handle.GetResourcePtr();
    // The id may be known while its handle holds no resource, and then there is nothing to flag.
    if (!resource) return;
    // The high byte of the type code tells the classes apart, 0x83 for edit text and 0x82 for
    // static text, and it is what makes each cast below valid. Other resources are left alone.
    switch (resource->GetResourceTypeCode() >> 8)
    {
    case EditTextDef::TypeCode >> 8:
        static_cast<EditTextDef*>(resource)->Flags |= EditTextDef::CSMSettings;
        break;
    case StaticTextDef::TypeCode >> 8:
        static_cast<StaticTextDef*>(resource)->Flags |= StaticTextDef::Flag_CSMSettings;
        break;
    default:
        break;
    }
}

} // namespace Lodestone::Fx
