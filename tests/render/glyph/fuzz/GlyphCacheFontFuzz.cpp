// Font tag bodies through the loader's font readers, then the first glyphs of every font through the
// glyph cache: vector shapes with arbitrary faux styles, plain and shadow raster glyphs with arbitrary
// keys. Input: the font tag fuzz's (a selector byte, then the body after the font id; its seeds serve),
// and the last eight bytes also pick the keys. Every raster call answers a glyph or an error code.
#include "fx/load/LoadProcess.h"
#include "fx/load/ZlibSupport.h"
#include "render/HAL.h"
#include "render/glyph/GlyphCache.h"
#include "render/glyph/VectorGlyphShape.h"
#include "tests/fx/fuzz/FuzzHeap.h"
#include "tests/fx/load/FontTestSupport.h"
#include "tests/fx/load/TestCompactFontWriter.h"
#include "tests/render/CpuTextureManager.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{
// Writes the low 16 bits, low byte first, and drops the rest. A 32-bit value therefore takes two
// calls, the second with the value shifted right by 16.
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// Uses the long tag header: 0x3F in the low six bits says that a 32-bit length follows. That
// length is size + 2 because the font id counts as part of the body.
void PutTag(std::vector<uint8_t>& out, uint32_t code, const uint8_t* body, size_t size)
{
    Put16(out, (code << 6) | 0x3F);
    Put16(out, uint32_t(size + 2));
    Put16(out, uint32_t(size + 2) >> 16);
    Put16(out, 1); // font id
    out.insert(out.end(), body, body + size);
}

class FuzzHAL final : public Render::HAL
{
public:
    FuzzHAL() { Textures.Adopt(new LsTest::CpuTextureManager()); }
    // Shutting down here, in the most derived destructor, keeps GetTextureManager and Textures
    // usable meanwhile: members are destroyed after this body ends.
    ~FuzzHAL() override { ShutdownHAL(); }
    Render::TextureManager* GetTextureManager() const override { return Textures.GetPtr(); }
    Ptr<LsTest::CpuTextureManager> Textures;
};

class User final : public Render::GlyphCacheUser
{
public:
    void OnGlyphsLost() override {}
};

// The contract of both raster calls: a null node must come with a last error from 2 to 5, and a
// returned node must have a nonzero width and height.
void Check(Render::GlyphNode* n, const Render::GlyphCache& cache)
{
    const uint32_t e = cache.GetLastError();
    if (!n && (e < 2 || e > 5)) std::abort();
    if (n && (n->Width == 0 || n->Height == 0)) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    // Nine bytes are the selector plus the eight key bytes.
    if (size < 9 || size > (1u << 16)) return 0;
    // Eight slots, so the low three selector bits index it without a range check. Slots 4 and 5
    // repeat codes 48 and 75 with font compaction on.
    static constexpr uint32_t codes[] = {10, 48, 75, 1005, 48, 75, 48, 75};
    const uint32_t selector = data[0];
    const bool compact = (selector & 7) >= 4 && (selector & 7) < 6;
    // These bytes also stay in the tag body, which runs to the end of the input.
    const uint8_t* keyBytes = data + size - 8;

    // An uncompressed movie header: signature, version 10, four length bytes filled in below, an
    // empty frame rectangle, 24 frames a second and one frame.
    std::vector<uint8_t> movie = {'F', 'W', 'S', 10, 0, 0, 0, 0, 0x00, 0, 24, 1, 0};
    PutTag(movie, codes[selector & 7], data + 1, size - 1);
    // A show-frame tag, then the end tag, both with length 0.
    Put16(movie, 1 << 6);
    Put16(movie, 0);
    const uint32_t length = uint32_t(movie.size());
    for (int i = 0; i < 4; ++i)
        movie[4 + i] = uint8_t(length >> (8 * i));

    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Loader loader(nullptr, zlib.GetPtr());
    loader.SetLog(nullptr);
    Ptr<LsTest::TestCompactionState> compaction;
    if (compact)
    {
        compaction.Adopt(new LsTest::TestCompactionState(1024, (selector & 0x20) != 0));
        loader.SetState(State_FontCompaction, compaction.GetPtr());
    }
    Ptr<LoadStates> states;
    states.Adopt(new LoadStates(loader.GetLoaderImpl()));
    Ptr<MovieData> movieData;
    movieData.Adopt(
        loader.GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), movie.data(), length, 0));
    if (!movieData) return 0;

    Ptr<FuzzHAL> hal;
    hal.Adopt(new FuzzHAL());
    Render::HALInitParams params;
    params.ConfigFlags = Render::HALConfig_NoDefaultTarget;
    if (!hal->InitHAL(params)) return 0;
    Ptr<Render::GlyphCache> cache;
    cache.Adopt(new Render::GlyphCache());
    Render::GlyphCacheParams p;
    p.TextureWidth = p.TextureHeight = 256;
    // Below the eight glyphs taken per font, so one font can already push the shape list past its
    // limit.
    p.VectorShapeLimit = 4;
    cache->SetParams(p);
    cache->SetHal(hal->GetGlyphCacheHost(), hal->GetPrimitiveFillManager());
    User user;
    const Render::ToleranceParams& tol = hal->GetToleranceParams();
    for (FontUseRecord* r = movieData->GetContent()->GetFontUses(); r; r = r->pNext)
    {
        auto* font = static_cast<Render::Font*>(r->pFontData);
        if (!font) continue;
        Render::GlyphFontHandle* handle = cache->RegisterFont(font);
        // One key byte per glyph, hence at most eight.
        const unsigned glyphs = std::min(font->GetGlyphCount(), 8u);
        for (unsigned g = 0; g < glyphs; ++g)
        {
            const uint8_t b = keyBytes[g];
            Render::TextRunState run;
            run.pFont = font;
            run.pFontHandle = handle;
            const float pixels = float(b) * 0.75f;
            Ptr<Render::VectorGlyphShape> shape;
            // Byte 0x83, for example, asks for bold, italic and outline 2 at 98.25 pixels.
            shape.Adopt(cache->GetGlyphShape(run, tol, g, pixels, b & 1, b & 2, uint16_t(b >> 6)));
            Render::RasterGlyphKey key;
            key.pFont = handle;
            key.Glyph = uint16_t(g);
            // The largest sum, 255 x 40 + 255 = 10455, fits 16 bits.
            key.Size = uint16_t(keyBytes[(g + 1) & 7] * 40 + b);
            key.KeyFlags = uint16_t(b & 0x3F);
            Check(cache->RasterizeGlyph(hal->GetGlyphCacheHost(), run, &user, key), *cache);
            key.BlurX = uint16_t(keyBytes[(g + 2) & 7] * 3);
            // The + 1 keeps this blur nonzero even when BlurX is 0.
            key.BlurY = uint16_t(keyBytes[(g + 3) & 7] * 3 + 1);
            key.Strength = uint16_t(keyBytes[(g + 4) & 7]);
            Check(cache->RasterizeShadowGlyph(hal->GetGlyphCacheHost(), run, &user, key, 0.5f + float(b & 7),
                                              run.pBitmap),
                  *cache);
        }
    }
    cache->FlushUpdates();
    // The user is a local declared after the cache and would be destroyed first, so it is taken
    // out of the cache before either goes.
    cache->RemoveUser(&user);
    cache.Clear();
    return 0;
}
