// flash.media.Video over the video glue's character.
#include "fx/as3/classes/flash/media/Video.h"

#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NumberConversions.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayHost.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/media/MediaClasses.h"
#include "fx/media/video/VideoCharacter.h"
#include "fx/media/video/VideoProvider.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <type_traits>

namespace Lodestone::Fx::AS3
{

namespace
{

// Shows video frames in a display object: sizes live on the instance in pixels and reach the bound
// video character as twips. The constructor and InitInstance may run in either order, because one
// stores the size, the other creates the character, and both then call ApplyBounds, which does
// nothing while the character is absent. Deblocking and smoothing take a separate path, from the
// display object through its binding to the video view. Stream attachment and clearing go straight
// to the character. The tables at the end publish these functions to the VM.
Fx::Video::VideoCharacter* CharacterOf(const instance::Video& v)
{
    // The cast gives null both for a Video without a display object and for one bound to another
    // kind of object, so callers test the result.
    return dynamic_cast<Fx::Video::VideoCharacter*>(v.GetDisplayObject());
}

// A size in pixels as single-precision twips; false when either side is not finite there (such
// bounds would reach the tessellator as NaN).
bool ToTwips(double width, double height, float* w, float* h)
{
    constexpr double FloatMax = std::numeric_limits<float>::max();
    // The comparisons are negated so that NaN fails them too. The range check has to precede the
    // conversions below, since converting a double outside float's range is undefined.
    if (!(std::fabs(width) <= FloatMax) || !(std::fabs(height) <= FloatMax)) return false;
    *w = float(width) * 20.0f;
    *h = float(height) * 20.0f;
    // Scaling can overflow even after the first check: 1e38 fits a float, but twenty times that
    // does not and becomes infinity. An ordinary 320 by 240 gives 6400 by 4800.
    return std::isfinite(*w) && std::isfinite(*h);
}

} // namespace

namespace instance
{

void Video::AS3Constructor(unsigned argc, const Value* argv)
{
    if (argc >= 2)
    {
        double width = 0, height = 0;
        // Both conversions go to locals, so a failure in the second one does not leave the object
        // with only its width changed.
        if (!argv[0].ToNumber(width) || !argv[1].ToNumber(height)) return;
        float w = 0, h = 0;
        if (ToTwips(width, height, &w, &h))
        {
            // The members keep pixels as doubles and change only as a pair; a size ToTwips refuses
            // leaves the previous pair in place.
            Width = width;
            Height = height;
        }
    }
    ApplyBounds();
}

void Video::InitInstance(bool externalCall)
{
    // A character the timeline placed is bound already and keeps its definition's bounds.
    if (externalCall || GetDisplayObject()) return;
    // The returned pointer is not needed: ApplyBounds finds the character through
    // GetDisplayObject, so creation has to come first.
    CreateStageObject();
    ApplyBounds();
}

Fx::DisplayObject* Video::CreateStageObject()
{
    return MakeStageObject(DisplayHost::Kind::Video);
}

void Video::ApplyBounds()
{
    Fx::Video::VideoCharacter* character = CharacterOf(*this);
    float w = 0, h = 0;
    // The rectangle starts at the character's own origin. Without a character, or with a size that
    // does not fit, the current bounds stay.
    if (character && ToTwips(Width, Height, &w, &h)) character->SetBounds(Render::RectF{0, 0, w, h});
}

AvmVideoView* Video::GetVideoView() const
{
    Fx::DisplayObject* d = GetDisplayObject();
    // Each link may be absent, so null is passed along the chain instead of being followed.
    AvmDisplayObj* binding = d ? d->GetBinding() : nullptr;
    return binding ? binding->ToAvmVideo() : nullptr;
}

} // namespace instance

namespace Classes
{

namespace
{

instance::Video* VideoOf(const Value& self)
{
    return NativeOf<instance::Video>(self);
}

// deblocking and smoothing live in the binding's video view; smoothing is read when the character
// next rebuilds its node.
template <class T, T AvmVideoView::*Field>
void GetViewField(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<T> r(vm, result);
    if (instance::Video* v = VideoOf(self))
        if (AvmVideoView* view = v->GetVideoView()) r.Set(view->*Field);
}

template <class T, T AvmVideoView::*Field>
void SetViewField(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    instance::Video* v = VideoOf(self);
    // A missing argument counts like a missing view: nothing is written.
    AvmVideoView* view = v && argc ? v->GetVideoView() : nullptr;
    if (!view) return;
    // The choice is made at compile time, so each instantiation holds just the coercion that
    // matches its field's type.
    if constexpr (std::is_same_v<T, bool>)
        view->*Field = argv[0].ToBoolean();
    else
        view->*Field = argv[0].AsInt();
}

// videoWidth and videoHeight: the object's own size, truncated and saturated.
template <double instance::Video::*Field>
void GetSize(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    // A Width of 320.7 answers 320, and one of 1e12 answers 2147483647.
    if (instance::Video* v = VideoOf(self)) r.Set(SaturateToInt32(v->*Field));
}

// A stream shows in one Video through the character's weak reference; null detaches it.
void AttachNetStream(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    instance::Video* v = VideoOf(self);
    if (!v) return;
    auto* stream = argc ? NativeOf<instance::NetStream>(argv[0]) : nullptr;
    Fx::Video::VideoProviderNetStream* provider = stream ? stream->GetProvider() : nullptr;
    Fx::Video::VideoCharacter* character = CharacterOf(*v);
    // The character is told even when the provider is null, since that is the detach. The link
    // back from provider to character needs both ends, so it is made only afterwards.
    if (character) character->AttachNetStream(provider);
    if (provider && character) provider->AttachCharacter(character);
}

void Clear(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    instance::Video* v = VideoOf(self);
    if (Fx::Video::VideoCharacter* character = v ? CharacterOf(*v) : nullptr) character->ClearImage();
}

// In these signature arrays the first entry is the result type and the rest are the arguments;
// null stands for no result or an untyped value.
const TypeInfo* const IntResult[] = {&IntType};
const TypeInfo* const IntArg[] = {nullptr, &IntType};
const TypeInfo* const BoolResult[] = {&BooleanType};
const TypeInfo* const BoolArg[] = {nullptr, &BooleanType};
const TypeInfo* const CameraArg[] = {nullptr, &CameraType};
const TypeInfo* const NetStreamArg[] = {nullptr, &NetStreamType};
const TypeInfo* const VoidNone[] = {nullptr};

constinit const ThunkInfo InstanceMethods[] = {
    {GetViewField<int32_t, &AvmVideoView::Deblocking>, IntResult, "deblocking", nullptr, Getter(), nullptr},
    {SetViewField<int32_t, &AvmVideoView::Deblocking>, IntArg, "deblocking", nullptr, Setter(), nullptr},
    {GetViewField<bool, &AvmVideoView::Smoothing>, BoolResult, "smoothing", nullptr, Getter(), nullptr},
    {SetViewField<bool, &AvmVideoView::Smoothing>, BoolArg, "smoothing", nullptr, Setter(), nullptr},
    {GetSize<&instance::Video::Height>, IntResult, "videoHeight", nullptr, Getter(), nullptr},
    {GetSize<&instance::Video::Width>, IntResult, "videoWidth", nullptr, Getter(), nullptr},
    {NotImplementedMember<VideoType>, CameraArg, "attachCamera", nullptr, Method(1, 1), nullptr},
    {AttachNetStream, NetStreamArg, "attachNetStream", nullptr, Method(1, 1), nullptr},
    {Clear, VoidNone, "clear", nullptr, Method(0, 0), nullptr},
};
// Adding or dropping a row fails the build until this count is changed with it.
static_assert(std::size(InstanceMethods) == 9);

ClassTraits* MakeVideo(VM& vm)
{
    return MakeNativeClass<NativeClass, DisplayInstanceTraits<instance::Video>>(vm, VideoInfo,
                                                                                Kind_DisplayObject);
}

} // namespace

// The size must be that of the instance type MakeVideo builds, and the method table must be the
// one given to VideoInfo below.
const TypeInfo VideoType = NativeType(0, "Video", "flash.media", &DisplayObjectType, sizeof(instance::Video),
                                      {}, {}, InstanceMethods);
const ClassInfo VideoInfo = NativeInfo(VideoType, MakeVideo, {}, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
