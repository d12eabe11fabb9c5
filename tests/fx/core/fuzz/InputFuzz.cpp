// Host input of any shape into a movie whose level holds a few shapes: records with arbitrary kinds
// and fields, mouse and controller counts, viewports, mouse-state reports and drags, drained now and
// then. A second level holds boxes that take keyboard focus, so keys walk a tab order the input also
// reshapes (bounds, visibility, tab indexes, groups, modal clips). A third holds buttons of a written
// movie that the engine's mouse events reach; the input also focuses, hides, removes, resets and
// clears them and sends them raw button events. Each operation is a kind byte and its operands; a
// record takes the bytes of its whole union (a status record's texts are made of the bytes after it).
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "tests/fx/core/support/ButtonMovie.h"
#include "tests/fx/core/support/DisplayListSupport.h"

#include "kernel/MemoryHeap.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "tests/support/FuzzReader.h"

#include <cstring>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

using Reader = LsTest::FuzzReader;

// A focusable container; its binding collects the tab order over its children.
class FocusBox final : public DisplayObjContainer
{
public:
    // The null definition and the id 1 given to the base are the same for every box, so boxes
    // differ only by parent, `Bounds`, `Type` and binding state.
    FocusBox(MovieImpl* movie, DisplayObjectBase* parent)
        : DisplayObjContainer(nullptr, movie->ScriptRoot.GetPtr(), parent, 1)
    {
        // The binding is built in the box's own aligned storage, so it needs no heap block of its
        // own and its address is good only as long as the box lives.
        auto* binding = new (BindingStorage) FakeCore::FakeBinding;
        binding->Container = true;
        binding->Owner = this;
        binding->TabEnabled = true;
        SetBinding(binding);
    }
    CharacterDef* GetCharacterDef() const override { return nullptr; }
    // The box reports whatever was last written to `Bounds`, put through the matrix; its children
    // add nothing to it.
    Render::RectF GetBounds(const Render::Matrix2x4& m) const override { return m.EncloseTransform(Bounds); }
    bool HasTrackedBounds() const override { return false; }
    int GetType() const override { return Type; }
    // The cast holds because the constructor installs a `FakeBinding`; giving a box another kind
    // of binding would break it.
    FakeCore::FakeBinding* Binding() const { return static_cast<FakeCore::FakeBinding*>(GetBinding()); }

    Render::RectF Bounds;
    // Written by `RunFocus` to make a box report itself as a text field or a sprite. Only the
    // answer of `GetType` changes; the object stays a `FocusBox`.
    int Type = Type_Sprite;

private:
    alignas(FakeCore::FakeBinding) unsigned char BindingStorage[sizeof(FakeCore::FakeBinding)];
};

constexpr unsigned BoxCount = 6;

void RunFocus(MovieImpl* movie, FocusBox* const* boxes, Reader& in)
{
    // One byte gives both the operation (its remainder by 6) and option bits, so the two are not
    // independent. For example 0x84 is 132, remainder 0, with bit 7 set: keyboard focus is set to
    // null.
    const uint8_t op = in.Get<uint8_t>();
    FocusBox* box = boxes[in.Get<uint8_t>() % BoxCount];
    const unsigned controller = in.Get<uint8_t>() % 20;
    switch (op % 6)
    {
    case 0:
        movie->SetKeyboardFocusTo(op & 0x80 ? nullptr : box, controller, in.Get<uint8_t>());
        break;
    case 1:
        // Braces evaluate left to right, so the four floats are taken in field order. Nothing
        // sorts or clamps them, so left may lie beyond right.
        box->Bounds = {in.Get<float>(), in.Get<float>(), in.Get<float>(), in.Get<float>()};
        box->SetMatrix(Render::Matrix2x4(in.Get<float>(), 0, 0, in.Get<float>(), in.Get<float>(), 0));
        break;
    case 2:
        // Four option bits share the byte with the operation. For example 0x38 is 56, remainder 2:
        // bit 6 is clear, so the box is hidden, while bits 5, 4 and 3 make it tab-enabled,
        // focus-enabled and a text field.
        box->SetVisible(op & 0x40);
        box->TabIndex = in.Get<int16_t>();
        box->Binding()->TabEnabled = op & 0x20;
        box->Binding()->FocusEnabled = op & 0x10;
        box->Type = op & 0x08 ? DisplayObjectBase::Type_TextField : DisplayObjectBase::Type_Sprite;
        break;
    case 3:
        movie->SetControllerFocusGroup(controller, in.Get<uint8_t>() % 18);
        movie->SetModalClip(op & 0x80 ? nullptr : box, controller);
        break;
    case 4:
        movie->HideFocusRect(controller);
        movie->FlushDrawing();
        movie->ChangeFocus(op & 0x80 ? nullptr : box, controller, in.Get<uint8_t>());
        break;
    default:
        // The frame's end.
        if (movie->FocusRectDirty) movie->DrawFocusRects();
        // Dropping the lists here keeps a tab order from living past the frame's end. Until this
        // operation comes up, focus moves may work with an order collected before boxes were
        // moved, hidden or renumbered.
        for (FocusGroup& group : movie->FocusGroups)
            group.ClearTabList();
        break;
    }
}

