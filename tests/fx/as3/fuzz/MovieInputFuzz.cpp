// Host input of any shape into a movie of the engine's own root over nested bound sprites (the
// input tests' movie): mice and keyboards by any index, 32 button numbers, the wheel, focus moves,
// status records with texts of random bytes, and frames that drain it all into mouse, key and focus
// events. Listeners on the sprites take objects out of the display list and put them back while
// events run. Nothing may read out of bounds, crash or leak.
//
// Input: operations, each a kind byte and its operands; exhausted operands read as zeros. Inputs
// share one movie, put back into its first state before each.
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/AvmDisplayObjBinding.h"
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

// Each input's work is bounded so the short sanitizer runs see many inputs: a frame drains every
// queued event through the scripts, the costliest operation by far.
constexpr size_t MaxInputSize = 4096;
constexpr unsigned MaxOperations = 256;
constexpr unsigned MaxFrames = 8;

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
    unsigned frames = 0;
    for (unsigned n = 0; n < MaxOperations && !in.Empty(); ++n)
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
            if (frames++ < MaxFrames) movie->Advance(movie->FrameTime, 0, false);
            break;
        }
    }
    movie->Advance(movie->FrameTime, 0, false);
}

// One started movie serves every input: starting one costs far more than an input. Before each
// input the harness puts back what inputs change (the scene's places, focus, held keys and buttons,
// device counts, the extension flag, a pending mutation), so an input sees the same movie whether
// it runs first or after a thousand others.
class SharedMovie
{
public:
    SharedMovie() : Bytes(LsTest::NestedMovie()), Movie(Bytes)
    {
        MovieImpl* movie = Movie.GetStarted();
        if (!movie) return;
        Root = static_cast<AS3::MovieRoot*>(movie->ScriptRoot.GetPtr());
        Sprite* main = Root->GetAvmStage() ? Root->GetAvmStage()->GetRootChild() : nullptr;
        if (!main || !Root->GetVM()) return;
        Viewport v;
        v.BufferWidth = v.Width = 11000, v.BufferHeight = v.Height = 8000;
        movie->SetViewport(v);
        DisplayObject* outer = main->GetDisplayList().GetDisplayObjectAtDepth(1);
        Place(0, outer, main);
        Place(3, main->GetDisplayList().GetDisplayObjectAtDepth(2), main);
        if (outer && (outer->Flags & DisplayObjectBase::Flag_Sprite))
            for (int32_t depth : {1, 2})
                Place(unsigned(depth),
                      static_cast<Sprite*>(outer)->GetDisplayList().GetDisplayObjectAtDepth(depth),
                      static_cast<Sprite*>(outer));
        for (DisplayObject* object : Slots.Objects)
            Listen(*Root, object);
        Listen(*Root, Root->GetAvmStage());
        MouseCount = movie->GetMouseCursorCount();
        ControllerCount = movie->GetControllerCount();
        if (AS3::ContentVM* vm = AS3::ContentVM::Of(*Root->GetVM())) Extensions = vm->HasExtensions();
        pMovie = movie;
    }
    SharedMovie(const SharedMovie&) = delete;
    SharedMovie& operator=(const SharedMovie&) = delete;

    // Null when the movie or its scene could not be made.
    MovieImpl* Get() const { return pMovie; }
    AS3::MovieRoot& GetRoot() const { return *Root; }
    Scene& GetScene() { return Slots; }

