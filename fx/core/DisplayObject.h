#pragma once
// The two bottom classes of everything on a movie's stage, DisplayObjectBase and DisplayObject, the
// records behind their script geometry, and CharacterHandle, the name an object is known by.
//
// Each object owns one node of its movie's render tree, made on first use; the node holds the
// object's matrix, colour transform, visibility and render states, so getters read the node and only
// setters take a writable copy. The geometry record (script x, y, scales, rotations), the
// perspective record and the handle are made on first use as well: an object the timeline alone
// moves costs none of them.
//
// Threading: the movie's thread only; counts are plain (weak pointers resolve to null once the
// object died). Ownership: objects live in the movie's heap; the records in the object's heap; the
// script binding in the script-side object's own storage, destroyed in place by the base.
// Errors: a record or handle that cannot be allocated is absent; setters that need one change nothing.
#include "fx/ASString.h"
#include "fx/LogBase.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "render/Cxform.h"
#include "render/Matrix2x4.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace Lodestone
{
class Log;
}

namespace Lodestone::Render
{
class FilterSet;
class Scale9GridInfo;
class StrokeQueryGenerator;
class TreeNode;
class TreeContainer;
namespace ContextImpl
{
class Context;
}
} // namespace Lodestone::Render

namespace Lodestone::Fx
{

class CharacterDef;
class CharacterHandle;
class DisplayObjectBase;
class DisplayObject;
class DrawingContext;
class FontManager;
class InteractiveObject;
class MovieDef;
class MovieImpl;
class ScrollRectData;
class ShapeCharacterDefBase;
class ShapeHitHost;
class Sprite;

namespace AS3
{
class AvmDisplayObj;
class ScriptRoot;
} // namespace AS3

// An event delivered to one display object: a clip-event bit or event kind, its key fields and, for
// mouse events, the button, the over count before the change (255: the count was already 0), the
// mouse (in ControllerIndex) and the wheel delta.
struct EventId
{
    enum : uint32_t
    {
        Event_Unload = 4,
    };
    enum : uint32_t
    {
        // The key field of events that carry no key.
        NoKey = 0xFF00,
    };
    uint32_t Id = 0;
    uint32_t WcharCode = 0;
    uint32_t KeyCode = NoKey;
    uint8_t AsciiCode = 0;
    uint8_t Reserved = 0;
    uint8_t ControllerIndex = 0xFF;
    uint8_t Modifiers = 0;
    uint32_t ButtonIndex = 0;
    uint8_t RollOverCount = 0;
    uint8_t WheelDelta = 0;

    // The key-press code that button key conditions compare with: a code of its own for the
    // navigation and editing keys, else the character when printable, else 0.
    uint8_t ToButtonKeyCode() const;

