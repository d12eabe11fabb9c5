/*
 * Turns the runtime's own tags into image, sub-image and glyph texture records, and hands sound
 * tags on to the audio state's reader. The loaders that parse a tag here first copy its body into
 * a BodyReader, read the fixed fields in file order and test IsCut once before anything is
 * registered. Font textures go further: the image file is registered first, then its handle is put
 * into the glyph set of each listed font that is loaded, and the glyph entries follow. Ids get
 * type bits, so that the records of different tags can refer to one another.
 */
#include "fx/load/RuntimeTags.h"

#include "fx/load/ImageFileInfo.h"
#include "fx/load/ImageResourceCreators.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/TextureGlyph.h"
#include "fx/media/TagReaders.h"
#include "render/Font.h"

#include <algorithm>
#include <optional>

namespace Lodestone::Fx
{

namespace
{

enum : uint32_t
{
    TexGlyphRecordSize = 24, // six floats
    GlyphPairSize = 4,
    FontHeaderSize = 4,
    GradientIdType = 0x50000,
    SourceImageIdType = 0x90000,
    // Clears bit 17, bit 18 and everything above bit 19. An id of 0x90005 passes unchanged and so
    // equals what tag 1008 builds from source image 5 with SourceImageIdType.
    ExternalImageIdMask = 0x9FFFF,
};

// The tag body copied whole (only the bytes that arrived), read with a flag for every read that
// would have left it. Strings are PStrings: a length byte and that many bytes.
class BodyReader
{
public:
    explicit BodyReader(LoadProcess* process)
    {
        process->GetStream()->ReadTagRest(&Body);
        // The reader works on Body's own memory, so it can be made only once the body has been
        // filled, and Body must not be resized afterwards.
        Reader.emplace(Body.GetDataPtr(), Body.GetSize());
    }

    uint32_t U8() { return Need(1) ? Reader->ReadU8() : 0; }
    uint32_t U16() { return Need(2) ? Reader->ReadU16() : 0; }
    uint32_t U32() { return Need(4) ? Reader->ReadU32() : 0; }
    void PString(String* out)
    {
        const uint32_t length = U8();
        // On a cut the output string keeps its earlier value. A length of 0 is no cut and assigns
        // an empty string.
        if (!Need(length)) return;
        out->AssignString(reinterpret_cast<const char*>(Body.GetDataPtr() + Reader->GetByteIndex()), length);
        Reader->SkipBytes(length);
    }
    void Skip(uint64_t bytes)
    {
        if (Need(bytes)) Reader->SkipBytes(uint32_t(bytes));
    }

    uint64_t Left() const { return Body.GetSize() - Reader->GetByteIndex(); }
    uint64_t Position() const { return Reader->GetByteIndex(); }
    // Whether a read wanted more than the tag held.
    bool IsCut() const { return Cut; }
    const uint8_t* Data() const { return Body.GetDataPtr(); }

private:
    bool Need(uint64_t bytes)
    {
        // The flag is sticky: after one failed read, all later reads give 0 and consume nothing,
        // even if they would fit. That is why a loader can read all its fields and ask IsCut once
        // at the end.
        if (!Cut && bytes <= Left()) return true;
        Cut = true;
        return false;
    }