    void Restore()
    {
        Slots.Mutation = 0;
        // Moves below run removed/added events and focus changes; no listener may act on them.
        Current = nullptr;
        // Losing the host focus lets go of held keys and buttons; the movie starts focused.
        pMovie->SetMovieFocus(false);
        pMovie->SetMovieFocus(true);
        pMovie->SetMouseCursorCount(MouseCount);
        pMovie->SetControllerCount(ControllerCount);
        if (AS3::ContentVM* vm = AS3::ContentVM::Of(*Root->GetVM())) vm->SetExtensions(Extensions);
        // Inputs only take a scene object out of its own parent or put it back there, so placing
        // each parent's children in the order of their first indexes rebuilds each list.
        for (unsigned slot : {0u, 3u, 1u, 2u})
        {
            DisplayObject* object = Slots.Objects[slot];
            DisplayObjContainer* parent = Slots.Parents[slot];
            const Placement& was = Places[slot];
            if (!object) continue;
            const bool moved = object->Parent != parent ||
                               parent->GetDisplayList().FindDisplayIndex(object) != int32_t(was.Index) ||
                               object->Depth != was.Depth;
            if (!moved) continue;
            AS3::AvmDisplayObj* binding = parent->GetBinding();
            if (AS3::AvmDisplayObjContainer* container =
                    binding ? binding->ToAvmDisplayObjContainer() : nullptr)
                container->AddChildAt(object, was.Index);
            // Back on the timeline at its depth, as the frame placed it.
            object->Depth = was.Depth;
            object->CreateFrame = was.CreateFrame;
            object->DisplayFlags = was.DisplayFlags;
            if (AS3::AvmDisplayObj* own = object->GetBinding(); own && was.Pinned) own->PinAS3Obj();
            // A script side collected while the object was off the list comes back without the
            // listeners; adding an equal listener again is a no-op, so none pile up.
            Listen(*Root, object);
        }
        pMovie->ResetFocusGroups();
        if (pMovie->GetFocusedCharacter(0))
            pMovie->ChangeFocus(nullptr, 0, MovieImpl::FocusMethod_ClearController);
        // A scene that did not come back would make inputs depend on the ones before: stop loudly.
        for (unsigned slot = 0; slot < 4; ++slot)
            if (DisplayObject* object = Slots.Objects[slot];
                object && (object->Parent != Slots.Parents[slot] || object->Depth != Places[slot].Depth ||
                           Slots.Parents[slot]->GetDisplayList().FindDisplayIndex(object) !=
                               int32_t(Places[slot].Index)))
                __builtin_trap();
        if (pMovie->GetFocusedCharacter(0)) __builtin_trap();
    }

private:
    struct Placement
    {
        uint32_t Index = 0;
        int32_t Depth = -1;
        int32_t CreateFrame = 0;
        uint16_t DisplayFlags = 0;
        bool Pinned = false;
    };

    void Place(unsigned slot, DisplayObject* object, DisplayObjContainer* parent)
    {
        if (!object) return;
        Slots.Objects[slot] = object;
        Slots.Parents[slot] = parent;
        // The scene's pointers stay good across inputs: the harness holds what an input removes.
        Holds[slot] = Ptr<DisplayObject>(object);
        Placement& p = Places[slot];
        p.Index = uint32_t(parent->GetDisplayList().FindDisplayIndex(object));
        p.Depth = object->Depth;
        p.CreateFrame = object->CreateFrame;
        p.DisplayFlags = object->DisplayFlags;
        AS3::AvmDisplayObjBinding* binding = AS3::AvmDisplayObjBinding::Of(object);
        p.Pinned = binding && binding->IsPinned();
    }

    std::vector<uint8_t> Bytes;
    LsTest::FuzzMovie Movie;
    MovieImpl* pMovie = nullptr;
    AS3::MovieRoot* Root = nullptr;
    Scene Slots;
    Placement Places[4];
    Ptr<DisplayObject> Holds[4];
    unsigned MouseCount = 0;
    unsigned ControllerCount = 0;
    bool Extensions = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsTest::StartFuzzKernel();
    if (size > MaxInputSize) return 0;
    // Made once and kept to the end of the process (its tear-down would race the kernel's).
    static SharedMovie* const shared = new SharedMovie;
    MovieImpl* movie = shared->Get();
    if (!movie) return 0;
    shared->Restore();
    Current = &shared->GetScene();
    Reader in(data, size);
    Run(movie, shared->GetRoot(), shared->GetScene(), in);
    Current = nullptr;
    return 0;
}