constexpr unsigned ButtonCount = 3;

void RunButton(MovieImpl* movie, DisplayObjContainer* level, ButtonObject* const* buttons, Reader& in)
{
    // Three bytes are taken before the switch, whether or not the case uses `arg`. The operation
    // is the low three bits here, so bit 7 is a free option, unlike in `RunFocus`.
    const uint8_t op = in.Get<uint8_t>();
    ButtonObject* button = buttons[in.Get<uint8_t>() % ButtonCount];
    const uint8_t arg = in.Get<uint8_t>();
    switch (op % 8)
    {
    case 0:
        movie->SetKeyboardFocusTo(op & 0x80 ? nullptr : button, arg % 20, in.Get<uint8_t>() % 4);
        break;
    case 1:
        movie->SetFlag(MovieImpl::Flag_NoInvisibleAdvance, arg & 1);
        button->SetVisible(arg & 2);
        break;
    case 2:
        // The two-bit focus mode is cleared before the new one is put in, leaving the other flags
        // alone. With `arg` 6 the mode becomes 2, and bit 2 also flips the button's menu tracking;
        // a second such operation flips it back.
        movie->Flags = (movie->Flags & ~(3u << MovieImpl::Flag_FocusModeShift)) |
                       (uint32_t(arg & 3) << MovieImpl::Flag_FocusModeShift);
        button->InteractiveFlags ^= (arg & 4) ? uint32_t(ButtonObject::BFlag_TrackAsMenu) : 0u;
        break;
    case 3:
    {
        EventId e;
        // Exactly one of the bits 0 to 17 is set, so an event never combines ids. A byte of 20
        // gives bit 2, which is 0x4.
        e.Id = 1u << (in.Get<uint8_t>() % 18);
        e.Reserved = arg & 1;
        e.ControllerIndex = in.Get<uint8_t>();
        e.KeyCode = in.Get<uint16_t>();
        button->OnButtonEvent(e);
        break;
    }
    case 4:
        // The caller's `Ptr` array keeps the button alive after this, and no operation puts it
        // back. Later operations therefore also reach buttons that have left the level.
        level->RemoveDisplayObject(button->Depth, FakeCore::ButtonCharacterId);
        break;
    case 5:
        button->Restart();
        button->SetStateChangeFlags(arg);
        break;
    case 6:
        button->ClearStateList(arg % 5);
        break;
    default:
        button->SetScale9Grid({in.Get<float>(), in.Get<float>(), in.Get<float>(), in.Get<float>()});
        button->PropagateNoAdvanceFlag04();
        break;
    }
}

constexpr uint32_t Kinds[] = {
    HostEvent::MouseMove,     HostEvent::MouseDown,     HostEvent::MouseUp,     HostEvent::MouseWheel,
    HostEvent::KeyDown,       HostEvent::KeyUp,         HostEvent::SetFocus,    HostEvent::KillFocus,
    HostEvent::GamePadAnalog, HostEvent::Accelerometer, HostEvent::Geolocation, HostEvent::ExtensionStatus,
    HostEvent::Char,          HostEvent::Ime,
};

