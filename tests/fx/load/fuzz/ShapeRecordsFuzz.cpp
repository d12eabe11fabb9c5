// Shape and morph tag bodies through their loaders, every path walked. Input: one selector byte (the
// tag: DefineShape 1-4 or DefineMorphShape 1/2), then the body. An import gives id 5 a binding index,
// so bitmap fills can wait for a binding. Nothing may read out of bounds, hang or leak.
#include "fx/load/LoadProcess.h"
#include "fx/load/MorphShape.h"
#include "fx/load/ShapeRecords.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// Keeps just the low 16 bits, low byte first; Put32 relies on this when it passes its whole value
// for the lower half.
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v);
    Put16(out, v >> 16);
}

// Reads the shape to its end and discards the results, since the reads themselves are the test.
// The edges of a path must be used up before the next ReadPathInfo, because both advance the same
// position.
void Walk(const Render::ShapeDataInterface& shape)
{
    Render::ShapeReadPosition pos;
    float c[6];
    unsigned s[3];
    while (shape.ReadPathInfo(&pos, c, s))
    {
        Render::FillStyleType f;
        Render::StrokeStyleType l;
        // The indices are passed on just as the path gave them, so the lookup has to cope with
        // whatever the input produced.
        shape.GetFillStyle(s[0], &f);
        shape.GetFillStyle(s[1], &f);
        shape.GetStrokeStyle(s[2], &l);
        while (shape.ReadEdge(&pos, c))
        {
        }
    }
}

// Accepts null, so callers can pass on a provider without checking that there is one.
void Exercise(Render::ShapeMeshProvider* provider)
{
    if (!provider) return;
    provider->GetIdentityBounds();
    provider->GetBounds(Render::Matrix2x4::Identity, 0.5f);
    provider->HitTestShape(Render::Matrix2x4::Identity, 10.0f, 10.0f, 0.5f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    // Three bytes are the least that hold the selector and the 16-bit id; the upper limit keeps a
    // single run short.
    if (size < 3 || size > (1u << 16)) return 0;
    static constexpr uint32_t codes[] = {2, 22, 32, 83, 46, 84};
    // The remainder makes any first byte a valid choice: 8 gives index 2, tag 32.
    const uint32_t code = codes[data[0] % 6];
    const bool morph = code == 46 || code == 84;
    const uint32_t id = uint32_t(data[1]) | (uint32_t(data[2]) << 8);

    // Uncompressed header of version 10: four length bytes filled in later, an empty one-byte
    // frame rectangle, 24 frames per second in 8.8 format and one frame.
    std::vector<uint8_t> movie = {'F', 'W', 'S', 10, 0, 0, 0, 0, 0x00, 0, 24, 1, 0};
    const char import[] = "lib.swf";
    // sizeof counts the closing zero as well, which the tag needs to end the file name.
    std::vector<uint8_t> importBody(import, import + sizeof import);
    Put16(importBody, 1);
    Put16(importBody, 5);
    importBody.push_back('p');
    importBody.push_back(0);
    // A length field of 0x3F announces a 32-bit length after the tag header: (57 << 6) | 0x3F is
    // 0x0E7F. The import precedes the shape so that id 5 is known when the fills are read.
    Put16(movie, (57u << 6) | 0x3F);
    Put32(movie, uint32_t(importBody.size()));
    movie.insert(movie.end(), importBody.begin(), importBody.end());
    Put16(movie, (code << 6) | 0x3F);
    // The selector is not part of the body, hence one byte less than the input.
    Put32(movie, uint32_t(size - 1));
    movie.insert(movie.end(), data + 1, data + size);
    Put16(movie, 0);
    // The length can be filled in only now that the end tag has been added.
    const uint32_t length = uint32_t(movie.size());
    for (int i = 0; i < 4; ++i)
        movie[4 + i] = uint8_t(length >> (8 * i));

    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Loader loader(nullptr, zlib.GetPtr());
    loader.SetLog(nullptr);
    Ptr<LoadStates> states;
    states.Adopt(new LoadStates(loader.GetLoaderImpl()));
    Ptr<MovieData> data2;
    data2.Adopt(loader.GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), movie.data(), length, 0));
    // A rejected file is a valid outcome for arbitrary input, as is an id that was not registered
    // below.
    if (!data2) return 0;
    ResourceHandle handle;
    if (!data2->GetContent()->GetResourceHandle(id, &handle) || !handle.GetResourcePtr()) return 0;
    ResourceBinding binding;
    if (morph)
    {
        auto* def = static_cast<MorphCharacterDef*>(handle.GetResourcePtr());
        Walk(*def->GetShape());
        Walk(*def->GetEndShape());
        Exercise(def->GetOwnMeshProvider());
        def->HitTestLocal({1, 1}, true, nullptr);
        Ptr<Render::ShapeMeshProvider> bound;
        bound.Adopt(def->GetMeshProvider(&binding));
        Exercise(bound.GetPtr());
    }
    else
    {
        auto* def = static_cast<ShapeCharacterDef*>(handle.GetResourcePtr());
        // The id comes from the input and can equal the imported id 5, so the type is checked
        // before any shape member is used.
        if (def->GetResourceTypeCode() != ShapeCharacterDefBase::TypeCode_Shape) return 0;
        Walk(*def->GetShape());
        ShapeRect r;
        def->GetShape()->ComputeBounds(&r);
        Exercise(def->GetOwnMeshProvider());
        def->HitTestLocal({1, 1}, true, nullptr);
        // Goes through the mesh provider a second time, now chosen by a binding instead of the
        // definition's own.
        Ptr<Render::ShapeMeshProvider> bound;
        bound.Adopt(def->GetMeshProvider(&binding));
        Exercise(bound.GetPtr());
    }
    return 0;
}
