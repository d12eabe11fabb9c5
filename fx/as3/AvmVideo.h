#pragma once
// Video on the script side: the binding a video character carries (flash.media.Video) and the video
// support object through which the engine makes video characters and learns the classes
// flash.media.Video and flash.net.NetStream.
//
// The support object sits in the video state's support pair; the engine finds it there when a
// character of kind 7 is to be made (a DefineVideoStream placed by a timeline, or a Video made by a
// script) and when its movie root makes its machine.
//
// Threading: the movie's thread only.
// Ownership: the character owns its binding, which lives behind it in the same block of the movie's
// heap (the character's destructor runs the binding's in place). The support object is counted; the
// video state owns it.
// Errors: a character that cannot be made is null.
#include "fx/as3/AvmDisplayObjBinding.h"
#include "fx/media/video/VideoState.h"

#include <cstdint>

namespace Lodestone::Fx
{

class CharacterDef;
class DisplayObjContainer;
struct CharacterCreateRecord;

namespace AS3
{

class ScriptRoot;

class AvmVideo final : public AvmInteractiveObjBinding, public AvmVideoView
{
public:
    explicit AvmVideo(InteractiveObject* object) : AvmInteractiveObjBinding(object) {}

    AvmVideoView* ToAvmVideo() override { return this; }
    const char* GetDefaultASClassName() const override { return "flash.media.Video"; }
};

} // namespace AS3

namespace Video
{

class VideoAS3Support final : public VideoSupport
{
public:
    // A video character for definition (a DefineVideoStream's, or the movie's built-in empty one) with
    // its binding behind it, from the heap of root's movie; one reference for the caller, or null.
    DisplayObject* CreateCharacter(AS3::ScriptRoot* root, CharacterDef* definition,
                                   DisplayObjContainer* parent, uint32_t id,
                                   const CharacterCreateRecord& info);
    // flash.media.Video and flash.net.NetStream become known to vm's scripts.
    void RegisterClasses(AS3::VM& vm);

    // The support of the video state installed for movie's loads, or null.
    static VideoAS3Support* Of(const Fx::VideoState* state);
};

} // namespace Video
} // namespace Lodestone::Fx
