// Images and textures: creation from sources with and without a texture manager, on and off the owner
// thread, texture formats, UV matrices, loss, re-creation, the update queue and shutdown.
// test-options: tsan
#include "render/TextureManager.h"
#include "render/image/ImageSource.h"
#include "render/image/RawImage.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/CpuTextureManager.h"
#include "tests/render/RenderTestSupport.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using LsTest::CpuTexture;
using LsTest::CpuTextureManager;

namespace
{

// A source of format 1 whose pixel (x, y) is (x, y, x + y, 200), one level.
class PatternSource final : public ImageSource
{
public:
    PatternSource(uint32_t w, uint32_t h, unsigned levels = 1) : W(w), H(h), Levels(levels) {}
    uint32_t GetFormat() const override { return Image_R8G8B8A8; }
    ImageSize GetSize() const override { return {W, H}; }
    unsigned GetMipmapCount() const override { return Levels; }
    bool Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const override
    {
        ++Decodes;
        ImagePlane p;
        if (!dest->GetPlane(0, &p) || !p.pData) return false;
        std::vector<uint8_t> row(W * 4);
        for (uint32_t y = 0; y < H; ++y)
        {
            for (uint32_t x = 0; x < W; ++x)
            {
                row[x * 4] = uint8_t(x), row[x * 4 + 1] = uint8_t(y), row[x * 4 + 2] = uint8_t(x + y);
                row[x * 4 + 3] = 200;
            }
            copy(p.pData + y * p.Pitch, row.data(), row.size(), nullptr, arg);
        }
        return !FailDecode;
    }
    uint32_t W, H;
    unsigned Levels;
    bool FailDecode = false;
    mutable std::atomic<int> Decodes{0};
};

bool hasPattern(const ImageData& data, uint32_t w, uint32_t h)
{
    ImagePlane p;
    if (!data.GetPlane(0, &p) || !p.pData) return false;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            const uint8_t* px = p.pData + y * p.Pitch + x * 4;
            if (px[0] != uint8_t(x) || px[1] != uint8_t(y) || px[2] != uint8_t(x + y) || px[3] != 200)
                return false;
        }
    return true;
}

class ImageCreation : public LsTest::KernelFixture
{
};

TEST_F(ImageCreation, WithoutManagerDecodesARawImage)
{
    Ptr<PatternSource> source;
    source.Adopt(new PatternSource(5, 3));
    ImageCreateArgs args;
    Ptr<Image> image;
    image.Adopt(source->CreateImage(args));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetImageType(), uint32_t(ImageType_Raw));
    EXPECT_TRUE(hasPattern(static_cast<RawImage*>(image.GetPtr())->GetImageData(), 5, 3));

    // Another format converts on the way; a failed decode gives no image.
    args.Format = Image_R8G8B8;
    image.Adopt(source->CreateImage(args));
    ASSERT_TRUE(image);
    ImagePlane p;
    static_cast<RawImage*>(image.GetPtr())->GetImageData().GetPlane(0, &p);
    EXPECT_EQ(p.pData[3 * 4 + 0], 4); // pixel (4, 0) of the red, green, blue rows
    EXPECT_EQ(p.pData[3 * 4 + 2], 4);
    source->FailDecode = true;
    image.Adopt(source->CreateImage(args));
    EXPECT_FALSE(image);
}

TEST_F(ImageCreation, OnTheOwnerThreadMakesATextureImage)
{
    Ptr<CpuTextureManager> manager;
    manager.Adopt(new CpuTextureManager(Thread::GetCurrentThreadId()));
    Ptr<PatternSource> source;
    source.Adopt(new PatternSource(4, 4));
    ImageCreateArgs args;
    args.pManager = manager.GetPtr();
    Ptr<Image> image;
    image.Adopt(source->CreateImage(args));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetImageType(), uint32_t(ImageType_Texture));
    EXPECT_TRUE(image->GetUse() & ImageUse_InitOnly);
    EXPECT_EQ(image->GetUpdateSync(), static_cast<ImageUpdateSync*>(manager.GetPtr()));
    auto* t = static_cast<CpuTexture*>(image->GetTexture(manager.GetPtr()));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->GetState(), Texture::State_Valid);
    EXPECT_EQ(t->GetImage(), nullptr); // a texture made from a source forgets it
    EXPECT_TRUE(hasPattern(t->Pixels->GetImageData(), 4, 4));
    EXPECT_EQ(manager->LiveCount(), 1u);

    // A format the manager cannot fill directly falls back to a raw image.
    args.Format = Image_R8G8B8;
    image.Adopt(source->CreateImage(args));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetImageType(), uint32_t(ImageType_Raw));

    // A texture that fails to initialise gives no image.
    args.Format = 0;
    manager->FailNextInit = true;
    image.Adopt(source->CreateImage(args));
    EXPECT_FALSE(image);
}

