/*
 * Builds a small movie whose one container owns the display list under test, and checks that list
 * from two sides. Children come from the scene through the support object's factory and enter the
 * list at a depth. CheckRenderSync then compares the indexes stored in the entries with the real
 * render tree, while ReferenceList compares order and depths with a plain vector that the test
 * edits in step. Both checks return an empty string on success and a message for the first
 * mismatch otherwise.
 */
#include "tests/fx/core/support/DisplayListSupport.h"

#include "fx/load/MovieDef.h"
#include "render/tree/States.h"
#include "render/tree/TreeNode.h"

#include <algorithm>
#include <functional>
#include <map>

namespace FakeCore
{

using Render::TreeContainer;
using Render::TreeNode;

Render::TreeNode* TestShape::CreateRenderNode(Render::ContextImpl::Context& context) const
{
    return context.CreateTreeShape();
}

MovieDef* TestShape::GetResourceMovieDef() const
{
    return OwnDef ? OwnDef : DisplayObject::GetResourceMovieDef();
}

bool TestShape::OnUnloading(bool)
{
    ++Unloadings;
    // The argument is ignored: the answer depends only on the flag a test sets, and each ask is
    // counted whichever way it goes.
    return UnloadAtOnce;
}

void TestShape::OnEventUnload()
{
    ++UnloadEvents;
    DisplayObject::OnEventUnload();
}

DisplayObject* CreateTestCharacter(MovieImpl* movie, const CharacterCreateRecord&,
                                   DisplayObjContainer* parent, uint32_t id, uint32_t)
{
    MemoryHeap* heap = movie->GetHeap();
    AS3::ScriptRoot* root = movie->ScriptRoot.GetPtr();
    // The boundary itself is a container: 0x8000 gives a TestContainer, 0x7FFF a TestShape.
    if (id >= ContainerIdBase) return new (heap) TestContainer(nullptr, root, parent, int32_t(id));
    return new (heap) TestShape(root, parent, int32_t(id));
}

DisplayListScene::DisplayListScene(MovieDef* ownerDef)
{
    Support.Adopt(new FakeAS3Support);
    // Make reaches CreateTestCharacter only through this factory; with none set,
    // CreateCharacterInstance returns null.
    Support->Factory = CreateTestCharacter;
    Context.Adopt(Support->CreateMemoryContext("MovieView display list", MemoryParams(), false));
    Movie = static_cast<MovieImpl*>(Support->CreateMovie(Context.GetPtr()));
    Strings.Adopt(new (Movie->GetHeap()) ASStringManager(Movie->GetHeap()));
    // The root holds a plain pointer here, so Strings has to outlive the root's use of it.
    Support->LastRoot->StringManager = Strings.GetPtr();
    Owner =
        new (Movie->GetHeap()) TestContainer(ownerDef, Movie->ScriptRoot.GetPtr(), nullptr, ContainerIdBase);
}

DisplayListScene::~DisplayListScene()
{
    // Teardown runs against construction: the container and movie go first, then the string
    // manager the root points to. The context follows because its heap holds the memory of all
    // three.
    if (Owner) Owner->Release();
    Movie->Release();
    Strings.Clear();
    Context.Clear();
    Support.Clear();
}

DisplayObject* DisplayListScene::Make(uint32_t id)
{
    return Support->CreateCharacterInstance(Movie, CharacterCreateRecord(), Owner, id, 0);
}

DisplayObject* DisplayListScene::Place(int32_t depth, uint32_t id, uint16_t clipDepth)
{
    CharPosInfo pos;
    pos.Depth = depth;
    pos.CharacterId = id;
    pos.ClipDepth = clipDepth;
    Ptr<DisplayObject> o;
    // Adopt takes over the creation reference, which ends with this function. The returned pointer
    // is therefore valid only while something else, normally the list, holds the object.
    o.Adopt(Make(id));
    List().AddDisplayObject(Owner, pos, o.GetPtr(), false);
    return o.GetPtr();
}

namespace
{

TreeNode* MaskOf(const TreeNode* node)
{
    const Render::State* s = node->GetState(Render::State_MaskNode);
    return s ? static_cast<TreeNode*>(s->GetData<Render::ContextImpl::Entry>()) : nullptr;
}

bool IsContainerNode(const TreeNode* node)
{
    const uint8_t type = node->GetReadOnlyData()->Type;
    return type == Render::NodeType_Container || type == Render::NodeType_Root;
}

// The slot holds node itself, or a container masked by it.
bool SlotNames(const TreeNode* slot, const TreeNode* node)
{
    return slot == node || (slot && IsContainerNode(slot) && MaskOf(slot) == node);
}

} // namespace

// Walks the entries in display order, tracking the last top-level slot and the open clip group.
// For a mask at depth 2 over 3 and 4, then 7, the (RenderIndex, ClipIndex) pairs must be (0,-1),
// (0,0), (0,1), (1,-1), with two nodes in the render container.
std::string CheckRenderSync(const DisplayList& list, TreeContainer* rc)
{
    const uint32_t n = list.GetCount();
    uint32_t topSlots = 0;
    int32_t lastTop = -1;
    int32_t groupSlot = -1; // RenderIndex of the open clip group
    uint32_t groupMembers = 0;
    // Surplus nodes in a clip container can't be noticed member by member, so the totals are
    // compared once the group ends. Does nothing when no group is open.
    auto closeGroup = [&]() -> std::string
    {
        if (groupSlot < 0) return "";
        const auto* group = static_cast<const TreeContainer*>(rc->GetAt(uint32_t(groupSlot)));
        const uint32_t count = group->GetChildCount();
        groupSlot = -1;
        if (count != groupMembers)
            return "clip container holds " + std::to_string(count) + " nodes for " +
                   std::to_string(groupMembers) + " members";
        return "";
    };
    for (uint32_t i = 0; i < n; ++i)
    {
        const DisplayEntry& e = list.GetEntry(i);
        const DisplayObject* o = e.Object.GetPtr();
        const TreeNode* node = o->RenderNode;
        const std::string at = "entry " + std::to_string(i) + " (depth " + std::to_string(o->Depth) + "): ";
        if (e.RenderIndex == -1)
        {
            if (e.ClipIndex != -1) return at + "a clip index outside the tree";
            if (node && node->GetParent() && !(o->Flags & DisplayObjectBase::Flag_NodeDetached))
                return at + "out of the tree, but its node has a parent";
            // An entry outside the tree leaves the open group as it is, so it may stand between
            // two members of one clip layer.
            continue;
        }
        if (!rc) return at + "in the tree of an owner without a render container";
        if (!node) return at + "in the tree without a node";
        if (e.RenderIndex < 0 || uint32_t(e.RenderIndex) >= rc->GetChildCount())
            return at + "render index " + std::to_string(e.RenderIndex) + " past the container";
        const TreeNode* slot = rc->GetAt(uint32_t(e.RenderIndex));
        if (e.ClipIndex == -1)
        {
            if (std::string fault = closeGroup(); !fault.empty()) return at + fault;
            // Starting from -1, this makes the first top-level slot 0 and allows neither gaps nor
            // repeats.
            if (e.RenderIndex != lastTop + 1)
                return at + "render index " + std::to_string(e.RenderIndex) + " after " +
                       std::to_string(lastTop);
            lastTop = e.RenderIndex;
            ++topSlots;
            if (!SlotNames(slot, node)) return at + "its slot holds another node";
            // SlotNames passed, so a slot other than the node itself is a container masked by it.
            // The mask opens the group but isn't counted as a member.
            if (slot != node)
            {
                groupSlot = e.RenderIndex;
                groupMembers = 0;
            }
            continue;
        }
        // With no group open groupSlot is -1, which never equals the range-checked RenderIndex, so
        // a stray member fails here too. Passing also proves that the slot is a container, which
        // the cast below relies on.
        if (groupSlot != e.RenderIndex) return at + "a member away from its clip layer";
        if (e.ClipIndex != int32_t(groupMembers))
            return at + "clip index " + std::to_string(e.ClipIndex) + " for member " +
                   std::to_string(groupMembers);
        const auto* group = static_cast<const TreeContainer*>(slot);
        if (uint32_t(e.ClipIndex) >= group->GetChildCount()) return at + "clip index past its container";
        if (!SlotNames(group->GetAt(uint32_t(e.ClipIndex)), node))
            return at + "its clip slot holds another node";
        ++groupMembers;
    }
    // The last group has no later top-level entry to close it.
    if (std::string fault = closeGroup(); !fault.empty()) return fault;
    // Without a render container topSlots is still 0, since any in-tree entry would have returned
    // above.
    const uint32_t count = rc ? rc->GetChildCount() : 0;
    if (count != topSlots)
        return "render container holds " + std::to_string(count) + " nodes for " + std::to_string(topSlots) +
               " slots";
    return "";
}

std::string DisplayListScene::DescribeTree()
{
    std::map<const TreeNode*, int32_t> depths;
    for (uint32_t i = 0; i < List().GetCount(); ++i)
        depths[List().GetEntry(i).Object->RenderNode] = List().GetEntry(i).Object->Depth;
    auto name = [&](const TreeNode* node)
    {
        const auto it = depths.find(node);
        // A node that belongs to no entry shows as "?".
        return it == depths.end() ? std::string("?") : std::to_string(it->second);
    };
    std::string out;
    std::function<void(const TreeNode*)> describe = [&](const TreeNode* slot)
    {
        if (!out.empty() && out.back() != '[' && out.back() != ' ') out += ' ';
        // A node owned by an entry is named even if it is a masked container itself; only
        // containers no entry owns are opened as clip groups.
        if (depths.count(slot) || !IsContainerNode(slot) || !MaskOf(slot))
        {
            out += name(slot);
            return;
        }
        out += "[" + name(MaskOf(slot)) + ":";
        const auto* group = static_cast<const TreeContainer*>(slot);
        for (uint32_t k = 0; k < group->GetChildCount(); ++k)
        {
            out += ' ';
            describe(group->GetAt(k));
        }
        out += "]";
    };
    TreeContainer* rc = RenderContainer();
    for (uint32_t k = 0; rc && k < rc->GetChildCount(); ++k)
        describe(rc->GetAt(k));
    return out;
}

// Scans everything, so the items needn't be sorted by depth. With depths -1, 5, 2, 2 a lookup of 1
// first picks index 1, then the lower depth at index 2; the strict comparison keeps 2 over the
// equal depth at index 3. A lookup of 6 gives 4, the count.
uint32_t ReferenceList::DisplayIndex(int32_t depth) const
{
    uint32_t best = uint32_t(Items.size());
    for (uint32_t i = 0; i < Items.size(); ++i)
    {
        const int32_t d = Items[i].first;
        if (d != -1 && d >= depth && (best == Items.size() || d < Items[best].first)) best = i;
    }
    return best;
}

int32_t ReferenceList::IndexAtDepth(int32_t depth) const
{
    const uint32_t i = DisplayIndex(depth);
    // DisplayIndex may land on a higher depth, so only an exact match counts. Asking for -1 always
    // yields -1, as those items are skipped.
    return i < Items.size() && Items[i].first == depth ? int32_t(i) : -1;
}

void ReferenceList::Insert(uint32_t index, int32_t depth, const DisplayObjectBase* object)
{
    // An index past the end appends.
    Items.insert(Items.begin() + std::min<size_t>(index, Items.size()), {depth, object});
}

std::string ReferenceList::Compare(const DisplayList& list) const
{
    // Equal counts come first because the loop below reads the list by the reference's indexes.
    if (list.GetCount() != Items.size())
        return "count " + std::to_string(list.GetCount()) + ", expected " + std::to_string(Items.size());
    for (uint32_t i = 0; i < Items.size(); ++i)
    {
        const DisplayObject* o = list.GetEntry(i).Object.GetPtr();
        if (o != Items[i].second) return "entry " + std::to_string(i) + " holds another object";
        if (o->Depth != Items[i].first)
            return "entry " + std::to_string(i) + " at depth " + std::to_string(o->Depth) + ", expected " +
                   std::to_string(Items[i].first);
    }
    return "";
}

} // namespace FakeCore
