// test-options: tsan
#include "fx/load/ImageMovie.h"

#include "fx/load/ControlTags.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/ImageShapeCharacterDef.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "kernel/MemoryFile.h"
#include "tests/fx/load/ImageFakes.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace LsTest;

namespace
{

// An image of a given size; kind 0 stands for a picture that a creator must still turn into an image.
class TestImage final : public Render::Image
{
public:
    // Kind is returned as the image type: tests pass 1 for an image ready to use and 0 for one
    // that still needs a creator.
    TestImage(Render::ImageSize size, uint32_t kind) : Size(size), Kind(kind) {}
    uint32_t GetImageType() const override { return Kind; }
    uint32_t GetFormat() const override { return Render::Image_R8G8B8A8; }
    Render::ImageSize GetSize() const override { return Size; }
    unsigned GetMipmapCount() const override { return 1; }
    uint32_t GetUse() const override { return 0; }
    Render::Image* GetUnderlyingImage() override { return this; }

private:
    Render::ImageSize Size;
    uint32_t Kind;
};

// The local pointer to the image goes away on return, so the resource is what keeps the image
// alive for the test.
Ptr<ImageResource> MakeImageResource(Render::ImageSize size, uint32_t kind)
{
    Ptr<TestImage> image;
    image.Adopt(new TestImage(size, kind));
    Ptr<ImageResource> resource;
    resource.Adopt(new ImageResource(image.GetPtr(), 1));
    return resource;
}

// Captures the global log, because the ImageShapeCharacterDef constructor takes no log of its own
// and its warnings can only be seen there.
class ImageMovieTest : public KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Global.Adopt(new RecordingLog());
        Log::SetGlobalLog(Global.GetPtr());
    }
    void TearDown() override
    {
        // The global pointer is reset before the log is released, so nothing can write to a log
        // that is gone.
        Log::SetGlobalLog(nullptr);
        Global.Clear();
        KernelFixture::TearDown();
    }

    Ptr<RecordingLog> Global;
};

// The image rectangle comes out in twips, through the image's own matrix, filled by a clamped image fill.
TEST_F(ImageMovieTest, ImageShapeCoversTheImageInTwips)
{
    Ptr<ImageResource> resource = MakeImageResource({5, 3}, 1);
    // The image is 5 by 3 pixels and this doubles its width to 10. At 20 twips to the pixel the
    // bounds become 200 by 60, which the loop below expects.
    resource->GetImage()->SetMatrix(Render::Matrix2x4::Scaling(2.0f, 1.0f));
    for (bool smoothing : {false, true})
    {
        SCOPED_TRACE(smoothing);
        Ptr<ImageShapeCharacterDef> def;
        def.Adopt(new ImageShapeCharacterDef(resource.GetPtr(), nullptr, smoothing));
        EXPECT_EQ(def->GetResourceTypeCode(), 0x8500u);
        EXPECT_EQ(def->GetBounds(), (ShapeRect{0, 0, 200, 60}));
        EXPECT_EQ(def->GetRectBounds(), def->GetBounds());
        ASSERT_TRUE(def->GetShapeData());
        Render::FillStyleType fill;
        def->GetShapeData()->GetFillStyle(1, &fill);
        ASSERT_TRUE(fill.pFill);
        // The fill must refer to the resource's own image object, not to a copy.
        EXPECT_EQ(fill.pFill->pImage.GetPtr(), resource->GetImage());
        EXPECT_EQ(fill.pFill->WrapMode, 1);
        // Smoothing changes only the sample mode. The bounds, wrap mode and matrix are expected to
        // be the same in both rounds.
        EXPECT_EQ(fill.pFill->SampleMode, smoothing ? 1 : 0);
        // 0.05 is one twentieth, the step from twips back to pixels. The image's own doubling is
        // not part of this matrix.
        EXPECT_EQ(fill.pFill->ImageMatrix, Render::Matrix2x4::Scaling(0.05f, 0.05f));
        // The first point lies one twip inside the right and bottom edges of the 200 by 60
        // rectangle, the second one twip beyond the right edge.
        EXPECT_TRUE(def->HitTestLocal({199, 59}, true, nullptr));
        EXPECT_FALSE(def->HitTestLocal({201, 10}, true, nullptr));
    }
    EXPECT_EQ(Global->Count(), 0u);
}