TEST_F(ImageCreation, RawImageSizesAndLevels)
{
    LsTest::RefusingHeap heap(Memory::pGlobalHeap);
    struct Case
    {
        uint32_t Format;
        unsigned Levels;
        ImageSize Size;
        uint32_t Use;
        bool Refuse, Made;
    };
    const Case cases[] = {
        {Image_R8G8B8A8, 2, {8, 8}, ImageUse_GenMipmaps, false, false}, // generated levels need one level
        {Image_R8G8B8A8, 1, {8, 8}, ImageUse_GenMipmaps, false, true},
        {Image_R8G8B8A8, 4, {8, 8}, 0, false, true},
        {Image_R8G8B8A8, 1, {0x10000, 0x10001}, 0, false, false}, // absurd: above 2^32 pixels
        {Image_R8G8B8A8, 1, {8, 8}, 0, true, false},
        {Image_Y8_U2_V2, 1, {8, 8}, 0, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Levels);
        heap.Refuse = c.Refuse;
        Ptr<RawImage> image;
        image.Adopt(RawImage::Create(c.Format, c.Levels, c.Size, c.Use, &heap));
        ASSERT_EQ(bool(image), c.Made);
        if (!image) continue;
        const ImageData& d = image->GetImageData();
        EXPECT_EQ(image->GetMipmapCount(), c.Levels);
        for (unsigned i = 0; i < d.RawPlaneCount; ++i)
        {
            const ImageSize ps = ImageData::GetFormatPlaneDimensions(c.Format, c.Size, i);
            EXPECT_EQ(d.pPlanes[i].Width, ps.Width);
            EXPECT_EQ(d.pPlanes[i].DataSize, ImageData::GetMipChainSize(c.Format, ps, c.Levels));
        }
    }
    Ptr<RawImage> yuv;
    yuv.Adopt(RawImage::Create(Image_Y8_U2_V2, 1, {8, 8}, 0));
    EXPECT_EQ(yuv->GetImageData().pPlanes[1].Width, 4u); // chroma planes at half size
    EXPECT_EQ(yuv->GetSize(), (ImageSize{8, 8}));          // the luma plane's, from the plane list
}

TEST_F(ImageCreation, RawImageBytesAreCappedBeforeAnyAllocation)
{
    // The heap refuses pixel blocks, so a size within the cap shows only as the block it was asked for.
    LsTest::RefusingHeap heap(Memory::pGlobalHeap);
    heap.Limit = size_t(1) << 20;
    const uint64_t GiB = uint64_t(1) << 30;
    struct Case
    {
        uint32_t Format;
        unsigned Levels;
        ImageSize Size;
        uint64_t Asked; // the pixel block asked for; 0: refused before any
    };
    const Case cases[] = {
        {Image_R8G8B8A8, 1, {16384, 16384}, GiB},
        {Image_R8G8B8A8, 15, {16384, 16384}, ImageData::GetMipChainSize(Image_R8G8B8A8, {16384, 16384}, 15)},
        {Image_R8G8B8A8, 1, {32768, 16384}, MaxRawImageBytes}, // exactly the cap
        {Image_R8G8B8A8, 1, {32768, 16385}, 0},
        {Image_R8G8B8A8, 1, {65536, 65536}, 0}, // 16 GiB
        {Image_BC3, 1, {65536, 65536}, 0},
        {Image_R8G8B8A8, 1, {0xFFFFFFFF, 0xFFFFFFFF}, 0},
        // Four planes of 900 MB and 225 MB each: together above the cap.
        {Image_Y8_U2_V2_A8, 1, {30000, 30000}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Size.Width) + " x " + std::to_string(c.Size.Height));
        heap.LargestSize = 0;
        Ptr<RawImage> image;
        image.Adopt(RawImage::Create(c.Format, c.Levels, c.Size, 0, &heap));
        EXPECT_FALSE(image);
        if (c.Asked)
            EXPECT_EQ(heap.LargestSize, c.Asked);
        else
            EXPECT_LT(heap.LargestSize, size_t(1) << 10);
    }
}