void Run(FakeCore::DisplayListScene& s, FocusBox* const* boxes, DisplayObjContainer* buttonLevel,
         ButtonObject* const* buttons, Reader& in)
{
    MovieImpl* movie = s.Movie;
    // Each pass takes at least the kind byte, so the loop ends with the input.
    while (!in.Empty())
    {
        const uint8_t kind = in.Get<uint8_t>();
        // Kinds 0xF0 and up go to the boxes, 0xE0 to 0xEF to the buttons. The rest are split by
        // remainder: 0x0B is 11, remainder 3, a viewport. Host records own two of the eight
        // remainders, so they come up twice as often as any other.
        if (kind >= 0xF0)
        {
            RunFocus(movie, boxes, in);
            continue;
        }
        if (kind >= 0xE0)
        {
            RunButton(movie, buttonLevel, buttons, in);
            continue;
        }
        switch (kind % 8)
        {
        case 0:
        case 1:
        {
            HostEvent e;
            const uint8_t pick = in.Get<uint8_t>();
            // A pick of 0 to 13 names a listed kind; a higher one takes four more bytes as the raw
            // type, which may or may not be a kind the engine knows.
            e.Type = pick < std::size(Kinds) ? Kinds[pick] : in.Get<uint32_t>();
            e.Modifiers = in.Get<uint8_t>();
            in.Read(&e.Sensor, sizeof e.Sensor);
            // A status record hands over four global-heap texts (or none): random bytes, ended.
            if (e.Type == HostEvent::ExtensionStatus)
                for (uint64_t& text : e.Status.Values)
                {
                    // The low byte of the random value picks the length: 0xFF leaves a null text,
                    // anything else gives its remainder by 16. For example 0x25 is 37, so five
                    // bytes are read into a block of six, the last one the terminator.
                    const uint8_t size = uint8_t(text);
                    text = 0;
                    if (size == 0xFF) continue;
                    auto* bytes = static_cast<char*>(Memory::Alloc(size_t(size % 16) + 1));
                    in.Read(bytes, size % 16);
                    bytes[size % 16] = 0;
                    text = uint64_t(uintptr_t(bytes));
                }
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
            // Sizes and offsets are signed and unclamped, so negative and zero viewports occur;
            // only the scale mode (0 to 4) and alignment (0 to 9) are kept in a range.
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
            // The outputs are never read, so it doesn't matter what the call leaves in them for a
            // mouse index that isn't in use.
            movie->GetMouseState(in.Get<uint8_t>(), &x, &y, &buttons);
            movie->Flags |= MovieImpl::Flag_NeedMouseUpdate;
            break;
        }
        case 6:
        {
            // Bit 7 stops a drag, otherwise one starts; the low three bits are the mouse. So 0x82
            // stops mouse 2, and 0x62 starts a bounded drag on it with the first argument of
            // `InitCenterDelta` true. The bounds are read even for an unbounded drag.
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
    // Handles records still queued when the input runs out, before the caller takes the scene
    // apart.
    movie->ProcessInput();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Both statics last for the whole process, so the system is started once and shared by all
    // inputs. The allocator must come first, as `Init` is given its address.
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    if (!started) return 0;
    FakeCore::DisplayListScene scene;
    if (!scene.Owner || !scene.Movie->SetLevelMovie(0, scene.Owner)) return 0;
    for (int32_t depth = 1; depth <= 3; ++depth)
        scene.Place(depth, uint32_t(depth));
    // Level 1: a box holding boxes, the last two nested in the first.
    MovieImpl* movie = scene.Movie;
    Ptr<FocusBox> level;
    level.Adopt(new (movie->GetHeap()) FocusBox(movie, nullptr));
    if (!level || !movie->SetLevelMovie(1, level.GetPtr())) return 0;
    FocusBox* boxes[BoxCount];
    for (unsigned i = 0; i < BoxCount; ++i)
    {
        // Boxes 4 and 5 go into box 0, which the first pass has already stored.
        FocusBox* parent = i >= BoxCount - 2 ? boxes[0] : level.GetPtr();
        Ptr<FocusBox> box;
        box.Adopt(new (movie->GetHeap()) FocusBox(movie, parent));
        // Boxes are 100 wide with gaps of 100: box 2 spans 400 to 500.
        box->Bounds = {float(i) * 200, 0, float(i) * 200 + 100, 100};
        parent->mDisplayList.AddEntryAtIndex(parent, parent->GetNumChildren(), box.GetPtr());
        // The raw pointer outlives the local `Ptr` because the parent's display list holds the
        // box. No operation removes boxes, so these stay valid until the lists are cleared.
        boxes[i] = box.GetPtr();
    }
    // Level 2: buttons of a written movie in a row, their characters hit-testing by their shapes; the
    // engine's mouse events reach them.
    Loader loader(nullptr, nullptr);
    loader.SetLog(nullptr);
    Ptr<FakeCore::ButtonAudioState> audio;
    audio.Adopt(new FakeCore::ButtonAudioState);
    loader.SetState(State_Audio, audio.GetPtr());
    Ptr<LoadStates> states;
    states.Adopt(new LoadStates(loader.GetLoaderImpl()));
    FakeCore::ButtonMovieLayout layout;
    layout.Count = 0;
    const std::vector<uint8_t> swf = FakeCore::ButtonMovie(layout);
    Ptr<MovieDef> def;
    def.Adopt(loader.GetLoaderImpl()->CreateMovieFromMemory(states.GetPtr(), swf.data(), uint32_t(swf.size()),
                                                            Loader::LoadWaitCompletion));
    if (!def) return 0;
    // Set after the level 0 shapes were placed and before the buttons are made, so characters
    // created from here on with a shape definition become hit-testable, while others still take
    // the usual test path.
    scene.Support->Factory = [](MovieImpl* m, const CharacterCreateRecord& info, DisplayObjContainer* parent,
                                uint32_t id, uint32_t type) -> DisplayObject*
    {
        if (auto* shape = dynamic_cast<ShapeCharacterDefBase*>(info.pCharacterDef))
            return new (m->GetHeap()) FakeCore::HitShape(m->ScriptRoot.GetPtr(), parent, int32_t(id), shape);
        return FakeCore::CreateTestCharacter(m, info, parent, id, type);
    };
    Ptr<FocusBox> buttonLevel;
    buttonLevel.Adopt(new (movie->GetHeap()) FocusBox(movie, nullptr));
    if (!buttonLevel || !movie->SetLevelMovie(2, buttonLevel.GetPtr())) return 0;
    FocusBox* walked = buttonLevel.GetPtr();
    // The lambda captures a raw pointer on purpose: it is stored in the box's own binding, and a
    // `Ptr` there would make the box keep itself alive.
    buttonLevel->Binding()->TopMost =
        [walked](Render::PointF p, TopMostQuery* q, const uint8_t* mask, uint32_t count)
    { return FakeCore::FindTopMostChild(walked, p, q, mask, count); };
    Ptr<ButtonObject> buttons[ButtonCount];
    ButtonObject* raw[ButtonCount];
    const CharacterCreateRecord info = def->GetCharacterCreateInfo(FakeCore::ButtonCharacterId);
    for (unsigned i = 0; i < ButtonCount; ++i)
    {
        buttons[i].Adopt(static_cast<ButtonObject*>(
            FakeCore::CreateTestButton(movie, info, buttonLevel.GetPtr(), FakeCore::ButtonCharacterId)));
        if (!buttons[i]) return 0;
        CharPosInfo pos;
        pos.Depth = int32_t(i + 1);
        pos.CharacterId = FakeCore::ButtonCharacterId;
        pos.Matrix = Render::Matrix2x4::Translation(float(FakeCore::ButtonLeft + i * FakeCore::ButtonSpacing),
                                                    float(FakeCore::ButtonTop));
        buttonLevel->mDisplayList.AddDisplayObject(buttonLevel.GetPtr(), pos, buttons[i].GetPtr(), false);
        raw[i] = buttons[i].GetPtr();
    }
    FakeCore::ButtonMouseEvents events;
    // The callback refers to locals of this function, among them `events`, which is destroyed
    // before `scene`. It has to be unset once the run is over.
    scene.Support->LastRoot->OnGenerateMouseEvents = [&](unsigned m) { events.Generate(movie, m); };

    Reader in(data, size);
    Run(scene, boxes, buttonLevel.GetPtr(), raw, in);
    scene.Support->LastRoot->OnGenerateMouseEvents = nullptr;
    // The input may leave drags active, and each names `scene.Owner` as its character, so they end
    // before the lists are emptied.
    for (unsigned m = 0; m < MovieImpl::MaxMice; ++m)
        movie->StopDrag(m);
    scene.List().Clear(scene.Owner);
    // Box 0 is emptied before its parent list, since clearing `level` may release the box and
    // leave this raw pointer dangling.
    boxes[0]->mDisplayList.Clear(boxes[0]);
    level->mDisplayList.Clear(level.GetPtr());
    buttonLevel->mDisplayList.Clear(buttonLevel.GetPtr());
    return 0;
}
