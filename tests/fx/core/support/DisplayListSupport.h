#pragma once
// Display-list test support: a real movie with a container owning the list under test, the test
// engine's character factory (shapes whose node is a TreeShape, and plain containers), the check that
// every entry names its node's real place in the render tree, and a reference list of
// (depth, object) pairs that answers depth lookups by the list's rule.
#include "fx/core/DisplayList.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/load/PlaceInfo.h"
#include "tests/fx/core/support/FakeScriptRoot.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace FakeCore
{

using namespace Lodestone;
using namespace Lodestone::Fx;

// A shape: its node is a TreeShape. Unloads at once unless told otherwise.
class TestShape final : public DisplayObject
{
public:
    TestShape(AS3::ScriptRoot* root, DisplayObjectBase* parent, int32_t id) : DisplayObject(root, parent, id)
    {
    }
    Render::TreeNode* CreateRenderNode(Render::ContextImpl::Context& context) const override;
    CharacterDef* GetCharacterDef() const override { return nullptr; }
    MovieDef* GetResourceMovieDef() const override;
    bool OnUnloading(bool mayRemove) override;
    void OnEventUnload() override;

    MovieDef* OwnDef = nullptr; // a definition other than the parent's, not counted
    bool UnloadAtOnce = true;
    int Unloadings = 0, UnloadEvents = 0;
};

// A plain container (no timeline of its own).
class TestContainer final : public DisplayObjContainer
{
public:
    using DisplayObjContainer::DisplayObjContainer;
    CharacterDef* GetCharacterDef() const override { return nullptr; }
};

// Ids from ContainerIdBase up make containers, lower ones shapes.
constexpr uint32_t ContainerIdBase = 0x8000;
DisplayObject* CreateTestCharacter(MovieImpl* movie, const CharacterCreateRecord& info,
                                   DisplayObjContainer* parent, uint32_t id, uint32_t type);

// A movie of the test engine with one container whose display list the tests drive. Needs the
// kernel up; the scene gives back everything it took.
class DisplayListScene
{
public:
    explicit DisplayListScene(MovieDef* ownerDef = nullptr);
    ~DisplayListScene();
    DisplayListScene(const DisplayListScene&) = delete;
    DisplayListScene& operator=(const DisplayListScene&) = delete;

    DisplayList& List() { return Owner->mDisplayList; }
    Render::TreeContainer* RenderContainer() { return Owner->GetRenderContainer(); }
    // A new child with one reference for the caller.
    DisplayObject* Make(uint32_t id);
    // Places a new child through the timeline path; the list keeps the only reference.
    DisplayObject* Place(int32_t depth, uint32_t id = 1, uint16_t clipDepth = 0);
    // The render node of each top-level slot (a clip container names its mask) as a readable line,
    // e.g. "[2: 3 4] 7" for a clip layer at 2 holding 3 and 4, then 7. Nodes are named by depth.
    std::string DescribeTree();

    Ptr<FakeAS3Support> Support;
    Ptr<MemoryContext> Context;
    MovieImpl* Movie = nullptr;
    Ptr<ASStringManager> Strings;
    TestContainer* Owner = nullptr; // one reference
};

// Empty when every in-tree entry's RenderIndex and ClipIndex name its node's position, clip groups
// are contiguous and hold exactly their members, out-of-tree nodes have no parent, and the render
// container holds nothing else; otherwise the first fault found.
std::string CheckRenderSync(const DisplayList& list, Render::TreeContainer* rc);

// The expected content of a list: (depth, object) in display order.
class ReferenceList
{
public:
    // The list's depth rule: the first entry of the lowest depth at or above depth (script children
    // at -1 never match); the count when none.
    uint32_t DisplayIndex(int32_t depth) const;
    int32_t IndexAtDepth(int32_t depth) const;
    void Insert(uint32_t index, int32_t depth, const DisplayObjectBase* object);
    void Erase(uint32_t index) { Items.erase(Items.begin() + index); }
    // Empty when list holds the same objects in the same order at the same depths.
    std::string Compare(const DisplayList& list) const;

    std::vector<std::pair<int32_t, const DisplayObjectBase*>> Items;
};

} // namespace FakeCore