TEST_F(ImageCreation, InitOnlyTextureTakesTheRawPixels)
{
    Ptr<CpuTextureManager> manager;
    manager.Adopt(new CpuTextureManager(Thread::GetCurrentThreadId()));
    Ptr<PatternSource> source;
    source.Adopt(new PatternSource(3, 3));
    ImageCreateArgs args;
    Ptr<Image> image;
    image.Adopt(source->CreateImage(args));
    auto* raw = static_cast<RawImage*>(image.GetPtr());
    ASSERT_TRUE(raw && raw->HasPixels());

    // Without 0x100 the raw image keeps its pixels; with it they move into the texture.
    Ptr<Texture> kept;
    kept.Adopt(manager->CreateTexture(Image_R8G8B8A8, 1, {3, 3}, 0x40, raw));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(raw->HasPixels());
    Ptr<Texture> moved;
    moved.Adopt(manager->CreateTexture(Image_R8G8B8A8, 1, {3, 3}, ImageUse_InitOnly, raw));
    ASSERT_TRUE(moved);
    EXPECT_FALSE(raw->HasPixels());
    EXPECT_TRUE(hasPattern(static_cast<CpuTexture*>(moved.GetPtr())->Pixels->GetImageData(), 3, 3));
    EXPECT_EQ(moved->GetImage(), nullptr);
}

TEST_F(ImageCreation, ChoosesTextureFormats)
{
    Ptr<CpuTextureManager> manager;
    manager.Adopt(new CpuTextureManager());
    Ptr<PatternSource> source;
    source.Adopt(new PatternSource(2, 2));
    Ptr<RawImage> raw;
    raw.Adopt(RawImage::Create(Image_R8G8B8, 1, {2, 2}, 0));
    struct Case
    {
        uint32_t Format, Use;
        const ImageBase* Image;
        bool Chosen;
    };
    const Case cases[] = {
        {Image_R8G8B8A8, ImageUse_InitOnly, source.GetPtr(), true},
        {Image_R8G8B8A8, 0, source.GetPtr(), false}, // a source needs 0x100
        {Image_R8G8B8, 0, raw.GetPtr(), true},       // an image reports a type
        {Image_R8G8B8A8, 0, raw.GetPtr(), false},    // format differs from the image's
        {Image_R8G8B8A8, 0, nullptr, false},         // no image: a render use is needed
        {Image_R8G8B8A8, 0x20, nullptr, true},
        {Image_R8G8B8, 0x40, nullptr, false}, // mapping asked of a format that cannot be mapped
        {Image_A8, 0x10, nullptr, true},
        {Image_BC1, 0x10, nullptr, false}, // no such format here
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Format * 1000 + c.Use);
        EXPECT_EQ(manager->ChooseTextureFormat(c.Format, c.Use, c.Image) != nullptr, c.Chosen);
    }
}

