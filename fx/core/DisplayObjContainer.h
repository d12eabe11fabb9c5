#pragma once
// DisplayObjContainer: the interactive object that owns children in a display list.
//
// It turns the per-object operations (bounds, point tests, the topmost search, mouse and key records,
// state and focus-group propagation, 3-D updates) into walks over its children, and it is what a
// timeline's frame tags address: move, replace and remove at a depth. Placing a new character is the
// sprite's (its binding knows the classes); here it answers null. The root container of a separately
// loaded movie also carries the movie-definition root node with that file's font manager.
//
// Clip layers: a child with a ClipDepth masks the children that follow it up to that depth, both in
// the render tree (the display list's clip containers) and in hit tests, where the clip hit mask
// gives each child the answer of the layer that clips it. A clip layer is never hit itself.
//
// Threading: the movie's thread only. Ownership: the list holds one reference per child; the root
// node is counted, and the movie's list of root nodes holds none (the last container unlinks it).
// Errors: an unknown character id is logged and changes nothing; lookups answer null or -1.
#include "fx/TimelineContainer.h"
#include "fx/core/DisplayList.h"
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "kernel/Array.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone
{
class MemoryHeap;
}

namespace Lodestone::Fx
{

struct TabableArrayParams;

// One node of the name tree of an object report: a child's name and the names of its children.
class NamedHolder : public RefCountImpl
{
public:
    explicit NamedHolder(const String& name) : Name(name) {}

    String Name;
    Array<Ptr<NamedHolder>> Children;
};

class DisplayObjContainer : public InteractiveObject, public TimelineContainer
{
public:
    DisplayObjContainer(MovieDef* def, AS3::ScriptRoot* scriptRoot, DisplayObjectBase* parent, int32_t id);
    ~DisplayObjContainer() override;

    // Replaced from the display object and the interactive object.
    void UpdateViewAndPerspective() override;
    bool Is3D() const override;
    void PropagateScale9GridExists() override;
    void ForceShutdown() override;
    Render::RectF GetBounds(const Render::Matrix2x4& m) const override;
    Render::RectF GetRectBounds(const Render::Matrix2x4& m) const override;
    // p in local twips; mode bit 0x1 tests shapes, bit 0x2 only visible objects.
    bool PointTestLocal(Render::PointF p, uint8_t mode) const override;
    // PointTestLocal for a point already known to lie within GetBounds (or with a scale-9 grid
    // active): the bounds are not computed again.
    bool PointTestLocalInBounds(Render::PointF p, uint8_t mode) const;
    // A subclass that answers GetBounds or PointTestLocal otherwise answers false here too.
    bool HasTrackedBounds() const override;
    int GetTopMostMouseEntity(Render::PointF p, TopMostQuery* query) override;
    FontManager* GetFontManager() const override;
    void SetStateChangeFlags(uint8_t flags) override;
    void OnMouseRecord(const EventId& record) override;
    void OnKeyRecord(const EventId& record, uint32_t* handledFlags) override;
    void SetFocusGroupMask(uint16_t mask) override;
    int32_t RemoveChildObject(DisplayObjectBase* child) override;
    MovieDef* GetResourceMovieDef() const override { return InteractiveObject::GetResourceMovieDef(); }

    // The timeline interface. Placing a new character is the sprite's: null here.
    using DisplayObjectBase::GetStringManager;
    ASStringManager* GetStringManager() override { return DisplayObjectBase::GetStringManager(); }
    using InteractiveObject::GetMovieImpl;
    MovieImpl* GetMovieImpl() override { return InteractiveObject::GetMovieImpl(); }
    DisplayObject* AddDisplayObject(const CharPosInfo& pos, const ASString& name, void* clipActions,
                                    uint32_t reserved, uint32_t createFrame, uint32_t addFlags,
                                    uint32_t reserved2, uint32_t reserved3) override;
    void MoveDisplayObject(const CharPosInfo& pos) override;
    // out, when given, receives the new child, or null when the list did not keep it.
    void ReplaceDisplayObject(const CharPosInfo& pos, const ASString& name, DisplayObject** out) override;
    // characterId AnyCharacter removes whatever sits at depth.
    void RemoveDisplayObject(int32_t depth, uint32_t characterId) override;
    MovieDef* GetResourceMovieDef() override { return InteractiveObject::GetResourceMovieDef(); }
    void ExecuteImportedInitActions(MovieDef* imported) override { (void)imported; }

    // Hit areas are sprites'.
    virtual Sprite* GetHitArea() const { return nullptr; }
    virtual Sprite* GetHitAreaHolder() const { return nullptr; }
    // The movie made this container the root of a level.
    virtual void SetLevel(int32_t level);

    DisplayObject* GetChildAtDepth(int32_t depth);
    DisplayObject* GetDisplayObject(uint32_t index) const { return mDisplayList.GetDisplayObject(index); }
    uint32_t GetNumChildren() const { return mDisplayList.GetCount(); }
    // object is this container or lies below it through containers.
    bool Contains(const DisplayObjectBase* object) const;
    void AddMovieDefRootNode(bool importFlag);
    // The root node of the nearest container on object's parent chain, object included.
    static MovieDefRootNode* FindMovieDefRootNode(const DisplayObjectBase* object);
    // Appends a node per child to node's children, recursing into containers.
    void BuildNameTree(NamedHolder* node, MemoryHeap* heap);
    void FillTabableArray(TabableArrayParams* params);
    // One entry per child: 0 where a clip layer clips the child away at p (local twips); empty when
    // no child is a clip layer.
    void CalcClipHitMask(ArrayPOD<uint8_t>* mask, Render::PointF p) const;

    DisplayList& GetDisplayList() { return mDisplayList; }
    const DisplayList& GetDisplayList() const { return mDisplayList; }

    DisplayList mDisplayList;
    Ptr<MovieDefRootNode> RootDefNode;
};

} // namespace Lodestone::Fx
