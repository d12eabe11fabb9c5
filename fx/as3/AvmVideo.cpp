#include "fx/as3/AvmVideo.h"

#include "fx/as3/ScriptRoot.h"
#include "fx/as3/classes/flash/media/Video.h"
#include "fx/as3/classes/flash/net/NetStream.h"
#include "fx/as3/vm/VM.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/MovieDef.h"
#include "fx/media/video/VideoCharacter.h"

#include <cstddef>
#include <new>

namespace Lodestone::Fx::Video
{

namespace
{

// The character and its binding share one block; the binding starts at the first aligned offset
// past the character.
constexpr size_t BindingOffset =
    (sizeof(VideoCharacter) + alignof(AS3::AvmVideo) - 1) & ~(alignof(AS3::AvmVideo) - 1);

const AS3::ClassInfo* const VideoClassTable[] = {&AS3::Classes::VideoInfo, &AS3::Classes::NetStreamInfo,
                                                 nullptr};

} // namespace

DisplayObject* VideoAS3Support::CreateCharacter(AS3::ScriptRoot* root, CharacterDef* definition,
                                                DisplayObjContainer* parent, uint32_t id,
                                                const CharacterCreateRecord& info)
{
    MovieImpl* movie = root ? root->GetMovieImpl() : nullptr;
    if (!movie) return nullptr;
    void* block = movie->GetHeap()->Alloc(BindingOffset + sizeof(AS3::AvmVideo), alignof(VideoCharacter));
    if (!block) return nullptr;
    // The movie's built-in empty video definition is no DefineVideoStream: its character starts
    // without a size and takes the script's.
    auto* character = new (block) VideoCharacter(dynamic_cast<VideoCharacterDef*>(definition),
                                                 info.pResourceDef, root, parent, int32_t(id));
    auto* binding = new (static_cast<unsigned char*>(block) + BindingOffset) AS3::AvmVideo(character);
    character->SetBinding(binding);
    return character;
}

void VideoAS3Support::RegisterClasses(AS3::VM& vm)
{
    vm.RegisterClassTable(VideoClassTable);
}

VideoAS3Support* VideoAS3Support::Of(const Fx::VideoState* state)
{
    auto* video = dynamic_cast<const VideoState*>(state);
    return video ? dynamic_cast<VideoAS3Support*>(video->GetSecondSupport()) : nullptr;
}

} // namespace Lodestone::Fx::Video
