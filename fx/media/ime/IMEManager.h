#pragma once
// The script-side driver of the IME movie: a separate SWF that draws the candidate list, language
// bar and status window above the movie being typed into. It loads that movie with a script Loader,
// gives it "SendIMEMessage" (on its root) and "SendLangBarMessage" (on the language bar), calls its
// "Init", forwards the input method's notifications to the language bar and status window as
// lodestone.fx.IMEEventEx events, keeps a click on an IME element from taking the focus, and keeps
// the candidate list's font in line with the focused text field.
//
// The IME movie's contract: a root with "Init"; objects marked by a property "IsCandidateList",
// "IsStatusWindow" or "isLanguageBar" (any value); a language bar and a status window listening for
// the notification types.
//
// Threading: the movie's thread (the load completes in the movie's load-queue processing).
// Ownership: counted; the pending load holds a reference until it completes. The IME movie root is
// held until DetachMovie, which must come before the movie's script root goes.
#include "fx/as3/classes/flash/display/Loader.h"
#include "fx/as3/vm/Value.h"
#include "fx/media/ime/IMEManagerBase.h"

#include <cstdint>

namespace Lodestone::Fx
{

class Sprite;

namespace AS3
{
class MovieRoot;
class Object;
class VM;
}

class IMEManager : public IMEManagerBase
{
public:
    enum : uint32_t
    {
        Load_None = 0,
        Load_Started = 1,
        Load_Done = 2,
    };

    IMEManager();
    ~IMEManager() override;

    void DetachMovie() override;
    void InstallLangBarHandler(Ptr<DisplayObject> object) override;

    void SetCurrentLanguage(const char* text) override;
    void SetSupportedLanguages(const char* text) override;
    void SetSupportedIMENames(const char* text) override;
    void SetCurrentInputLanguage(const char* text) override;
    void SetIMEName(const char* text) override;
    void SetConversionStatus(const char* text) override;
    void RemoveStatusWindow(const char* text) override;
    void DisplayStatusWindow(const char* text) override;

    bool IsMovieAttached() const override { return Movie != nullptr; }
    bool IsTextFieldFocused() const override;
    // Always false, whether or not something was invoked.
    bool InvokeIMEMovieMethod(const char* path, Value* result, const Value* args, unsigned count) override;
    InteractiveObject* HandleFocusChange(MovieImpl* movie, InteractiveObject* oldFocus, InteractiveObject* newFocus,
                                         InteractiveObject* topmost) override;
    void UpdateCandidateListFont() override;
    bool LoadIMEMovie() override;
    void SetIMEMoviePath(const char* path) override { IMEMoviePath = path ? path : ""; }

    // Slots kept for the owner's interface.
    virtual bool Reserved22() { return true; }
    virtual int Reserved23() { return 0; }
    // Objects under this path would skip the focus walk; none do.
    virtual bool IsPathExcluded(const char* path)
    {
        (void)path;
        return false;
    }
    virtual int Reserved25() { return 0; }
    virtual int Reserved26() { return 0; }
    virtual void Reserved27() {}

    // The load's completion: the first one with content makes the IME movie live.
    void OnIMEMovieLoaded(AS3::MovieRoot* root, AS3::Object* loader);

    uint32_t GetLoadState() const { return LoadState; }
    const Value& GetIMEMovieRootValue() const { return IMEMovieRoot; }
    // The IME movie's root display object when the root is one; null otherwise.
    Sprite* GetIMEMovieRoot() const;

    uint32_t Reserved = 3; // kept for the owner; unused here
    uint32_t LoadState = Load_None;
    Value IMEMovieRoot;
    Ptr<RefCountImpl> Extra; // kept for the owner; unused here

protected:
    // Makes a script object of a class by name; a seam so a failing construction can be shown.
    virtual bool ConstructByName(AS3::VM& vm, const char* className, unsigned argc, const AS3::Value* argv,
                                 AS3::SPtr<AS3::Object>& out);
    // The notification as an IMEEventEx on target, when its script object listens for type.
    void DispatchIMEEvent(const char* message, const char* type, DisplayObject* target);
};

// The completion of the IME movie's load.
class IMEMovieLoadHandler final : public AS3::LoadCompletionListener
{
public:
    IMEMovieLoadHandler(AS3::MovieRoot* root, AS3::Object* loader, IMEManager* manager);
    ~IMEMovieLoadHandler() override;
    void OnLoadStarted() override {}
    void OnLoadSucceeded() override;
    void OnLoadFailed() override {}

private:
    Ptr<AS3::MovieRoot> Root;
    AS3::SPtr<AS3::Object> Loader;
    Ptr<IMEManager> Manager;
};

} // namespace Lodestone::Fx
