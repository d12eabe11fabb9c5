// The video character on a real movie: a NetStream provider plays a writer-made movie through a
// synchronous video state into the headless stage's textures; the character takes the provider's
// image when the header is read and draws its bounds filled with it. Its node sits among siblings in
// a container of the movie's render context, so a rebuild shows where the new node lands.
#include "fx/media/video/VideoCharacter.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "fx/media/video/VideoClock.h"
#include "fx/media/video/VideoImage.h"
#include "fx/media/video/VideoProvider.h"
#include "fx/media/video/VideoState.h"
#include "render/Context.h"
#include "render/ShapeData.h"
#include "render/tree/TreeNode.h"
#include "tests/fx/core/support/PlayedMovie.h"
#include "tests/fx/media/video/VideoFixture.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/CpuTextureManager.h"
#include "tests/vix/easy/EasyRig.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::Video;

namespace
{

constexpr uint32_t FrameWidth = 176, FrameHeight = 144;

// A binding of a video character: the fake core binding with the video view.
class VideoBinding final : public FakeCore::FakeBinding, public AS3::AvmVideoView
{
public:
    AS3::AvmVideoView* ToAvmVideo() override { return this; }
};

class VideoCharacterTest : public LsTest::KernelFixture, public VideoMovieRig
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Queue = std::make_unique<LsTest::InlineRenderQueue>();
        ASSERT_NO_FATAL_FAILURE(StartVideoMovie(Queue->Manager.GetPtr()));
        Provider.Adopt(new VideoProviderNetStream(nullptr));
        Def.Adopt(new VideoCharacterDef());
        Def->Width = 320;
        Def->Height = 240;
        Character.Adopt(new (Movie->GetHeap()) VideoCharacter(Def.GetPtr(), Played->Def.GetPtr(),
                                                              Movie->ScriptRoot.GetPtr(), nullptr, 1));
        Character->SetBinding(new (BindingStorage) VideoBinding);
        // The character's node between two siblings, moved and hidden so a rebuild must carry both.
        Container.Adopt(Movie->RenderContext.CreateTreeContainer());
        Ptr<Render::TreeContainer> left, right;
        left.Adopt(Movie->RenderContext.CreateTreeContainer());
        right.Adopt(Movie->RenderContext.CreateTreeContainer());
        Container->Add(left.GetPtr());
        Container->Add(Character->GetRenderNode());
        Container->Add(right.GetPtr());
        Character->GetRenderNode()->SetMatrix(Render::Matrix2x4::Translation(100, 200));
        Character->GetRenderNode()->SetVisible(false);
    }
    void TearDown() override
    {
        Provider.Clear();
        Character.Clear();
        Def.Clear();
        Container.Clear();
        Played.reset();
        State.Clear();
        Queue.reset();
        Ticks.Clear();
        KernelFixture::TearDown();
    }

    VideoBinding* Binding() { return static_cast<VideoBinding*>(Character->GetBinding()); }

    // Attaches the character as Video.attachNetStream does, plays, and steps the movie until the
    // header is read and the provider has handed out its image.
    void playUntilImage()
    {
        Character->AttachNetStream(Provider.GetPtr());
        Provider->AttachCharacter(Character.GetPtr());
        vixtest::MoviePlan plan;
        plan.video = vixtest::VideoPlan{
            vixtest::testStream(vixtest::Recipe::Mpeg1Qcif25), FrameWidth, FrameHeight, 25, 1, 1};
        Provider->Play(vixtest::writeTemp(Folder, "clip.vxm", vixtest::writeMovie(plan).bytes).c_str(),
                       Movie);
        for (int i = 0; i < 2000 && !Character->GetImage(); ++i)
        {
            Movie->Advance(0.0f);
            Ticks->Advance(2000);
        }
        ASSERT_NE(Character->GetImage(), nullptr);
    }

    // The node at the character's place, and the image fill of its shape (null when it has none).
    Render::TreeNode* NodeAtPlace() { return Container->GetAt(1); }
    const Render::ComplexFill* Fill()
    {
        Render::TreeNode* node = NodeAtPlace();
        EXPECT_EQ(node, Character->RenderNode);
        EXPECT_EQ(node->GetReadOnlyData()->Type, Render::NodeType_Shape);
        const auto* data = static_cast<const Render::TreeShape::NodeData*>(node->GetReadOnlyData());
        const auto* provider = static_cast<const Render::ShapeMeshProvider*>(data->pProvider.GetPtr());
        const auto* shape = dynamic_cast<const Render::ShapeDataFloat*>(provider->GetShape());
        EXPECT_NE(shape, nullptr);
        return shape && shape->FillStyles.GetSize() ? shape->FillStyles[0].pFill.GetPtr() : nullptr;
    }
    // The rebuilt node kept the old one's place, matrix and visibility.
    void ExpectCarriedOver()
    {
        EXPECT_EQ(Container->GetChildCount(), 3u);
        EXPECT_EQ(NodeAtPlace()->GetReadOnlyData()->M.M[0][3], 100.0f);
        EXPECT_EQ(NodeAtPlace()->GetReadOnlyData()->M.M[1][3], 200.0f);
        EXPECT_FALSE(NodeAtPlace()->GetReadOnlyData()->IsVisible());
    }

    vixtest::TempFolder Folder;
    std::unique_ptr<LsTest::InlineRenderQueue> Queue;
    Ptr<VideoProviderNetStream> Provider;
    Ptr<VideoCharacterDef> Def;
    Ptr<VideoCharacter> Character;
    Ptr<Render::TreeContainer> Container;
    alignas(VideoBinding) unsigned char BindingStorage[sizeof(VideoBinding)];
};

