// Fills of real content: every shape and morph of the corpus's swf-corpus and avm2 folders, bound to
// its file's images, goes through the shape mesh provider into complex meshes whose fills the HAL's
// fill manager makes with the CPU texture manager (and single fills and mask fills besides). No
// described style may give no fill, bitmap fills with a texture become texture fills, equal fills and
// equal gradients are one object each, and the tables are empty once the meshes are gone. Counts go
// to the test's output.
#include "fx/load/ImageCreator.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/Loader.h"
#include "fx/load/MorphShape.h"
#include "fx/load/MovieDef.h"
#include "fx/load/ShapeRecords.h"
#include "fx/load/TagLoaders.h"
#include "fx/load/ZlibSupport.h"
#include "render/Mesh.h"
#include "render/RecordingHAL.h"
#include "render/ShapeData.h"
#include "render/image/GradientImage.h"
#include "render/image/ImageSource.h"
#include "render/image/RawImage.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/CpuTextureManager.h"
#include "tests/render/support/RenderItemFakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using Render::ComplexMesh;
using Render::FillData;
using Render::PrimitiveFill;

namespace
{

// One tally for the whole run, added to by every file check and read once at the end. The counters
// are atomic so that checks on several threads can add without a lock; the failure texts sit in a
// plain vector and need Lock.
struct Counts
{
    // Two sums hold at the end: Records is SolidFills + BitmapFills + GradientFills, and
    // BitmapFills is BitmapTextureFills + BitmapNoTexture. Layers also counts layers whose mesh
    // gave no fills; those add nothing to Records.
    std::atomic<uint64_t> Files{0}, Shapes{0}, Layers{0}, Records{0}, SolidFills{0}, BitmapFills{0},
        BitmapTextureFills{0}, BitmapNoTexture{0}, GradientFills{0}, MaskFills{0}, NullFills{0}, Fills{0},
        Pictures{0}, DecodedPictures{0};
    std::mutex Lock;
    std::vector<std::string> Failures;
} TheCounts;

// The ids of the shape and morph definitions each load reads, by the content they are read into.
std::mutex IdsLock;
// Filled by RecordingLoader during a load and emptied by CheckFile. The key is used only for its
// identity, never dereferenced.
std::map<const void*, std::vector<uint32_t>> ShapeIds;

// Real is a template argument, so each wrapper is a plain function that fits the tag loader table
// without captured state.
template <TagLoaderFunction Real>
void RecordingLoader(LoadProcess* process, const TagInfo& tag)
{
    Stream* stream = process->GetStream();
    // The id is the first two bytes of the tag's body. The position is put back after the peek,
    // because Real reads the same id itself and would otherwise start two bytes late.
    const int32_t at = stream->Tell();
    const uint32_t id = stream->ReadU16();
    stream->SetPosition(at);
    Real(process, tag);
    // Taken only after Real has returned, so tags are parsed without the lock and loads wait for
    // each other just for the map update.
    std::lock_guard<std::mutex> hold(IdsLock);
    ShapeIds[process->GetContent()].push_back(id);
}

void Fail(const std::string& file, const std::string& what)
{
    std::lock_guard<std::mutex> hold(TheCounts.Lock);
    // Only the first 40 texts are kept, which bounds the output. The test still fails, as it asks
    // whether the list is empty.
    if (TheCounts.Failures.size() < 40) TheCounts.Failures.push_back(file + ": " + what);
}

// The per-thread render side: a HAL with its fill manager, over a CPU texture manager.
struct RenderSide
{
    RenderSide()
    {
        Textures.Adopt(new LsTest::CpuTextureManager());
        Hal.Adopt(new Render::RecordingHAL());
        Render::HALInitParams params;
        params.pTextureManager = Textures.GetPtr();
        EXPECT_TRUE(Hal->InitHAL(params));
    }
    // Declared before Hal, so it is destroyed after it: the HAL lets go of the texture manager
    // before this last reference here does.
    Ptr<LsTest::CpuTextureManager> Textures;
    Ptr<Render::RecordingHAL> Hal;
};

// Every layer's fills of one provider at one ratio into meshes kept in out.
void MakeFills(RenderSide& side, Render::ShapeMeshProvider* provider, float ratio, const std::string& file,
               std::vector<Ptr<ComplexMesh>>* out)
{
    Render::PrimitiveFillManager* fills = side.Hal->GetPrimitiveFillManager();
    for (unsigned layer = 0; layer < provider->GetLayerCount(); ++layer)
    {
        const unsigned n = provider->GetFillCount(layer, 0);
        TheCounts.Layers++;
        std::vector<Render::VertexOutputFill> records(n);
        for (unsigned f = 0; f < n; ++f)
        {
            // A nominal triangle: no shape is tessellated here. Record f names fill f, so the
            // mesh's record f can be checked below against the provider's description f.
            records[f].VertexCount = 3;
            records[f].IndexCount = 3;
            records[f].pFormat = &Render::ShapeVertexFormat;
            records[f].FillIndex0 = f;
            records[f].MergeFlags = Render::FillMerge_EdgeAlpha; // as the shape meshes write them
        }
        Ptr<ComplexMesh> mesh;
        mesh.Adopt(new ComplexMesh(provider, fills, Render::Matrix2x4::Identity, ratio, int32_t(layer), 0));
        uint32_t bytes, vertices, indices;
        // On failure the mesh is dropped at the continue and never reaches out, so the sharing
        // check sees only meshes with complete fills. The three sizes are required outputs that
        // nothing here reads.
        if (!mesh->InitFills(side.Hal.GetPtr(), records.data(), n, Render::Matrix2x4::Identity, &bytes,
                             &vertices, &indices))
        {
            TheCounts.NullFills++;
            Fail(file, "layer " + std::to_string(layer) + " has a style without a fill");
            continue;
        }
        for (unsigned f = 0; f < n; ++f)
        {
            TheCounts.Records++;
            // Asked for again with the same layer and fill, to learn which kind of fill the mesh
            // should have made.
            FillData fd(Render::Fill_VColor);
            provider->GetFillData(&fd, layer, f, 0);
            const PrimitiveFill* fill = mesh->GetFillRecord(f).pFill.GetPtr();
            if (fd.Type == Render::Fill_Image)
            {
                TheCounts.BitmapFills++;
                auto* image = const_cast<Render::Image*>(static_cast<const Render::Image*>(fd.Source));
                // A fill without an image and an image that yields no texture both end as null
                // here, and both must give the transparent fill below.
                Render::Texture* texture = image ? image->GetTexture(side.Textures.GetPtr()) : nullptr;
                if (texture)
                {
                    TheCounts.BitmapTextureFills++;
                    // Compares the texture object itself, so the image must hand out the same
                    // texture here as it did when the mesh made its fills.
                    if (fill->GetType() != Render::PrimFill_Texture_EAlpha || fill->GetTexture(0) != texture)
                        Fail(file, "a bitmap fill is no texture fill of its image");
                }
                else
                {
                    TheCounts.BitmapNoTexture++;
                    // A raw colour of 0 has every channel at zero, alpha included.
                    if (fill->GetType() != Render::PrimFill_SolidColor || fill->Data.SolidColor.Raw != 0)
                        Fail(file, "a bitmap without texture is not transparent");
                }
            }
            else if (fd.Type == Render::Fill_Gradient)
            {
                TheCounts.GradientFills++;
                if (fill->GetType() != Render::PrimFill_Texture_EAlpha ||
                    !mesh->GetFillRecord(f).GradientImages[0])
                    Fail(file, "a gradient fill has no picture");
            }
            else
                TheCounts.SolidFills++;
            // The single-description form agrees for the same description.
            Ptr<Render::Image> holder;
            // Declared after holder and so released before it. Both go at the end of each round,
            // leaving only the meshes holding fills when the tables are checked.
            Ptr<PrimitiveFill> single;
            single.Adopt(fills->CreateFill(fd, &holder, side.Textures.GetPtr(), ratio));
            if (!single) Fail(file, "a description gives no single fill");
            // As a mask.
            FillData mask(Render::Fill_VColor);
            // Every style is asked for as a mask, gradients and bitmaps too. The call passes no
            // image holder, no texture manager and ratio 0, so a mask fill has to come out without
            // them.
            provider->GetFillData(&mask, layer, f, Render::MeshFlag_Mask);
            Ptr<PrimitiveFill> maskFill;
            maskFill.Adopt(fills->CreateFill(mask, nullptr, nullptr, 0.0f));
            if (maskFill && maskFill->GetType() == Render::PrimFill_Mask)
                TheCounts.MaskFills++;
            else
                Fail(file, "a mask request gives no mask fill");
        }
        // Kept until the whole file is done, so that the fills of different layers, shapes and
        // ratios are alive together and can be compared for sharing.
        out->push_back(mesh);
    }
}

// Equal keys share one fill, equal gradients (and morph ends, at one ratio) one picture.
void CheckSharing(const std::vector<Ptr<ComplexMesh>>& meshes, const std::string& file)
{
    // Plain pointers are enough: the meshes passed in hold the references for the length of the
    // call.
    std::vector<const PrimitiveFill*> seen;
    std::vector<const Render::GradientImage*> pictures;
    for (const Ptr<ComplexMesh>& mesh : meshes)
        for (unsigned i = 0; i < mesh->GetFillCount(); ++i)
        {
            const ComplexMesh::FillRecord& r = mesh->GetFillRecord(i);
            const PrimitiveFill* fill = r.pFill.GetPtr();
            bool known = false;
            // Runs through the whole list without stopping at a match, since each different fill
            // must also be compared by key. For fills A, B, A the third record is known as A but
            // is still compared with B.
            for (const PrimitiveFill* other : seen)
            {
                known |= other == fill;
                if (other != fill && other->Data == fill->Data) Fail(file, "two fills of one key");
            }
            if (!known) seen.push_back(fill);
            if (!r.GradientImages[0]) continue;
            auto* picture = static_cast<const Render::GradientImage*>(r.GradientImages[0].GetPtr());
            known = false;
            for (const Render::GradientImage* other : pictures)
            {
                known |= other == picture;
                // The ratio is part of the key: one morph gradient at 0 and at 0.5 may rightly
                // have two pictures, while two at 0.5 are a failure.
                if (other != picture &&
                    other->GetKey() ==
                        Render::GradientImageKey{picture->GetGradient(), picture->GetMorphRatio(), nullptr})
                    Fail(file, "two pictures of one gradient");
            }
            // Each distinct picture is decoded once, which is why the test can expect
            // DecodedPictures to equal Pictures.
            if (known) continue;
            pictures.push_back(picture);
            // The renderer's own picture of the same gradient and ratio decodes.
            Ptr<Render::GradientImage> real;
            real.Adopt(new Render::GradientImage(nullptr, picture->GetGradient(), picture->GetMorphRatio()));
            Ptr<Render::RawImage> pixels;
            pixels.Adopt(Render::RawImage::Create(Render::Image_R8G8B8A8, 1, real->GetSize(), 0));
            if (pixels && real->Decode(&pixels->GetImageData(), Render::CopyScanlineDefault, nullptr))
                TheCounts.DecodedPictures++;
            else
                Fail(file, "a gradient picture does not decode");
        }
    // Added per file: a fill alike in two files counts twice, as each file has its own fill
    // manager.
    TheCounts.Fills += seen.size();
    TheCounts.Pictures += pictures.size();
}

void CheckFile(const std::string& file, MovieDef* def)
{
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> hold(IdsLock);
        auto it = ShapeIds.find(def->GetContent());
        if (it != ShapeIds.end())
        {
            // The ids are moved out and the entry erased under the lock; the slow checks then run
            // without it. A file with no recorded shapes has no entry and leaves ids empty.
            ids.swap(it->second);
            ShapeIds.erase(it);
        }
    }
    // Declared before meshes, so on leaving the function the meshes go first, while the fill
    // manager that made their fills still exists.
    RenderSide side;
    std::vector<Ptr<ComplexMesh>> meshes;
    ResourceBinding* binding = &def->GetBinding()->GetResourceBinding();
    std::set<uint32_t> done;
    for (uint32_t id : ids)
    {
        // An id can be recorded more than once: 5, 7, 5 checks 5 and 7 only.
        if (!done.insert(id).second) continue;
        const CharacterCreateRecord record = def->GetCharacterCreateInfo(id);
        Ptr<Render::ShapeMeshProvider> provider;
        bool morph = false;
        // A missing definition, or one of another type, fails both casts, leaves provider null and
        // is skipped without a failure.
        if (auto* shape = dynamic_cast<ShapeCharacterDefBase*>(record.pCharacterDef))
            provider.Adopt(shape->GetMeshProvider(binding));
        else if (auto* m = dynamic_cast<MorphCharacterDef*>(record.pCharacterDef))
        {
            provider.Adopt(m->GetMeshProvider(binding));
            morph = true;
        }
        if (!provider) continue;
        TheCounts.Shapes++;
        for (float ratio : {0.0f, 0.5f})
        {
            // A plain shape is done at ratio 0 only; a morph is done at 0 and at 0.5.
            if (ratio != 0.0f && !morph) break;
            MakeFills(side, provider.GetPtr(), ratio, file, &meshes);
        }
    }
    CheckSharing(meshes, file);
    // Must come before the counts are read: the meshes hold the references that keep fills and
    // gradient pictures in the tables.
    meshes.clear();
    Render::PrimitiveFillManager* fills = side.Hal->GetPrimitiveFillManager();
    if (fills->GetFillCount() || fills->GetGradientImageCount()) Fail(file, "the tables are not empty");
    TheCounts.Files++;
}