    ArrayPOD<uint8_t> Body;
    std::optional<BitReader> Reader;
    bool Cut = false;
};

void LogCutTag(LoadProcess* process, const TagInfo& tag, const char* name, uint32_t id)
{
    process->LogError("%s tag (%u) with id %u is cut short - ignored", name, unsigned(tag.TagType),
                      unsigned(id));
}

// The texture of the glyphs of one FontTextureInfo tag: the image when the handle holds one, else
// the binding index that names it once the movie is bound.
TextureGlyph TextureOf(const ResourceHandle& handle)
{
    TextureGlyph glyph;
    glyph.ImageResourceId = TextureGlyph::BoundImageId;
    // An index handle is tested first, because it has no resource to look at yet. A handle with
    // neither an index nor an image leaves the glyph with BoundImageId and no image.
    if (handle.IsIndex())
        glyph.ImageResourceId = handle.GetBindIndex();
    else if (IsImageResource(handle.GetResourcePtr()))
        glyph.SetImage(static_cast<ImageResource*>(handle.GetResourcePtr())->GetImage());
    return glyph;
}

// The font's glyph set, made with this tag's parameters on first use; null when the font keeps none.
TextureGlyphSet* GlyphSetOf(Render::Font* font, int32_t nominalSize, int32_t padPixels, int32_t width,
                            int32_t height)
{
    // A set that exists is returned as it is, so the sizes and padding of the first tag to reach a
    // font stay in force for later tags.
    if (TextureGlyphSet* set = font->GetTextureGlyphSet()) return set;
    Ptr<TextureGlyphSet> set;
    set.Adopt(new TextureGlyphSet(font->GetGlyphCount()));
    if (!set) return nullptr;
    set->NominalGlyphSize = nominalSize;
    set->PadPixels = padPixels;
    set->TextureWidth = width;
    set->TextureHeight = height;
    // The set is asked back from the font instead of returning the local pointer, whose reference
    // ends with this function. A font that does not store sets thus yields null.
    font->SetTextureGlyphSet(set.GetPtr());
    return font->GetTextureGlyphSet();
}

SoundTagReader* SoundReaderOf(LoadProcess* process)
{
    AudioState* audio = process->GetLoadStates()->GetAudio();
    return audio ? audio->GetSoundTagReader() : nullptr;
}

} // namespace

void FontTextureInfo(LoadProcess* process, const TagInfo& tag)
{
    BodyReader in(process);
    const uint32_t textureId = in.U32();
    const uint32_t format = in.U16();
    String fileName;
    in.PString(&fileName);
    const uint32_t textureWidth = in.U16();
    const uint32_t textureHeight = in.U16();
    const uint32_t padPixels = in.U8();
    const uint32_t nominalSize = in.U16();
    if (in.IsCut())
    {
        LogCutTag(process, tag, "FontTextureInfo", textureId);
        return;
    }
    const ResourceHandle handle =
        process->AddImageFileResource(textureId, fileName, String(), format, textureWidth, textureHeight);

    // The records stay in the copied body; pairs index them there. A count beyond the tag keeps the
    // records the tag holds.
    const uint32_t statedRecords = in.U16();
    // With 10 records stated and 100 bytes left, 100 / 24 gives 4 records; the other 6 start the
    // dropped count, and the skip below moves on by 96 bytes.
    const uint32_t records = uint32_t(std::min<uint64_t>(statedRecords, in.Left() / TexGlyphRecordSize));
    const uint64_t recordStart = in.Position();
    in.Skip(uint64_t(records) * TexGlyphRecordSize);
    uint32_t dropped = statedRecords - records;

    TextureGlyph glyph = TextureOf(handle);
    MovieDataContent* content = process->GetContent();
    const uint32_t fontCount = in.U16();
    for (uint32_t f = 0; f < fontCount && !in.IsCut(); ++f)
    {
        const uint32_t fontId = in.U16();
        const uint32_t statedPairs = in.U16();
        if (in.IsCut()) break;
        // Clamping to whole pairs means the reads in the pair loop cannot run out. With 5 pairs
        // stated and 10 bytes left, 2 are read and 3 are counted as dropped; the 2 bytes that
        // remain then cut the next font's header, which ends the loop.
        const uint32_t pairs = uint32_t(std::min<uint64_t>(statedPairs, in.Left() / GlyphPairSize));
        dropped += statedPairs - pairs;
        RefCountImpl* data = content->GetFontData(fontId);
        TextureGlyphSet* set =
            data ? GlyphSetOf(static_cast<Render::Font*>(data), int32_t(nominalSize), int32_t(padPixels),
                              int32_t(textureWidth), int32_t(textureHeight))
                 : nullptr;
        if (set) set->AddImage(textureId, handle);
        for (uint32_t p = 0; p < pairs; ++p)
        {
            const uint32_t glyphIndex = in.U16();
            // Both indices are read before any test, so that a skipped pair still moves the reader
            // to the next one.
            const uint32_t recordIndex = in.U16();
            // Pairs of a font that is not loading are read and ignored.
            if (!set) continue;
            if (recordIndex >= records)
            {
                dropped++;
                continue;
            }
            // Each pair gets a reader of its own at its record, so pairs may name records in any
            // order and share them. The index was checked against the clamped count, which keeps
            // the 24 bytes inside the body.
            BitReader record(in.Data() + recordStart + uint64_t(recordIndex) * TexGlyphRecordSize,
                             TexGlyphRecordSize);
            // Only the texture coordinates change from pair to pair; the image or binding index
            // that TextureOf set is carried over to each glyph.
            glyph.UvBounds.x1 = record.ReadFloat();
            glyph.UvBounds.y1 = record.ReadFloat();
            glyph.UvBounds.x2 = record.ReadFloat();
            glyph.UvBounds.y2 = record.ReadFloat();
            glyph.UvOrigin.x = record.ReadFloat();
            glyph.UvOrigin.y = record.ReadFloat();
            if (!set->SetGlyph(glyphIndex, glyph)) dropped++;
        }
    }
    if (dropped)
        process->LogWarning("FontTextureInfo tag (%u) with id %u: %u glyph entries past the tag's end or "
                            "out of range dropped",
                            unsigned(tag.TagType), unsigned(textureId), unsigned(dropped));
}

void DefineExternalGradientImage(LoadProcess* process, const TagInfo& tag)
{
    BodyReader in(process);
    const uint32_t gradientId = in.U16();
    const uint32_t format = in.U16();
    in.U16(); // the gradient size has no use here
    String fileName;
    in.PString(&fileName);
    if (in.IsCut())
    {
        LogCutTag(process, tag, "DefineExternalGradientImage", gradientId);
        return;
    }
    // Gradient 3 is registered as 0x50003, which keeps it apart from 16-bit character ids. The tag
    // supplies no target size that is used, so both dimensions are passed as 0.
    process->AddImageFileResource(gradientId | GradientIdType, fileName, String(), format, 0, 0);
}

void DefineGradientMapLoader(LoadProcess* process, const TagInfo&)
{
    process->LogWarning("Deprecated tag 1004 - DefineGradientMapLoader encountered, ignored");
}

void Fx_DefineExternalSoundLoader(LoadProcess* process, const TagInfo& tag)
{
    if (SoundTagReader* reader = SoundReaderOf(process)) reader->DefineExternalSound(process, tag);
}

void Fx_DefineExternalStreamSoundLoader(LoadProcess* process, const TagInfo& tag)
{
    if (SoundTagReader* reader = SoundReaderOf(process))
        reader->DefineExternalStreamSound(process, tag);
}

void Fx_RuntimeTag1008Loader(LoadProcess* process, const TagInfo& tag)
{
    BodyReader in(process);
    const uint32_t characterId = in.U16();
    Ptr<SubImageInfo> info;
    info.Adopt(new SubImageInfo());
    if (!info) return;
    // The source is named by its typed id, 5 becoming 0x90005, and is not looked up here; the
    // record only notes the id and the rectangle.
    info->SourceImageId = in.U16() | SourceImageIdType;
    info->Left = in.U16();
    info->Top = in.U16();
    info->Right = in.U16();
    info->Bottom = in.U16();
    if (in.IsCut())
    {
        LogCutTag(process, tag, "sub-image", characterId);
        return;
    }
    const ResourceData data = SubImageDataCreator::MakeData(info.GetPtr());
    process->AddDataResource(characterId, data);
    // This function's hold on the data is given up last, after AddDataResource has been handed it.
    data.pInterface->Release(data.pData);
}

void DefineExternalImage(LoadProcess* process, const TagInfo& tag)
{
    BodyReader in(process);
    const uint32_t id = in.U32();
    const uint32_t format = in.U16();
    const uint32_t targetWidth = in.U16();
    const uint32_t targetHeight = in.U16();
    String exportName, fileName;
    in.PString(&exportName);
    in.PString(&fileName);
    if (in.IsCut())
    {
        LogCutTag(process, tag, "DefineExternalImage", id);
        return;
    }
    // The mask is applied to the registered id only; the message above shows the id as the tag has
    // it.
    process->AddImageFileResource(id & ExternalImageIdMask, fileName, exportName, format, targetWidth,
                                  targetHeight);
}

} // namespace Lodestone::Fx
