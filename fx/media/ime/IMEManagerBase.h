#pragma once
// The driver of an IME movie as its owner, the movie's IME state, sees it: the references the owner
// fills and the operations it calls. The base answers every operation as a manager without an IME
// movie; IMEManager (IMEManager.h) drives one.
//
// Threading: the movie's thread.
// Ownership: counted; the IME state holds it. The movie, the IME state and the display objects are
// not counted: the owner keeps them alive while the manager uses them.
#include "fx/Value.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"

namespace Lodestone::Fx
{

class DisplayObject;
class IMEState;
class InteractiveObject;
class MovieImpl;
class TextField;

class IMEManagerBase : public RefCountBase<IMEManagerBase, Stat_Mem_General>
{
public:
    ~IMEManagerBase() override {}

    // The IME movie is let go and the movie forgotten.
    virtual void DetachMovie() { Movie = nullptr; }
    // Gives the language bar its "SendLangBarMessage" function; the reference is taken over.
    virtual void InstallLangBarHandler(Ptr<DisplayObject> object) { object.Clear(); }
    // Slots kept for the owner's interface; they do nothing.
    virtual void Reserved3() {}
    virtual void Reserved4() {}

    // The input method's notifications, each a UTF-8 text.
    virtual void SetCurrentLanguage(const char* text) { (void)text; }
    virtual void SetSupportedLanguages(const char* text) { (void)text; }
    virtual void SetSupportedIMENames(const char* text) { (void)text; }
    virtual void SetCurrentInputLanguage(const char* text) { (void)text; }
    virtual void SetIMEName(const char* text) { (void)text; }
    virtual void SetConversionStatus(const char* text) { (void)text; }
    virtual void RemoveStatusWindow(const char* text) { (void)text; }
    virtual void DisplayStatusWindow(const char* text) { (void)text; }

    virtual bool IsMovieAttached() const { return false; }
    virtual bool IsTextFieldFocused() const { return false; }
    // Calls a function of the IME movie by its dotted path; result may be null.
    virtual bool InvokeIMEMovieMethod(const char* path, Value* result, const Value* args, unsigned count)
    {
        (void)path, (void)result, (void)args, (void)count;
        return false;
    }
    // The object that is to get the keyboard focus.
    virtual InteractiveObject* HandleFocusChange(MovieImpl* movie, InteractiveObject* oldFocus,
                                                 InteractiveObject* newFocus, InteractiveObject* topmost)
    {
        (void)movie, (void)oldFocus, (void)newFocus, (void)topmost;
        return nullptr;
    }
    virtual void UpdateCandidateListFont() {}
    // True when the IME movie is loaded or its load has started.
    virtual bool LoadIMEMovie() { return false; }
    virtual void SetIMEMoviePath(const char* path) { (void)path; }
    virtual void SetMovie(MovieImpl* movie) { Movie = movie; }
    virtual void SetIMEState(IMEState* state) { State = state; }

    MovieImpl* GetMovie() const { return Movie; }

    // Filled by the owner.
    String IMEMoviePath;
    String SecondPath; // kept for the owner; unused here
    MovieImpl* Movie = nullptr;
    Value HostValues[2]; // kept for the owner; unused here
    DisplayObject* LanguageBar = nullptr;
    DisplayObject* StatusWindow = nullptr;
    // When set, the candidate list's font follows this field instead of the focused one.
    TextField* CandidateListTextField = nullptr;
    Ptr<FunctionHandler> SendIMEMessageHandler;
    Ptr<FunctionHandler> SendLangBarMessageHandler;
    IMEState* State = nullptr;
};

} // namespace Lodestone::Fx