TEST_F(ImageCreation, UVMatricesOfImagesAndSubImages)
{
    Ptr<CpuTextureManager> manager;
    manager.Adopt(new CpuTextureManager());
    Ptr<RawImage> image;
    image.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {4, 2}, 0));
    Matrix2x4 m;
    image->GetUVGenMatrix(&m, nullptr);
    EXPECT_TRUE(m.IsIdentity()); // no texture
    ASSERT_TRUE(image->GetTexture(manager.GetPtr()));

    struct Case
    {
        bool Sub;
        bool Norm;
        PointF In, Out;
    };
    Ptr<Image> sub;
    sub.Adopt(image->CreateSubImage({1, 1, 3, 2}, nullptr));
    const Case cases[] = {
        {false, false, {2, 1}, {0.5f, 0.5f}},  // pixels over 4 x 2
        {false, true, {1, 1}, {1.0f, 1.0f}},   // the whole rectangle
        {true, false, {0, 0}, {0.25f, 0.5f}},  // the rectangle's origin (1, 1)
        {true, true, {1, 1}, {0.75f, 1.0f}},   // its far corner (3, 2)
        {true, true, {0.5f, 0}, {0.5f, 0.5f}}, // halfway across: pixel (2, 1)
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.Sub) * 10 + int(c.Norm));
        Image* which = c.Sub ? sub.GetPtr() : image.GetPtr();
        if (c.Norm)
            which->GetUVNormMatrix(&m, manager.GetPtr());
        else
            which->GetUVGenMatrix(&m, manager.GetPtr());
        const PointF p = m.Transform(c.In);
        EXPECT_FLOAT_EQ(p.x, c.Out.x);
        EXPECT_FLOAT_EQ(p.y, c.Out.y);
    }

    // The inverse matrix applies first; the norm matrix ignores it when the texture fits the image.
    image->SetMatrix(Matrix2x4::Scaling(2, 2));
    image->GetUVGenMatrix(&m, manager.GetPtr());
    PointF p = m.Transform({4, 2});
    EXPECT_FLOAT_EQ(p.x, 0.5f);
    EXPECT_FLOAT_EQ(p.y, 0.5f);
    image->GetUVNormMatrix(&m, manager.GetPtr());
    p = m.Transform({1, 1});
    EXPECT_FLOAT_EQ(p.x, 1.0f);
    Matrix2x4 inverse;
    ASSERT_TRUE(image->GetMatrixInverse(&inverse));
    EXPECT_FLOAT_EQ(inverse.M[0][0], 0.5f);
    EXPECT_FLOAT_EQ(image->GetMatrix().M[0][0], 2.0f);
    ASSERT_TRUE(sub->GetMatrixInverse(&inverse)); // the source's reaches the sub-image
    EXPECT_FLOAT_EQ(inverse.M[1][1], 0.5f);
}

TEST_F(ImageCreation, ResetAndLossReachTheImages)
{
    Ptr<CpuTextureManager> manager;
    manager.Adopt(new CpuTextureManager());
    Ptr<PatternSource> source;
    source.Adopt(new PatternSource(4, 4));
    ImageCreateArgs args;
    args.pUpdateSync = manager.GetPtr();
    Ptr<Image> image;
    image.Adopt(source->CreateImage(args));
    ASSERT_TRUE(image);
    Ptr<Texture> t(image->GetTexture(manager.GetPtr()));
    ASSERT_TRUE(t);
    auto* cpu = static_cast<CpuTexture*>(t.GetPtr());

    // Lost resources: the image keeps its texture, and the next update re-creates it.
    t->LoseResources();
    EXPECT_EQ(t->GetState(), Texture::State_Lost);
    EXPECT_EQ(image->PeekTexture(), t.GetPtr());
    ASSERT_TRUE(image->QueueUpdate());
    manager->BeginFrame();
    EXPECT_EQ(t->GetState(), Texture::State_Valid);
    EXPECT_EQ(cpu->Initializations, 2);
    EXPECT_TRUE(hasPattern(cpu->Pixels->GetImageData(), 4, 4));

    // A texture to be re-created shows the default texture meanwhile.
    ASSERT_TRUE(manager->CreateDefaultTexture());
    t->FlagForRecreate();
    EXPECT_EQ(image->GetTexture(manager.GetPtr()), manager->GetDefaultTexture());

    // Reset: the texture is gone for good and the image no longer holds it.
    manager->Reset();
    EXPECT_EQ(t->GetState(), Texture::State_Dead);
    EXPECT_EQ(image->PeekTexture(), nullptr);
    EXPECT_EQ(cpu->FinalReleases, 1);
    EXPECT_EQ(manager->LiveCount(), 0u);
    EXPECT_EQ(manager->GetDefaultTexture(), nullptr);
}

TEST_F(ImageCreation, DefaultTextureIsSixteenSquareAndClear)
{
    Ptr<CpuTextureManager> manager;
    manager.Adopt(new CpuTextureManager());
    ASSERT_TRUE(manager->CreateDefaultTexture());
    auto* t = static_cast<CpuTexture*>(manager->GetDefaultTexture());
    EXPECT_EQ(t->GetSize(), (ImageSize{16, 16}));
    ImagePlane p;
    ASSERT_TRUE(t->Pixels->GetImageData().GetPlane(0, &p));
    for (uint64_t i = 0; i < p.Pitch * p.Height; ++i)
        ASSERT_EQ(p.pData[i], 0);
    EXPECT_EQ(t->pMapping, nullptr); // unmapped again
}