TEST_F(VideoCharacterTest, TakesTheStreamsImageWhenTheHeaderIsReadAndFillsItsBoundsWithIt)
{
    EXPECT_EQ(Character->GetBoundsRect(), (Render::RectF{0, 0, 6400, 4800}));
    EXPECT_EQ(Character->GetType(), DisplayObjectBase::Type_Video);
    EXPECT_EQ(Fill(), nullptr); // no image yet: an empty shape
    Render::TreeNode* before = NodeAtPlace();
    ASSERT_NO_FATAL_FAILURE(playUntilImage());
    int32_t w = 0, h = 0;
    EXPECT_EQ(Character->GetImage(), Provider->GetImage(&w, &h));
    EXPECT_EQ(Binding()->ImageWidth, FrameWidth);
    EXPECT_EQ(Binding()->ImageHeight, FrameHeight);
    EXPECT_NE(NodeAtPlace(), before);
    ExpectCarriedOver();
    const Render::ComplexFill* fill = Fill();
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->pImage.GetPtr(), Character->GetImage());
    // The picture covers the 6400 x 4800 twips exactly.
    EXPECT_FLOAT_EQ(fill->ImageMatrix.M[0][0], 176.0f / 6400.0f);
    EXPECT_FLOAT_EQ(fill->ImageMatrix.M[1][1], 144.0f / 4800.0f);
    EXPECT_EQ(fill->WrapMode, 1);
    EXPECT_EQ(fill->SampleMode, 1);
}

TEST_F(VideoCharacterTest, SmoothingSelectsTheFillsSampling)
{
    ASSERT_NO_FATAL_FAILURE(playUntilImage());
    for (bool smoothing : {false, true})
    {
        SCOPED_TRACE(smoothing);
        Binding()->Smoothing = smoothing;
        Character->RefreshImage(); // any rebuild reads the flag
        ASSERT_NE(Fill(), nullptr);
        EXPECT_EQ(Fill()->SampleMode, smoothing ? 1 : 0);
    }
}

TEST_F(VideoCharacterTest, AttachingAnotherStreamOrClearingDropsTheImageAndRebuilds)
{
    ASSERT_NO_FATAL_FAILURE(playUntilImage());
    // The same stream again changes nothing.
    Render::TreeNode* node = NodeAtPlace();
    Character->AttachNetStream(Provider.GetPtr());
    EXPECT_EQ(NodeAtPlace(), node);
    EXPECT_NE(Character->GetImage(), nullptr);

    // clear(): the picture goes, the stream stays.
    Character->ClearImage();
    EXPECT_EQ(Character->GetImage(), nullptr);
    EXPECT_NE(NodeAtPlace(), node);
    EXPECT_EQ(Fill(), nullptr);
    EXPECT_EQ(Character->GetNetStream().GetPtr(), Provider.GetPtr());
    ExpectCarriedOver();
    node = NodeAtPlace();
    Character->ClearImage(); // nothing held: no rebuild
    EXPECT_EQ(NodeAtPlace(), node);

    Character->RefreshImage();
    ASSERT_NE(Character->GetImage(), nullptr);
    Character->AttachNetStream(nullptr);
    EXPECT_EQ(Character->GetImage(), nullptr);
    EXPECT_EQ(Character->GetNetStream().GetPtr(), nullptr);
    EXPECT_EQ(Fill(), nullptr);
    ExpectCarriedOver();
}

TEST_F(VideoCharacterTest, ACollectedStreamFeedsNothing)
{
    ASSERT_NO_FATAL_FAILURE(playUntilImage());
    Character->ClearImage();
    Provider->Close();
    Character->RefreshImage(); // closed: not active
    EXPECT_EQ(Character->GetImage(), nullptr);
    Movie->Advance(0.0f); // the movie lets the closed stream go
    Provider.Clear();
    EXPECT_EQ(Character->GetNetStream().GetPtr(), nullptr);
    Character->RefreshImage();
    EXPECT_EQ(Character->GetImage(), nullptr);
}

// Bounds reach the tessellator: sides that are not finite are refused and the old ones kept.
TEST_F(VideoCharacterTest, RefusesBoundsThatAreNotFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Render::RectF refused[] = {{0, 0, nan, 10}, {0, 0, 10, inf}, {-inf, 0, 10, 10}, {0, nan, 10, 10}};
    for (const Render::RectF& r : refused)
        EXPECT_FALSE(Character->SetBounds(r));
    EXPECT_EQ(Character->GetBoundsRect(), (Render::RectF{0, 0, 6400, 4800}));
    EXPECT_TRUE(Character->SetBounds({0, 0, 2018, 1010}));
    EXPECT_EQ(Character->GetBounds(Render::Matrix2x4::Translation(10, 20)),
              (Render::RectF{10, 20, 2028, 1030}));
}

} // namespace
