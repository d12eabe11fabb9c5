/*
 * Keeps each draw group's array in step with the merge chain it stands for. Preparing an entry
 * lets its kind supply a group; a group marked changed then walks the chain from that entry and
 * edits its array in place. Membership is recorded on both sides, as the entry's group reference
 * and index and as the group's array slot, so both must change together. Entries hold the counted
 * references, so code that removes them first takes a reference of its own to keep the group
 * alive.
 */
#include "render/DrawGroup.h"

#include "render/ArrayEdit.h"
#include "render/HAL.h"

namespace Lodestone::Render
{

int RenderItemKind::CheckNext(void*, const RenderKey&) const
{
    return 0;
}

bool RenderItemKind::UpdateGroup(HAL*, void*, RenderEntry* entry, TreeCacheNode*) const
{
    return entry->GetGroup() != nullptr;
}

void RenderItemKind::Draw(HAL* hal, void*, RenderEntry* entry) const
{
    if (DrawGroup* group = entry->GetGroup()) hal->Draw(group->GetQueueItem(), 0);
}

// --- Entries ---

RenderEntry::~RenderEntry()
{
    LeaveBatch();
}

void RenderEntry::SetGroup(DrawGroup* group, unsigned index)
{
    // Only the entry's side is set here; the caller still has to insert it into the new group's
    // array.
    if (pBatch && pBatch.GetPtr() != group)
    {
        Ptr<DrawGroup> old = pBatch;
        old->RemoveEntry(this);
    }
    pBatch.SetPtr(group);
    BatchIndex = group ? uint16_t(index) : 0;
}

void RenderEntry::LeaveBatch()
{
    if (!pBatch) return;
    Ptr<DrawGroup> group = pBatch;
    group->RemoveEntry(this);
    // pLastHead is a plain pointer that Prepare compares against, so it must not outlive an entry
    // that is being destroyed.
    group->ForgetHead(this);
    // Still needed after RemoveEntry, which clears nothing when the entry had a group but no array
    // slot yet.
    pBatch.Clear();
    BatchIndex = 0;
}

bool RenderEntry::Prepare(HAL* hal, bool* settled)
{
    // Cut from another head's chain and now a head itself: the old group stays with its head.
    if (pBatch && pBatch->IsChanged() && pBatch->GetLastHead() && pBatch->GetLastHead() != this) LeaveBatch();
    bool ready = true;
    if (const RenderItemKind* kind = Key.GetKind()) ready = kind->UpdateGroup(hal, Key.GetData(), this, pOwner);
    if (pBatch && pBatch->IsChanged())
    {
        Ptr<DrawGroup> group = pBatch;
        group->Synchronise(hal, this);
    }
    if (settled) *settled = ready && !(pBatch && pBatch->IsChanged());
    return true;
}

// --- Groups ---

bool DrawGroup::InsertEntry(HAL*, unsigned index, RenderEntry* entry)
{
    return ArrayInsertAt(Entries, index, entry);
}

void DrawGroup::RemoveEntries(unsigned index, unsigned count, unsigned)
{
    const unsigned n = GetEntryCount();
    if (index >= n) return;
    // Comparing with n - index avoids the overflow that index + count could have.
    if (count > n - index) count = n - index;
    for (unsigned i = index; i < index + count; ++i)
    {
        RenderEntry* e = Entries[i];
        e->BatchIndex = 0;
        e->pBatch.Clear();
    }
    ArrayRemoveRange(Entries, index, count);
}

bool DrawGroup::FindEntry(RenderEntry* entry, unsigned* index) const
{
    const unsigned n = GetEntryCount();
    const unsigned hint = entry->BatchIndex;
    if (hint < n && Entries[hint] == entry)
    {
        *index = hint;
        return true;
    }
    for (unsigned i = 0; i < n; ++i)
        if (Entries[i] == entry)
        {
            entry->BatchIndex = uint16_t(i);
            *index = i;
            return true;
        }
    return false;
}

void DrawGroup::RemoveEntry(RenderEntry* entry)
{
    Ptr<DrawGroup> hold(this);
    unsigned i;
    if (FindEntry(entry, &i)) RemoveEntries(i, 1, GetEntryCount());
}

void DrawGroup::Synchronise(HAL* hal, RenderEntry* head)
{
    Ptr<DrawGroup> hold(this);
    // Cleared before the walk so that a failed insert below can set it again.
    Changed = false;
    unsigned i = 0;
    for (RenderEntry* e = head; e; e = e->pChain)
    {
        if (i < GetEntryCount() && Entries[i] == e)
        {
            e->BatchIndex = uint16_t(i++);
            continue;
        }
        if (e->GetGroup() == this)
        {
            // Moved forward: the entries skipped over leave, this one stays where it is.
            for (unsigned j = i + 1; j < GetEntryCount(); ++j)
                if (Entries[j] == e)
                {
                    // With array A B C and chain A C, i is 1 and C is found at j = 2, so B is
                    // removed and C lands at 1.
                    RemoveEntries(i, j - i, GetEntryCount());
                    break;
                }
            if (i < GetEntryCount() && Entries[i] == e)
            {
                e->BatchIndex = uint16_t(i++);
                continue;
            }
        }
        e->SetGroup(this, i);
        if (!InsertEntry(hal, i, e))
        {
            e->SetGroup(nullptr, 0);
            Changed = true;
            continue;
        }
        ++i;
    }
    // The first i slots now match the chain; whatever lies behind them is no longer on it.
    if (i < GetEntryCount()) RemoveEntries(i, GetEntryCount() - i, GetEntryCount());
    pLastHead = head;
}

} // namespace Lodestone::Render