TEST_F(ImageCreation, UpdateFillsTexturesByEachRoute)
{
    Ptr<PatternSource> source;
    source.Adopt(new PatternSource(8, 8));
    Ptr<Image> image;
    image.Adopt(source->CreateImage(ImageCreateArgs()));
    struct Case
    {
        bool MapFormats;
        unsigned Levels;
        uint32_t Use;
        int Uploads, Halvings;
    };
    const Case cases[] = {
        {true, 1, 0, 0, 0},                    // through the mapping
        {false, 1, 0, 1, 0},                   // no mapping: a region upload per plane
        {true, 4, ImageUse_GenMipmaps, 0, 3},  // levels 1-3 halved from the one above
        {false, 4, ImageUse_GenMipmaps, 1, 0}, // not mapped: uploaded, the device makes the levels
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.MapFormats) * 10 + int(c.Levels));
        Ptr<CpuTextureManager> manager;
        manager.Adopt(new CpuTextureManager());
        manager->MapFormats = c.MapFormats;
        Ptr<Texture> t;
        t.Adopt(manager->CreateTexture(Image_R8G8B8A8, c.Levels, {8, 8}, c.Use, image.GetPtr()));
        ASSERT_TRUE(t);
        auto* cpu = static_cast<CpuTexture*>(t.GetPtr());
        EXPECT_EQ(cpu->Uploads, c.Uploads);
        EXPECT_EQ(cpu->Halvings, c.Halvings);
        EXPECT_TRUE(hasPattern(cpu->Pixels->GetImageData(), 8, 8));
        EXPECT_EQ(t->pMapping, nullptr);
        if (c.Halvings)
        {
            ImagePlane level1;
            ASSERT_TRUE(cpu->Pixels->GetImageData().GetMipLevelPlane(1, 0, &level1));
            EXPECT_EQ(level1.pData[4], 2); // pixel (1, 0) of level 1 is pixel (2, 0) of level 0
        }
    }

    // Resampled to the texture's size; without an image, or told not to, nothing happens.
    Ptr<CpuTextureManager> manager;
    manager.Adopt(new CpuTextureManager());
    Ptr<Texture> t;
    t.Adopt(manager->CreateTexture(Image_R8G8B8A8, 1, {4, 4}, 0x40, nullptr));
    ASSERT_TRUE(t);
    auto* cpu = static_cast<CpuTexture*>(t.GetPtr());
    EXPECT_FALSE(t->Update());
    t->pImage = image.GetPtr();
    t->UpdateFlags = Texture::Update_Rescale;
    ASSERT_TRUE(t->Update());
    EXPECT_EQ(cpu->Resamples, 1);
    ImagePlane p;
    cpu->Pixels->GetImageData().GetPlane(0, &p);
    EXPECT_EQ(p.pData[4], 2); // pixel (1, 0) from pixel (2, 0)
    t->UpdateFlags = Texture::Update_NoImage;
    EXPECT_FALSE(t->Update());
    t->pImage = nullptr;
}

class CountingCommand final : public TextureUpdateCommand
{
public:
    explicit CountingCommand(std::atomic<int>* runs) : Runs(runs) {}
    void Run(TextureManager* manager) override
    {
        EXPECT_TRUE(manager);
        ++*Runs;
    }
    std::atomic<int>* Runs;
};

TEST_F(ImageCreation, UpdateQueueRunsCommandsOnceAndReleasesThem)
{
    Ptr<CpuTextureManager> manager;
    manager.Adopt(new CpuTextureManager());
    std::atomic<int> runs{0};
    Ptr<CountingCommand> command;
    command.Adopt(new CountingCommand(&runs));
    Ptr<RawImage> image;
    image.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {2, 2}, 0, nullptr, manager.GetPtr()));
    EXPECT_TRUE(image->QueueUpdate(command.GetPtr()));
    EXPECT_TRUE(image->QueueUpdate(command.GetPtr()));
    EXPECT_EQ(command->GetRefCount(), 3);
    manager->OnHALNotify(4); // frame begin
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(command->GetRefCount(), 1);
    manager->OnHALNotify(4);
    EXPECT_EQ(runs.load(), 2);

    Ptr<RawImage> lone;
    lone.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {2, 2}, 0));
    EXPECT_FALSE(lone->QueueUpdate()); // no update sync
}