    // The mouse events the script root routes to interactive objects: move, down, up, roll over and
    // out, and its own kinds from mouseOver to the wheel.
    static bool IsScriptMouseEvent(uint32_t id)
    {
        switch (id)
        {
        case 0x08:
        case 0x10:
        case 0x20:
        case 0x2000:
        case 0x4000:
            return true;
        default:
            return id >= 0x100000A && id <= 0x100000E;
        }
    }
};

// The search state of the topmost-entity query: the object found, the point in the local space of
// the object tested, an object to pass over, the sprite whose hit area was hit, the mouse index and
// whether the script root's rules apply.
struct TopMostQuery
{
    InteractiveObject* Result = nullptr;
    Render::PointF LocalPoint;
    DisplayObjectBase* IgnoreObject = nullptr;
    Sprite* HitAreaSprite = nullptr;
    uint32_t ControllerIndex = 0;
    uint8_t UseScriptRules = 0;
    // The script's mouse rules: Result refuses the mouse and hands the hit up to the first container
    // that takes it; below a container that keeps the mouse from its children, any hit counts.
    uint8_t HandedUp = 0;
    uint8_t AnyHit = 0;
};

// A block for a record of owner (a display object) in owner's heap, statistics group "MovieClip";
// null when refused.
void* AllocMovieClipRecord(const void* owner, std::size_t size);
template <class T>
T* NewMovieClipRecord(const void* owner)
{
    void* block = AllocMovieClipRecord(owner, sizeof(T));
    return block ? new (block) T : nullptr;
}
// The records are trivially destructible: freeing the block is all.
void FreeMovieClipRecord(void* record);

// Script geometry. Defaults are the values of an object without a record.
struct GeomData
{
    int32_t X = 0, Y = 0; // twips
    double XScale = 100.0, YScale = 100.0;
    double Rotation = 0.0;
    // The matrix when the record was made: scales and rotation are re-applied to it, so its skew stays.
    Render::Matrix2x4 BaseMatrix;
    double Z = 0.0;
    double ZScale = 100.0;
    double XRotation = 0.0, YRotation = 0.0;
    // BaseMatrix's column lengths and the angle of its first column in radians, which every scale and
    // rotation setter needs; SetGeomData derives them, whatever the record handed to it holds.
    double BaseColumn0 = 1.0, BaseColumn1 = 1.0, BaseAngle = 0.0;
};

struct PerspectiveData
{
    double FieldOfView = 0.0;                                          // 0: unset
    double FocalLength = 0.0;                                          // 0: unset
    float ProjectionCenterX = std::numeric_limits<float>::quiet_NaN(); // NaN: unset
    float ProjectionCenterY = std::numeric_limits<float>::quiet_NaN();
    Render::Matrix3x4 ViewMatrix;
};

// The object's own matrix while its node is out of the parent's render container.
struct DetachedMatrixData
{
    Render::Matrix3x4 SavedMatrix; // a 2-D matrix fills the first two rows
    uint8_t Saved3D = 0;
};

// Answers for the movie of the nearest interactive object. It is also the object's log interface:
// the answer is the filter of the object's script warnings.
class MovieFlagQuery : public LogBase
{
public:
    virtual bool IsMovieFlag6Clear() const = 0;
    bool AcceptsScriptMessages() const final { return IsMovieFlag6Clear(); }
};

class DisplayObjectBase : public RefCountWeakSupport, public MovieFlagQuery
{
public:
    enum : uint16_t
    {
        Flag_Scale9Active = 0x0001,
        Flag_TopmostLevel = 0x0002,
        // The timeline controls the object's content; script drawing takes it over.
        Flag_TimelineControl = 0x000C,
        Flag_UnloadEventSent = 0x0010,
        Flag_FrameScriptPending = 0x0020,
        Flag_RemovePending = 0x0040,
        Flag_Interactive = 0x0080,
        Flag_DisplayObject = 0x0100,
        Flag_Container = 0x0200,
        Flag_Sprite = 0x0400,
        Flag_MovieClip = 0x0800,
        Flag_Unloaded = 0x1000,
        Flag_Pinned = 0x2000,
        Flag_Visible = 0x4000,
        // The node is out of the parent's render container; the own matrix lives in DetachedMatrix.
        Flag_NodeDetached = 0x8000,
    };
    // Answers of GetTopMostMouseEntity.
    enum : int
    {
        TopMost_Hit = 1,
        TopMost_NoHit = 2,
        // A container's children hold nothing under the point; its own drawing may still.
        TopMost_NoChildHit = 3,
    };
    // Character types of GetType.
    enum : int
    {
        Type_Plain = 1,
        Type_Sprite = 3,
        Type_TextField = 4,
        Type_StaticText = 5,
        Type_Button = 6,
        Type_Video = 7,
    };

    DisplayObjectBase(AS3::ScriptRoot* scriptRoot, DisplayObjectBase* parent, int32_t id);
    ~DisplayObjectBase() override;

    // Makes the object's node kind in context; one reference for the caller, null when refused.
    virtual Render::TreeNode* CreateRenderNode(Render::ContextImpl::Context& context) const = 0;

