/*
 * Builds what a movie runs on: a heap with its memory context, the movie with its script root, the
 * records of its timeline tags and the display objects of its characters. A caller makes the
 * memory context first and hands it to CreateMovie, which allocates the movie and its root from
 * the context's heap; character instances later come from the movie's heap. The context holds the
 * handler that decides whether a full heap gets a higher limit or a collection, and the handler
 * reaches the text caches and the collector back through the context. A creation step that fails
 * releases what was made before it and answers null.
 */
#include "fx/as3/AS3SupportImpl.h"

#include "fx/ASString.h"
#include "fx/as3/AbcTags.h"
#include "fx/as3/AvmBitmap.h"
#include "fx/as3/AvmButtonBinding.h"
#include "fx/as3/AvmShape.h"
#include "fx/as3/AvmSpriteBinding.h"
#include "fx/as3/AvmStaticText.h"
#include "fx/as3/AvmTextFieldObj.h"
#include "fx/as3/AvmVideo.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/load/ButtonDef.h"
#include "fx/load/ControlTags.h"
#include "fx/load/ImageResource.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/MovieDef.h"
#include "fx/load/ShapeRecords.h"
#include "fx/load/SpriteDef.h"
#include "fx/load/TagLoaders.h"

#include <algorithm>

namespace Lodestone::Fx
{

namespace AS3
{

namespace
{

constexpr int32_t DefaultDynamicLimit = 0x20000;

// -1 marks a setting left open; other values count as given, 0 included. With a fallback of 5, a
// stored -1 gives 5 and a stored 0 gives 0.
int32_t SettingOr(const MemoryParams& params, unsigned index, int32_t fallback)
{
    const int32_t v = params.CollectorSettings[index];
    return v == -1 ? fallback : v;
}

} // namespace

// The limit handler is a member of this object, so the heap must let go of it before the releases
// below give memory back. The null checks matter because CreateMemoryContext also releases a
// context whose collector or string manager could not be made.
MemoryContextImpl::~MemoryContextImpl()
{
    if (pHeap) pHeap->SetLimitHandler(nullptr);
    pTextAllocator.Clear();
    if (pCollector) pCollector->Release();
    if (pStringManager) pStringManager->Release();
}

std::size_t HeapLimit::Collect(MemoryHeap* heap)
{
    // The format caches pace their limits first; nothing is allocated inside the handler.
    if (Render::Text::TextAllocator* text = pContext ? pContext->pTextAllocator.GetPtr() : nullptr)
    {
        text->FlushTextFormatCache(true);
        text->FlushParagraphFormatCache(true);
    }
    if (RefCountCollector* collector = pContext ? pContext->GetCollector() : nullptr)
        collector->CollectNow(nullptr);
    return heap->GetFootprint();
}

bool HeapLimit::OnLimitReached(MemoryHeap* heap, std::size_t overLimit)
{
    const uint64_t footprint = heap->GetFootprint();
    const uint64_t limit = heap->GetDesc().Limit;
    // The allocation's own size: the excess is measured from the limit, the growth from the footprint.
    const uint64_t extra = limit + overLimit > footprint ? limit + overLimit - footprint : overLimit;
    // With a footprint of 900, a limit of 1000, overLimit 50 and a multiplier of 0.25, extra is
    // 150, dynamic 225 and proposed 1375.
    const uint64_t dynamic = uint64_t(double(footprint) * double(Multiplier));
    const uint64_t proposed = dynamic + limit + extra;
    // A footprint below what the last collection left counts as no growth; the unsigned
    // subtraction would wrap.
    const uint64_t grown = footprint > LastCollectFootprint ? footprint - LastCollectFootprint : 0;
    // What the last collection left is traced again by the next one: waiting until the heap has grown
    // by as much keeps the total work of building a structure linear in its size.
    const uint64_t allowance = std::max(dynamic, LastCollectFootprint);

    // In the same example, if the last collection left 800, the growth is 100 against an allowance
    // of 800, so the limit rises to 1375 with no collection, provided the user limit is 0 (none)
    // or at least 1375. Before the first collection the growth is the whole footprint, so a
    // multiplier below 1 leads past this branch.
    if (grown < allowance && (UserLimit == 0 || proposed <= UserLimit))
    {
        heap->SetLimit(std::size_t(proposed));
        CurrentLimit = heap->GetDesc().Limit;
        return true;
    }
    // The collector is only asked for a later run and the limit stays. Recording the present
    // footprint restarts the growth count, as a finished collection would.
    if (DeferCollection)
    {
        if (RefCountCollector* collector = pContext ? pContext->GetCollector() : nullptr)
            collector->RequestCollect(0x0A);
        LastCollectFootprint = footprint;
        return true;
    }
    const uint64_t after = Collect(heap);
    LastCollectFootprint = after;
    // The limit needs no change here: the growth count has just restarted, so a later request can
    // raise it through the first branch.
    if (UserLimit == 0 || proposed <= UserLimit) return true;
    const uint64_t freed = footprint > after ? footprint - after : 0;
    uint64_t next = CurrentLimit;
    // Over the user limit, the heap gains only what the collection did not recover: limit 1000,
    // freed 100 and extra 150 give 1050.
    if (extra > freed) next = (limit > freed ? limit - freed : 0) + extra;
    heap->SetLimit(std::size_t(next));
    CurrentLimit = heap->GetDesc().Limit;
    return true;
}

void HeapLimit::OnFreed(MemoryHeap* heap, std::size_t released)
{
    // CurrentLimit is 0 until OnLimitReached first sets it, so earlier frees leave the heap's
    // limit alone. The second test keeps the subtraction from wrapping. With no user limit, a
    // CurrentLimit of 1375 and 375 released, the limit drops to 1000, and growing back has to pass
    // OnLimitReached again.
    if (UserLimit < CurrentLimit && released < CurrentLimit)
    {
        CurrentLimit -= released;
        heap->SetLimit(std::size_t(CurrentLimit));
    }
}

} // namespace AS3

AS3SupportImpl::AS3SupportImpl()
{
    // Both DoABC forms share one loader, which tells them apart by the tag type.
    RegisterTagLoader(AS3::Tag_DoABC, AS3::ReadAbcTag);
    RegisterTagLoader(AS3::Tag_DoABCPlain, AS3::ReadAbcTag);
    RegisterTagLoader(AS3::Tag_SymbolClass, AS3::SymbolClassLoader);
}

uint32_t AS3SupportImpl::CharacterTypeOf(const CharacterDef* def)
{
    if (!def) return 0;
    // The code above the low byte is the kind, so definitions that differ only in the low byte get
    // the same type. The Kind constants are already in that form; a full TypeCode has to be
    // shifted first.
    switch (def->GetResourceTypeCode() >> 8)
    {
    case Resource::Kind_MovieData:
    case Resource::Kind_SpriteDef:
        return Type_Sprite;
    case Resource::Kind_ButtonDef:
        return Type_Button;
    case Resource::Kind_TextDef:
        return Type_StaticText;
    case EditTextDef::TypeCode >> 8:
        return Type_TextField;
    case ShapeCharacterDefBase::TypeCode_Shape >> 8:
        return Type_Shape;
    case Video::VideoCharacterDef::TypeCode >> 8:
        return Type_Video;
    default:
        return 0;
    }
}

MemoryContext* AS3SupportImpl::CreateMemoryContext(const char* heapName, const MemoryParams& params,
                                                   bool debugHeap)
{
    HeapDesc desc;
    // The movie's heap goes whole with its memory context (RefCountCollector::ReleaseWhole).
    desc.Flags = params.HeapFlags | HeapDesc::HeapFlag_ReleaseBlocks |
                 (debugHeap ? uint32_t(HeapDesc::HeapFlag_Debug) : 0u);
    desc.MinAlign = params.MinAlign;
    desc.Granularity = params.Granularity;
    desc.Reserve = params.Reserve;
    desc.Threshold = params.Threshold;
    desc.HeapId = 3;
    desc.Arena = params.Arena;
    // Going through 32 unsigned bits keeps a negative setting from spreading its sign over the
    // 64-bit limit: -2 becomes 4294967294. This is the starting limit only; the user limit goes to
    // the handler below.
    desc.Limit = uint64_t(uint32_t(AS3::SettingOr(params, 2, AS3::DefaultDynamicLimit)));
    MemoryHeap* heap = Memory::GetGlobalHeap()->CreateHeap(heapName ? heapName : "Movie", desc);
    if (!heap) return nullptr;
    heap->SetOwnerThread();

    auto* context = new (heap) AS3::MemoryContextImpl;
    if (!context)
    {
        heap->Release();
        return nullptr;
    }
    context->pHeap = heap;
    // From here on the heap goes with the context, so the failure path below releases just the
    // context, while the one above had to release the heap itself.
    heap->ReleaseOnFree(context);
    context->pCollector = new (heap) AS3::RefCountCollector;
    context->pStringManager = new (heap) ASStringManager(heap);
    if (!context->pCollector || !context->pStringManager)
    {
        context->Release();
        return nullptr;
    }
    context->pCollector->SetParams(AS3::SettingOr(params, 1, 0), AS3::SettingOr(params, 0, 1000),
                                   AS3::SettingOr(params, 3, 5), AS3::SettingOr(params, 4, 5),
                                   AS3::SettingOr(params, 5, 10));
    // The handler is installed last, when its fields are set and the collector it may have to run
    // exists.
    AS3::HeapLimit& limit = context->LimitHandler;
    limit.pContext = context;
    limit.UserLimit = params.Limit;
    limit.Multiplier = params.HeapLimitMultiplier;
    heap->SetLimitHandler(&limit);
    return context;
}

Movie* AS3SupportImpl::CreateMovie(MemoryContext* context)
{
    // The cast is unchecked: the context must be one that CreateMemoryContext made.
    auto* impl = static_cast<AS3::MemoryContextImpl*>(context);
    if (!impl) return nullptr;
    MemoryHeap* heap = impl->GetHeap();
    auto* movie = new (heap) MovieImpl(heap);
    if (!movie) return nullptr;
    auto* root = new (heap) AS3::MovieRoot(impl, movie, this);
    if (!root)
    {
        movie->Release();
        return nullptr;
    }
    root->Release(); // the movie keeps it
    return movie;
}

namespace
{

// Record and body share one block. For a dataSize of 10 the caller fills bytes 0 to 9 and byte 10
// is the closing zero set here.
template <class T, class... A>
T* AllocCopiedRecord(LoadProcess* process, uint32_t dataSize, A... args)
{
    void* block = process ? process->GetTagMemory().Alloc(CopiedBodyTag::AllocSize<T>(dataSize)) : nullptr;
    if (!block) return nullptr;
    T* tag = new (block) T(dataSize, args...);
    tag->GetData()[dataSize] = 0;
    return tag;
}

} // namespace

PlaceObject2Tag* AS3SupportImpl::AllocPlaceObject2Tag(LoadProcess* process, uint32_t dataSize,
                                                      uint32_t fileVersion)
{
    // Version 5 still takes the Swf3 layout, version 6 the Swf6 one.
    return AllocCopiedRecord<PlaceObject2Tag>(process, dataSize,
                                              fileVersion < 6 ? uint32_t(PlaceObject2Tag::Layout_Swf3)
                                                              : uint32_t(PlaceObject2Tag::Layout_Swf6));
}

PlaceObject3Tag* AS3SupportImpl::AllocPlaceObject3Tag(LoadProcess* process, uint32_t dataSize)
{
    return AllocCopiedRecord<PlaceObject3Tag>(process, dataSize);
}

RemoveObjectTag* AS3SupportImpl::AllocRemoveObjectTag(LoadProcess* process)
{
    return process ? process->GetTagMemory().New<RemoveObjectTag>() : nullptr;
}

RemoveObject2Tag* AS3SupportImpl::AllocRemoveObject2Tag(LoadProcess* process)
{
    return process ? process->GetTagMemory().New<RemoveObject2Tag>() : nullptr;
}

DisplayObject* AS3SupportImpl::CreateCharacterInstance(MovieImpl* movie, const CharacterCreateRecord& info,
                                                       DisplayObjContainer* parent, uint32_t id,
                                                       uint32_t type)
{
    if (!movie) return nullptr;
    // A nonzero type from the caller is taken as it is, even if the definition is of another kind.
    CharacterDef* def = info.pCharacterDef;
    // An image placed by a timeline has no character definition: its resource makes it a bitmap.
    if (type == 0) type = def ? CharacterTypeOf(def) : IsImageResource(info.pResource) ? Type_Bitmap : 0;
    MemoryHeap* heap = movie->GetHeap();
    AS3::ScriptRoot* root = movie->ScriptRoot.GetPtr();
    // Each display object is made with its script binding inside it.
    DisplayObject* object = nullptr;
    switch (type)
    {
    case Type_Shape:
        if (def) object = new (heap) AS3::AvmShape(def, root, parent, int32_t(id));
        break;
    // Both types need a timeline definition, on which the unchecked cast relies. The last argument
    // is true for Type_Sprite and false for a script-made sprite.
    case Type_Sprite:
    case Type_EmptySprite:
        // A sprite plays a timeline: the definition's, or the movie's empty one for script-made sprites.
        if (def)
            object = new (heap) AS3::BoundSprite(static_cast<TimelineDef*>(def), info.pResourceDef, root,
                                                 parent, int32_t(id), type == Type_Sprite);
        break;
    case Type_Button:
        // CharacterTypeOf compares kinds only and a caller may name another type, so the full type
        // code must match before the downcast. The two text cases below follow the same rule.
        if (def && def->GetResourceTypeCode() == ButtonDef::TypeCode)
            object = new (heap)
                AS3::BoundButton(static_cast<ButtonDef*>(def), info.pResourceDef, root, parent, int32_t(id));
        break;
    case Type_Bitmap:
        // The definition plays no part here: without a resource the answer is null.
        if (info.pResource)
        {
            // The movie whose timeline places the image owns it (its symbol classes name the image's).
            MovieDef* owner = info.pResourceDef ? info.pResourceDef
                              : parent          ? parent->GetResourceMovieDef()
                                                : nullptr;
            object = new (heap) AS3::AvmBitmap(owner, info.pResource, root, parent, int32_t(id));
        }
        break;
    case Type_StaticText:
        if (def && def->GetResourceTypeCode() == StaticTextDef::TypeCode)
            object = new (heap) AS3::AvmStaticText(static_cast<StaticTextDef*>(def), info.pResourceDef, root,
                                                   parent, int32_t(id));
        break;
    case Type_TextField:
        if (def && def->GetResourceTypeCode() == EditTextDef::TypeCode)
            object = new (heap) AS3::AvmTextFieldObj(static_cast<EditTextDef*>(def), info.pResourceDef, root,
                                                     parent, int32_t(id));
        break;
    case Type_Video:
        // The video state's support makes video characters; without one there are none.
        if (Video::VideoAS3Support* video = Video::VideoAS3Support::Of(movie->GetVideo().GetPtr()))
            object = video->CreateCharacter(root, def, parent, id, info);
        break;
    default:
        break;
    }
    return object;
}

} // namespace Lodestone::Fx
