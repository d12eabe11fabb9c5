/*
 * Gathers the meshes of consecutive text entries into shared primitives and draws them through the
 * render queue. The text key's UpdateGroup creates the batch and Draw queues it. Prepare collects
 * members that are not in the batch, builds and adds them, then prepares the primitives, returning
 * 1 while another call is needed; Execute can run between those calls and draws as far as
 * preparation has come. PrepIndex and ExecIndex both index Primitives, so inserting or removing
 * there must adjust them. A provider's pBatchOwner tells whether its meshes are in this batch, and
 * BatchRefCount counts meshes plus pins.
 */
#include "render/text/TextBatch.h"

#include "render/ArrayEdit.h"
#include "render/HAL.h"
#include "render/text/TreeCacheText.h"
#include "render/tree/RenderQueueProcessor.h"

#include <functional>

namespace Lodestone::Render
{

using Text::TextLayer;
using Text::TextMeshProvider;

namespace
{

MemoryHeap* HeapOf(const void* owner)
{
    MemoryHeap* heap = owner ? Memory::GetAllocHeap(owner) : nullptr;
    return heap ? heap : Memory::GetGlobalHeap();
}

TreeCacheText* TextNodeOf(const RenderEntry* entry)
{
    return static_cast<TreeCacheText*>(entry->pOwner);
}

// std::less gives a total order even for pointers to unrelated objects, where a plain comparison
// does not promise one. The sorted search in AddProvider needs that.
bool FillBefore(const PrimitiveFill* a, const PrimitiveFill* b)
{
    return std::less<const PrimitiveFill*>()(a, b);
}

class TextRenderKind final : public RenderItemKind
{
public:
    TextRenderKind() : RenderItemKind(RenderItem_Text, RenderItem_Mergeable) {}
    bool UpdateGroup(HAL* hal, void*, RenderEntry* entry, TreeCacheNode* owner) const override
    {
        if (!entry->GetGroup())
            if (TextBatch* batch = new (HeapOf(owner)) TextBatch(hal))
            {
                entry->SetGroup(batch, 0);
                batch->Release();
            }
        return entry->GetGroup() != nullptr;
    }
    void Draw(HAL* hal, void*, RenderEntry* entry) const override
    {
        if (auto* batch = static_cast<TextBatch*>(entry->GetGroup())) hal->DrawQueueItem(batch, nullptr);
    }
};

// Two objects of the same kind differ by address alone, which is what keeps 2-D and 3-D text under
// separate keys.
const TextRenderKind TextKinds[2];

} // namespace

RenderKey MakeTextKey(bool is3D)
{
    return RenderKey(&TextKinds[is3D ? 1 : 0], nullptr);
}

// --- primitives ---

bool TextPrimitive::AddMesh(HAL* hal, RenderEntry* owner, Mesh* mesh, const HMatrix& matrix)
{
    // Owners[i] names the entry of mesh i, so both lists must grow together; if the owner cannot
    // be stored, the mesh just inserted is taken out again.
    const unsigned n = GetMeshCount();
    if (!InsertMesh(hal, n, mesh, matrix)) return false;
    if (!Owners.PushBack(owner))
    {
        RemoveMeshes(n, 1);
        return false;
    }
    return true;
}

void TextPrimitive::RemoveMeshesOf(const RenderEntry* owner)
{
    for (unsigned i = GetOwnerCount(); i-- > 0;)
        if (Owners[i] == owner)
        {
            ArrayRemoveRange(Owners, i, 1);
            RemoveMeshes(i, 1);
        }
    if (Owners.GetSize() == 0) Owners.ClearAndRelease();
}

// --- the batch ---

TextBatch::TextBatch(HAL*) {}

TextBatch::~TextBatch()
{
    for (unsigned i = 0; i < GetEntryCount(); ++i)
    {
        TextMeshProvider& p = TextNodeOf(Entries[i])->GetProvider();
        if (p.pBatchOwner == this) p.pBatchOwner = nullptr, p.pBatchKey = nullptr;
    }
    pMask.Clear();
    Primitives.Clear();
}

// Takes one provider out of the primitives, the mask and the pins, then unlinks it. AddProvider
// also uses it to undo a half-finished add, so it must cope with a provider of which just some
// meshes are present.
void TextBatch::removeMeshesOf(const RenderEntry* entry, TextMeshProvider* provider)
{
    for (unsigned i = GetPrimitiveCount(); i-- > 0;)
    {
        TextPrimitive* p = Primitives[i].GetPtr();
        const unsigned before = p->GetOwnerCount();
        p->RemoveMeshesOf(entry);
        const unsigned removed = before - p->GetOwnerCount();
        provider->BatchRefCount -= std::min(provider->BatchRefCount, removed);
        if (p->GetMeshCount() == 0)
        {
            ArrayRemoveRange(Primitives, i, 1);
            // An index past the removed primitive moves down with its own: PrepIndex 3 becomes 2
            // when primitive 1 goes. An index equal to i stays and now names the next primitive.
            if (PrepIndex > i) --PrepIndex;
            if (ExecIndex > i) --ExecIndex;
        }
    }
    if (pMask && (provider->GetFlags() & TextMeshProvider::Flag_Masked))
    {
        const HMatrix h = provider->GetMatrixHandle();
        for (unsigned i = pMask->GetMatrixCount(); i-- > 0;)
            if (pMask->GetMatrix(i) == h) pMask->RemoveMatrices(i, 1);
        if (pMask->GetMatrixCount() == 0) pMask.Clear();
    }
    // A pin left behind would let givePinsBack lower the count of a provider that has since been
    // reset or added anew.
    for (uint64_t i = Pinned.GetSize(); i-- > 0;)
        if (Pinned[i] == provider) ArrayRemoveRange(Pinned, i, 1);
    provider->BatchRefCount = 0;
    if (provider->pBatchOwner == this)
    {
        provider->pBatchOwner = nullptr;
        provider->pBatchKey = nullptr;
    }
}

void TextBatch::RemoveProvider(TextMeshProvider* provider)
{
    if (provider->pBatchOwner != this) return;
    removeMeshesOf(static_cast<const RenderEntry*>(provider->pBatchKey), provider);
}

void TextBatch::RemoveEntries(unsigned index, unsigned count, unsigned sizeBefore)
{
    const unsigned n = GetEntryCount();
    for (unsigned i = index; i < n && i < index + count; ++i)
    {
        TreeCacheText* node = TextNodeOf(Entries[i]);
        TextMeshProvider& p = node->GetProvider();
        if (p.pBatchOwner == this) removeMeshesOf(Entries[i], &p);
        // A pending node that leaves is forgotten.
        for (TreeCacheText** link = &pPending; *link; link = &(*link)->pNextPending)
            if (*link == node)
            {
                *link = node->pNextPending;
                break;
            }
        node->pNextPending = nullptr;
    }
    DrawGroup::RemoveEntries(index, count, sizeBefore);
}

// Just takes the meshes out; since pBatchOwner is then null, startPreparation puts the member on
// the pending list.
void TextBatch::UpdateValue(HAL*, RenderEntry* entry)
{
    unsigned i;
    if (!FindEntry(entry, &i)) return;
    TextMeshProvider& p = TextNodeOf(entry)->GetProvider();
    if (p.pBatchOwner == this) removeMeshesOf(entry, &p);
}

bool TextBatch::AddProvider(HAL* hal, TreeCacheText* node, TextMeshProvider* provider)
{
    RenderEntry* entry = &node->Entry;
    // The cursor never moves back, so a provider's layers must come in the same (type, fill) order
    // as the primitives. Layers without a mesh or fill are skipped.
    unsigned cursor = 0;
    bool ok = true;
    for (unsigned li = 0; li < provider->GetLayerCount() && ok; ++li)
    {
        const TextLayer& l = provider->GetLayer(li);
        PrimitiveFill* fill = l.pFill.GetPtr();
        if (!l.pMesh || !fill) continue;
        const unsigned n = GetPrimitiveCount();
        while (cursor < n &&
               (Primitives[cursor]->LayerType < l.Type ||
                (Primitives[cursor]->LayerType == l.Type && FillBefore(Primitives[cursor]->GetFill(), fill))))
            ++cursor;
        if (cursor == n || Primitives[cursor]->LayerType != l.Type || Primitives[cursor]->GetFill() != fill)
        {
            Ptr<TextPrimitive> p;
            p.Adopt(new (HeapOf(this)) TextPrimitive(fill, l.Type));
            if (!p || !ArrayInsertAt(Primitives, cursor, p))
            {
                ok = false;
                break;
            }
            // Strictly greater: a primitive inserted at PrepIndex itself still has to be prepared,
            // so the index is left pointing at the new one.
            if (PrepIndex > cursor) ++PrepIndex;
            if (ExecIndex > cursor) ++ExecIndex;
        }
        if (!Primitives[cursor]->AddMesh(hal, entry, static_cast<Mesh*>(l.pMesh.GetPtr()), l.Matrix))
        {
            ok = false;
            break;
        }
        ++provider->BatchRefCount;
    }
    if (ok && (provider->GetFlags() & TextMeshProvider::Flag_Masked))
    {
        if (!pMask) pMask.Adopt(new (HeapOf(this)) MaskItem(false));
        ok = pMask && pMask->InsertMatrix(pMask->GetMatrixCount(), provider->GetMaskMatrix(hal, node->M));
    }
    if (!ok)
    {
        // Nothing of a half-added provider may stay in the primitives or the mask.
        provider->pBatchOwner = this;
        removeMeshesOf(entry, provider);
        return false;
    }
    provider->pBatchOwner = this;
    provider->pBatchKey = entry;
    return true;
}

void TextBatch::takePins()
{
    // While the batch builds, the glyphs of what it already holds must stay.
    for (unsigned i = 0; i < GetPrimitiveCount(); ++i)
        for (unsigned k = 0; k < Primitives[i]->GetOwnerCount(); ++k)
        {
            // The pin is per mesh, so a provider with three meshes here gets three. The count
            // rises only if the pointer was stored, so that givePinsBack has a matching entry to
            // return.
            TextMeshProvider& p = TextNodeOf(Primitives[i]->GetOwner(k))->GetProvider();
            if (Pinned.PushBack(&p)) ++p.BatchRefCount;
        }
    PinsTaken = true;
}

void TextBatch::givePinsBack()
{
    for (uint64_t i = 0; i < Pinned.GetSize(); ++i)
        if (Pinned[i]->BatchRefCount) --Pinned[i]->BatchRefCount;
    Pinned.Clear();
    PinsTaken = false;
}

void TextBatch::startPreparation(const RenderQueueEntry* item, HAL*)
{
    // A preparation the queue gave up on gives back what it took.
    if (PinsTaken) givePinsBack();
    // Members not in the batch wait in reverse entry order.
    while (pPending)
    {
        TreeCacheText* n = pPending;
        pPending = n->pNextPending;
        n->pNextPending = nullptr;
    }
    // Members already in the batch with their glyphs held just join the glyph cache list; the
    // others go on the pending list. Pushing at the front is what reverses the order.
    for (unsigned i = 0; i < GetEntryCount(); ++i)
    {
        TreeCacheText* node = TextNodeOf(Entries[i]);
        TextMeshProvider* p = node->GetBuiltProvider();
        if (p && p->HasUnpinnedGlyphs())
        {
            // Drawn from glyph slots that may have been given to other glyphs: built again.
            p->Clear();
            p = nullptr;
        }
        if (p && p->pBatchOwner == this)
            p->JoinGlyphCacheList();
        else
        {
            node->pNextPending = pPending;
            pPending = node;
        }
    }
    pPrepItem = item;
    PrepIndex = 0;
    PinsTaken = Restart = Restarted = false;
}

// On the first pass a failure stops the work and leaves that member and those behind it pending,
// which Prepare later takes as the sign to restart. On the second pass a failed member is unlinked
// and the loop goes on, so the list ends up empty.
bool TextBatch::buildPending(HAL* hal, bool firstPass)
{
    for (TreeCacheText** link = &pPending; *link;)
    {
        TreeCacheText* node = *link;
        if (!PinsTaken) takePins();
        TextMeshProvider* p = node->GetBuiltProvider();
        if (!p) p = node->BuildMeshes(hal);
        if (p && p->pBatchOwner != this)
        {
            p->JoinGlyphCacheList();
            if (!AddProvider(hal, node, p)) p = nullptr;
        }
        if (!p && firstPass) return false;
        // Added, or (after the restart) dropped for this occurrence.
        *link = node->pNextPending;
        node->pNextPending = nullptr;
    }
    return true;
}

// Drops the whole content at once. Pins are forgotten without lowering their counts one by one, so
// Prepare gives them back before calling this.
void TextBatch::clearAll()
{
    for (unsigned i = 0; i < GetEntryCount(); ++i)
    {
        TextMeshProvider& p = TextNodeOf(Entries[i])->GetProvider();
        if (p.pBatchOwner == this)
        {
            p.pBatchOwner = nullptr;
            p.pBatchKey = nullptr;
            p.BatchRefCount = 0;
        }
    }
    Pinned.Clear();
    Primitives.Clear();
    pMask.Clear();
}

unsigned TextBatch::Prepare(RenderQueueEntry& entry, RenderQueueProcessor& processor, unsigned flags)
{
    if (processor.IsPreparationOff()) return 0;
    HAL* hal = processor.GetHAL();
    if (pPrepItem != &entry)
    {
        startPreparation(&entry, hal);
        buildPending(hal, true);
    }
    if (Restart)
    {
        processor.PrepareBuffer.Reset();
        if (PinsTaken) givePinsBack();
        // Every member is built and added again; those that still cannot be are left out this time.
        clearAll();
        while (pPending)
        {
            TreeCacheText* n = pPending;
            pPending = n->pNextPending;
            n->pNextPending = nullptr;
        }
        // Pushing from last to first leaves the list in entry order, the opposite of
        // startPreparation.
        for (unsigned i = GetEntryCount(); i-- > 0;)
        {
            TreeCacheText* node = TextNodeOf(Entries[i]);
            node->pNextPending = pPending;
            pPending = node;
        }
        buildPending(hal, false);
        if (PinsTaken) givePinsBack();
        Restart = false;
        Restarted = true;
        PrepIndex = 0;
    }
    while (PrepIndex < GetPrimitiveCount())
    {
        if (Primitives[PrepIndex]->Prepare(entry, processor, flags) != 0) return 1;
        ++PrepIndex;
    }
    if (PinsTaken) givePinsBack();
    // Members are left over from the first pass. The primitives made so far are prepared by now,
    // so the restart waits for the next call, and Restarted limits it to one per preparation.
    if (pPending && !Restarted)
    {
        Restart = true;
        return 1;
    }
    pPrepItem = nullptr;
    return 0;
}

void TextBatch::Execute(RenderQueueEntry& entry, RenderQueueProcessor& processor)
{
    if (processor.IsEmissionOff()) return;
    HAL* hal = processor.GetHAL();
    bool resume = pExecItem == &entry && ResumePrimitive;
    ResumePrimitive = false;
    if (pExecItem != &entry)
    {
        pExecItem = &entry;
        ExecIndex = 0;
        MaskState = 0;
    }
    // Under preparation while the processor still stands at this entry (it then draws what is ready
    // and comes back); an entry it moved past draws all it has and finishes.
    bool preparing = pPrepItem == &entry;
    // With a queue at hand its positions decide, and the guess from pPrepItem is overruled.
    if (RenderQueue* q = processor.GetQueue())
        preparing = q->pItems && q->Head != processor.PreparePos && &q->At(processor.PreparePos) == &entry;
    const unsigned n = GetPrimitiveCount();
    // Includes the primitive still in preparation, so that its ready part can be drawn. With 4
    // primitives and PrepIndex 1, last is 2: primitives 0 and 1 are drawn, then ExecIndex steps
    // back to 1 and the next call resumes there.
    const unsigned last = preparing ? std::min(PrepIndex + 1, n) : n;
    for (; ExecIndex < last; ++ExecIndex)
    {
        TextPrimitive* p = Primitives[ExecIndex].GetPtr();
        // MaskState goes from 0 to 1 to 2 and lasts across calls for the same entry, so the mask
        // is pushed once even when drawing is split up.
        if (p->LayerType == Text::TextLayer_Mask && MaskState == 0 && pMask)
        {
            hal->PushMask_BeginSubmit(pMask.GetPtr());
            MaskState = 1;
        }
        else if (p->LayerType > Text::TextLayer_Mask && MaskState == 1)
        {
            hal->EndMaskSubmit();
            MaskState = 2;
        }
        // Each primitive is drawn from its first batch; a resumed one from where it stopped.
        if (!resume) processor.EmitRecord = PrimitiveEmitRecord();
        resume = false;
        p->Execute(entry, processor);
    }
    if (preparing)
    {
        // The primitive still being prepared goes on from where it stopped at the next call.
        if (ExecIndex > 0 && ExecIndex - 1 >= PrepIndex)
        {
            --ExecIndex;
            ResumePrimitive = true;
        }
        return;
    }
    // When the last primitive drawn belongs to the mask layer, the switch above was not reached,
    // so submission ends here before the pop.
    if (MaskState == 1) hal->EndMaskSubmit();
    if (MaskState != 0) hal->PopMask();
    MaskState = 0;
    // Clearing both items makes a later visit start from the beginning, even if it comes with the
    // same entry address.
    pExecItem = nullptr;
    if (pPrepItem == &entry) pPrepItem = nullptr;
}

} // namespace Lodestone::Render
