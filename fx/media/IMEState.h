#pragma once
// The IME state (state type 27) as the movie and the scripts meet it: the movie's creation hands it
// the movie, and the movie's destruction detaches it. The base keeps the bound movie and the text
// field that holds the composition, and does the parts of the candidate-list style, click, finish
// and enable requests that every IME state shares; a state supplies the IME-specific steps. It owns
// the IME manager that drives the IME movie, when it has one.
//
// Threading: main thread only.
// Ownership: a counted state; a dying movie holds a reference to it until its last step. The bound
// movie and the state bag are not counted (the movie holds the state and detaches it when it dies);
// the composition's field and the manager are.
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/States.h"
#include "fx/media/ime/IMEManagerBase.h"

#include <cstdint>
#include <string>

namespace Lodestone::Fx
{

class Movie;
class DisplayObject;
class InteractiveObject;
struct HostEvent;

class IMEState : public State
{
public:
    IMEState() : State(State_IMEManager) {}

    // Makes the movie the active one, or clears it with null.
    virtual void SetActiveMovie(Movie* movie) = 0;
    // True when the operation in progress concerns this movie.
    virtual bool IsMovieActive(Movie* movie) const = 0;
    // The movie is going away: the state forgets it.
    virtual void DetachMovie(Movie* movie) = 0;

    // Input: an Ime host event, whole; the answer is the movie's HandleEvent result.
    virtual uint32_t HandleEvent(Movie* movie, const HostEvent& event) = 0;
    virtual bool OwnsMovie(const Movie* movie) const = 0;
    // A press while the state owns the movie: buttons held, the object under the mouse or null.
    virtual void NotifyClick(Movie* movie, uint32_t buttons, InteractiveObject* topmost) = 0;
    // A focus change about to happen (topmost: the object under a click, or null); the answer is the
    // object to focus instead. States without a focus hook keep the request.
    virtual InteractiveObject* FilterFocus(Movie* movie, InteractiveObject* current, InteractiveObject* next,
                                           InteractiveObject* topmost)
    {
        (void)movie, (void)current, (void)topmost;
        return next;
    }
    // Whether the state takes part in this focus change at all; the manager's focus rules run only
    // when it does.
    virtual bool WantsFocusChange(MovieImpl* movie, InteractiveObject* oldFocus, InteractiveObject* newFocus)
    {
        (void)movie, (void)oldFocus, (void)newFocus;
        return false;
    }

    // The script IME classes. Codes: 0 alphanumeric full, 1 alphanumeric half, 2 Chinese,
    // 4 hiragana, 8 katakana full, 22 katakana half, 50 Korean, 100 unknown; scripts may pass any
    // other value. A state without conversion modes ignores them, names none and answers false.
    // The setters answer whether the state took the request.
    virtual bool SetConversionMode(int32_t code)
    {
        (void)code;
        return false;
    }
    virtual const char* GetConversionMode() { return nullptr; }
    virtual bool SetEnabled(bool enabled)
    {
        EnableIME(enabled);
        return true;
    }
    virtual bool GetEnabled() { return !Disabled; }

    // Requests of the IME user-interface movie's scripts. A state without them answers empty texts
    // and sends nothing.
    virtual std::u16string GetCompositionString() const { return {}; }
    virtual std::string GetOSVersion() const { return {}; }
    // sprite: the display object the script named; the texts as the script gave them.
    virtual void SendLangBarMessage(DisplayObject* sprite, const char* command, const char* message)
    {
        (void)sprite, (void)command, (void)message;
    }
    // A composition text (UTF-8) set by a script; false when the state takes none.
    virtual bool SetCompositionString(const char* text)
    {
        (void)text;
        return false;
    }
    // A script's IME command with its value, both as the script's texts; a state without commands
    // ignores them.
    virtual void OnCommand(Movie* movie, const char* command, const char* value)
    {
        (void)movie, (void)command, (void)value;
    }
    // The current input language as the script functions report it.
    virtual std::string GetInputLanguage() const { return "UNKNOWN"; }

    using CandidateListStyle = MovieImpl::ImeStyleRecord;

    // The bound movie's style, all zero when it has none; false without a bound movie.
    bool GetCandidateListStyle(CandidateListStyle* out) const
    {
        if (!BoundMovie || !out) return false;
        BoundMovie->GetImeCandidateListStyle(out);
        return true;
    }
    // Stores the style in the bound movie; true only when the IME window is up to show it at once.
    bool SetCandidateListStyle(const CandidateListStyle& style)
    {
        if (!BoundMovie) return false;
        BoundMovie->SetImeCandidateListStyle(style);
        if (!IsWindowActive()) return false;
        ApplyCandidateListStyle(style);
        return true;
    }
    // A click on the field that holds the composition commits it.
    void OnObjectClicked(Movie* movie, unsigned index, InteractiveObject* object)
    {
        if (!CheckClick(movie, index, object) || !object || object != CompositionField.GetPtr()) return;
        EndComposition();
    }
    // Ends the current composition and drops the field that held it.
    void EndComposition()
    {
        OnEndComposition();
        CompositionField.Clear();
    }
    void FinishComposition() { EndComposition(); }
    // Switches IME input on or off; nothing when it already is.
    void EnableIME(bool on)
    {
        if (on != Disabled) return;
        Disabled = !on;
        OnEnabledChanged(on);
    }
    bool IsDisabled() const { return Disabled; }

    MovieImpl* GetMovie() const { return BoundMovie; }
    // The bag whose file opener and URL builder find the IME movie; null when the owner gave none.
    StateBag* GetStateBag() const { return Bag; }
    void SetStateBag(StateBag* bag) { Bag = bag; }
    IMEManagerBase* GetManager() const { return Manager.GetPtr(); }
    void SetManager(IMEManagerBase* manager) { Manager.SetPtr(manager); }

protected:
    // The state's steps of the requests above.
    virtual bool IsWindowActive() const { return false; }
    virtual void ApplyCandidateListStyle(const CandidateListStyle& style) { (void)style; }
    virtual bool CheckClick(Movie* movie, unsigned index, InteractiveObject* object)
    {
        (void)movie, (void)index, (void)object;
        return true;
    }
    virtual void OnEndComposition() {}
    virtual void OnEnabledChanged(bool enabled) { (void)enabled; }

    MovieImpl* BoundMovie = nullptr;
    StateBag* Bag = nullptr;
    Ptr<InteractiveObject> CompositionField;
    Ptr<IMEManagerBase> Manager;
    bool Disabled = false;
};

} // namespace Lodestone::Fx
