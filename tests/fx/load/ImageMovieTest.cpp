#include "fx/load/ImageMovie.h"

#include "fx/load/ControlTags.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/ImageShapeCharacterDef.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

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

Ptr<ImageResource> MakeImageResource(Render::ImageSize size, uint32_t kind)
{
    Ptr<TestImage> image;
    image.Adopt(new TestImage(size, kind));
    Ptr<ImageResource> resource;
    resource.Adopt(new ImageResource(image.GetPtr(), 1));
    return resource;
}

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
        EXPECT_EQ(fill.pFill->pImage.GetPtr(), resource->GetImage());
        EXPECT_EQ(fill.pFill->WrapMode, 1);
        EXPECT_EQ(fill.pFill->SampleMode, smoothing ? 1 : 0);
        EXPECT_EQ(fill.pFill->ImageMatrix, Render::Matrix2x4::Scaling(0.05f, 0.05f));
        EXPECT_TRUE(def->HitTestLocal({199, 59}, true, nullptr));
        EXPECT_FALSE(def->HitTestLocal({201, 10}, true, nullptr));
    }
    EXPECT_EQ(Global->Count(), 0u);
}

TEST_F(ImageMovieTest, ImageShapeWithoutAnImageWarnsAndDrawsNothing)
{
    Ptr<ImageCreator> creator;
    creator.Adopt(new ImageCreator());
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
        def.Adopt(new ImageShapeCharacterDef(c.Resource.GetPtr(), c.Creator, true));
        EXPECT_FALSE(def->GetShapeData());
        EXPECT_FALSE(def->GetOwnMeshProvider());
        EXPECT_TRUE(def->GetBounds().IsEmpty());
        EXPECT_FALSE(def->HitTestLocal({0, 0}, false, nullptr));
        std::vector<std::string> warnings;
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
        data.Adopt(new MovieData(ResourceKey(), MovieData::MovieDataType_Image, String("/tmp/pic.png")));
        MovieDataContent* content = data->GetContent();
        EXPECT_EQ(content->InitImageMovie(1234, c.Resource.GetPtr(), c.Creator, log.GetPtr(), 1), c.Result);

        EXPECT_EQ(content->GetLoadState(), MovieDataContent::LoadState_Finished);
        EXPECT_EQ(content->GetHeader().FileLength, 1234u);
        EXPECT_EQ(data->GetFrameCount(), 1u);
        ResourceHandle image, shape;
        EXPECT_EQ(content->GetResourceHandle(0, &image), c.Result);
        EXPECT_EQ(content->GetResourceHandle(1, &shape), c.Result);
        const FrameTagList frame = content->GetFrameTags(0);
        if (c.Result)
        {
            EXPECT_EQ(image.GetResourcePtr(), c.Resource.GetPtr());
            ASSERT_TRUE(shape.GetResourcePtr());
            auto* def = static_cast<ImageShapeCharacterDef*>(shape.GetResourcePtr());
            EXPECT_EQ(def->GetId(), 1u);
            EXPECT_EQ(def->GetBounds(), c.Bounds);
            ASSERT_EQ(frame.TagCount, 1u);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(frame.pTagArray[0]) % 16, 0u);
            CharPosInfo pos;
            frame.pTagArray[0]->Decode(&pos);
            EXPECT_EQ(pos.CharacterId, 1u);
            EXPECT_EQ(pos.Depth, 1);
            EXPECT_EQ(pos.Matrix, Render::Matrix2x4::Identity);
        }
        else
            EXPECT_EQ(frame.TagCount, 0u);
        std::vector<std::string> errors;
        for (const RecordingLog::Message& m : log->Take())
            errors.push_back(m.Text);
        EXPECT_EQ(errors, c.Error ? std::vector<std::string>{c.Error} : std::vector<std::string>{});
    }
}

} // namespace
