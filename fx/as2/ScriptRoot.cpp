/*
 * Ties a movie to its AS2 script state. Construction hooks the globals, the host value interface
 * and the keyboard listener up to the movie; after that the root answers lookups of levels, paths
 * and shared helpers, and replaces children in display lists. RootEnvironment is the script
 * environment that works through a root: it passes questions about display objects on to the
 * character bindings the root supplies, and questions about levels to the root itself.
 */
#include "fx/as2/ScriptRoot.h"

#include "fx/as2/HostValues.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/DisplayObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/PlaceInfo.h"
#include "fx/load/States.h"

namespace Lodestone::Fx::AS2
{

// Takes ownership of globals, which the destructor deletes. Both movie and globals may be null;
// the steps that need them are then left out.
ScriptRoot::ScriptRoot(MovieImpl* movie, ScriptGlobals* globals)
    : AS3::ScriptRoot(movie, Version_AS2), pGlobals(globals), Keys(movie)
{
    if (pGlobals) pGlobals->SetMovie(movie);
    // The movie owns the interface and deletes it after orphaning the records that outlive it.
    if (movie && !movie->ObjectInterface) movie->ObjectInterface = new HostValueInterface(movie);
    // The movie holds the root, so the root outlives its registration.
    if (movie) movie->SetKeyboardListener(this);
}

ScriptRoot::~ScriptRoot()
{
    // The table is destroyed and its block freed in two steps. It and the held return value are
    // let go before the globals are deleted; the remaining members are destroyed after this body,
    // when the globals are already gone.
    if (pExternalCallbacks)
    {
        pExternalCallbacks->~ExternalCallbackHash();
        Memory::Free(pExternalCallbacks);
        pExternalCallbacks = nullptr;
    }
    ExternalReturnValue.SetUndefined();
    delete pGlobals;
}

ScriptRoot* ScriptRoot::OfMovie(MovieImpl* movie)
{
    // The version test is what makes the downcast below valid: a movie running another script
    // version has a root of another type.
    if (!movie || !movie->ScriptRoot || movie->GetScriptVersion() != Version_AS2) return nullptr;
    return static_cast<ScriptRoot*>(movie->ScriptRoot.GetPtr());
}

ScriptRoot* ScriptRoot::FromEnvironment(ScriptEnvironment* env)
{
    if (!env) return nullptr;
    DisplayObject* target = env->GetTarget();
    // The target's own root decides which movie is meant; the environment's movie is used only
    // when there is no target or the target has no root. The result can still be null.
    return OfMovie(target && target->ScriptRoot ? target->ScriptRoot->GetMovieImpl() : env->GetMovie());
}

void ScriptRoot::OnKeyDown(InteractiveObject*, const EventRecord& key, uint32_t)
{
    // Recorded whether or not a focus group handled the key.
    Keys.OnKeyDown(key.ControllerIndex, key.KeyCode, key.AsciiCode);
}

namespace
{

// The old child's entry takes the replacement, keeping depth and transform.
bool ReplaceInParent(DisplayObject* oldChild, DisplayObject* replacement)
{
    DisplayObjectBase* parent = oldChild ? oldChild->Parent : nullptr;
    // The container flag must be tested before the cast below. On false the display list has not
    // been touched.
    if (!parent || !replacement || !(parent->Flags & DisplayObjectBase::Flag_Container)) return false;
    auto* container = static_cast<DisplayObjContainer*>(parent);
    CharPosInfo pos;
    pos.Depth = oldChild->Depth;
    container->GetDisplayList().ReplaceDisplayObject(container, pos, replacement);
    return true;
}

} // namespace

// Placeholders and loaded movies are exchanged in the same way. False means that oldChild has no
// container parent or that an argument was null.
bool CharacterBinding::ReplaceChildByPlaceholder(DisplayObject* oldChild, DisplayObject* replacement)
{
    return ReplaceInParent(oldChild, replacement);
}

bool CharacterBinding::ReplaceChildByLoadedMovie(DisplayObject* oldChild, DisplayObject* replacement)
{
    return ReplaceInParent(oldChild, replacement);
}

DisplayObject* ScriptRoot::GetLevelClip(int32_t level) const
{
    if (!pMovie) return nullptr;
    // Entries are matched by their level number and not by position, so gaps between levels do no
    // harm. The pointer returned carries no count.
    for (const LevelEntry& entry : pMovie->Levels)
        if (entry.Level == level) return entry.Movie.GetPtr();
    return nullptr;
}

Ptr<XML::DOMContext> ScriptRoot::GetDOMContext()
{
    // Made on first use and kept by the root, so later callers share one context. Adopt takes over
    // the count that the new object starts with.
    if (!pDOMContext)
        pDOMContext.Adopt(new (pMovie ? pMovie->GetHeap() : Memory::GetGlobalHeap()) XML::DOMContext());
    return pDOMContext;
}

Render::Text::TextAllocator* ScriptRoot::GetTextAllocator()
{
    // Also made once and shared, but returned as a plain pointer: the root keeps the count. The
    // allocator lies in the same heap that it is given to work with.
    if (!pTextAllocator)
    {
        MemoryHeap* heap = pMovie ? pMovie->GetHeap() : Memory::GetGlobalHeap();
        pTextAllocator.Adopt(new (heap) Render::Text::TextAllocator(heap, false));
    }
    return pTextAllocator.GetPtr();
}

LogState* ScriptRoot::GetLogState() const
{
    StateBagImpl* states = pMovie ? pMovie->GetStateBagImpl() : nullptr;
    // The state bag keeps the state alive: the answer holds no count.
    return states ? states->GetLogState().GetPtr() : nullptr;
}

DisplayObject* ScriptRoot::ResolveCharacter(const ASString& path, CharacterHandle* handle)
{
    // The path is resolved from the handle's character, or from level 0 when the handle is null or
    // its character is gone. With neither there is nothing to start from and the answer is null.
    DisplayObject* start = handle && handle->Character ? handle->Character : GetLevelClip(0);
    if (!start) return nullptr;
    // A temporary environment, used for this one lookup, that takes the script version of the
    // start object.
    RootEnvironment env(this, start, uint8_t(start->GetVersion()));
    return env.FindTarget(path, VariableQuery::Exclude_Report);
}

// root must not be null: its globals are read before the body runs.
RootEnvironment::RootEnvironment(ScriptRoot* root, DisplayObject* target, uint8_t version)
    : ScriptEnvironment(root->GetGlobals(), version), pRoot(root)
{
    pTarget = target;
    pMovie = root->GetMovieImpl();
}

MemberInterface* RootEnvironment::GetCharacterObject(DisplayObject* character)
{
    CharacterBinding* binding = character ? pRoot->GetCharacterBinding(character) : nullptr;
    return binding ? binding->GetScriptObject() : nullptr;
}

// Passes this environment along with the name, so the binding does its lookup in the caller's
// context. A null start or one without a binding gives null.
DisplayObject* RootEnvironment::FindRelativeTarget(DisplayObject* from, const ASString& name,
                                                   bool firstElement)
{
    CharacterBinding* binding = from ? pRoot->GetCharacterBinding(from) : nullptr;
    return binding ? binding->FindRelativeTarget(this, name, firstElement) : nullptr;
}

// Asks for the built-in root name as the first element of a path, so the root clip is found by the
// same rules as in a script path.
DisplayObject* RootEnvironment::GetRootClip(DisplayObject* character)
{
    return FindRelativeTarget(character, pGlobals->GetBuiltin(Builtin_root), true);
}

DisplayObject* RootEnvironment::GetLevelClip(int32_t level)
{
    return pRoot->GetLevelClip(level);
}

} // namespace Lodestone::Fx::AS2
