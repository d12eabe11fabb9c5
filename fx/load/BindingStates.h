#pragma once
// The states a frame binder consults while it binds a definition: the image texture builder that
// packs a movie's images (type 31), the import listener (18), glyph preparation (19) and the font
// library's file name (21). Hosts implement them; the binder only calls them, on its loading thread.
//
// Ownership: builders are counted; the binder holds the one it created until it ends.
#include "fx/load/States.h"
#include "kernel/Array.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone::Fx
{

class MovieBinding;
class MovieDef;
class ImageResource;
class FontResource;
struct ResourceCreateRecord;

// Collects the images of one binding and turns them into textures when binding ends.
class ImageTextureBuilder : public RefCountBase<ImageTextureBuilder, Stat_Mem_General>
{
public:
    virtual void Begin(MovieBinding* binding) = 0;
    virtual void AddImage(ImageResource* image, const char* exportName) = 0;
    virtual void OnImageCreated(ResourceCreateRecord* record, ImageResource* image) = 0;
    // What tells one image from another for the builder; images of equal keys are handed once.
    virtual const void* GetImageKey(ImageResource* image) = 0;
    virtual void Finish() = 0;
};

struct ImageTextureBuilderParams
{
    uint32_t Kind = 2;
    MemoryHeap* pHeap = nullptr;
    LogState* pLog = nullptr;
};

class ImageTextureBuilderState : public State
{
public:
    ImageTextureBuilderState() : State(State_ImageTextureBuilder) {}
    // A new builder (one reference for the caller) or null. The counter hands out texture ids.
    virtual ImageTextureBuilder* CreateBuilder(uint32_t* textureIdCounter, ImageCreator* creator,
                                               const ImageTextureBuilderParams& params) = 0;
};

class ImportListener : public State
{
public:
    ImportListener() : State(State_ImportListener) {}
    virtual void OnImport(MovieDef* owner, MovieDef* imported, const char* url) = 0;
};

class GlyphPreparation : public State
{
public:
    GlyphPreparation() : State(State_GlyphPreparation) {}
    // The fonts one bound frame uses, each already prepared by itself.
    virtual void PrepareGlyphs(const ArrayPOD<FontResource*>& fonts, ImageCreator* creator, Log* log,
                               uint32_t* textureIdCounter, MemoryHeap* heap, uint8_t flags) = 0;
};

class FontLibName : public State
{
public:
    explicit FontLibName(const String& fileName) : State(State_FontLibName), FileName(fileName) {}
    const String& GetFileName() const { return FileName; }

private:
    String FileName;
};

} // namespace Lodestone::Fx
