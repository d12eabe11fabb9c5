#pragma once
// Written movies with SWF buttons, for the button tests, benchmark and fuzz target: four filled
// rectangles (up, over, down and a smaller hit area, all from the button's origin), a DefineButton2
// showing one per state, its DefineButtonSound, and buttons of it placed in a row on the root.
// ButtonScene plays one in a level and feeds it host input.
#include "fx/core/ButtonObject.h"
#include "tests/fx/core/support/ButtonSupport.h"
#include "tests/fx/core/support/HitTestSupport.h"
#include "tests/fx/load/SwfShapeWriter.h"
#include "tests/fx/load/SwfWriter.h"

#include <cstdint>
#include <vector>

namespace FakeCore
{

struct ButtonMovieLayout
{
    bool TrackAsMenu = false;
    bool Sounds = true;
    bool HitRecord = true;
    int Count = 1; // buttons placed, at depths 1, 2, ...
};

// Width and height of the state rectangles, in twips; the buttons stand ButtonSpacing apart from
// (ButtonLeft, ButtonTop).
constexpr int32_t ButtonUp[2] = {2000, 1000}, ButtonOver[2] = {2200, 1100}, ButtonDown[2] = {2400, 1200},
                  ButtonHit[2] = {1000, 1000};
constexpr int32_t ButtonLeft = 1000, ButtonTop = 1000, ButtonSpacing = 3000;
constexpr uint16_t ButtonCharacterId = 10;

inline std::vector<uint8_t> ButtonMovie(const ButtonMovieLayout& layout = {})
{
    using R = LsTest::ShapeRecordLayout;
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    const int32_t* sizes[4] = {ButtonUp, ButtonOver, ButtonDown, ButtonHit};
    for (uint16_t i = 0; i < 4; ++i)
    {
        const int32_t w = sizes[i][0], h = sizes[i][1];
        LsTest::ShapeLayout s;
        s.Bounds[1] = w, s.Bounds[3] = h;
        s.Fills = {LsTest::Solid(0xFF204080u + i * 0x10)};
        s.Records = {R::Style(std::pair{0, 0}, std::nullopt, 1u), R::LineTo(w, 0), R::LineTo(0, h),
                     R::LineTo(-w, 0), R::LineTo(0, -h)};
        LsTest::DefineShape(tags, 2, uint16_t(i + 1), s);
    }
    // File-format state flags: 0x01 up, 0x02 over, 0x04 down, 0x08 hit test.
    std::vector<LsTest::ButtonRecordLayout> records;
    for (uint16_t i = 0; i < (layout.HitRecord ? 4 : 3); ++i)
    {
        LsTest::ButtonRecordLayout r;
        r.States = uint8_t(1u << i);
        r.CharacterId = uint16_t(i + 1);
        r.Depth = uint16_t(i + 1);
        records.push_back(r);
    }
    tags.DefineButton2(ButtonCharacterId, layout.TrackAsMenu, records);
    // Four transitions without sounds: the recording reader keeps the bytes.
    if (layout.Sounds) tags.DefineButtonSound(ButtonCharacterId, {0, 0, 0, 0, 0, 0, 0, 0});
    for (int i = 0; i < layout.Count; ++i)
    {
        LsTest::MatrixLayout m;
        m.TranslateX = ButtonLeft + i * ButtonSpacing;
        m.TranslateY = ButtonTop;
        tags.PlaceObject2(ButtonCharacterId, uint16_t(i + 1), m);
    }
    tags.ShowFrame().End();
    return LsTest::BuildMovie(LsTest::MovieLayout(), tags.Data);
}

// A button movie played at level 0 with sounds recorded, characters that hit-test by their shapes,
// the root's topmost search walking its children and the engine's mouse events for buttons. Window
// pixels are twips. Needs the kernel up.
class ButtonScene
{
public:
    explicit ButtonScene(const ButtonMovieLayout& layout = {})
    {
        Ptr<ButtonAudioState> audio;
        audio.Adopt(new ButtonAudioState);
        Played.TheLoader.SetState(State_Audio, audio.GetPtr());
        Played.States.Adopt(new LoadStates(Played.TheLoader.GetLoaderImpl()));
        Played.Support->Factory = CreateHitCharacter;
        if (!Played.Start(ButtonMovie(layout))) return;
        Played.Step(false);
        MovieImpl* movie = Played.Movie;
        Viewport v;
        v.BufferWidth = v.Width = LsTest::MovieLayout().XMax;
        v.BufferHeight = v.Height = LsTest::MovieLayout().YMax;
        movie->SetViewport(v);
        Sprite* root = Played.Root.GetPtr();
        Played.Root->Binding()->TopMost =
            [root](Render::PointF p, TopMostQuery* q, const uint8_t* mask, uint32_t count)
        { return FindTopMostChild(root, p, q, mask, count); };
        Played.Support->LastRoot->OnGenerateMouseEvents = [this](unsigned m)
        { Events.Generate(Played.Movie, m); };
        Ready = Button(0) != nullptr;
    }
    ~ButtonScene()
    {
        if (Played.Support && Played.Support->LastRoot)
            Played.Support->LastRoot->OnGenerateMouseEvents = nullptr;
    }
    ButtonScene(const ButtonScene&) = delete;
    ButtonScene& operator=(const ButtonScene&) = delete;

    MovieImpl* Movie() const { return Played.Movie; }
    // The button at root display index i; null when there is none.
    TestButton* Button(uint32_t i = 0) const
    {
        DisplayObject* o = Played.Root ? Played.Root->GetDisplayList().GetDisplayObject(i) : nullptr;
        return o && o->GetType() == DisplayObjectBase::Type_Button ? static_cast<TestButton*>(o) : nullptr;
    }
    RecordingButtonSounds* Sounds(uint32_t i = 0) const
    {
        TestButton* b = Button(i);
        ButtonDef* def = b ? b->GetButtonDef() : nullptr;
        return def ? static_cast<RecordingButtonSounds*>(def->GetSoundDef()) : nullptr;
    }

    // Host input, queued; Drain hands it to the movie.
    void Move(float x, float y, unsigned mouse = 0) { MouseEvent(HostEvent::MouseMove, x, y, mouse); }
    void Press(float x, float y, unsigned mouse = 0) { MouseEvent(HostEvent::MouseDown, x, y, mouse); }
    void Release(float x, float y, unsigned mouse = 0) { MouseEvent(HostEvent::MouseUp, x, y, mouse); }
    void Key(uint32_t code, bool down, uint8_t keyboard = 0)
    {
        HostEvent e;
        e.Type = down ? HostEvent::KeyDown : HostEvent::KeyUp;
        e.Key.KeyCode = code;
        e.Key.AsciiCode = 0;
        e.Key.WcharCode = 0;
        e.Key.KeyboardIndex = keyboard;
        Played.Movie->HandleEvent(e);
    }
    void Drain() { Played.Movie->ProcessInput(); }

    PlayedMovie Played;
    ButtonMouseEvents Events;
    bool Ready = false;

private:
    void MouseEvent(uint32_t type, float x, float y, unsigned mouse)
    {
        HostEvent e;
        e.Type = type;
        e.Mouse.X = x;
        e.Mouse.Y = y;
        e.Mouse.WheelDelta = 0;
        e.Mouse.Button = 0;
        e.Mouse.MouseIndex = mouse;
        Played.Movie->HandleEvent(e);
    }
};

} // namespace FakeCore
