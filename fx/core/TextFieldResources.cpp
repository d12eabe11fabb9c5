// The text field's dealings with resources: initial formats and the font lookup, IMG tags,
// image substitutions, link zones and their styles, and the IME candidate list's font.
#include "fx/core/TextField.h"

#include "fx/RefCountCollector.h"
#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/AvmTextField.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/load/FontHandle.h"
#include "fx/load/FontManager.h"
#include "fx/load/FontResource.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/ImageResource.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "kernel/Log.h"
#include "render/Font.h"

#include <algorithm>
#include <new>

namespace Lodestone::Fx
{

using Render::Text::ImageDesc;
using Render::Text::ParagraphFormat;
using Render::Text::TextFormat;
using Render::Text::TextStyleSheet;

// ---- Link zones of the script side's object

namespace
{

// Moves the tail up from the back, so no zone is overwritten before it has been copied. If the
// array can't grow, nothing is moved and the zone is dropped. index may equal the old size, which
// simply appends.
void InsertZoneAt(ArrayLH<UrlZone>& zones, uint64_t index, const UrlZone& zone)
{
    if (!zones.PushBack(zone)) return;
    for (uint64_t i = zones.GetSize() - 1; i > index; --i)
        zones[i] = zones[i - 1];
    zones[index] = zone;
}

} // namespace

// Binary search for the first zone that ends after position; it relies on Zones being sorted by
// Start and free of overlaps. That zone counts only if it has also begun: with zones [5, 8) and
// [12, 20), position 8 passes over the first, lands on the second and gives -1 because 12 > 8.
int64_t TextFieldObject::FindZone(uint64_t position) const
{
    uint64_t lo = 0, hi = Zones.GetSize();
    while (lo < hi)
    {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (Zones[mid].End() <= position)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < Zones.GetSize() && Zones[lo].Start <= position ? int64_t(lo) : -1;
}

// Makes room for the zone, then joins it to a matching neighbour or inserts it at its sorted
// place, which keeps the order FindZone needs. Where zones overlap, the older one gives way.
// Positions in Zones can shift here, and Links refers to zones by position.
void TextFieldObject::InsertZone(const UrlZone& zone)
{
    if (zone.Length == 0) return;
    // Cut whatever the new zone overlaps.
    for (uint64_t i = Zones.GetSize(); i-- > 0;)
    {
        // Walking from the back means that a removal or a tail insertion shifts only zones already
        // visited.
        UrlZone& z = Zones[i];
        if (z.End() <= zone.Start || z.Start >= zone.End()) continue;
        if (z.Start < zone.Start && z.End() > zone.End())
        {
            // The new zone lies strictly inside this one, leaving a piece on either side. The tail
            // is taken before z is shortened because its length needs the old end: [0, 10) cut by
            // [4, 6) becomes [0, 4) and [6, 10).
            UrlZone tail = z;
            tail.Start = zone.End();
            tail.Length = z.End() - zone.End();
            z.Length = zone.Start - z.Start;
            // The insertion may move the array's storage, so z must not be used after it.
            InsertZoneAt(Zones, i + 1, tail);
        }
        else if (z.Start < zone.Start)
            z.Length = zone.Start - z.Start;
        else if (z.End() > zone.End())
        {
            // Length comes first because End() still depends on the old Start.
            z.Length = z.End() - zone.End();
            z.Start = zone.End();
        }
        else
            Zones.RemoveAt(i);
    }
    uint64_t at = 0;
    while (at < Zones.GetSize() && Zones[at].Start < zone.Start)
        ++at;
    // A joined zone has one saved text and one pair of counts, so zones that differ in any of
    // these stay apart even when they touch.
    auto sameAs = [&zone](const UrlZone& z)
    {
        return z.SavedText == zone.SavedText && z.PressCount == zone.PressCount &&
               z.HoverCount == zone.HoverCount;
    };
    if (at > 0 && Zones[at - 1].End() == zone.Start && sameAs(Zones[at - 1]))
    {
        Zones[at - 1].Length += zone.Length;
        // The new zone may close the gap between two matching zones, and then all three become
        // one: [0, 4) and [6, 9) with [4, 6) between them end as [0, 9).
        if (at < Zones.GetSize() && Zones[at].Start == Zones[at - 1].End() && sameAs(Zones[at]))
        {
            Zones[at - 1].Length += Zones[at].Length;
            Zones.RemoveAt(at);
        }
        return;
    }
    if (at < Zones.GetSize() && Zones[at].Start == zone.End() && sameAs(Zones[at]))
    {
        Zones[at].Start = zone.Start;
        Zones[at].Length += zone.Length;
        return;
    }
    InsertZoneAt(Zones, at, zone);
}

void TextFieldObject::ClearZones()
{
    Zones.Resize(0);
}

void TextFieldObject::ResetLinkStates()
{
    for (UrlLinkState& s : Links)
        s = UrlLinkState();
}

// ---- Initial formats

void TextField::GetInitialFormats(TextFormat* textFormat, ParagraphFormat* paragraphFormat)
{
    // 1.
    textFormat->InitByDefaultValues();
    paragraphFormat->InitByDefaultValues();
    if (!pDef) return;
    const EditTextDef& def = *pDef;
    Log* log = GetLog();
    const char* initialText = def.InitialText.ToCStr() ? def.InitialText.ToCStr() : "";
    MovieImpl* movie = GetMovieImpl();

    // 2, 3.
    const bool byId = !def.Font.IsNull() || def.FontId != 0;
    const bool byClass = !byId && def.FontClass.GetSize() != 0;
    Resource* resource = nullptr;
    BoundResource found;
    // The binding later supplies the movie definition given to the font handle. It starts as the
    // field's own and is replaced when an exported font comes with another binding.
    ResourceBinding* sourceBinding = pResourceBinding;
    bool fontSteps = byId || byClass;
    if (byId)
    {
        resource = def.Font.GetResource(pResourceBinding);
        MovieDef* movieDef = pMovieDef.GetPtr();
        ResourceHandle later;
        // A font defined after the field is named by its id by now.
        if (!resource && def.Font.IsNull() && movieDef && movieDef->GetContent() &&
            movieDef->GetContent()->GetResourceHandle(def.FontId, &later))
            resource = later.GetResource(pResourceBinding);
    }
    else if (byClass)
    {
        if (movie && movie->FindExportedResource(pMovieDef.GetPtr(), &found, def.FontClass))
        {
            resource = found.pResource.GetPtr();
            if (found.pBinding) sourceBinding = found.pBinding;
        }
        else
        {
            // The text engine looks the name up when it lays the text out.
            textFormat->SetFontList(def.FontClass);
            // An unresolved class name is no error at this point, so the steps that would log a
            // missing font are skipped.
            fontSteps = false;
        }
    }
    // 4.
    if (fontSteps)
    {
        // The range check guards the static_cast below: only type codes 0x200 to 0x2FF are treated
        // as fonts. A missing resource gets 0, which falls outside.
        const uint32_t code = resource ? resource->GetResourceTypeCode() : 0;
        if (resource && code >= 0x200 && code <= 0x2FF)
        {
            Render::Font* font = static_cast<FontResource*>(resource)->GetFont();
            if (font)
            {
                textFormat->SetFontList(font->GetName() ? font->GetName() : "");
                if (!(TextFieldFlags & Flag_Html) || byClass)
                {
                    textFormat->SetBold(font->IsBold());
                    textFormat->SetItalic(font->IsItalic());
                }
                // For device fonts and import placeholders the format carries only the name, with
                // no handle tying it to this font object.
                if (!def.HasFlag(EditTextDef::UseDeviceFont) &&
                    !(font->GetFontFlags() & Render::Font::ImportPlaceholder))
                {
                    MovieDef* source = sourceBinding ? sourceBinding->PeekOwnerDefinition() : nullptr;
                    MemoryHeap* heap = movie ? movie->GetHeap() : Memory::GetGlobalHeap();
                    Ptr<CachedFontHandle> handle;
                    handle.Adopt(new (heap) CachedFontHandle(nullptr, font, nullptr, 0, source));
                    if (handle) textFormat->SetFontHandle(handle.GetPtr());
                }
            }
        }
        else if (resource)
        {
            if (log)
                log->LogMessageById(
                    LogMessageId::Error,
                    "Font id = %d is referring to non-font resource in text field id = %d, def text = '%s'",
                    int(def.FontId), int(Id), initialText);
        }
        else if (log)
        {
            if (byId)
                log->LogMessageById(
                    LogMessageId::Error,
                    "Resource for font id = %d is not found in text field id = %d, def text = '%s'",
                    int(def.FontId), int(Id), initialText);
            else
                log->LogMessageById(
                    LogMessageId::Error,
                    "Resource for font class = '%s' is not found in text field id = %d, def text = '%s'",
                    def.FontClass.ToCStr(), int(Id), initialText);
        }
    }
    // 5.
    const float height = def.FontHeight;
    // The limits are tested before the cast, since converting an out-of-range float to uint16_t is
    // undefined. Zero, negative and NaN heights leave 0, a fraction is dropped (12.7 gives 12),
    // and anything above 65535 ends as 65535.
    uint16_t size = 0;
    if (height > 65536.0f)
        size = 65535;
    else if (height > 0.0f)
        size = uint16_t(std::min(height, 65535.0f));
    textFormat->SetFontSize(size);
    textFormat->SetColor32(def.Color.ToColor32());
    // 6.
    switch (def.Alignment)
    {
    case EditTextDef::Align_Right:
        paragraphFormat->SetAlignment(ParagraphFormat::Align_Right);
        break;
    case EditTextDef::Align_Center:
        paragraphFormat->SetAlignment(ParagraphFormat::Align_Center);
        break;
    case EditTextDef::Align_Justify:
        paragraphFormat->SetAlignment(ParagraphFormat::Align_Justify);
        break;
    default:
        paragraphFormat->SetAlignment(ParagraphFormat::Align_Left);
        break;
    }
    // 7.
    if (def.HasFlag(EditTextDef::HasLayout))
    {
        auto pixels = [](float twips) { return twips * 0.05f; };
        // Margins can't be negative, so negative and NaN values become 0. Indent and leading keep
        // their sign within the int16_t range, and v == v turns NaN into 0.
        auto clampU16 = [](float v) { return v > 0.0f ? uint16_t(std::min(v, 65535.0f)) : uint16_t(0); };
        auto clampI16 = [](float v) {
            return v >= 32767.0f    ? int16_t(32767)
                   : v <= -32768.0f ? int16_t(-32768)
                                    : int16_t(v == v ? v : 0.0f);
        };
        paragraphFormat->SetLeftMargin(clampU16(pixels(def.LeftMargin)));
        paragraphFormat->SetRightMargin(clampU16(pixels(def.RightMargin)));
        paragraphFormat->SetIndent(clampI16(pixels(def.Indent)));
        paragraphFormat->SetLeading(clampI16(pixels(def.Leading)));
    }
}

// ---- IMG tags

void TextField::ProcessImageTags(HtmlImageTagInfoArray& tags)
{
    SetDirtyFlag();
    MovieImpl* movie = GetMovieImpl();
    MovieDef* movieDef = pMovieDef.GetPtr();
    Log* log = GetLog();
    for (uint64_t i = 0; i < tags.GetSize(); ++i)
    {
        HtmlImageTagInfo& tag = tags[i];
        // 1.
        if (!movieDef || !movie) continue;
        Ptr<Render::Image> image;
        const char* url = tag.Url.ToCStr() ? tag.Url.ToCStr() : "";
        // An ordinary URL is taken as the export name of a resource in the movie; an image
        // protocol URL goes to the image creator instead.
        if (!Loader::IsProtocolImage(tag.Url))
        {
            // 2.
            BoundResource found;
            if (!movie->FindExportedResource(movieDef, &found, tag.Url))
            {
                if (log)
                    log->LogMessageById(LogMessageId::Warning,
                                        "ProcessImageTags: can't find a resource for export name '%s'\n",
                                        url);
                continue;
            }
            if (!IsImageResource(found.pResource.GetPtr())) continue;
            Ptr<ImageResource> resource;
            resource.Adopt(movie->GetImageResource(movieDef, url));
            if (!resource)
            {
                if (log)
                    log->LogMessageById(LogMessageId::Warning,
                                        "ProcessImageTags: can't load the image '%s'\n", url);
                continue;
            }
            image.SetPtr(resource->GetImage());
            if (!image && !movieDef->GetImageCreator())
                LogMessageById(LogMessageId::Warning, "ImageCreator is null in ProcessImageTags");
        }
        else
        {
            // 3.
            Ptr<ImageCreator> creator = movieDef->GetImageCreator();
            if (!creator)
                LogMessageById(LogMessageId::Warning,
                               "Image resource creation failed - ImageCreator not installed");
            else
            {
                // These references keep the opener and the registry alive during the load, since
                // info holds only raw pointers.
                Ptr<FileOpener> opener = movieDef->GetFileOpener();
                Ptr<State> registry = movieDef->GetImageFileHandlerRegistry();
                ImageCreateInfo info;
                info.pHeap = movie->GetHeap();
                info.Use = 1;
                info.pFileOpener = opener.GetPtr();
                info.pRegistry = AsImageFileHandlerRegistry(registry.GetPtr());
                image.Adopt(creator->LoadImageFile(info, tag.Url));
            }
        }
        // 4.
        const Render::ImageRect rect = image ? image->GetRect() : Render::ImageRect();
        const int32_t w = rect.x2 - rect.x1, h = rect.y2 - rect.y1;
        // An image without area is treated as not made: its scale would divide by zero.
        if (image && w > 0 && h > 0 && tag.TextImage)
        {
            // A size given by the tag is used as it stands; a missing one (0) falls back to the
            // image's pixels times 20, so 32 pixels give 640.
            const float screenWidth = tag.Width ? float(tag.Width) : float(w) * 20.0f;
            const float screenHeight = tag.Height ? float(tag.Height) : float(h) * 20.0f;
            // In image pixels: a height of 16 and a VSpace of 40 give (320 + 40) * 0.05 = 18.
            const float baseline = (float(h) * 20.0f + float(tag.VSpace)) * 0.05f;
            ImageDesc& d = *tag.TextImage;
            d.pImage = image;
            d.ScreenWidth = screenWidth;
            d.ScreenHeight = screenHeight;
            d.Matrix.SetIdentity();
            // The offset is set before the scaling so that the loop below scales it with the rest
            // of its row. With the 18 from above and no height in the tag, sy is 20 and the offset
            // ends as -360.
            d.Matrix.M[1][3] = -baseline;
            const float sx = screenWidth / float(w), sy = screenHeight / float(h);
            for (int j = 0; j < 4; ++j)
            {
                d.Matrix.M[0][j] *= sx;
                d.Matrix.M[1][j] *= sy;
            }
            if (pDocument) pDocument->StateFlags |= Render::Text::DocumentView::State_FullRelayout;
            continue;
        }
        // 5.
        LogMessageById(LogMessageId::Warning, "Image '%s' wasn't created in ProcessImageTags", url);
    }
}

// ---- Image substitutions

void TextField::AddImageSubstitution(const String& key, ImageDesc* image)
{
    if (!pImageSubstitutions)
    {
        pImageSubstitutions = new SubstitutionMap;
        if (!pImageSubstitutions) return;
    }
    pImageSubstitutions->Set(key, Ptr<ImageDesc>(image));
}

void TextField::RemoveImageSubstitution(const String& key)
{
    if (pImageSubstitutions) pImageSubstitutions->Remove(key);
}

void TextField::ClearImageSubstitutions()
{
    delete pImageSubstitutions;
    pImageSubstitutions = nullptr;
}

// The pointer is borrowed from the map's entry. A caller that keeps it past a change to the map
// needs its own reference.
ImageDesc* TextField::FindImageSubstitution(const String& key) const
{
    if (!pImageSubstitutions) return nullptr;
    Ptr<ImageDesc>* found = pImageSubstitutions->Get(key);
    return found ? found->GetPtr() : nullptr;
}

ArrayLH<Render::Text::DocumentView::ImageSubstitution>* TextField::GetImageSubstitutionTable()
{
    return pDocument ? &pDocument->ImageSubstitutions : nullptr;
}

void TextField::ClearImageSubstitutionTable()
{
    if (!pDocument) return;
    auto& table = pDocument->ImageSubstitutions;
    for (uint64_t i = table.GetSize(); i-- > 0;)
        table[i].pImage.Clear();
    pDocument->ClearImageSubstitutions();
}

// ---- Link zones

void TextField::SetTextFieldObject(TextFieldObject* object)
{
    // Setting the same object again must stop here, or an owned object would be deleted and then
    // kept as a dangling pointer.
    if (object == pTextFieldObject) return;
    if (TextFieldObjectOwned) delete pTextFieldObject;
    pTextFieldObject = object;
    // A non-null object belongs to the field from here on, so it must come from new and the caller
    // must not delete it.
    TextFieldObjectOwned = object ? 1 : 0;
}

void TextField::SetCountedScriptObject(RefCountBaseGC* object)
{
    if (object == pCountedScriptObject) return;
    // The new reference is taken before the old one is given up, and the member is switched first,
    // so code run by Release finds the new object in place.
    if (object) object->AddRef();
    RefCountBaseGC* old = pCountedScriptObject;
    pCountedScriptObject = object;
    if (old) old->Release();
}

// Rebuilds the zones from the URLs in the document's formats. Touching runs with the same URL
// extend one open zone, so [10, 15) and [15, 20) make [10, 20). A zone's text is copied only when
// the zone is closed, as its full length isn't known earlier. Link states are reset first because
// they hold positions in the old Zones.
void TextField::CollectUrlZones()
{
    if (!pTextFieldObject || !pDocument || !pDocument->GetDocument()) return;
    TextFieldObject& o = *pTextFieldObject;
    // 1.
    o.ResetLinkStates();
    o.ClearZones();
    Render::Text::DocumentView::ViewText* doc = pDocument->GetDocument();
    // 2.
    UrlZone zone;
    String zoneUrl;
    bool open = false;
    auto finish = [&]()
    {
        if (!open) return;
        // 3.
        zone.SavedText = doc->CopyStyledText(int64_t(zone.Start), int64_t(zone.End()));
        o.InsertZone(zone);
        open = false;
    };
    for (uint64_t p = 0; p < doc->GetParagraphCount(); ++p)
    {
        const Render::Text::Paragraph* para = doc->GetParagraph(p);
        const Render::Text::FormatRunArray& runs = para->GetRuns();
        const uint64_t length = para->GetLength();
        for (uint64_t r = 0; r < runs.GetCount(); ++r)
        {
            const Render::Text::FormatRun& run = runs[r];
            // This also keeps the unsigned subtraction below from wrapping round.
            if (uint64_t(run.Start) >= length) continue;
            const uint64_t start = para->GetStartIndex() + uint64_t(run.Start);
            const uint64_t runLength = std::min<uint64_t>(run.Length, length - uint64_t(run.Start));
            const TextFormat* f = run.pFormat.GetPtr();
            if (!f || !f->HasUrl() || runLength == 0)
            {
                finish();
                continue;
            }
            // Positions count through the whole document, so a link can continue into the next
            // paragraph if no position lies between the two runs.
            if (open && zone.End() == start && zoneUrl == f->GetUrl())
            {
                zone.Length += runLength;
                continue;
            }
            finish();
            zone = UrlZone();
            zone.Start = start;
            zone.Length = runLength;
            zoneUrl = f->GetUrl();
            open = true;
        }
    }
    finish();
}

// Merges the tag styles a, a:link and then the given state style into a new format, in that order.
// Styles the sheet lacks are skipped, and a null style gives the resting look. Without a style
// sheet or a document the result is null.
Ptr<TextFormat> TextField::LinkFormat(const char* style) const
{
    TextStyleSheet* sheet = GetStyleSheet();
    if (!sheet || !pDocument) return Ptr<TextFormat>();
    MemoryHeap* heap = Memory::GetAllocHeap(pDocument.GetPtr());
    Ptr<TextFormat> format;
    format.Adopt(new (heap) TextFormat(heap));
    const char* names[3] = {"a", "a:link", style};
    for (const char* name : names)
    {
        if (!name) continue;
        const Render::Text::Style* s = sheet->GetStyle(TextStyleSheet::Selector_Tag, name);
        if (!s) continue;
        Ptr<TextFormat> merged = format->Merge(s->TextFmt);
        if (merged) format = merged;
    }
    return format;
}

// Gives the zones their resting link look, then retakes each saved copy so that the text Restyle
// puts back already carries that look. It works on the zones present, so CollectUrlZones has to
// run first.
void TextField::ApplyLinkStyles()
{
    if (!pTextFieldObject || !pTextFieldObject->AreLinksLive() || !pDocument || !pDocument->GetDocument())
        return;
    Ptr<TextFormat> format = LinkFormat(nullptr);
    if (!format) return;
    for (UrlZone& zone : pTextFieldObject->Zones)
    {
        pDocument->SetTextFormat(format.GetPtr(), int64_t(zone.Start), int64_t(zone.End()));
        zone.SavedText = pDocument->GetDocument()->CopyStyledText(int64_t(zone.Start), int64_t(zone.End()));
    }
    SetDirtyFlag();
}

// Puts the saved text back and then lays the wanted style over it, so a change from a:hover to
// a:active starts from the resting text instead of stacking both. A null style, or one the sheet
// lacks, adds nothing to the restored text. The zone's positions must still match the document.
// Returns whether the document was touched.
bool TextField::Restyle(UrlZone& zone, const char* style)
{
    bool changed = false;
    Render::Text::DocumentView::ViewText* doc = pDocument ? pDocument->GetDocument() : nullptr;
    if (!doc) return false;
    if (zone.SavedText)
    {
        // The saved copy may be the zone's only reference to itself.
        Ptr<Render::Text::StyledText> saved = zone.SavedText;
        doc->Remove(int64_t(zone.Start), int64_t(zone.Length));
        doc->InsertStyledText(*saved, int64_t(zone.Start));
        changed = true;
    }
    if (style)
    {
        TextStyleSheet* sheet = GetStyleSheet();
        if (sheet && sheet->GetStyle(TextStyleSheet::Selector_Tag, style))
        {
            Ptr<TextFormat> format = LinkFormat(style);
            if (format)
            {
                pDocument->SetTextFormat(format.GetPtr(), int64_t(zone.Start), int64_t(zone.End()));
                changed = true;
            }
        }
    }
    return changed;
}

// Finds the first zone overlapping the range, given as start and length, and records it for the
// controller as index plus one, because 0 means no zone. With a zone [10, 20), {19, 1} hits and
// {20, 1} misses. The caller must have checked pTextFieldObject and controller.
bool TextField::FindZoneForRange(unsigned controller, const uint64_t* range)
{
    if (!range) return false;
    const uint64_t start = range[0], end = range[0] + range[1];
    auto& zones = pTextFieldObject->Zones;
    for (uint64_t i = 0; i < zones.GetSize(); ++i)
    {
        const UrlZone& z = zones[i];
        if (z.Start < end && z.End() > start)
        {
            pTextFieldObject->Links[controller].Zone = uint32_t(i + 1);
            return true;
        }
    }
    return false;
}

// Follows press and hover for each controller. Links remembers the zone a controller is on, while
// the zone's PressCount and HoverCount add up the controllers, so a shared link isn't restyled for
// each of them. A controller that already has a zone keeps it and range is ignored. Returns true
// only if the text was changed; false can still mean that a count moved.
bool TextField::ChangeUrlZoneState(unsigned kind, unsigned controller, const uint64_t* range)
{
    if (!HasStyleSheet() || !pTextFieldObject || controller >= TextFieldObject::ControllerCount) return false;
    UrlLinkState& state = pTextFieldObject->Links[controller];
    auto& zones = pTextFieldObject->Zones;
    // A position past the end is stale and is dropped before zoneOf can index with it.
    if (state.Zone > zones.GetSize()) state = UrlLinkState();
    AS3::AvmTextField* b = GetAvmTextField();
    auto zoneOf = [&]() -> UrlZone& { return zones[state.Zone - 1]; };
    switch (kind)
    {
    case Link_Press:
    {
        if (state.Zone)
        {
            // A second press without a release between would count this controller twice.
            if (state.Pressed) return false;
            state.Pressed = 1;
            if (zoneOf().PressCount > 0)
            {
                ++zoneOf().PressCount;
                return false;
            }
        }
        else
        {
            if (!FindZoneForRange(controller, range)) return false;
            state.Pressed = 1;
            // Another controller holds it already: count this one too, or its release would
            // restore the zone under the other's press.
            if (zoneOf().PressCount > 0)
            {
                ++zoneOf().PressCount;
                return false;
            }
        }
        zoneOf().PressCount = 1;
        return Restyle(zoneOf(), "a:active");
    }
    case Link_Release:
    {
        if (!state.Zone) return false;
        if (!state.Pressed) return false;
        // The reference is taken while Zone is still set, since the lines below may clear it and
        // zoneOf needs it.
        UrlZone& zone = zoneOf();
        state.Pressed = 0;
        // A controller that still hovers stays tied to the zone, so its roll-out finds the same
        // one.
        if (!state.Hovered) state.Zone = 0;
        if (zone.PressCount == 0) return Restyle(zone, nullptr);
        // With two controllers pressing, the first release takes the count from 2 to 1 and the
        // look stays. The second brings it to 0, and the link turns to a:hover or to its resting
        // look.
        if (--zone.PressCount > 0) return false;
        return Restyle(zone, zone.HoverCount > 0 ? "a:hover" : nullptr);
    }
    case Link_RollOver:
    {
        if (state.Zone)
        {
            if (state.Hovered) return false;
            state.Hovered = 1;
            if (zoneOf().HoverCount > 0)
            {
                ++zoneOf().HoverCount;
                if (b) b->OnLinkHover(AS3::AvmTextField::Hover_Over, uint32_t(zoneOf().Start), controller);
                return false;
            }
        }
        else
        {
            if (!FindZoneForRange(controller, range)) return false;
            state.Hovered = 1;
        }
        UrlZone& zone = zoneOf();
        if (b) b->OnLinkHover(AS3::AvmTextField::Hover_Over, uint32_t(zone.Start), controller);
        // Another controller hovers already: the style stays until both have left.
        if (zone.HoverCount > 0)
        {
            ++zone.HoverCount;
            return false;
        }
        // A pressed link keeps its press style.
        if (zone.PressCount > 0) return false;
        zone.HoverCount = 1;
        return Restyle(zone, "a:hover");
    }
    case Link_RollOut:
    {
        if (!state.Zone) return false;
        if (!state.Hovered) return false;
        UrlZone& zone = zoneOf();
        state.Hovered = 0;
        if (!state.Pressed) state.Zone = 0;
        if (zone.HoverCount == 0) return Restyle(zone, nullptr);
        --zone.HoverCount;
        if (b) b->OnLinkHover(AS3::AvmTextField::Hover_Out, uint32_t(zone.Start), controller);
        if (zone.HoverCount > 0) return false;
        // A link that another press still holds goes to a:active and not to its resting look.
        return Restyle(zone, zone.PressCount > 0 ? "a:active" : nullptr);
    }
    default:
        return false;
    }
}

// ---- The IME candidate list's font

void TextField::SetIMECandidateListFont(Sprite* candidateRoot)
{
    // The list gets a font matching the text at the cursor, or the document's default format if
    // none is found there. When a step yields nothing, the list's pinned font stays as it was.
    if (!candidateRoot || !pDocument || !pDocument->GetDocument()) return;
    // 1.
    const Render::Text::TextEditor* editor = GetEditor();
    const int64_t pos = editor ? editor->GetCursorPos() : -1;
    TextFormat* format = nullptr;
    ParagraphFormat* paragraph = nullptr;
    if (!pDocument->GetDocument()->GetTextAndParagraphFormat(pos, &format, &paragraph) || !format)
        format = pDocument->GetDocument()->GetDefaultTextFormat();
    if (!format) return;
    // Italic is bit 0 and bold bit 1, so bold italic text asks for 3.
    const uint32_t flags = (format->IsItalic() ? 0x1u : 0u) | (format->IsBold() ? 0x2u : 0u);
    // 2.
    FontManager* fonts = Parent ? Parent->GetFontManager() : nullptr;
    if (!fonts) return;
    Ptr<FontHandle> found;
    found.Adopt(fonts->CreateFontHandle(format->GetFontList().ToCStr(), flags, true, nullptr));
    if (!found || !found->GetFont()) return;
    // 3.
    MovieImpl* movie = GetMovieImpl();
    MemoryHeap* heap = movie ? movie->GetHeap() : Memory::GetGlobalHeap();
    MovieDefFontSource* source =
        found->GetSourceMovieDef() ? found->GetSourceMovieDef() : fonts->GetMovieDef();
    Ptr<CachedFontHandle> handle;
    handle.Adopt(new (heap) CachedFontHandle(nullptr, found->GetFont(), "$IMECandidateListFont", 0, source));
    if (!handle) return;
    // 4.
    MovieDefRootNode* node = DisplayObjContainer::FindMovieDefRootNode(candidateRoot);
    // The handle is pinned in the font manager found through the candidate list's root, whereas
    // the lookup above used that of the field's parent.
    if (node && node->pFontManager) node->pFontManager->SetPinnedHandle(handle.GetPtr());
}

} // namespace Lodestone::Fx