    virtual Render::Matrix2x4 GetMatrix() const;
    virtual void SetMatrix(const Render::Matrix2x4& m);
    virtual Render::Matrix3x4 GetMatrix3D() const;
    virtual void SetMatrix3D(const Render::Matrix3x4& m);
    virtual bool GetProjectionMatrix3D(Render::Matrix4x4* out, bool inherit) const;
    virtual void SetProjectionMatrix3D(const Render::Matrix4x4& m);
    virtual void ClearProjectionMatrix3D();
    virtual bool GetViewMatrix3D(Render::Matrix3x4* out, bool inherit) const;
    virtual void SetViewMatrix3D(const Render::Matrix3x4& m);
    virtual void ClearViewMatrix3D();
    virtual void UpdateViewAndPerspective();
    virtual void UpdateTransform3D();
    virtual bool Is3D() const;
    virtual uint8_t GetBlendMode() const { return BlendMode; }
    virtual void SetBlendMode(uint8_t mode) { (void)mode; }
    virtual float GetRatio() const { return 0.0f; }
    virtual void SetRatio(float ratio) { (void)ratio; }
    virtual void SetScale9Grid(const Render::RectF& r) { (void)r; }
    virtual void PropagateScale9GridExists() {}

    // Script geometry: pixels, percents and degrees.
    virtual void SetX(double v);
    virtual double GetX() const;
    virtual void SetY(double v);
    virtual double GetY() const;
    virtual void SetZ(double v);
    virtual double GetZ() const;
    virtual void SetXScale(double v);
    virtual double GetXScale() const;
    virtual void SetYScale(double v);
    virtual double GetYScale() const;
    virtual void SetZScale(double v);
    virtual double GetZScale() const;
    virtual void SetRotation(double v);
    virtual double GetRotation() const;
    virtual void SetXRotation(double v);
    virtual double GetXRotation() const;
    virtual void SetYRotation(double v);
    virtual double GetYRotation() const;
    virtual void SetFieldOfView(double v);
    virtual double GetFieldOfView() const;
    virtual void SetFocalLength(double v);
    virtual double GetFocalLength() const;
    virtual void SetProjectionCenter(float x, float y);
    virtual void GetProjectionCenter(float* x, float* y) const;
    virtual void SetWidth(double v);
    virtual double GetWidth() const;
    virtual void SetHeight(double v);
    virtual double GetHeight() const;
    virtual double GetMouseX() const;
    virtual double GetMouseY() const;
    virtual bool GetAcceptAnimMoves() const { return true; }
    virtual bool GetContinueAnimation() const { return false; }
    virtual void SetAcceptAnimMoves(bool accept) { (void)accept; }