TEST_F(ImageMovieTest, ImageShapeWithoutAnImageWarnsAndDrawsNothing)
{
    Ptr<ImageCreator> creator;
    creator.Adopt(new ImageCreator());
    // Warnings are listed in the order they are logged. With a picture of kind 0 and no creator
    // there are two, one for the creator and one for the image that was not made, while a null
    // resource stops after a single one.
    struct Case
    {
        const char* Name;
        Ptr<ImageResource> Resource;
        ImageCreator* Creator;
        std::vector<std::string> Warnings;
    } cases[] = {
        {"no resource", nullptr, creator.GetPtr(), {"Image is null in ImageShapeCharacterDef ctor."}},
        {"no creator",
         MakeImageResource({4, 4}, 0),
         nullptr,
         {"ImageCreator is null in ImageShapeCharacterDef ctor", "Image is not created."}},
        // A picture that is no image source cannot be created from.
        {"creation fails", MakeImageResource({4, 4}, 0), creator.GetPtr(), {"Image is not created."}},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Ptr<ImageShapeCharacterDef> def;
        // The constructor still yields an object when it has nothing to draw. Callers must cope
        // with null shape data, a null mesh provider and empty bounds, which the checks below pin
        // down.
        def.Adopt(new ImageShapeCharacterDef(c.Resource.GetPtr(), c.Creator, true));
        EXPECT_FALSE(def->GetShapeData());
        EXPECT_FALSE(def->GetOwnMeshProvider());
        EXPECT_TRUE(def->GetBounds().IsEmpty());
        EXPECT_FALSE(def->HitTestLocal({0, 0}, false, nullptr));
        std::vector<std::string> warnings;
        // Take empties the log, so each case sees only its own warnings.
        for (const RecordingLog::Message& m : Global->Take())
        {
            EXPECT_EQ(m.Id, 0x21000u);
            warnings.push_back(m.Text);
        }
        EXPECT_EQ(warnings, c.Warnings);
    }
}

// Set-up of a one-frame image movie: the image as id 0, its shape as id 1 placed at depth 1 in frame 0.
// Whatever happens the content is Finished with its one frame.
TEST_F(ImageMovieTest, InitImageMovieBuildsOneFrameShowingTheImage)
{
    Ptr<ImageCreator> creator;
    creator.Adopt(new ImageCreator());
    // Result and Error are separate: a null image makes the call return false without any message,
    // whereas a failed creation returns false and logs one.
    struct Case
    {
        const char* Name;
        Ptr<ImageResource> Resource;
        ImageCreator* Creator;
        bool Result;
        ShapeRect Bounds;
        const char* Error;
    } cases[] = {
        {"ready image", MakeImageResource({6, 2}, 1), creator.GetPtr(), true, {0, 0, 120, 40}, nullptr},
        // Kept as given; the shape then has nothing it can draw.
        {"no creator", MakeImageResource({6, 2}, 0), nullptr, true, {}, nullptr},
        {"creation fails",
         MakeImageResource({6, 2}, 0),
         creator.GetPtr(),
         false,
         {},
         "Can't create or decode image."},
        {"no image", nullptr, creator.GetPtr(), false, {}, nullptr},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Ptr<RecordingLog> log;
        log.Adopt(new RecordingLog());
        Ptr<MovieData> data;
        // The path is only a name for the movie. The image is handed in directly and nothing is
        // written under that path.
        data.Adopt(new MovieData(ResourceKey(), MovieData::MovieDataType_Image, String("/tmp/pic.png")));
        MovieDataContent* content = data->GetContent();
        EXPECT_EQ(content->InitImageMovie(1234, c.Resource.GetPtr(), c.Creator, log.GetPtr(), 1), c.Result);

        // These checks stand outside the success branch on purpose: a failed set-up must also
        // leave a finished movie of one frame, with the file length recorded, so that nobody goes
        // on waiting for it.
        EXPECT_EQ(content->GetLoadState(), MovieDataContent::LoadState_Finished);
        EXPECT_EQ(content->GetHeader().FileLength, 1234u);
        EXPECT_EQ(data->GetFrameCount(), 1u);
        ResourceHandle image, shape;
        // Both ids exist or neither does. A failure may not leave the image registered without its
        // shape.
        EXPECT_EQ(content->GetResourceHandle(0, &image), c.Result);
        EXPECT_EQ(content->GetResourceHandle(1, &shape), c.Result);
        const FrameTagList frame = content->GetFrameTags(0);
        if (c.Result)
        {
            // The content holds the very resource that was passed in, also when no creator was
            // there to turn it into an image.
            EXPECT_EQ(image.GetResourcePtr(), c.Resource.GetPtr());
            ASSERT_TRUE(shape.GetResourcePtr());
            auto* def = static_cast<ImageShapeCharacterDef*>(shape.GetResourcePtr());
            EXPECT_EQ(def->GetId(), 1u);
            // For the ready image, 6 by 2 pixels times 20 gives 120 by 40 twips. Without a creator
            // the shape exists but its bounds are empty.
            EXPECT_EQ(def->GetBounds(), c.Bounds);
            ASSERT_EQ(frame.TagCount, 1u);
            // The tag's address must be a multiple of 16, so its low four bits are zero.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(frame.pTagArray[0]) % 16, 0u);
            CharPosInfo pos;
            frame.pTagArray[0]->Decode(&pos);
            EXPECT_EQ(pos.CharacterId, 1u);
            EXPECT_EQ(pos.Depth, 1);
            EXPECT_EQ(pos.Matrix, Render::Matrix2x4::Identity);
        }
        else
            EXPECT_EQ(frame.TagCount, 0u);
        // Only the log given to InitImageMovie is read here. Warnings from the shape's constructor
        // go to the global log and so do not count as errors of the set-up.
        std::vector<std::string> errors;
        for (const RecordingLog::Message& m : log->Take())
            errors.push_back(m.Text);
        EXPECT_EQ(errors, c.Error ? std::vector<std::string>{c.Error} : std::vector<std::string>{});
    }
}