using FillCorpusTest = LsTest::KernelFixture;

TEST_F(FillCorpusTest, EveryShapeGetsItsFills)
{
    std::vector<std::string> files;
    for (const std::string& f : LsTest::ConformanceSwfFiles())
    {
        const std::string rel = f.substr(std::string(LS_CONFORMANCE_DIR).size());
        // rfind from position 0 is a prefix test, so only folders directly under the corpus root
        // match: "/avm2/a.swf" is taken, "/other/avm2/a.swf" is not.
        if (rel.rfind("/swf-corpus/", 0) == 0 || rel.rfind("/avm2/", 0) == 0) files.push_back(f);
    }
    ASSERT_FALSE(files.empty()) << "conformance corpus missing: " << LS_CONFORMANCE_DIR;
    LsTest::GradientFactoryScope maker;

    constexpr uint32_t ShapeTags[] = {2, 22, 32, 83}, MorphTags[] = {46, 84};
    // The loader table is shared, so the wrappers go in before any load starts and the real
    // loaders go back after the last one, over the same two lists of codes.
    for (uint32_t code : ShapeTags)
        RegisterTagLoader(code, RecordingLoader<ShapeLoader>);
    for (uint32_t code : MorphTags)
        RegisterTagLoader(code, RecordingLoader<ShapeMorphLoader>);
    {
        Ptr<ZlibSupport> zlib;
        zlib.Adopt(new ZlibSupport());
        Ptr<FileOpener> opener;
        opener.Adopt(new FileOpener());
        Ptr<ImageFileHandlerRegistry> readers;
        readers.Adopt(ImageFileHandlerRegistry::CreateDefault());
        // Each file gets its own Loader, definition and render side. The opener, zlib support and
        // image readers are shared, as are the tally and the id map.
        LsTest::ForEachFile(files.size(),
                            [&](size_t i)
                            {
                                Loader loader(opener.GetPtr(), zlib.GetPtr());
                                loader.SetLog(nullptr);
                                loader.SetState(State_ImageFileHandlerRegistry, readers.GetPtr());
                                Ptr<MovieDef> def;
                                def.Adopt(
                                    loader.CreateMovieFromFile(files[i].c_str(), Loader::LoadWaitCompletion));
                                // A file that gives no definition is passed over and not counted
                                // in Files.
                                if (def) CheckFile(files[i], def.GetPtr());
                            });
    }
    for (uint32_t code : ShapeTags)
        RegisterTagLoader(code, ShapeLoader);
    for (uint32_t code : MorphTags)
        RegisterTagLoader(code, ShapeMorphLoader);
    // Files that gave no definition never reached CheckFile, so their ids may still be here.
    ShapeIds.clear();

    const Counts& c = TheCounts;
    // The casts match %llu, since uint64_t is not the same type on every platform.
    std::printf("fills of real content: %llu files, %llu shapes and morphs, %llu layers, %llu fill records "
                "(%llu solid, %llu bitmap: %llu as textures, %llu without texture; %llu gradient), %llu mask "
                "fills, %llu layers without a fill; %llu distinct fills and %llu distinct gradient pictures "
                "per file, summed (%llu decoded)\n",
                (unsigned long long)c.Files.load(), (unsigned long long)c.Shapes.load(),
                (unsigned long long)c.Layers.load(), (unsigned long long)c.Records.load(),
                (unsigned long long)c.SolidFills.load(), (unsigned long long)c.BitmapFills.load(),
                (unsigned long long)c.BitmapTextureFills.load(), (unsigned long long)c.BitmapNoTexture.load(),
                (unsigned long long)c.GradientFills.load(), (unsigned long long)c.MaskFills.load(),
                (unsigned long long)c.NullFills.load(), (unsigned long long)c.Fills.load(),
                (unsigned long long)c.Pictures.load(), (unsigned long long)c.DecodedPictures.load());
    for (const std::string& f : c.Failures)
        std::printf("  %s\n", f.c_str());
    EXPECT_TRUE(c.Failures.empty());
    // These three keep the test from passing on a corpus that never exercised shapes, textured
    // bitmaps or gradients.
    EXPECT_GT(c.Shapes.load(), 0u);
    EXPECT_GT(c.BitmapTextureFills.load(), 0u);
    EXPECT_GT(c.GradientFills.load(), 0u);
    EXPECT_EQ(c.DecodedPictures.load(), c.Pictures.load());
    // By now each file's meshes and render side are gone, so a difference means a gradient picture
    // outlived them.
    EXPECT_EQ(LsTest::CountingGradientImage::Made.load(), LsTest::CountingGradientImage::Destroyed.load());
}

} // namespace