    virtual bool GetCacheAsBitmap() const { return false; }
    virtual void SetCacheAsBitmap(bool on) { (void)on; }
    virtual void SetFilters(const Render::FilterSet* filters) { (void)filters; }
    virtual const Render::FilterSet* GetFilters() const { return nullptr; }
    virtual void SetVisible(bool visible);
    virtual bool GetVisible() const { return Flags & Flag_Visible; }
    virtual void ForceShutdown() {}
    // To the stage, the object's own matrix applied first; a root answers its own matrix.
    virtual void GetFullWorldMatrix(Render::Matrix2x4* out) const;
    virtual Render::RectF GetBounds(const Render::Matrix2x4& m) const
    {
        (void)m;
        return {};
    }
    virtual Render::RectF GetRectBounds(const Render::Matrix2x4& m) const
    {
        (void)m;
        return {};
    }
    virtual bool PointTestLocal(Render::PointF p, uint8_t mode) const
    {
        (void)p, (void)mode;
        return false;
    }
    // True when GetBounds and Is3D follow only from the matrix given, the object's own matrix and
    // changes that call NoteGeometryChange, and every point PointTestLocal hits lies within
    // GetBounds: its container may then keep its bounds between calls and skip it for points
    // outside them.
    virtual bool HasTrackedBounds() const { return false; }
    // Every change that can move some object's bounds calls this; kept bounds then go stale.
    // Inline: setters call it for every property a script writes.
    static void NoteGeometryChange()
    {
        const uint64_t v = GeometryEpochWord.load(std::memory_order_relaxed);
        if (v & 1) StepGeometryEpoch(v);
    }
    // Never 0; moves on with the first NoteGeometryChange after each call.
    static uint64_t GetGeometryEpoch();
    virtual int GetTopMostMouseEntity(Render::PointF p, TopMostQuery* query);
    virtual CharacterDef* GetCharacterDef() const = 0;
    virtual MovieDef* GetResourceMovieDef() const;
    virtual FontManager* GetFontManager() const;
    virtual InteractiveObject* GetASRootMovie() const;
    virtual Render::TreeContainer* GetRenderContainer() { return nullptr; }
    virtual void Restart() {}
    virtual void AdvanceFrame(bool nextFrame, float framePos) { (void)nextFrame, (void)framePos; }
    virtual bool OnEvent(const EventId& event)
    {
        (void)event;
        return false;
    }
    virtual void PinScriptObject() { Flags |= Flag_Pinned; }
    virtual bool OnUnloading(bool mayRemove)
    {
        (void)mayRemove;
        return true;
    }
    virtual void OnEventUnload();
    Log* GetLog() const override;
    virtual bool IsVerboseAction() const;
    virtual bool IsUsedAsMask() const { return false; }
    virtual void SetStateChangeFlags(uint8_t flags) { (void)flags; }
    virtual uint8_t GetStateChangeFlags() const { return 0; }
    virtual int GetType() const { return Type_Plain; }

    bool IsMovieFlag6Clear() const override;

    // The node, made in the movie's render context with the object's visibility when missing.
    Render::TreeNode* GetRenderNode();
    // Puts a container in place of the node, taking over its place and visual state; the node
    // becomes its last child. Null when the container or the node cannot be made.
    Render::TreeContainer* WrapRenderNodeInContainer();
    ASStringManager* GetStringManager() const;
    Render::Cxform GetCxform() const;
    void SetCxform(const Render::Cxform& cx);
    double GetAlphaPercent() const;
    void SetAlphaPercent(double percent);
    // The same in the display classes' words.
    double GetAlpha() const { return GetAlphaPercent(); }
    void SetAlpha(double percent) { SetAlphaPercent(percent); }
    // candidate is on object's parent chain (object excluded).
    static bool IsAncestor(const DisplayObjectBase* candidate, const DisplayObjectBase* object);
    // The movie of the nearest interactive object, this one included.
    MovieImpl* FindMovieImpl() const;
    // The stroke query toolkit of the object's movie for stroke hit tests; null without one.
    Render::StrokeQueryGenerator* GetStrokeQuery() const;
    int GetVersion() const;
    // Shapes' and static text's mouse target: the nearest sprite ancestor that takes the mouse when
    // the definition is hit at p (in the parent's space).
    DisplayObjectBase* FindMouseTargetAncestor(const ShapeCharacterDefBase* definition, Render::PointF p,
                                               bool anyAncestor, const DisplayObjectBase* exclude,
                                               const ShapeHitHost* host = nullptr);
    void OnUnload();

    // Script geometry records and coordinates.
    GeomData* GetGeomData(GeomData* out) const;
    void SetGeomData(const GeomData& data);
    void EnsureGeomData();
    void ResetTransform3D(bool withAncestors);
    void GetWorldMatrix(Render::Matrix2x4* out) const;
    void GetWorldMatrix3D(Render::Matrix3x4* out) const;
    bool HasAny3D(bool searchAncestors) const;
    // p in local twips; out in stage twips.
    void LocalToGlobal(Render::PointF* out, float x, float y, float z) const;
    void GlobalToLocal(Render::PointF* out, Render::PointF p) const;
    void GlobalToLocal3D(float* outX, float* outY, float* outZ, Render::PointF p) const;
    void TransformPointToLocal(Render::PointF* out, Render::PointF p, bool ownMatrixOnly,
                               const Render::Matrix2x4* m) const;

