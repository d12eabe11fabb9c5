#pragma once
// The sound renderer that the audio state carries into every movie: the movie calls its Update in
// every advance and bounds its next advance by the result.
#include "fx/media/sound/SoundRenderer.h"

namespace Lodestone::Fx
{

using Sound::SoundRenderer;

} // namespace Lodestone::Fx