// Image files through the loader: the task reads the image and finishes the binding. Run here, a task
// that makes no image fails the load; on a task thread the definition comes back and ends in Error.
TEST_F(ImageMovieTest, LoaderTurnsImageFilesIntoOneFrameMovies)
{
    char pattern[] = "/tmp/ls-imagemovie-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::filesystem::path dir = pattern;
    auto write = [&](const char* name, const std::vector<uint8_t>& bytes)
    {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    write("pic.png", PngBytes(7, 5));
    std::vector<uint8_t> broken = PngBytes(7, 5);
    // A PNG's signature and header chunk take 33 bytes, so a cut at 40 keeps the file recognisable
    // as PNG and its size readable, but leaves no pixel data.
    broken.resize(40);
    write("broken.png", broken);
    // A GIF signature and a screen size of 1 by 1 with no picture after it. The default readers do
    // not include one for GIF either.
    write("anim.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0});

    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    Ptr<RecordingLog> log;
    log.Adopt(new RecordingLog());
    Ptr<ImageFileHandlerRegistry> readers;
    readers.Adopt(ImageFileHandlerRegistry::CreateDefault());
    Ptr<TaskManager> tasks;
    tasks.Adopt(new TaskManager());

    constexpr uint32_t Images = Loader::LoadImageFiles;
    // The state of a binding that completed: finished, with the first and the last frame bound,
    // which are the same frame in a movie this short.
    constexpr uint32_t Bound = MovieBinding::BindState_Finished | MovieBinding::BindState_FrameBound |
                               MovieBinding::BindState_LastFrameBound;
    // Background decides whether the loader gets a task manager. Made tells whether a definition
    // comes back at all, and BindState is compared only when it does. The two broken.png rows show
    // the difference: null when the task runs in the call, a definition that ends in Error when it
    // runs on a thread. The last row leaves out LoadImageFiles, and then even a good PNG is
    // refused.
    struct Case
    {
        const char* File;
        uint32_t Flags;
        bool Background;
        bool Made;
        uint32_t BindState;
    } cases[] = {
        {"pic.png", Images | Loader::LoadWaitCompletion, false, true, Bound},
        {"pic.png", Images | Loader::LoadWaitFrame1, true, true, Bound},
        {"broken.png", Images | Loader::LoadWaitCompletion, false, false, 0},
        {"anim.gif", Images | Loader::LoadWaitCompletion, false, false, 0},
        {"broken.png", Images, true, true, MovieBinding::BindState_Error},
        {"pic.png", Loader::LoadWaitCompletion, false, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.File << " flags " << std::hex << c.Flags);
        // A new loader for each case keeps a task manager set for one case from being used in the
        // next.
        Loader loader(opener.GetPtr());
        loader.SetLog(log.GetPtr());
        loader.SetState(State_ImageFileHandlerRegistry, readers.GetPtr());
        if (c.Background) loader.SetState(State_TaskManager, tasks.GetPtr());
        Ptr<MovieDef> def;
        def.Adopt(loader.CreateMovieFromFile((dir / c.File).c_str(), c.Flags));
        ASSERT_EQ(bool(def), c.Made);
        if (!def) continue;
        // On a task thread the load may still be running when the call returns, so the state and
        // resources below are read only after this wait.
        def->WaitForLoadFinish();
        EXPECT_EQ(def->GetBinding()->GetBindState(), c.BindState);
        EXPECT_EQ(def->GetFrameCount(), 1u);
        const CharacterCreateRecord shape = def->GetCharacterCreateInfo(1);
        const CharacterCreateRecord image = def->GetCharacterCreateInfo(0);
        if (c.BindState != Bound)
        {
            // After an error the image id resolves to nothing, and the content has left its
            // loading state, so waiters are released.
            EXPECT_FALSE(image.pResource);
            EXPECT_NE(def->GetContent()->GetLoadState(), MovieDataContent::LoadState_Loading);
            continue;
        }
        EXPECT_EQ(def->GetLoadingFrame(), 1u);
        EXPECT_EQ(def->GetContent()->GetHeader().FileLength,
                  uint32_t(std::filesystem::file_size(dir / c.File)));
        ASSERT_TRUE(image.pResource);
        EXPECT_TRUE(IsImageResource(image.pResource));
        ASSERT_TRUE(shape.pCharacterDef);
        EXPECT_EQ(shape.pResourceDef, def.GetPtr());
        // The picture is 7 by 5 pixels, so its shape covers 140 by 100 twips.
        EXPECT_EQ(static_cast<ImageShapeCharacterDef*>(shape.pCharacterDef)->GetBounds(),
                  (ShapeRect{0, 0, 140, 100}));
        EXPECT_EQ(def->GetContent()->GetFrameTags(0).TagCount, 1u);
    }
    std::filesystem::remove_all(dir);
}

// A task dropped before it ran (its thread never started) still ends the load for every waiter.
TEST_F(ImageMovieTest, ATaskThatNeverRanEndsTheLoad)
{
    Ptr<MovieData> data;
    data.Adopt(new MovieData(ResourceKey(), MovieData::MovieDataType_Image, String("/tmp/never.png")));
    Ptr<MovieDef> def;
    def.Adopt(new MovieDef(data.GetPtr(), nullptr, nullptr, 0, nullptr, nullptr, false));
    Ptr<File> file;
    // Four bytes are enough because the task never reads them. The hex escape ends before the P,
    // which is not a hex digit.
    file.Adopt(new MemoryFile(String("/tmp/never.png"), reinterpret_cast<const uint8_t*>("\x89PNG"), 4));
    Ptr<ImageMovieLoadTask> task;
    task.Adopt(
        new ImageMovieLoadTask(nullptr, data.GetPtr(), def.GetPtr(), file.GetPtr(), Loader::FileFormat_PNG));
    // Drops the test's reference without ever running the task. Its destruction has to settle both
    // the binding and the content as Error.
    task.Clear();
    // Returns only if dropping the task ended the load; otherwise the test would hang here.
    def->WaitForLoadFinish();
    EXPECT_EQ(def->GetBinding()->GetBindState(), uint32_t(MovieBinding::BindState_Error));
    EXPECT_EQ(data->GetContent()->GetLoadState(), MovieDataContent::LoadState_Error);
    // The first frame can no longer be bound, so the wait has to give up and return false instead
    // of blocking.
    EXPECT_FALSE(def->GetBinding()->WaitForBindState(MovieBinding::BindState_FrameBound));
}

} // namespace
