#pragma once
// The engine's support state as the player installs it (state type 40): movies with a movie root,
// memory contexts with a collector and a heap-limit policy, and the display objects characters
// become. Its constructor teaches the tag loop the DoABC and SymbolClass tags.
//
// Threading: the main thread; the heap-limit handler runs on whichever thread grows the movie's
// heap, which is the movie's thread for every allocation a movie makes.
// Ownership: counted; every Create operation returns one reference for the caller, or null.
#include "fx/as3/AS3Support.h"
#include "fx/text/TextAllocator.h"
#include "kernel/MemoryHeap.h"

#include <cstdint>

namespace Lodestone::Fx
{

class ASStringManager;
class AS3SupportImpl;
class IMEManager;
class CharacterDef;
class LoadProcess;
class PlaceObject2Tag;
class PlaceObject3Tag;
class RemoveObjectTag;
class RemoveObject2Tag;

namespace AS3
{

class RefCountCollector;
class MemoryContextImpl;

// Growth policy of a movie's heap: grant by raising the limit while the growth since the last
// collection stays below the larger of footprint x multiplier and the footprint that collection left
// (and within the user limit), else collect first. A collection traces what survived the last one
// again, so waiting for growth of that size bounds the collectors' total work while a structure
// grows to N objects by a constant times N. Every request is granted.
class HeapLimit final : public HeapLimitHandler
{
public:
    bool OnLimitReached(MemoryHeap* heap, std::size_t extra) override;
    // Memory went back to the heap: the limit follows it down while it stays above the user limit.
    void OnFreed(MemoryHeap* heap, std::size_t released) override;
    // The collection step of a limit that must collect; answers the footprint after it.
    std::size_t Collect(MemoryHeap* heap);

    int32_t DeferCollection = 0;
    MemoryContextImpl* pContext = nullptr;
    uint64_t UserLimit = 0;
    uint64_t LastCollectFootprint = 0;
    uint64_t CurrentLimit = 0;
    float Multiplier = 0.25f;
};

class MemoryContextImpl final : public MemoryContext
{
public:
    ~MemoryContextImpl() override;
    MemoryHeap* GetHeap() const override { return pHeap; }
    ASStringManager* GetStringManager() const { return pStringManager; }
    RefCountCollector* GetCollector() const { return pCollector; }

    MemoryHeap* pHeap = nullptr;
    ASStringManager* pStringManager = nullptr; // counted
    RefCountCollector* pCollector = nullptr;   // counted
    // Made by the movie root on first request; its format caches are flushed before a forced collection.
    Ptr<Render::Text::TextAllocator> pTextAllocator;
    HeapLimit LimitHandler;

private:
    friend class Fx::AS3SupportImpl;
    MemoryContextImpl() = default;
};

} // namespace AS3

class AS3SupportImpl final : public AS3Support
{
public:
    // Character types of CreateCharacterInstance.
    enum : uint32_t
    {
        Type_Shape = 1,
        Type_Sprite = 3,
        Type_TextField = 4,
        Type_StaticText = 5,
        Type_Button = 6,
        Type_Video = 7,
        Type_Bitmap = 8,
        Type_EmptySprite = 9,
    };

    AS3SupportImpl();
    // The type a definition's own type code gives; 0 for none.
    static uint32_t CharacterTypeOf(const CharacterDef* def);

    MemoryContext* CreateMemoryContext(const char* heapName, const MemoryParams& params,
                                       bool debugHeap) override;
    Movie* CreateMovie(MemoryContext* context) override;
    DisplayObject* CreateCharacterInstance(MovieImpl* movie, const CharacterCreateRecord& info,
                                           DisplayObjContainer* parent, uint32_t id, uint32_t type) override;
    // A new IME manager from the global heap, with one reference. Defined with the manager
    // (fx/media/ime), which builds on this library: only its users link it.
    IMEManager* CreateIMEManager();

    // Timeline records from the load process's tag memory, with room for dataSize copied bytes (and
    // the closing zero); null when the tag memory refuses. The file version picks the clip-event
    // layout of PlaceObject2.
    static PlaceObject2Tag* AllocPlaceObject2Tag(LoadProcess* process, uint32_t dataSize,
                                                 uint32_t fileVersion);
    static PlaceObject3Tag* AllocPlaceObject3Tag(LoadProcess* process, uint32_t dataSize);
    static RemoveObjectTag* AllocRemoveObjectTag(LoadProcess* process);
    static RemoveObject2Tag* AllocRemoveObject2Tag(LoadProcess* process);
};

} // namespace Lodestone::Fx
