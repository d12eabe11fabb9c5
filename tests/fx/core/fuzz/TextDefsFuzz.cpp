// Text tag bodies through their loaders into a movie with one font, then a character of every
// static text definition and a snapshot of them walked by every query. Input: one selector byte
// (low 2 bits: DefineText, DefineText2, DefineEditText, CSMTextSettings; bit 2: a CSMTextSettings
// naming the definition follows), then the body after the character id (id 2). Nothing may read
// outside the tag, hang or leak.
#include "fx/core/StaticTextCharacter.h"
#include "fx/core/StaticTextSnapshot.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/ZlibSupport.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "tests/fx/load/SwfFontWriter.h"
#include "tests/fx/load/SwfWriter.h"

#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// Adds up the Index of each run it is handed, so every StaticTextRunInfo is actually read; nothing
// compares the total.
class CountingVisitor final : public StaticTextRunVisitor
{
public:
    void Visit(const StaticTextRunInfo& info) override { Sum += info.Index; }
    int64_t Sum = 0;
};

// One font with id 1. Glyphs, Codes and Advances are parallel arrays: entry 0 is 'a' with advance
// 500, entry 1 is 'B' with advance 400, so the three must keep the same length and order.
std::vector<uint8_t> FontTag()
{
    LsTest::FontLayout f;
    f.HasLayout = true;
    f.Ascent = 800;
    f.Descent = 200;
    f.Glyphs = {LsTest::GlyphBox(0, -700, 500, 700), LsTest::GlyphBox(0, -700, 400, 700)};
    f.Codes = {'a', 'B'};
    f.Advances = {500, 400};
    LsTest::SwfWriter w;
    w.Tag(48, LsTest::DefineFont2Body(48, 1, f));
    return w.Data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, because System::Init runs once per process and the allocator it is given has to
    // outlast every later input.
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    // The selector byte must exist before data[0] is read; the cap keeps one input to 64 KiB.
    if (!started || size < 1 || size > (1u << 16)) return 0;
    // Indexed by the low two bits. Selector 5 (binary 101) picks 33, and its bit 2 adds the extra
    // tag 74 after it.
    static constexpr uint32_t codes[] = {11, 33, 37, 74};
    const uint32_t selector = data[0];
    {
        static const std::vector<uint8_t> font = FontTag();
        LsTest::SwfWriter tags;
        tags.Raw(font);
        // Character id 2, low byte first, goes in front of the input, so the fuzzer cannot change
        // the id looked up below.
        std::vector<uint8_t> body = {2, 0};
        body.insert(body.end(), data + 1, data + size);
        tags.Tag(codes[selector & 3], body, true);
        if (selector & 4) tags.Tag(74, {2, 0, 0x48, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        tags.ShowFrame().End();
        const std::vector<uint8_t> file = LsTest::BuildMovie(LsTest::MovieLayout(), tags.Data);

        Ptr<ZlibSupport> zlib;
        zlib.Adopt(new ZlibSupport());
        Loader loader(nullptr, zlib.GetPtr());
        loader.SetLog(nullptr);
        Ptr<LoadStates> states;
        states.Adopt(new LoadStates(loader.GetLoaderImpl()));
        Ptr<MovieDef> movie;
        movie.Adopt(loader.GetLoaderImpl()->CreateMovieFromMemory(
            states.GetPtr(), file.data(), uint32_t(file.size()), Loader::LoadWaitCompletion));
        if (!movie) return 0;
        ResourceHandle handle;
        if (!movie->GetContent()->GetResourceHandle(2, &handle)) return 0;
        Resource* r = handle.GetResourcePtr();
        // Id 2 may hold another kind of resource; this check is what makes the cast below valid.
        if (!r || r->GetResourceTypeCode() != StaticTextDef::TypeCode) return 0;
        auto* def = static_cast<StaticTextDef*>(r);
        StaticTextSnapshotData snapshot;
        // Two characters share the definition, the second moved 500 to the right, so queries have
        // to cross from one character to the next.
        for (int i = 0; i < 2; ++i)
        {
            Ptr<StaticTextCharacter> c;
            c.Adopt(new StaticTextCharacter(def, movie.GetPtr(), nullptr, nullptr, 2));
            c->SetMatrix(Render::Matrix2x4(1, 0, 0, 1, float(i) * 500, 0));
            snapshot.AddStaticText(c.GetPtr());
        }
        // The ranges below are built around n and reach one past either end. For an empty text n
        // is 0, and SetSelected gets the reversed range 1 to -1.
        const int64_t n = int64_t(snapshot.GetCharCount());
        (void)snapshot.GetSubString(-1, n + 1, true);
        (void)snapshot.FindText(0, "aB", false);
        (void)snapshot.FindText(n / 2, "b", true);
        snapshot.SetSelected(1, n - 1, true);
        (void)snapshot.IsSelected(0, n);
        (void)snapshot.GetSelectedText(true);
        snapshot.SetSelectColor(Render::Color(0xFF0000FF));
        for (float x : {-10.0f, 100.0f, 600.0f})
            (void)snapshot.HitTestTextNearPos(x, 100.0f, 50.0f);
        CountingVisitor visitor;
        snapshot.GetTextRunInfo(&visitor, 0, n);
        snapshot.SetSelected(0, n, false);
    }
    return 0;
}
