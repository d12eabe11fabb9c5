#pragma once
// The older engine's side of a movie root: the script globals, the level clips and the log state,
// and the character bindings through which environments see display objects. Character handles of
// such a movie carry dotted paths ("_level0.a.b") that the root resolves through FindTarget.
//
// The root installs the movie's host-value interface and converts script values into host value
// records; it keeps the table of callbacks the host may call by name and the return value of a
// pending external call, and the keys the movie's keyboards last pressed (it listens to them). What
// no part of the older engine fixes (frame work, the host-to-script direction, load requests and
// the rest of the movie root) stays abstract: nothing installs this root in the running system, a
// test support state does.
//
// Threading: the movie's thread. Ownership: counted like every movie root; the globals are owned.
#include "fx/as2/Environment.h"
#include "fx/as2/KeyObject.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/as3/ScriptRoot.h"
#include "fx/core/MovieRecords.h"
#include "fx/text/TextAllocator.h"
#include "fx/xml/DOM.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Fx
{
class DisplayObjContainer;
class LogState;
struct CharacterCreateRecord;
class Resource;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS2
{

class FileLoader;
class LoadQueueEntry;

// What a display object of the older engine carries for scripts.
class CharacterBinding
{
public:
    virtual ~CharacterBinding() = default;

    // The object scripts see for the character.
    virtual MemberInterface* GetScriptObject() = 0;
    // A name relative to the character: child instances, "_parent", "..", "this", "_root" and the
    // level names; firstElement is true for the first element of a path.
    virtual DisplayObject* FindRelativeTarget(ScriptEnvironment* env, const ASString& name,
                                              bool firstElement) = 0;
    // The environment the character's own scripts run in.
    virtual ScriptEnvironment* GetEnvironment() = 0;
    // A display property ("_x", "_alpha", ...) set by name; false when the name is none.
    virtual bool SetDisplayProperty(ScriptEnvironment* env, const ASString& name, const Value& value) = 0;
    // The level number of a level root, -1 for any other sprite.
    virtual int32_t GetLevel() const = 0;
    // A new child from a definition at a depth, with an instance name; null when it cannot be made.
    virtual DisplayObject* CreateChild(Resource* definition, const ASString& name, int32_t depth) = 0;
    // Swaps the character at a depth for another one, keeping the depth.
    virtual bool ReplaceChildAtDepth(int32_t depth, DisplayObject* replacement) = 0;
    // Replaces the character by a new instance of another definition in place.
    virtual bool ReplaceCharacter(Resource* definition) = 0;
    // Puts replacement at the place of oldChild in this sprite's display list, keeping depth and
    // transform: the placeholder of a movie whose file was not found, or a loaded movie's sprite.
    virtual bool ReplaceChildByPlaceholder(DisplayObject* oldChild, DisplayObject* replacement);
    virtual bool ReplaceChildByLoadedMovie(DisplayObject* oldChild, DisplayObject* replacement);
};

class ScriptRoot : public AS3::ScriptRoot, public KeyListener
{
public:
    // Takes the globals (deleted with the root).
    ScriptRoot(MovieImpl* movie, ScriptGlobals* globals);
    ~ScriptRoot() override;

    // The movie's root, or null when the movie has none of the older engine.
    static ScriptRoot* OfMovie(MovieImpl* movie);
    // The root of the movie of env's target (env's own movie without a target), or null when that
    // movie has none of the older engine.
    static ScriptRoot* FromEnvironment(ScriptEnvironment* env);

    ScriptGlobals* GetGlobals() const { return pGlobals; }
    // The binding of a display object, or null for one without (not a script character).
    virtual CharacterBinding* GetCharacterBinding(DisplayObject* character) = 0;

    // The clip of a level from the movie's level list, or null.
    DisplayObject* GetLevelClip(int32_t level) const;
    // The movie's log state, or null.
    LogState* GetLogState() const;
    // A dotted path from the object of handle (from level 0 without one).
    DisplayObject* ResolveCharacter(const ASString& path, CharacterHandle* handle) override;

    // ---- values for the host
    // Fills record from value: the kind asked for when the record carries a conversion request,
    // else the value's own. A managed record is released first; a request for an array, a closure or
    // no kind leaves the record as it was.
    void ToFxValue(ScriptEnvironment* env, const Value& value, Fx::Value* record);
    // Registers (or replaces) the callback the host may call by name; one of character and object.
    void AddExternalCallback(const ASString& name, CharacterHandle* character, Object* object,
                             const FunctionBinding& function);
    // Null until the first registration.
    const ExternalCallbackHash* GetExternalCallbacks() const { return pExternalCallbacks; }
    // Set to Undefined by an external call, written by the host while it handles the call.
    Value& GetExternalReturnValue() { return ExternalReturnValue; }
    // The host's answer: undefined, null, Boolean, the numbers, texts (interned) and the objects and
    // clips this root handed out; Undefined for anything else (another engine's objects, orphans).
    void SetExternalInterfaceRetVal(const Fx::Value& value) override;

    // ---- keys
    KeyObject& GetKeyObject() { return Keys; }
    void OnKeyDown(InteractiveObject* mainMovie, const EventRecord& key, uint32_t handledGroups) override;
    void OnKeyUp(InteractiveObject*, const EventRecord&, uint32_t) override {}

    // The DOM context of the movie's XML documents, made on first use; null when out of memory.
    Ptr<XML::DOMContext> GetDOMContext();
    // The allocator the movie's text documents share (text fields, measuring documents), made on
    // first use in the movie's heap.
    Render::Text::TextAllocator* GetTextAllocator() override;

    // ---- load requests (LoadRequests.cpp)
    // An XML load into object: a threaded task when the movie has a task manager (cancelling older
    // loads of the object), else the movie's plain queue.
    void LoadXML(Object* object, FileLoader* loader, const String& url, uint32_t method);
    // A style-sheet load into object, carried out as an XML load is.
    void LoadCSS(Object* object, FileLoader* loader, const String& url, uint32_t method);
    // A request of the plain queue, carried out synchronously with the threaded path's delivery.
    void ProcessLoadQueueEntry(Fx::LoadQueueEntry* entry, LoadStates* states) override;

    // ---- movie and variables requests (MovieLoads.cpp)
    // A movie into target (a level root becomes a level request); an empty URL unloads. loader: the
    // MovieClipLoader that asked, or null.
    void LoadMovie(DisplayObject* target, const String& url, uint32_t method, Object* loader);
    // A movie into the clip or level a path names; false when nothing was queued.
    bool LoadClip(const ASString& path, const String& url, ScriptEnvironment* env, uint32_t method,
                  Object* loader);
    // URL-encoded variables into target's script object.
    void LoadVariables(DisplayObject* target, const String& url, uint32_t method);
    // URL-encoded variables into a LoadVars object.
    void LoadVarsRequest(Object* object, const String& url, uint32_t method);
    // Movie requests: protocol images with the leading 's' at once, other non-empty URLs threaded
    // when the movie has a task manager, everything else on the plain queue. Takes entry.
    void AddLoadQueueEntry(LoadQueueEntry* entry);
    // The threaded path; a newer request for the same target, object or level cancels the older.
    void AddLoadQueueEntryMT(LoadQueueEntry* entry);
    // Variables read for a request: unescaped, stored as members of the target clip or the LoadVars
    // object.
    void OnTextLoaded(Fx::LoadQueueEntry* entry, LoadStates* states, const String& text, int length,
                      bool success) override;
    // The level of a level root (a sprite whose binding reports one), else -1.
    int32_t GetLevelOf(DisplayObject* character);
    // The environment of a character's own scripts, or null.
    ScriptEnvironment* GetEnvironmentOf(DisplayObject* character);
    // A new character through the movie's script support, with one count; null when none is made.
    DisplayObject* CreateCharacter(const CharacterCreateRecord& info, DisplayObjContainer* parent,
                                   uint32_t id, uint32_t kind);

private:
    void AddFileRequest(LoadQueueEntry* entry);
    void AddFileTask(LoadQueueEntry* entry);
    void LoadVariablesNow(LoadQueueEntry* entry, LoadStates* states);
    void LoadMovieNow(LoadQueueEntry* entry, LoadStates* states);

    ScriptGlobals* pGlobals;
    Value ExternalReturnValue;
    ExternalCallbackHash* pExternalCallbacks = nullptr;
    KeyObject Keys;
    // Counted: documents of script objects the collector has not yet freed may outlive the root,
    // so the context never points back into it.
    Ptr<XML::DOMContext> pDOMContext;
    // Counted for the same reason: the formats of those documents hold it.
    Ptr<Render::Text::TextAllocator> pTextAllocator;
};

// An environment whose characters are answered by the root's bindings.
class RootEnvironment : public ScriptEnvironment
{
public:
    RootEnvironment(ScriptRoot* root, DisplayObject* target, uint8_t version);

    MemberInterface* GetCharacterObject(DisplayObject* character) override;
    DisplayObject* FindRelativeTarget(DisplayObject* from, const ASString& name, bool firstElement) override;
    DisplayObject* GetRootClip(DisplayObject* character) override;
    DisplayObject* GetLevelClip(int32_t level) override;

private:
    ScriptRoot* pRoot;
};

} // namespace Lodestone::Fx::AS2
