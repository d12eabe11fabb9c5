// A SWF played through the movie advance: the first 40 bytes are twenty frames of two bytes (a target
// and a frame), the rest is the file. It is loaded, instantiated at level 0 and advanced twenty frames;
// before each frame the target byte may send the root (target 1) or one of its children (target 2 and
// up, by display index) to the frame byte, and its bit 7 stops the object instead.
#include "tests/fx/core/support/PlayedMovie.h"

#include "kernel/SysAlloc.h"
#include "kernel/System.h"

#include <cstdint>
#include <cstdlib>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

constexpr size_t Frames = 20;
constexpr size_t HeaderSize = 2 * Frames;

InteractiveObject* Target(FakeCore::PlayedMovie& played, uint8_t target)
{
    const uint8_t index = target & 0x7F;
    if (index == 1) return played.Root.GetPtr();
    if (index < 2) return nullptr;
    DisplayObject* child = played.Root->GetDisplayList().GetDisplayObject(index - 2u);
    if (!child || !(child->Flags & DisplayObjectBase::Flag_Sprite)) return nullptr;
    return static_cast<InteractiveObject*>(child);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    if (!started) std::abort();
    if (size < HeaderSize) return 0;

    FakeCore::PlayedMovie played;
    if (!played.Start(data + HeaderSize, size - HeaderSize)) return 0;
    for (size_t f = 0; f < Frames; ++f)
    {
        const uint8_t target = data[2 * f], frame = data[2 * f + 1];
        if (f > 0)
            if (InteractiveObject* object = Target(played, target))
            {
                if (target & 0x80)
                    object->SetPlayState(InteractiveObject::State_Stopped);
                else
                    object->GotoFrame(frame);
            }
        played.Step();
    }
    return 0;
}
