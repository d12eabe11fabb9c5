// What the movie offers its display objects, script classes and host besides playing: exported
// symbols across its loaded definitions, images by URL or export name, script-registered fonts, the
// optional device states of its bag, and the script root's forwarded operations.
#include "fx/DeviceStates.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/FontLookup.h"
#include "fx/load/FontManager.h"
#include "fx/load/FontResource.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/ImageResource.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "render/Font.h"

namespace Lodestone::Fx
{

// ---- Resources and images

bool MovieImpl::FindExportedResource(MovieDef* def, BoundResource* out, const String& exportName)
{
    // A null argument returns before out is touched, whereas a search that runs through all the
    // nodes without a match resets out to an empty binding, so a caller that passed a valid out
    // never sees a leftover.
    if (!def || !out) return false;
    if (def->GetExportedResource(out, exportName)) return true;
    // A root definition that imports the current one may export the name; when it does not, the
    // search goes on from it, so a chain of importers is followed in node order.
    const MovieDef* current = def;
    // One pass over the nodes, with current moving outward. Say def is A, B imports A and C
    // imports B, listed B then C: B is asked first, current becomes B, and C then qualifies
    // because it imports B. Listed C then B, C is tested against A only and is not visited again.
    for (MovieDefRootNode* node = RootDefNodes; node; node = node->pNext)
    {
        MovieDef* nodeDef = node->Def;
        if (!nodeDef || nodeDef == def || !nodeDef->DoesDirectlyImport(current)) continue;
        if (nodeDef->GetExportedResource(out, exportName)) return true;
        current = nodeDef;
    }
    *out = BoundResource();
    return false;
}

// A non-null result carries one reference that the caller must release, on both paths. def matters
// only for export names; a protocol image is created through the bag's image creator and needs no
// definition.
ImageResource* MovieImpl::GetImageResource(MovieDef* def, const char* urlOrName)
{
    if (!urlOrName) return nullptr;
    const String text(urlOrName);
    if (Loader::IsProtocolImage(text))
    {
        if (!States) return nullptr;
        Ptr<ImageCreator> creator = States->GetImageCreator();
        if (!creator) return nullptr;
        // These locals hold the opener and the registry until LoadProtocolImage returns, since
        // info is filled from their plain pointers. Only the creator is required here: a missing
        // opener does not stop the call.
        Ptr<FileOpener> opener = States->GetFileOpener();
        Ptr<State> registry = States->GetImageFileHandlerRegistry();
        ImageCreateInfo info;
        info.pHeap = Heap;
        info.Use = 1;
        info.pFileOpener = opener.GetPtr();
        info.pRegistry = AsImageFileHandlerRegistry(registry.GetPtr());
        Ptr<Render::Image> image;
        image.Adopt(creator->LoadProtocolImage(info, text));
        return image ? new (Heap) ImageResource(image.GetPtr(), 1) : nullptr;
    }
    BoundResource found;
    // The type check has to come before the cast below, because an export name can belong to a
    // resource that is not an image. A null def also ends here, as the search refuses it.
    if (!FindExportedResource(def, &found, text) || !IsImageResource(found.pResource.GetPtr()))
        return nullptr;
    // found gives up its own reference when it goes out of scope, so the caller's reference is
    // added first.
    found.pResource->AddRef();
    return static_cast<ImageResource*>(found.pResource.GetPtr());
}

// With a def, the first node of that definition decides, even if its manager is null. Without one,
// the first node that has a manager wins.
FontManager* MovieImpl::FindFontManager(const MovieDef* def) const
{
    for (MovieDefRootNode* node = RootDefNodes; node; node = node->pNext)
    {
        if (def ? node->Def == def : node->pFontManager != nullptr) return node->pFontManager;
    }
    return nullptr;
}

Resource* MovieImpl::GetDynamicTextFieldDef() const
{
    return ScriptRoot ? ScriptRoot->GetDynamicTextFieldDef() : nullptr;
}

// ---- Registered fonts

bool MovieImpl::RegisterFont(MovieDef* def, FontResource* font)
{
    // A null font would match nothing yet stay listed for every search.
    if (!font) return false;
    // The pair is what must be unique: the same font may be listed again under another definition,
    // and each entry then goes away with its own definition. A repeated pair returns false and
    // leaves the changed flag alone.
    for (const auto& entry : RegisteredFonts)
        if (entry.first.GetPtr() == def && entry.second.GetPtr() == font) return false;
    RegisteredFonts.PushBack({Ptr<MovieDef>(def), Ptr<Resource>(font)});
    Flags2 |= Flag2_FontsChanged;
    return true;
}

// The first match in registration order wins. out may be null when only the answer matters, and it
// is left untouched when nothing matches.
bool MovieImpl::FindRegisteredFont(FontResourceBinding* out, const char* name, uint32_t styleFlags)
{
    if (!name) return false;
    // Code pages count only when asked for; the device bit only when asked for.
    const uint32_t mask = ((styleFlags & 0x300) ? 0x303u : 0x3u) | (styleFlags & 0x10);
    // wanted never holds a bit outside mask, otherwise no font could compare equal. For styleFlags
    // 0x1 the mask is 0x3, so a font with flags 0x201 matches; for 0x101 the mask is 0x303 and the
    // same font gives 0x201, which does not.
    const uint32_t wanted = styleFlags & 0x313;
    for (const auto& entry : RegisteredFonts)
    {
        auto* resource = static_cast<FontResource*>(entry.second.GetPtr());
        Render::Font* font = resource ? resource->GetFont() : nullptr;
        if (!font || (font->GetFontFlags() & mask) != wanted) continue;
        const char* fontName = font->GetName();
        if (!fontName || String::CompareNoCase(fontName, name) != 0) continue;
        if (out)
        {
            out->pMovieDef.SetPtr(entry.first.GetPtr());
            out->pResource.SetPtr(resource);
        }
        return true;
    }
    return false;
}

// Adds to whatever the set already holds, and a font registered under two definitions goes in
// once. The set stores plain pointers, so it does not keep the fonts alive.
void MovieImpl::EnumerateRegisteredFonts(HashSet<Render::Font*, HashPtr>* out) const
{
    if (!out) return;
    for (const auto& entry : RegisteredFonts)
    {
        auto* resource = static_cast<FontResource*>(entry.second.GetPtr());
        if (Render::Font* font = resource ? resource->GetFont() : nullptr; font && !out->Get(font))
            out->Add(font);
    }
}

void MovieImpl::UnregisterFontsOf(MovieDef* def)
{
    // Walks backwards so that RemoveAt shifts only entries already checked. With matches at 1 and
    // 2, removing 2 first leaves 1 in place.
    for (uint64_t i = RegisteredFonts.GetSize(); i-- > 0;)
        if (RegisteredFonts[i].first.GetPtr() == def) RegisteredFonts.RemoveAt(i);
    // Every node's manager is told, not just the one belonging to def.
    for (MovieDefRootNode* node = RootDefNodes; node; node = node->pNext)
        if (node->pFontManager) node->pFontManager->ForgetMovieDef(def);
    Flags2 |= Flag2_FontsChanged;
}

// Drop empties a slot without shrinking the list: with three timers and the middle one from def,
// the size stays 3 and slot 1 reads null, hence the null test. A timer that is being called right
// now is kept by the list until its call is over.
void MovieImpl::ClearTimersOf(MovieDef* def)
{
    // The slots stay: Advance drops empty ones, and a walk over the list may be under way.
    for (uint64_t i = 0; i < IntervalTimers.GetSize(); ++i)
        if (IntervalTimers[i] && IntervalTimers[i]->ClearIfFromMovie(def)) IntervalTimers.Drop(i);
}

// ---- Device bridges

namespace
{

// T and type are picked together by the caller and must belong to the same state. The returned Ptr
// holds the state while the bridge calls it, and a movie without a bag looks the same as a bag
// without the state.
template <class T>
Ptr<T> GetDeviceState(const StateBagImpl* states, uint32_t type)
{
    return states ? states->GetTypedState<T>(type) : Ptr<T>();
}

} // namespace

namespace
{

// The sensor bridges of states 10 and 11: without the state they answer false and set nothing.
bool SensorRegister(StateBagImpl* states, uint32_t type, uint32_t id, bool add)
{
    auto state = GetDeviceState<SensorState>(states, type);
    return state && (add ? state->RegisterSensor(id) : state->UnregisterSensor(id));
}

// False also covers a missing state, so "not muted" alone does not show that a sensor exists; the
// supported query has to be asked too.
bool SensorIs(StateBagImpl* states, uint32_t type, bool muted)
{
    auto state = GetDeviceState<SensorState>(states, type);
    return state && (muted ? state->IsMuted() : state->IsSupported());
}

// Without the state the interval is dropped, not remembered for a state installed later.
void SensorInterval(StateBagImpl* states, uint32_t type, uint32_t id, uint32_t milliseconds)
{
    if (auto state = GetDeviceState<SensorState>(states, type))
        state->SetRequestedUpdateInterval(id, milliseconds);
}

// Both sensors share the SensorState interface; these type values alone decide which of the two
// states a call reaches.
constexpr uint32_t Accelerometer = SensorState::StateType_Accelerometer;
constexpr uint32_t Geolocation = SensorState::StateType_Geolocation;

} // namespace

bool MovieImpl::RegisterAccelerometer(uint32_t id)
{
    return SensorRegister(States.GetPtr(), Accelerometer, id, true);
}
bool MovieImpl::UnregisterAccelerometer(uint32_t id)
{
    return SensorRegister(States.GetPtr(), Accelerometer, id, false);
}
bool MovieImpl::IsAccelerometerMuted() const
{
    return SensorIs(States.GetPtr(), Accelerometer, true);
}
bool MovieImpl::IsAccelerometerSupported() const
{
    return SensorIs(States.GetPtr(), Accelerometer, false);
}
void MovieImpl::SetAccelerometerInterval(uint32_t id, uint32_t milliseconds)
{
    SensorInterval(States.GetPtr(), Accelerometer, id, milliseconds);
}

bool MovieImpl::RegisterGeolocation(uint32_t id)
{
    return SensorRegister(States.GetPtr(), Geolocation, id, true);
}
bool MovieImpl::UnregisterGeolocation(uint32_t id)
{
    return SensorRegister(States.GetPtr(), Geolocation, id, false);
}
bool MovieImpl::IsGeolocationMuted() const
{
    return SensorIs(States.GetPtr(), Geolocation, true);
}
bool MovieImpl::IsGeolocationSupported() const
{
    return SensorIs(States.GetPtr(), Geolocation, false);
}
void MovieImpl::SetGeolocationInterval(uint32_t id, uint32_t milliseconds)
{
    SensorInterval(States.GetPtr(), Geolocation, id, milliseconds);
}

uint32_t MovieImpl::GetMaxTouchPoints() const
{
    auto state = GetDeviceState<MultitouchState>(States.GetPtr(), MultitouchState::StateType);
    return state ? state->GetMaxTouchPoints() : 0;
}

uint32_t MovieImpl::GetSupportedGesturesMask() const
{
    auto state = GetDeviceState<MultitouchState>(States.GetPtr(), MultitouchState::StateType);
    return state ? state->GetSupportedGestures() : 0;
}

// The mode is stored only after the state accepts it, so a refusal or a missing state keeps the
// previous MultitouchInputMode.
bool MovieImpl::SetMultitouchInputMode(uint32_t mode)
{
    auto state = GetDeviceState<MultitouchState>(States.GetPtr(), MultitouchState::StateType);
    if (!state || !state->SetInputMode(mode)) return false;
    MultitouchInputMode = mode;
    return true;
}

const char* MovieImpl::GetExtensionDirectory(const char* extensionId) const
{
    auto state = GetDeviceState<ExtensionContextState>(States.GetPtr(), ExtensionContextState::StateType);
    return state ? state->GetExtensionDirectory(extensionId) : nullptr;
}

void MovieImpl::NotifyExtensionContextDisposed(const char* extensionId, const char* contextType)
{
    if (auto state = GetDeviceState<ExtensionContextState>(States.GetPtr(), ExtensionContextState::StateType))
        state->OnContextDisposed(extensionId, contextType);
}

void MovieImpl::NotifyExtensionContextCreated(const char* extensionId, const char* contextType)
{
    if (auto state = GetDeviceState<ExtensionContextState>(States.GetPtr(), ExtensionContextState::StateType))
        state->OnContextCreated(extensionId, contextType);
}

// Hands out the host's own value, not a copy. Null means either that there is no state or that the
// handler keeps no value for this context.
Value* MovieImpl::GetExtensionActionScriptData(const char* extensionId, const char* contextType) const
{
    auto state = GetDeviceState<ExtensionContextState>(States.GetPtr(), ExtensionContextState::StateType);
    return state ? state->GetActionScriptData(extensionId, contextType) : nullptr;
}

// With no state the value is discarded, and the getter above keeps answering null.
void MovieImpl::SetExtensionActionScriptData(const char* extensionId, const char* contextType,
                                             const Value& value)
{
    if (auto state = GetDeviceState<ExtensionContextState>(States.GetPtr(), ExtensionContextState::StateType))
        state->SetActionScriptData(extensionId, contextType, value);
}

// ---- Script root

uint8_t MovieImpl::GetScriptVersion() const
{
    return ScriptRoot ? ScriptRoot->GetAVMVersion() : 0;
}

// Both members are set together so that they refer to the same root. Passing null clears both,
// after which the forwarded queries answer 0 or null.
void MovieImpl::SetScriptRoot(AS3::ScriptRoot* root)
{
    ScriptRoot.SetPtr(root);
    ScriptRootHold.SetPtr(root);
}

// ---- IME candidate-list style

void MovieImpl::GetImeCandidateListStyle(ImeStyleRecord* out) const
{
    if (!out) return;
    *out =
        ImeCandidateListStyle ? *static_cast<const ImeStyleRecord*>(ImeCandidateListStyle) : ImeStyleRecord();
}

void MovieImpl::SetImeCandidateListStyle(const ImeStyleRecord& style)
{
    // The record is allocated on the first call and overwritten in place by later ones. If the
    // allocation fails the style stays unset, and the getter goes on returning a default record.
    if (!ImeCandidateListStyle)
    {
        void* block = Heap->Alloc(sizeof(ImeStyleRecord));
        if (!block) return;
        // The raw block must hold a constructed record before the assignment below writes to it.
        ImeCandidateListStyle = new (block) ImeStyleRecord();
    }
    *static_cast<ImeStyleRecord*>(ImeCandidateListStyle) = style;
}

} // namespace Lodestone::Fx
