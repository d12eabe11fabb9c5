// Font names as scripts and text formats hand them over, through every step of a font manager's
// search. Byte 0: style bits (0x3 bold and italic, 0x10 device, 0xC0 moved to the code-page bits);
// byte 1: bit 0 a name list, bit 1 a logged search, bit 2 forget the cache first; the rest is the name.
#include "fx/load/FontManager.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "tests/fx/load/FontSourceFakes.h"

#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// A movie with a font of its own, a registered font, a font library, a font map and a provider.
struct FuzzScene : LsTest::FontManagerScene
{
    Ptr<ResourceLib> Resources;
    Ptr<LsTest::FakeMovieDef> Other;

    FuzzScene()
    {
        Resources.Adopt(new ResourceLib());
        Other.Adopt(new LsTest::FakeMovieDef());
        Def->pLib = Resources;
        Def->MissStatus = MovieFontSearchResult::Status_FoundPlaceholder;
        Def->Imports = {"a.swf", "fontlib.swf"};
        Def->Fonts.Add(LsTest::FakeFont::WithGlyphs("Arial", 0));
        Def->Fonts.Add(new LsTest::FakeFont("Empty", Render::Font::Italic));
        Movie.Fonts.Add(LsTest::FakeFont::WithGlyphs("Script", Render::Font::Bold), Other.GetPtr());
        InstallLib()->Fonts.Add(LsTest::FakeFont::WithGlyphs("Times", Render::Font::Device));
        InstallMap()->Mappings = {
            {"Body", FontMap::MapEntry{String("Times"), 0.5f, FontMap::MapFlag_Normal, 1.0f}},
            {"Heavy", FontMap::MapEntry{String("Arial"), 1.0f, FontMap::MapFlag_FauxBold, 0.0f}},
            {"Loop", FontMap::MapEntry{String("Loop"), 2.0f, 0x33, 0.0f}},
        };
        InstallProvider();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    static FuzzScene* scene = started ? new FuzzScene() : nullptr;
    if (!scene || size < 2) return 0;

    const uint32_t flags = (data[0] & 0x13u) | (uint32_t(data[0] & 0xC0u) << 2);
    const std::string name(reinterpret_cast<const char*>(data + 2), size - 2);
    if (data[1] & 0x4) scene->Manager->CleanCache();
    FontSearchLog log(data[1] >> 6);
    FontHandle* handle = scene->Manager->CreateFontHandle(name.c_str(), flags, (data[1] & 0x1) != 0,
                                                          (data[1] & 0x2) ? &log : nullptr);
    if (handle)
    {
        handle->GetFont()->GetGlyphCount();
        handle->Release();
    }
    if (data[1] & 0x8) scene->Manager->ForgetMovieDef(scene->Other.GetPtr());
    // Nothing holds a handle any more, so every entry must have left the cache with its handle.
    if (scene->Manager->GetCacheSize() != 0) __builtin_trap();
    for (LsTest::FontList* list : {&scene->Def->Fonts, &scene->Movie.Fonts, &scene->Lib->Fonts})
        list->Searched.clear();
    return 0;
}
