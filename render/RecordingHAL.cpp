/*
 * Stands in for a drawing device: calls are written down as lines of text, and selected arguments
 * are kept beside them, so a caller can see afterwards what was asked for and in what order. Lines
 * go through Add, which checks the calling thread and then appends under LinesLock; methods that
 * also keep a record under that lock never hold it while calling Add. The drawable operations end
 * in AddDrawable, which files one DrawableCall each. InitHAL provides the texture manager whose
 * render thread id the thread check compares with, and ShutdownHAL lets go of it. Display,
 * mapVertexFormat and GetDrawableImageFlags still use the base class for their real work.
 */
#include "render/RecordingHAL.h"

#include "render/Filters.h"
#include "render/Primitive.h"

#include "kernel/Thread.h"

#include <cstdio>

namespace Lodestone::Render
{

RecordingHAL::RecordingHAL(ThreadCommandQueue* queue) : HAL(queue) {}
RecordingHAL::~RecordingHAL()
{
    // The node holds a handle of the matrix pool, which is destroyed before this member.
    LastPolygon.Clear();
}

void RecordingHAL::CheckThread() const
{
    // Without a texture manager there is no owner to compare with, so calls before the first
    // successful InitHAL or after ShutdownHAL are not counted.
    const uint32_t owner = pTextureManager ? pTextureManager->GetRenderThreadId() : 0;
    // A call from another thread is only counted, not refused. The counter is changed atomically,
    // since the threads it counts may arrive here together and no lock is held.
    if (owner && owner != Thread::GetCurrentThreadId()) OffThreadCalls.fetch_add(1);
}

// Takes LinesLock itself, so callers must not hold it.
void RecordingHAL::Add(const std::string& line)
{
    CheckThread();
    Lock::Locker lock(&LinesLock);
    Lines.push_back(line);
}

// Hands over the lines so far and leaves the list empty. The swap happens under one lock, so a
// line added meanwhile lands either in this answer or in the next one.
std::vector<std::string> RecordingHAL::TakeLines()
{
    Lock::Locker lock(&LinesLock);
    std::vector<std::string> out;
    out.swap(Lines);
    return out;
}

// Answers a copy and keeps the list, so the same lines can be read again.
std::vector<std::string> RecordingHAL::GetLines()
{
    Lock::Locker lock(&LinesLock);
    return Lines;
}

bool RecordingHAL::InitHAL(const HALInitParams& params)
{
    char line[128];
    snprintf(line, sizeof line, "InitHAL flags=0x%x thread=%u queue=%u", params.ConfigFlags,
             params.RenderThreadId, params.RenderQueueSize);
    Add(line);
    // Stored before the checks below, so a refused initialisation still leaves its line and its
    // parameters behind.
    LastInit = params;
    // A queue size of 1 is refused and 2 is the smallest accepted; FailInit refuses any size.
    if (FailInit || params.RenderQueueSize < 2) return false;
    // A manager passed in is shared with the caller, while one made here is adopted, so its
    // creation reference belongs to this object.
    if (params.pTextureManager)
        pTextureManager.SetPtr(params.pTextureManager);
    else
        pTextureManager.Adopt(new TextureManager(params.RenderThreadId));
    return true;
}

bool RecordingHAL::ShutdownHAL()
{
    // Logged while the texture manager is still there, because the thread check inside Add needs
    // its thread id.
    Add("ShutdownHAL");
    pTextureManager.Clear();
    {
        Lock::Locker lock(&LinesLock);
        LastPolygon.Clear();
    }
    return true;
}

// Only logs: unlike ShutdownHAL, a reset keeps the texture manager and the last polygon.
bool RecordingHAL::PrepareForReset()
{
    Add("PrepareForReset");
    return true;
}

bool RecordingHAL::RestoreAfterReset()
{
    Add("RestoreAfterReset");
    return true;
}

bool RecordingHAL::BeginFrame()
{
    Add("BeginFrame");
    return true;
}

void RecordingHAL::EndFrame()
{
    Add("EndFrame");
}

bool RecordingHAL::BeginScene()
{
    Add("BeginScene");
    return true;
}

bool RecordingHAL::EndScene()
{
    Add("EndScene");
    return true;
}

void RecordingHAL::BeginDisplay(Color background, const Viewport& vp, bool, const Matrix2F&)
{
    char line[160];
    snprintf(line, sizeof line, "BeginDisplay bg=%08x vp=%d,%d,%dx%d buffer=%dx%d flags=0x%x", background.Raw,
             vp.Left, vp.Top, vp.Width, vp.Height, vp.BufferWidth, vp.BufferHeight, vp.Flags);
    Add(line);
    // What the drawable copy-backs map their rectangles with.
    VP = vp;
}

void RecordingHAL::EndDisplay()
{
    Add("EndDisplay");
}

void RecordingHAL::Display(TreeNode* root)
{
    std::string name = "(null)";
    if (root)
    {
        // The lock covers the name lookup only and is released before Add takes it again.
        Lock::Locker lock(&LinesLock);
        auto it = TreeNames.find(root);
        name = it == TreeNames.end() ? "(unnamed)" : it->second;
    }
    Add("Display " + name);
    // The tree goes through the base class only when CacheTrees is set; otherwise the logged name
    // is the whole effect. A null root is passed on as well.
    if (CacheTrees) HAL::Display(root);
}

// Holds on to the shape until the next call replaces it or ShutdownHAL clears it.
void RecordingHAL::DisplayPolygon(PolygonNode* shape)
{
    {
        Lock::Locker lock(&LinesLock);
        LastPolygon.SetPtr(shape);
    }
    Add(std::string("Display ") + (shape ? shape->GetDebugName() : "(null)"));
}

// Names are found by the node's address; naming the same node again replaces its name, and a node
// without one is logged as "(unnamed)".
void RecordingHAL::NameTree(const TreeNode* root, const std::string& name)
{
    Lock::Locker lock(&LinesLock);
    TreeNames[root] = name;
}

// Only the translation is written to the line.
void RecordingHAL::SetUserMatrix(const Matrix2F& m)
{
    char line[96];
    snprintf(line, sizeof line, "SetUserMatrix %g %g", double(m.Tx()), double(m.Ty()));
    Add(line);
}

void RecordingHAL::SetStereoDisplay(StereoDisplay display)
{
    Stereo = display;
    Add("SetStereoDisplay " + std::to_string(unsigned(display)));
}

void RecordingHAL::SetGlyphCacheParams(const GlyphCacheParams& params)
{
    LastGlyphParams = params;
    Add("SetGlyphCacheParams");
}

void RecordingHAL::SetToleranceParams(const ToleranceParams& params)
{
    LastTolerances = params;
    Add("SetToleranceParams");
}

void RecordingHAL::OnToleranceChange()
{
    Add("OnToleranceChange");
}

void RecordingHAL::mapVertexFormat(uint32_t fillType, const VertexFormat* source, const VertexFormat** single,
                                   const VertexFormat** batched, const VertexFormat** instanced,
                                   unsigned flags)
{
    HAL::mapVertexFormat(fillType, source, single, batched, instanced, flags);
    // The base class answers first, then all three formats are overwritten for the one chosen fill
    // type. Zero switches this off, so PrimFill_None cannot be chosen.
    if (NoFormatForFillType && fillType == NoFormatForFillType) *single = *batched = *instanced = nullptr;
}

void RecordingHAL::Draw(const RenderQueueItem& item, unsigned index)
{
    {
        Lock::Locker lock(&LinesLock);
        // The item is kept together with its index, so the entry can be examined after the queue
        // has moved on.
        Queued.push_back(RenderQueueEntry{item, index});
    }
    Add("Draw index=" + std::to_string(index));
}

void RecordingHAL::DrawProcessedComplexMeshes(ComplexMesh* mesh, const StridedMatrixList& matrices)
{
    {
        Lock::Locker lock(&LinesLock);
        LastMeshes.push_back(mesh);
    }
    Add("DrawProcessedComplexMeshes count=" + std::to_string(matrices.Count) +
        " stride=" + std::to_string(matrices.Stride));
}

void RecordingHAL::PushMask_BeginSubmit(MaskItem* mask)
{
    // A null mask is logged as not inverted.
    Add(std::string("PushMask_BeginSubmit inverted=") + (mask && mask->Inverted ? "1" : "0"));
}

void RecordingHAL::EndMaskSubmit()
{
    Add("EndMaskSubmit");
}

void RecordingHAL::PopMask()
{
    Add("PopMask");
}

void RecordingHAL::PushBlendMode(BlendItem* blend)
{
    Add("PushBlendMode " + std::to_string(blend ? blend->Mode : 0u));
}

void RecordingHAL::PopBlendMode()
{
    Add("PopBlendMode");
}

void RecordingHAL::PrepareCacheable(MatrixListItem*, bool end)
{
    Add(std::string("PrepareCacheable end=") + (end ? "1" : "0"));
}

void RecordingHAL::PushFilters(FilterItem* filters)
{
    // A missing item or a missing filter list counts as 0 filters.
    const unsigned n = filters && filters->GetFilters() ? filters->GetFilters()->GetFilterCount() : 0;
    Add("PushFilters " + std::to_string(n));
    Lock::Locker lock(&LinesLock);
    if (filters && filters->GetMatrixCount()) FilterMatrices.push_back(filters->GetMatrix(0).GetMatrix2D());
    // Null items are pushed too, so that each PopFilters takes off the entry of its own push.
    FilterStack.push_back(filters);
}

void RecordingHAL::PopFilters()
{
    Add("PopFilters");
    Lock::Locker lock(&LinesLock);
    // A pop without a push leaves its line but changes no record.
    if (FilterStack.empty()) return;
    const FilterItem* top = FilterStack.back();
    FilterStack.pop_back();
    // The matrix is read again at the pop, so an item with a matrix gives two entries in
    // FilterMatrices, and a change made between push and pop shows as a difference between them.
    if (top && top->GetMatrixCount()) FilterMatrices.push_back(top->GetMatrix(0).GetMatrix2D());
}

bool RecordingHAL::shouldRenderFilters(const FilterItem*) const
{
    // The const is cast away because Add is not const, while this query is; each time the question
    // is asked, a line appears.
    const_cast<RecordingHAL*>(this)->Add("shouldRenderFilters");
    // Both switches must agree: RenderFilters set here and HALConfig_NoFilters absent from the
    // configuration.
    return RenderFilters && (GetConfigFlags() & HALConfig_NoFilters) == 0;
}

void RecordingHAL::PushUserData(void* data)
{
    {
        Lock::Locker lock(&LinesLock);
        // PopUserData does not take this off again, so the list is a history of pushes rather than
        // a stack.
        UserData.push_back(data);
    }
    Add("PushUserData");
}

void RecordingHAL::PopUserData()
{
    Add("PopUserData");
}

void RecordingHAL::PushViewMatrix3D(const Matrix3x4& m)
{
    char line[64];
    snprintf(line, sizeof line, "PushViewMatrix3D tx=%g", double(m.M[0][3]));
    Add(line);
}

void RecordingHAL::PopViewMatrix3D()
{
    Add("PopViewMatrix3D");
}

void RecordingHAL::PushProjectionMatrix3D(const Matrix4x4& m)
{
    char line[64];
    snprintf(line, sizeof line, "PushProjectionMatrix3D m00=%g", double(m.M[0][0]));
    Add(line);
}

void RecordingHAL::PopProjectionMatrix3D()
{
    Add("PopProjectionMatrix3D");
}

RenderTarget* RecordingHAL::CreateRenderTarget(Texture* texture, bool)
{
    // A forced failure and a null texture give the same line, without a size.
    if (FailRenderTargets || !texture)
    {
        Add("CreateRenderTarget failed");
        return nullptr;
    }
    const ImageSize size = texture->GetSize();
    char line[96];
    snprintf(line, sizeof line, "CreateRenderTarget %ux%u", size.Width, size.Height);
    Add(line);
    return new RenderTarget(RenderTarget_Texture, size);
}

bool RecordingHAL::PushRenderTarget(RenderTarget*, uint32_t flags, const RectF& frameRect, Color)
{
    char line[96];
    // The line holds the extent, not the position: a frame from 10,20 to 110,70 is logged as
    // 100x50.
    snprintf(line, sizeof line, "PushRenderTarget flags=0x%x %gx%g", flags,
             double(frameRect.x2 - frameRect.x1), double(frameRect.y2 - frameRect.y1));
    Add(line);
    return true;
}

bool RecordingHAL::PopRenderTarget(uint32_t flags)
{
    char line[64];
    snprintf(line, sizeof line, "PopRenderTarget flags=0x%x", flags);
    Add(line);
    return true;
}

// Writes its own line with the source size, 0 arguments being needed from AddDrawable's log: it
// passes a null op, so no second line appears and the empty Op becomes "DrawableCopyback".
void RecordingHAL::DrawableCopyback(Texture* source, const Matrix2F& matrix, const Matrix2F& textureMatrix,
                                    uint32_t flags)
{
    const ImageSize size = source ? source->GetSize() : ImageSize();
    char line[64];
    snprintf(line, sizeof line, "DrawableCopyback %ux%u", size.Width, size.Height);
    Add(line);
    DrawableCall call;
    call.View = matrix;
    // The copy-back's flags travel in Mask, the field that DrawablePaletteMap uses for its channel
    // mask.
    call.Mask = flags;
    AddDrawable(nullptr, &source, &textureMatrix, 1, std::move(call));
}

void RecordingHAL::AddConversion(const char* op, Texture* source, const Matrix2F& matrix,
                                 const Matrix2F& textureMatrix)
{
    const ImageSize size = source ? source->GetSize() : ImageSize();
    char line[64];
    snprintf(line, sizeof line, "%s %ux%u", op, size.Width, size.Height);
    Add(line);
    DrawableCall call;
    call.View = matrix;
    // Set beforehand, because AddDrawable gets a null op here and would otherwise file the call as
    // a copy-back.
    call.Op = op;
    AddDrawable(nullptr, &source, &textureMatrix, 1, std::move(call));
}

void RecordingHAL::DrawableUnpremultiply(Texture* source, const Matrix2F& matrix, const Matrix2F& textureMatrix)
{
    AddConversion("DrawableUnpremultiply", source, matrix, textureMatrix);
}

void RecordingHAL::DrawablePremultiply(Texture* source, const Matrix2F& matrix, const Matrix2F& textureMatrix)
{
    AddConversion("DrawablePremultiply", source, matrix, textureMatrix);
}

namespace
{
// The pooled targets of a device-less HAL: a texture of the manager behind each.
class RecordedTempTarget final : public RenderTarget
{
public:
    // The base class is given the texture's full size, then the target rectangle is cut down to
    // the part asked for. The target holds its own reference to the texture.
    RecordedTempTarget(Texture* texture, ImageSize used)
        : RenderTarget(RenderTarget_Texture, texture->GetSize()), pTexture(texture)
    {
        TargetRect.Right = int32_t(used.Width);
        TargetRect.Bottom = int32_t(used.Height);
    }
    Texture* GetTexture() const override { return pTexture.GetPtr(); }

private:
    Ptr<Texture> pTexture;
};
} // namespace

RenderTarget* RecordingHAL::CreateTempRenderTarget(ImageSize size, bool)
{
    char line[96];
    snprintf(line, sizeof line, "CreateTempRenderTarget %ux%u", size.Width, size.Height);
    Add(line);
    // The line is already written at this point, so failed requests are recorded as well.
    if (FailRenderTargets || !pTextureManager) return nullptr;
    Ptr<Texture> texture;
    // The texture is larger than the request by TempTargetSlack each way: 100x50 with a slack of
    // 28 gives a 128x78 texture whose target rectangle still ends at 100,50.
    texture.Adopt(pTextureManager->CreateTexture(
        Image_R8G8B8A8, 1, ImageSize{size.Width + TempTargetSlack, size.Height + TempTargetSlack}, 0x40, nullptr));
    if (!texture) return nullptr;
    // The local pointer drops its reference on return, which leaves the target's own reference to
    // keep the texture alive.
    return new RecordedTempTarget(texture.GetPtr(), size);
}

void RecordingHAL::ClearSolidRectangle(int32_t left, int32_t top, int32_t right, int32_t bottom, Color color,
                                       bool)
{
    char line[96];
    snprintf(line, sizeof line, "ClearSolidRectangle %d,%d,%d,%d %08x", left, top, right, bottom,
             unsigned(color.Raw));
    Add(line);
}

// Both arrays must hold count entries unless null; a null array is recorded as null textures or
// default matrices, so the two lists in the record have count entries either way.
void RecordingHAL::AddDrawable(const char* op, Texture* const* sources, const Matrix2F* matrices, unsigned count,
                               DrawableCall call)
{
    if (op) Add(op);
    // A given op wins; without one, a name already in the call stays, and an empty one becomes
    // "DrawableCopyback".
    if (op || call.Op.empty()) call.Op = op ? op : "DrawableCopyback";
    for (unsigned i = 0; i < count; ++i)
    {
        call.Textures.push_back(sources ? sources[i] : nullptr);
        call.TextureMatrices.push_back(matrices ? matrices[i] : Matrix2F());
    }
    // The record is built without the lock, which is taken only to append it, after Add has
    // released it.
    Lock::Locker lock(&LinesLock);
    Drawables.push_back(std::move(call));
}

void RecordingHAL::DrawableCxform(Texture* const* sources, const Matrix2F* textureMatrices, const Cxform& cx)
{
    DrawableCall call;
    // Copies eight values in memory order, starting at the first element of the first row.
    call.Values.assign(&cx.M[0][0], &cx.M[0][0] + 8);
    AddDrawable("DrawableCxform", sources, textureMatrices, 1, std::move(call));
}

void RecordingHAL::DrawableCompare(Texture* const* sources, const Matrix2F* textureMatrices)
{
    AddDrawable("DrawableCompare", sources, textureMatrices, 2, DrawableCall());
}

void RecordingHAL::DrawableCopyChannel(Texture* const* sources, const Matrix2F* textureMatrices,
                                       const float* weights)
{
    DrawableCall call;
    // Non-null weights must point to 32 floats; null leaves Values empty, which tells the two
    // cases apart. DrawableMerge does the same.
    if (weights) call.Values.assign(weights, weights + 32);
    AddDrawable("DrawableCopyChannel", sources, textureMatrices, 2, std::move(call));
}

void RecordingHAL::DrawableMerge(Texture* const* sources, const Matrix2F* textureMatrices, const float* weights)
{
    DrawableCall call;
    if (weights) call.Values.assign(weights, weights + 32);
    AddDrawable("DrawableMerge", sources, textureMatrices, 2, std::move(call));
}

void RecordingHAL::DrawableCopyPixels(Texture* const* sources, const Matrix2F* textureMatrices,
                                      const Matrix2F& matrix, bool mergeAlpha, bool destinationHasAlpha,
                                      bool withAlphaImage)
{
    DrawableCall call;
    call.View = matrix;
    // The switches become 1 or 0 in this order: merging alpha from an alpha image into a
    // destination without alpha gives 1, 0, 1.
    call.Values = {float(mergeAlpha), float(destinationHasAlpha), float(withAlphaImage)};
    // The third source and matrix are read only with an alpha image, so callers without one need
    // supply just two.
    AddDrawable("DrawableCopyPixels", sources, textureMatrices, withAlphaImage ? 3 : 2, std::move(call));
}

void RecordingHAL::DrawablePaletteMap(Texture* const* sources, const Matrix2F* textureMatrices,
                                      const Matrix2F& matrix, uint32_t channelMask, const uint32_t* palette)
{
    DrawableCall call;
    call.View = matrix;
    call.Mask = channelMask;
    // Only the first palette entry is kept, as a float; a null palette gives 0.
    call.Values = {palette ? float(palette[0]) : 0.0f};
    AddDrawable("DrawablePaletteMap", sources, textureMatrices, 1, std::move(call));
}

void RecordingHAL::applyBlendState(uint32_t mode, bool, bool)
{
    Add("applyBlendState " + std::to_string(mode));
}

// Checks the thread but writes no line, so these queries do not show up among the recorded calls.
uint32_t RecordingHAL::GetDrawableImageFlags(const DrawableCommand* command) const
{
    CheckThread();
    return HAL::GetDrawableImageFlags(command);
}

} // namespace Lodestone::Render
