// The registry entries of the flash.media classes.
#include "fx/as3/classes/flash/media/MediaClasses.h"

namespace Lodestone::Fx::AS3::Classes
{

const ClassInfo* const MediaClassTable[] = {
    &SoundInfo,  &SoundChannelInfo, &SoundTransformInfo, &SoundLoaderContextInfo, &ID3InfoInfo,
    &SoundMixerInfo, &CameraInfo,   &MicrophoneInfo,     nullptr,
};

} // namespace Lodestone::Fx::AS3::Classes
