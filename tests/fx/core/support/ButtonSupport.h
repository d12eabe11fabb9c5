#pragma once
// Buttons of the test engine: the script side of a SWF button as the engine's binding builds it (one
// container per state holding that state's record characters, the shown state's render container at
// index 0 of the button's node), a button binding that records what the button tells it, recording
// button sounds read from DefineButtonSound, the engine's mouse events as far as buttons take them,
// and a container walk for the topmost search.
//
// Threading: the movie's thread. Ownership: as the movie core's objects; the sound reader and the
// audio state are counted.
#include "fx/core/ButtonObject.h"
#include "fx/load/States.h"
#include "fx/media/TagReaders.h"
#include "tests/fx/core/support/DisplayListSupport.h"
#include "tests/fx/core/support/FakeScriptRoot.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace FakeCore
{

class FakeButtonBinding final : public FakeBinding, public AS3::AvmButton
{
public:
    explicit FakeButtonBinding(ButtonObject* owner) : Button(owner) {}

    AS3::AvmButton* ToAvmButton() override { return this; }
    bool OnButtonEvent(const EventId& event) override;
    void OnKeyEvent(const EventId& event) override { KeyEvents.push_back(event); }
    // Records the state and shows its container, as the engine's binding does.
    void OnMouseStateChange(int mouseState) override;
    void Notify() override { ++Notifies; }

    ButtonObject* Button;
    std::function<bool(const EventId&)> Handles; // answers OnButtonEvent; false without
    std::vector<EventId> ButtonEvents, KeyEvents;
    std::vector<int> StateChanges;
    int Notifies = 0;
};

class TestButton final : public ButtonObject
{
public:
    TestButton(ButtonDef* def, MovieDef* movieDef, AS3::ScriptRoot* root, DisplayObjectBase* parent,
               int32_t id)
        : ButtonObject(def, movieDef, root, parent, id)
    {
        SetBinding(new (BindingStorage) FakeButtonBinding(this));
    }
    FakeButtonBinding* Binding() const { return static_cast<FakeButtonBinding*>(GetBinding()); }

private:
    alignas(FakeButtonBinding) unsigned char BindingStorage[sizeof(FakeButtonBinding)];
};

// The character id of the container each state's characters are placed in.
constexpr uint32_t StateContainerId = 0x10001;

// The state's render container at index 0 of the button's node, in place of the one shown before.
void ShowButtonState(ButtonObject* button, int mouseState);
// Fills the four lists from the definition's records (a record's character goes into the container
// of every state it names, at its depth with its matrix, colour transform and blend mode), the
// characters made by the movie's support state; then shows the current state.
void BuildButtonStates(ButtonObject* button, MovieImpl* movie);
// A TestButton over info's button definition with its states built; one reference for the caller.
DisplayObject* CreateTestButton(MovieImpl* movie, const CharacterCreateRecord& info,
                                DisplayObjContainer* parent, uint32_t id);

// What DefineButtonSound made: the body's bytes, and every transition played.
class RecordingButtonSounds final : public ButtonSoundDef
{
public:
    void Play(int transition, InteractiveObject* button) override
    {
        Plays.push_back(transition);
        LastButton = button;
    }
    std::vector<uint8_t> Body;
    std::vector<int> Plays;
    InteractiveObject* LastButton = nullptr;
};

// An audio state whose sound reader hands DefineButtonSound to the button it names, which reads the
// body through this state's button-sound reader into RecordingButtonSounds. Other sound tags are
// skipped.
class ButtonAudioState final : public AudioState
{
public:
    ButtonAudioState();
    ButtonSoundReader* GetButtonSoundReader() const override { return const_cast<Reader*>(&BodyReader); }

private:
    class Reader final : public ButtonSoundReader
    {
    public:
        ButtonSoundDef* ReadButtonSoundDef(LoadProcess* process) override;
    };
    Reader BodyReader;
};

// The engine's mouse events for each mouse, as far as buttons take them: drag over and out of the
// pressed object, roll out and over when the topmost object changes, release outside (to the
// pressed object) and mouse up on a release, mouse down on a press. Buttons get them through
// OnButtonEvent, other objects through OnEvent. Install as the fake root's OnGenerateMouseEvents.
class ButtonMouseEvents
{
public:
    void Generate(MovieImpl* movie, unsigned mouseIndex);

private:
    struct Mouse
    {
        WeakPtr<InteractiveObject> Active, Pressed;
        bool OverActive = false;
    };
    Mouse Mice[MovieImpl::MaxMice];
};

// A container binding's topmost search over owner's children, front to back: the first child
// answering TopMost_Hit with a result.
int FindTopMostChild(DisplayObjContainer* owner, Render::PointF local, TopMostQuery* query,
                     const uint8_t* mask, uint32_t count);

} // namespace FakeCore
