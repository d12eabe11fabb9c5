// Host input of any shape into a movie whose level holds a few shapes: records with arbitrary kinds
// and fields, mouse and controller counts, viewports, mouse-state reports and drags, drained now and
// then. Each operation is a kind byte and its operands; a record takes the bytes of its whole union.
#include "tests/fx/core/support/DisplayListSupport.h"

#include "kernel/SysAlloc.h"
#include "kernel/System.h"

#include <cstring>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : At(data), End(data + size) {}
    bool Empty() const { return At >= End; }
    // Zeros once exhausted.
    void Read(void* out, size_t n)
    {
        const size_t have = size_t(End - At) < n ? size_t(End - At) : n;
        std::memcpy(out, At, have);
        std::memset(static_cast<uint8_t*>(out) + have, 0, n - have);
        At += have;
    }
    template <class T>
    T Get()
    {
        T v;
        Read(&v, sizeof v);
        return v;
    }

private:
    const uint8_t* At;
    const uint8_t* End;
};

constexpr uint32_t Kinds[] = {
    HostEvent::MouseMove,     HostEvent::MouseDown,     HostEvent::MouseUp,     HostEvent::MouseWheel,
    HostEvent::KeyDown,       HostEvent::KeyUp,         HostEvent::SetFocus,    HostEvent::KillFocus,
    HostEvent::GamePadAnalog, HostEvent::Accelerometer, HostEvent::Geolocation, HostEvent::ExtensionStatus,
    HostEvent::Char,          HostEvent::Ime,
};

void Run(FakeCore::DisplayListScene& s, Reader& in)
{
    MovieImpl* movie = s.Movie;
    while (!in.Empty())
    {
        switch (in.Get<uint8_t>() % 8)
        {
        case 0:
        case 1:
        {
            HostEvent e;
            const uint8_t pick = in.Get<uint8_t>();
            e.Type = pick < std::size(Kinds) ? Kinds[pick] : in.Get<uint32_t>();
            e.Modifiers = in.Get<uint8_t>();
            in.Read(&e.Sensor, sizeof e.Sensor);
            movie->HandleEvent(e);
            break;
        }
        case 2:
            movie->SetMouseCursorCount(in.Get<uint8_t>());
            movie->SetControllerCount(in.Get<uint8_t>());
            break;
        case 3:
        {
            Viewport v;
            v.BufferWidth = in.Get<int16_t>();
            v.BufferHeight = in.Get<int16_t>();
            v.Left = in.Get<int16_t>();
            v.Top = in.Get<int16_t>();
            v.Width = in.Get<int16_t>();
            v.Height = in.Get<int16_t>();
            v.Flags = in.Get<uint8_t>();
            v.Scale = in.Get<float>();
            v.AspectRatio = in.Get<float>();
            movie->SetViewScaleMode(in.Get<uint8_t>() % 5);
            movie->SetViewAlignment(in.Get<uint8_t>() % 10);
            movie->SetViewport(v);
            break;
        }
        case 4:
        {
            const float x = in.Get<float>(), y = in.Get<float>();
            movie->NotifyMouseState(x, y, in.Get<uint32_t>(), in.Get<uint8_t>());
            break;
        }
        case 5:
        {
            float x, y;
            uint32_t buttons;
            movie->GetMouseState(in.Get<uint8_t>(), &x, &y, &buttons);
            movie->Flags |= MovieImpl::Flag_NeedMouseUpdate;
            break;
        }
        case 6:
        {
            const uint8_t options = in.Get<uint8_t>();
            if (options & 0x80)
            {
                movie->StopDrag(options & 7);
                break;
            }
            DragState drag;
            drag.Character = s.Owner;
            drag.Bound = options & 0x40;
            drag.BoundLeft = in.Get<float>();
            drag.BoundTop = in.Get<float>();
            drag.BoundRight = in.Get<float>();
            drag.BoundBottom = in.Get<float>();
            drag.InitCenterDelta(options & 0x20, options & 7);
            movie->SetDragState(drag);
            break;
        }
        default:
            movie->ProcessInput();
            break;
        }
    }
    movie->ProcessInput();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    if (!started) return 0;
    FakeCore::DisplayListScene scene;
    if (!scene.Owner || !scene.Movie->SetLevelMovie(0, scene.Owner)) return 0;
    for (int32_t depth = 1; depth <= 3; ++depth)
        scene.Place(depth, uint32_t(depth));
    Reader in(data, size);
    Run(scene, in);
    for (unsigned m = 0; m < MovieImpl::MaxMice; ++m)
        scene.Movie->StopDrag(m);
    scene.List().Clear(scene.Owner);
    return 0;
}