    // The script binding inside the script-side object; null without one.
    AS3::AvmDisplayObj* GetBinding() const { return pBinding; }
    void SetBinding(AS3::AvmDisplayObj* binding) { pBinding = binding; }

    AS3::ScriptRoot* ScriptRoot;
    int32_t Id;
    int32_t Depth = -1;
    int32_t CreateFrame = 0;
    DisplayObjectBase* Parent;              // a container, or null at a root
    Render::TreeNode* RenderNode = nullptr; // counted
    GeomData* Geom = nullptr;
    PerspectiveData* Perspective = nullptr;
    DetachedMatrixData* DetachedMatrix = nullptr;
    uint16_t ClipDepth = 0;
    uint16_t Flags = Flag_Visible;
    uint8_t BlendMode = 0;
    // How many mice have rolled over the object.
    uint8_t RollOverCount = 0;

protected:
    // Stores m on the node, or in DetachedMatrix while detached.
    void StoreMatrix(const Render::Matrix2x4& m);
    void StoreMatrix3D(const Render::Matrix3x4& m);
    // The matrix held by DetachedMatrix or the node, identity without either.
    Render::Matrix2x4 GetOwnMatrix() const;
    Render::Matrix3x4 GetOwnMatrix3D() const;
    // Sets one translation term (row 0: x, row 1: y) of the own matrix when the result is finite;
    // t is finite. Defined with the geometry setters, its only callers.
    template <int Row>
    void StoreTranslation(float t);
    void StoreTranslationWhole(int row, float t);

    AS3::AvmDisplayObj* pBinding = nullptr;

private:
    // The count shifted left by one; the low bit marks a count that GetGeometryEpoch handed out.
    static std::atomic<uint64_t> GeometryEpochWord;
    static void StepGeometryEpoch(uint64_t v);
};

// The scroll rectangle of an object: the node draws the own matrix shifted by the rectangle's origin,
// masked by a drawing of the rectangle. Trivially destructible apart from the counted drawing.
class ScrollRectData
{
public:
    double Rect[4] = {};                   // left, top, right, bottom in local twips
    DrawingContext* MaskDrawing = nullptr; // counted
    Render::Matrix3x4 SavedMatrix;         // what GetMatrix and GetMatrix3D answer
    uint8_t Saved3D = 0;
};

class DisplayObject : public DisplayObjectBase
{
public:
    enum : uint16_t
    {
        DFlag_Stage = 0x0001,
        DFlag_DefaultName = 0x0002,
        DFlag_UsedAsMask = 0x0004,
        DFlag_AcceptAnimMoves = 0x0008,
        DFlag_ContinueAnimation = 0x0010,
    };

    DisplayObject(AS3::ScriptRoot* scriptRoot, DisplayObjectBase* parent, int32_t id);
    ~DisplayObject() override;

    double GetMouseX() const override;
    double GetMouseY() const override;
    bool GetAcceptAnimMoves() const override { return DisplayFlags & DFlag_AcceptAnimMoves; }
    bool GetContinueAnimation() const override { return DisplayFlags & DFlag_ContinueAnimation; }
    void SetAcceptAnimMoves(bool accept) override;
    void GetFullWorldMatrix(Render::Matrix2x4* out) const override;
    bool OnEvent(const EventId& event) override;
    void PinScriptObject() override;
    void OnEventUnload() override;
    bool IsUsedAsMask() const override { return DisplayFlags & DFlag_UsedAsMask; }
    virtual ASString GetDefaultInstanceName();
    virtual DrawingContext* GetDrawingContext() { return nullptr; }
    void ClearTimelineControlFlags() { Flags &= uint16_t(~Flag_TimelineControl); }
    virtual int RunPendingCallback() { return 0; }

    // Made on demand; null when it cannot be allocated.
    CharacterHandle* GetCharacterHandle();
    ASString GetName();
    ASString GetInitialName();
    virtual void SetName(const ASString& name);
    void SetInitialName(const ASString& name);
    // Writes the binding's dotted path into out; false (out untouched) without a binding.
    bool GetAbsolutePath(ASString* out) const;