// --- Across threads ---

class ImageThreads : public LsTest::KernelFixture
{
};

TEST_F(ImageThreads, OffTheOwnerThreadTheCallerWaits)
{
    LsTest::TextureOwnerThread owner;
    owner.Start();
    Ptr<PatternSource> source;
    source.Adopt(new PatternSource(6, 2));
    ImageCreateArgs args;
    args.pManager = owner.Manager.GetPtr();
    args.Use = ImageUse_InitOnly;

    // The texture is queued for the owner thread, so this thread gets a raw image decoded now.
    Ptr<Image> image;
    image.Adopt(source->CreateImage(args));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetImageType(), uint32_t(ImageType_Raw));

    // Its texture is made on the owner thread while this one waits.
    Ptr<Texture> t;
    t.SetPtr(image->GetTexture(owner.Manager.GetPtr()));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->GetState(), Texture::State_Valid);
    EXPECT_TRUE(hasPattern(static_cast<CpuTexture*>(t.GetPtr())->Pixels->GetImageData(), 6, 2));

    // A texture that fails there is no texture here.
    owner.Manager->FailNextInit = true;
    Ptr<RawImage> other;
    other.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {2, 2}, 0));
    EXPECT_EQ(other->GetTexture(owner.Manager.GetPtr()), nullptr);
    owner.Stop();
    t.Clear();
    image.Clear();
}

TEST_F(ImageThreads, ResetAndShutdownWakeAWaitingRequestWithFailure)
{
    for (bool shutdown : {false, true})
    {
        SCOPED_TRACE(shutdown);
        LsTest::TextureOwnerThread owner;
        owner.Start();
        owner.Pause();
        Ptr<RawImage> image;
        image.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {2, 2}, 0));
        std::atomic<bool> done{false};
        Texture* got = reinterpret_cast<Texture*>(1);
        std::thread movie(
            [&]
            {
                got = image->GetTexture(owner.Manager.GetPtr());
                done = true;
            });
        ASSERT_TRUE(owner.WaitForWakeUp());
        EXPECT_FALSE(done.load());
        if (shutdown)
            owner.Manager->Shutdown();
        else
            owner.Manager->Reset();
        movie.join();
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(owner.Manager->PendingCount(), 0u);
        owner.Resume();
        // After a reset textures are made again; after shutdown requests fail at once.
        Ptr<RawImage> next;
        next.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {2, 2}, 0));
        EXPECT_EQ(next->GetTexture(owner.Manager.GetPtr()) != nullptr, !shutdown);
        owner.Stop();
        next.Clear();
        image.Clear();
    }
}

TEST_F(ImageThreads, MovieThreadCreatesWhileTheRenderThreadServices)
{
    LsTest::TextureOwnerThread owner;
    owner.Start();
    constexpr int Images = 40;
    std::vector<Ptr<Image>> made(Images);
    std::thread movie(
        [&]
        {
            Ptr<PatternSource> source;
            source.Adopt(new PatternSource(8, 8));
            ImageCreateArgs args;
            args.pManager = owner.Manager.GetPtr();
            for (int i = 0; i < Images; ++i)
            {
                args.Use = (i % 2) ? uint32_t(ImageUse_InitOnly) : 0u;
                made[i].Adopt(source->CreateImage(args));
                if (made[i])
                {
                    made[i]->GetTexture(owner.Manager.GetPtr());
                    made[i]->QueueUpdate();
                }
            }
        });
    movie.join();
    for (int i = 0; i < Images; ++i)
    {
        ASSERT_TRUE(made[i]);
        Texture* t = made[i]->PeekTexture();
        ASSERT_TRUE(t);
        EXPECT_EQ(t->GetState(), Texture::State_Valid);
    }
    owner.Stop();
    made.clear();
}

} // namespace
