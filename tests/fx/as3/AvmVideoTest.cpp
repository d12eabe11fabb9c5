// Video characters as the engine makes them: a video definition is character type 7, which the video
// state's script support makes with its binding behind it.
#include "fx/as3/AvmVideo.h"

#include "fx/as3/AS3SupportImpl.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/MovieDef.h"
#include "fx/media/video/VideoCharacter.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// The kernel fixture is enough here: the test makes its own support object and movie, so no movie
// file is opened.
class AvmVideoTest : public LsTest::KernelFixture
{
};

} // namespace

// Asks for the same definition's character with no video state, with a bare one, and with one that
// carries script support. Only the last may give a character.
TEST_F(AvmVideoTest, VideoDefinitionsBecomeVideoCharactersThroughTheVideoState)
{
    // Locals are destroyed in reverse order, so this reference to the support outlasts those to
    // the context, the definition and the states.
    Ptr<AS3SupportImpl> support;
    support.Adopt(new AS3SupportImpl);
    Ptr<MemoryContext> context;
    context.Adopt(support->CreateMemoryContext("Support test", MemoryParams(), false));
    auto* movie = static_cast<MovieImpl*>(support->CreateMovie(context.GetPtr()));
    ASSERT_NE(movie, nullptr);
    Ptr<Video::VideoCharacterDef> def;
    def.Adopt(new Video::VideoCharacterDef());
    def->Width = 7;
    def->Height = 5;
    EXPECT_EQ(AS3SupportImpl::CharacterTypeOf(def.GetPtr()), uint32_t(AS3SupportImpl::Type_Video));
    CharacterCreateRecord info;
    info.pCharacterDef = def.GetPtr();
    // Without a video state, or with one that carries no script support, there are no video characters.
    EXPECT_EQ(support->CreateCharacterInstance(movie, info, nullptr, 1, 0), nullptr);
    Ptr<Video::VideoState> bare;
    bare.Adopt(new Video::VideoState(Video::VideoSupportPair{}, 3, false));
    movie->GetStateBagImpl()->SetState(State_Video, bare.GetPtr());
    EXPECT_EQ(support->CreateCharacterInstance(movie, info, nullptr, 1, 0), nullptr);

    Ptr<Video::VideoState> state;
    state.Adopt(
        new Video::VideoState(Video::VideoSupportPair{nullptr, new Video::VideoAS3Support()}, 3, false));
    movie->GetStateBagImpl()->SetState(State_Video, state.GetPtr());
    // Type 0 and the explicit video type must lead to the same character. The type is streamed
    // into the null check to tell which round failed.
    for (uint32_t type : {0u, uint32_t(AS3SupportImpl::Type_Video)})
    {
        Ptr<DisplayObject> object;
        object.Adopt(support->CreateCharacterInstance(movie, info, nullptr, 9, type));
        auto* character = dynamic_cast<Video::VideoCharacter*>(object.GetPtr());
        ASSERT_NE(character, nullptr) << type;
        EXPECT_EQ(character->GetType(), DisplayObjectBase::Type_Video);
        EXPECT_EQ(character->GetCharacterDef(), def.GetPtr());
        // The binding sits behind the character and answers for flash.media.Video.
        auto* binding = dynamic_cast<AS3::AvmVideo*>(character->GetBinding());
        ASSERT_NE(binding, nullptr);
        // The binding must start at or past the end of the character object, so it is a separate
        // object and not a base or member of it. The addresses are compared as integers because
        // the two pointers have unrelated types.
        EXPECT_GE(reinterpret_cast<uintptr_t>(binding),
                  reinterpret_cast<uintptr_t>(character) + sizeof(*character));
        EXPECT_STREQ(binding->GetDefaultASClassName(), "flash.media.Video");
        AS3::AvmVideoView* view = binding->ToAvmVideo();
        ASSERT_NE(view, nullptr);
        // What a view holds before any picture has arrived: smoothing on, no deblocking and an
        // image width of zero.
        EXPECT_TRUE(view->Smoothing);
        EXPECT_EQ(view->Deblocking, 0);
        EXPECT_EQ(view->ImageWidth, 0u);
        const Render::RectF bounds = character->GetBoundsRect();
        // Bounds are in twips, twenty to a pixel, and come from the definition's size: 7 * 20 =
        // 140 and 5 * 20 = 100.
        EXPECT_EQ(bounds.x2 - bounds.x1, 140.0f);
        EXPECT_EQ(bounds.y2 - bounds.y1, 100.0f);
    }
    // The state slot is emptied while the movie still exists. No Ptr holds the movie, so its
    // reference is given back by hand.
    movie->GetStateBagImpl()->SetState(State_Video, nullptr);
    movie->Release();
}