    // Masks, scroll rectangle, scale-9 grid and render options: they move or restyle the node.
    Render::Matrix2x4 GetMatrix() const override;
    Render::Matrix3x4 GetMatrix3D() const override;
    void SetMatrix(const Render::Matrix2x4& m) override;
    void SetMatrix3D(const Render::Matrix3x4& m) override;
    void SetMask(DisplayObject* mask, bool reattachOld);
    DisplayObject* GetMask() const;
    void SetMaskOwner(DisplayObject* owner);
    // The node out of its parent's render container for use as the mask of maskedNode; null when the
    // node contains maskedNode. The caller takes over the reference.
    Render::TreeNode* DetachRenderNode(Render::TreeNode* maskedNode);
    void ReattachRenderNode(bool reinsert);
    void ClearClipDepth();
    // rect: left, top, right, bottom; null removes the rectangle.
    void SetScrollRect(const double* rect);
    // Bounds r (under m) as a scroll rectangle shows them: cut to the window, moved to its origin;
    // r unchanged without one.
    Render::RectF ClipBoundsToScrollRect(const Render::RectF& r, const Render::Matrix2x4& m) const;
    // False when p falls outside the scroll rectangle; out in content coordinates.
    bool TransformPointToLocalClipped(Render::PointF* out, Render::PointF p, bool ownMatrixOnly,
                                      const Render::Matrix2x4* m) const;
    Render::RectF GetScale9Grid();
    void SetScale9Grid(const Render::RectF& r) override;
    // For a shape under the nearest ancestor with a grid; null without one. One reference for the caller.
    Render::Scale9GridInfo* CreateScale9GridInfo() const;
    uint8_t GetBlendMode() const override;
    void SetBlendMode(uint8_t mode) override;
    const Render::FilterSet* GetFilters() const override;
    void SetFilters(const Render::FilterSet* filters) override;
    bool GetCacheAsBitmap() const override;
    void SetCacheAsBitmap(bool on) override;
    void SetInvertedMask(bool inverted);
    bool GetInvertedMask() const;
    void SetBatchingDisabled(bool disabled);
    bool IsBatchingDisabled() const;
    void SetRendererFloat(float f);
    float GetRendererFloat() const;
    void SetRendererString(const String& s);
    String GetRendererString() const;

    CharacterHandle* CharHandle = nullptr; // counted
    // Without DFlag_UsedAsMask this object's mask (counted), with it the object it masks (plain).
    DisplayObject* MaskLink = nullptr;
    ScrollRectData* ScrollRect = nullptr;
    uint16_t DisplayFlags = DFlag_DefaultName | DFlag_AcceptAnimMoves;
};

// An object's name; it outlives the object, whose pointer it then forgets.
class CharacterHandle
{
public:
    // In heap; null when refused. object may be null (a name without an object).
    static CharacterHandle* Create(MemoryHeap* heap, const ASString& name, DisplayObjectBase* parent,
                                   DisplayObject* object);

    void AddRef() { ++RefCount; }
    void Release();
    int32_t GetRefCount() const { return RefCount; }
    void ChangeName(const ASString& name, DisplayObjectBase* parent);
    // The object, or the script root's lookup of NamePath when it is gone.
    DisplayObject* ResolveCharacter(MovieImpl* movie) const;
    DisplayObject* ForceResolveCharacter(MovieImpl* movie) const;

    int32_t RefCount = 1;
    DisplayObject* Character;
    ASString Name;
    ASString NamePath; // built only for the version-1 engine
    ASString InitialName;

private:
    CharacterHandle(const ASString& name, DisplayObjectBase* parent, DisplayObject* object);
    ~CharacterHandle() = default;
    static ASString BuildNamePath(const ASString& name, DisplayObjectBase* parent);
};

} // namespace Lodestone::Fx
