#pragma once
// The older engine's side of a movie root: the script globals, the level clips and the log state,
// and the character bindings through which environments see display objects. Character handles of
// such a movie carry dotted paths ("_level0.a.b") that the root resolves through FindTarget.
//
// The root installs the movie's host-value interface and converts script values into host value
// records; it keeps the table of callbacks the host may call by name and the return value of a
// pending external call. What no part of the older engine fixes (frame work, the host-to-script
// direction, load requests and the rest of the movie root) stays abstract: nothing installs this
// root in the running system, a test support state does.
//
// Threading: the movie's thread. Ownership: counted like every movie root; the globals are owned.
#include "fx/as2/Environment.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/as3/ScriptRoot.h"
#include "fx/xml/DOM.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Fx
{
class DisplayObjContainer;
class LogState;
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
};

class ScriptRoot : public AS3::ScriptRoot
{
public:
    // Takes the globals (deleted with the root).
    ScriptRoot(MovieImpl* movie, ScriptGlobals* globals);
    ~ScriptRoot() override;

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

    // The DOM context of the movie's XML documents, made on first use; null when out of memory.
    Ptr<XML::DOMContext> GetDOMContext();

    // ---- load requests (LoadRequests.cpp)
    // An XML load into object: a threaded task when the movie has a task manager (cancelling older
    // loads of the object), else the movie's plain queue.
    void LoadXML(Object* object, FileLoader* loader, const String& url, uint32_t method);
    // A style-sheet load into object, carried out as an XML load is.
    void LoadCSS(Object* object, FileLoader* loader, const String& url, uint32_t method);
    // A request of the plain queue, carried out synchronously with the threaded path's delivery.
    void ProcessLoadQueueEntry(Fx::LoadQueueEntry* entry, LoadStates* states) override;

private:
    void AddFileRequest(LoadQueueEntry* entry, Object* object);

    ScriptGlobals* pGlobals;
    Value ExternalReturnValue;
    ExternalCallbackHash* pExternalCallbacks = nullptr;
    // Counted: documents of script objects the collector has not yet freed may outlive the root,
    // so the context never points back into it.
    Ptr<XML::DOMContext> pDOMContext;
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
