// Host input of any shape into a movie of the engine's own root over nested bound sprites (the
// input tests' movie): mice and keyboards by any index, 32 button numbers, the wheel, focus moves,
// status records with texts of random bytes, and frames that drain it all into mouse, key and focus
// events. Listeners on the sprites take objects out of the display list and put them back while
// events run. Nothing may read out of bounds, crash or leak.
//
// Input: operations, each a kind byte and its operands; exhausted operands read as zeros.
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/AvmStage.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "kernel/Log.h"
#include "kernel/MemoryHeap.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "tests/fx/as3/NestedSpritesMovie.h"
#include "tests/fx/as3/support/FuzzMovie.h"
#include "tests/support/FuzzReader.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using ScriptValue = Lodestone::Fx::AS3::Value;

namespace
{

using Reader = LsTest::FuzzReader;

// The sprites of the movie by slot; a listener may move them between the display list and here.
struct Scene
{
    DisplayObject* Objects[4] = {};
    DisplayObjContainer* Parents[4] = {};
    // What the next event's listener does: 0 nothing, 1 removes its target, 2 puts it back.
    uint8_t Mutation = 0;
};
Scene* Current = nullptr;

void Mutate(const AS3::ThunkInfo&, AS3::VM&, const ScriptValue&, ScriptValue&, unsigned, const ScriptValue*)
{
    if (!Current || !Current->Mutation) return;
    const unsigned slot = Current->Mutation % 4;
    DisplayObject* object = Current->Objects[slot];
    DisplayObjContainer* parent = Current->Parents[slot];
    AS3::AvmDisplayObj* binding = parent ? parent->GetBinding() : nullptr;
    AS3::AvmDisplayObjContainer* container = binding ? binding->ToAvmDisplayObjContainer() : nullptr;
    if (!object || !container) return;
    if (Current->Mutation & 4)
        container->AddChild(object);
    else
        container->RemoveChild(object);
    Current->Mutation = 0;
}
constexpr AS3::ThunkInfo MutateInfo = {
    Mutate, nullptr, "mutate", nullptr, AS3::ThunkFlags(AS3::ThunkInfo::Accessor_Method, 0, 1), nullptr};

void Listen(AS3::MovieRoot& root, DisplayObject* object)
{
    AS3::AvmDisplayObj* binding = object ? object->GetBinding() : nullptr;
    auto* target =
        binding ? dynamic_cast<AS3::instance::EventDispatcher*>(binding->GetScriptObject(true)) : nullptr;
    if (!target) return;
    ScriptValue listener;
    listener.SetFlags(ScriptValue::kThunk);
    listener.GetPayload().W0.pThunk = &MutateInfo;
    AS3::StringManager& strings = root.GetVM()->GetStringManager();
    for (const char* type : {"rollOver", "rollOut", "mouseOver", "mouseOut", "mouseDown", "mouseUp", "click",
                             "doubleClick", "mouseWheel", "mouseMove", "focusIn", "focusOut", "keyDown",
                             "keyUp", "keyFocusChange", "mouseFocusChange"})
        target->AddEventListener(strings.CreateString(type), listener, false, 0, false);
}

char* RandomText(Reader& in)
{
    const uint8_t size = in.Get<uint8_t>();
    if (size == 0xFF) return nullptr;
    auto* text = static_cast<char*>(Memory::Alloc(size_t(size % 24) + 1));
    in.Read(text, size % 24);
    text[size % 24] = 0;
    return text;
}

void Run(MovieImpl* movie, AS3::MovieRoot& root, Scene& scene, Reader& in)
{
    while (!in.Empty())
    {
        const uint8_t kind = in.Get<uint8_t>();
        switch (kind % 10)
        {
        case 0:
        case 1:
        {
            static constexpr uint32_t MouseKinds[] = {HostEvent::MouseMove, HostEvent::MouseDown,
                                                      HostEvent::MouseUp, HostEvent::MouseWheel};
            HostEvent e;
            e.Type = MouseKinds[in.Get<uint8_t>() % 4];
            e.Modifiers = in.Get<uint8_t>();
            // Points over the sprites more often than not.
            e.Mouse.X = float(in.Get<uint8_t>()) * 20.0f;
            e.Mouse.Y = float(in.Get<uint8_t>() % 32) * 20.0f;
            e.Mouse.WheelDelta = float(in.Get<int8_t>());
            e.Mouse.Button = in.Get<uint8_t>() % 32;
            e.Mouse.MouseIndex = in.Get<uint8_t>();
            movie->HandleEvent(e);
            break;
        }
        case 2:
        {
            HostEvent e;
            const uint8_t pick = in.Get<uint8_t>();
            e.Type = pick & 1 ? HostEvent::KeyDown : HostEvent::KeyUp;
            e.Modifiers = in.Get<uint8_t>();
            e.Key.KeyCode = in.Get<uint8_t>();
            e.Key.WcharCode = pick & 2 ? in.Get<uint16_t>() : 0;
            e.Key.KeyboardIndex = in.Get<uint8_t>();
            movie->HandleEvent(e);
            break;
        }
        case 3:
        {
            HostEvent e;
            e.Type = HostEvent::ExtensionStatus;
            for (uint64_t& text : e.Status.Values)
                text = uint64_t(uintptr_t(RandomText(in)));
            movie->HandleEvent(e);
            break;
        }
        case 4:
        {
            HostEvent e;
            e.Type = in.Get<uint8_t>() & 1 ? HostEvent::SetFocus : HostEvent::KillFocus;
            movie->HandleEvent(e);
            break;
        }
        case 5:
        {
            const uint8_t pick = in.Get<uint8_t>();
            DisplayObject* object = pick % 5 < 4 ? scene.Objects[pick % 5] : nullptr;
            movie->ChangeFocus(static_cast<InteractiveObject*>(object), in.Get<uint8_t>(),
                               in.Get<uint8_t>() % 4);
            break;
        }
        case 6:
            movie->SetMouseCursorCount(in.Get<uint8_t>());
            movie->SetControllerCount(in.Get<uint8_t>());
            break;
        case 7:
            scene.Mutation = in.Get<uint8_t>() & 7;
            break;
        case 8:
            if (AS3::ContentVM* vm = AS3::ContentVM::Of(*root.GetVM()))
                vm->SetExtensions(in.Get<uint8_t>() & 1);
            root.GenerateMouseEvents(in.Get<uint8_t>());
            break;
        default:
            movie->Advance(movie->FrameTime, 0, false);
            break;
        }
    }
    movie->Advance(movie->FrameTime, 0, false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsTest::StartFuzzKernel();
    if (size > (1u << 14)) return 0;
    static const std::vector<uint8_t> bytes = LsTest::NestedMovie();
    LsTest::FuzzMovie fuzzMovie(bytes);
    if (MovieImpl* movie = fuzzMovie.GetStarted())
    {
        auto& root = *static_cast<AS3::MovieRoot*>(movie->ScriptRoot.GetPtr());
        Sprite* main = root.GetAvmStage() ? root.GetAvmStage()->GetRootChild() : nullptr;
        if (main && root.GetVM())
        {
            Viewport v;
            v.BufferWidth = v.Width = 11000, v.BufferHeight = v.Height = 8000;
            movie->SetViewport(v);
            Scene scene;
            DisplayObject* outer = main->GetDisplayList().GetDisplayObjectAtDepth(1);
            scene.Objects[0] = outer;
            scene.Parents[0] = main;
            scene.Objects[3] = main->GetDisplayList().GetDisplayObjectAtDepth(2);
            scene.Parents[3] = main;
            if (outer && (outer->Flags & DisplayObjectBase::Flag_Sprite))
                for (int32_t depth : {1, 2})
                {
                    scene.Objects[depth] =
                        static_cast<Sprite*>(outer)->GetDisplayList().GetDisplayObjectAtDepth(depth);
                    scene.Parents[depth] = static_cast<Sprite*>(outer);
                }
            // The scene's pointers stay good while the input runs: the movie holds what it removes.
            Ptr<DisplayObject> holds[4];
            for (unsigned i = 0; i < 4; ++i)
            {
                holds[i] = Ptr<DisplayObject>(scene.Objects[i]);
                Listen(root, scene.Objects[i]);
            }
            Listen(root, root.GetAvmStage());
            Current = &scene;
            Reader in(data, size);
            Run(movie, root, scene, in);
            Current = nullptr;
        }
    }
    return 0;
}
