/*
 * Draws the registered display trees into their windows through the HAL and keeps the list of
 * windows. InitGraphics takes the HAL from the device and adds the first window; SetDisplayHandle
 * fills that window's lists or adds further windows. DrawFrame then goes down through
 * DrawDisplayWindow and DrawWindowContents to DrawDisplayHandle, with ViewportFlags carrying the
 * per-window and per-eye state between them. ShutdownGraphics undoes this in reverse, and work
 * that needs pHAL is skipped while it is null.
 */
#include "platform/RenderThread.h"

#include "platform/DeviceWindow.h"
#include "platform/GraphicsDeviceD3D11.h"

namespace Lodestone::Platform
{

using Render::ContextImpl::DHCAT_Count;

RenderThread::DisplayWindow::DisplayWindow(Device::Window* window) : pWindow(window)
{
    ReadConfig();
}

// Caches the window's size and flags, so a resize shows in drawing only after UpdateViewports
// calls this again. With a null window Config keeps its current values and the size is taken from
// those.
void RenderThread::DisplayWindow::ReadConfig()
{
    if (pWindow) pWindow->GetWindowConfig(&Config);
    Width = Config.Width;
    Height = Config.Height;
}

RenderThread::RenderThread(uint32_t threadingFlags) : RenderHALThread(threadingFlags) {}

// DisplayWindows holds owning raw pointers. After ShutdownGraphics the array is already empty and
// the loop does nothing.
RenderThread::~RenderThread()
{
    for (uint64_t i = 0; i < DisplayWindows.GetSize(); ++i)
        delete DisplayWindows[i];
    DisplayWindows.Clear();
}

int RenderThread::Run()
{
    const int result = RenderHALThread::Run();
    // The loop has ended, so this thread gives up its HAL reference here instead of holding it
    // until the object is destroyed.
    pHAL.Clear();
    return result;
}

bool RenderThread::InitGraphics(const ViewConfig& config, Device::Window* window, uint32_t threadId)
{
    GraphicsDeviceD3D11* device = GetDevice();
    // Set before the base initialisation so that glyph and tolerance settings stored earlier reach
    // the HAL first. If the base then fails, the reference is dropped again and pHAL is null as
    // before.
    pHAL.SetPtr(device ? device->GetHAL() : nullptr);
    if (pHAL)
    {
        pHAL->SetGlyphCacheParams(GlyphParams);
        pHAL->SetToleranceParams(Tolerances);
    }
    if (!RenderHALThread::InitGraphics(config, window, threadId))
    {
        pHAL.Clear();
        return false;
    }
    // Posted rather than called, so the cursor shapes are built when the queue gets to the
    // command; CreateCursorImages checks pHAL again for that reason.
    PushCommandNoWait(RTCommandMF0<RenderThread>(this, &RenderThread::CreateCursorImages));
    DisplayWindows.PushBack(new DisplayWindow(window));
    return true;
}

// Tells every callback that its entry goes while the entries still exist, then empties the list.
// The HAL passed on is null when graphics are not up.
void RenderThread::ClearList(Array<DisplayHandleEntry>& list)
{
    for (uint64_t i = 0; i < list.GetSize(); ++i)
        if (list[i].pCallBack) list[i].pCallBack->OnRemove(pHAL.GetPtr());
    list.Clear();
}

// Releases what was made with the HAL before the HAL itself: cursor matrices and images, then the
// display entries, whose OnRemove still receives a live pHAL. The base shutdown comes last, after
// this class has let go of its reference.
void RenderThread::ShutdownGraphics()
{
    for (int i = 0; i < 4; ++i)
    {
        CursorMatrices[i].Release();
        CursorImages[i].Clear();
    }
    for (uint64_t w = 0; w < DisplayWindows.GetSize(); ++w)
    {
        for (auto& list : DisplayWindows[w]->Lists)
            ClearList(list);
        delete DisplayWindows[w];
    }
    DisplayWindows.Clear();
    pHAL.Clear();
    RenderHALThread::ShutdownGraphics();
}

void RenderThread::DrawFrame()
{
    FrameEvent.PulseEvent();
    GraphicsDeviceD3D11* device = GetDevice();
    // A missing device counts as status 1, which is not ready, so the frame takes the capture-only
    // path below.
    SetDeviceStatus(device ? uint32_t(device->GetStatus()) : 1);
    if (GetDeviceStatus() != 0 || !pHAL)
    {
        // Frames not drawn still take the snapshots, or they pile up until their contexts die.
        CaptureFrame();
        return;
    }
    pHAL->BeginFrame();
    const uint64_t count = DisplayWindows.GetSize();
    for (uint64_t i = 0; i < count; ++i)
    {
        // Assigned, not or-ed, so stereo bits left by the previous window are dropped. With two
        // windows, window 0 gets 0 and window 1 gets View_LastWindow.
        ViewportFlags = i + 1 == count ? uint32_t(Render::Viewport::View_LastWindow) : 0u;
        DrawDisplayWindow(DisplayWindows[i], uint32_t(i));
    }
    pHAL->EndFrame();
}

// A mono window gets one pass and one present. In stereo the left pass takes the snapshots and the
// right pass reuses them, so both eyes show the same state of the trees. With StereoLeftOnly equal
// to 1 each eye is presented separately; otherwise both passes share the final present.
void RenderThread::DrawDisplayWindow(DisplayWindow* window, uint32_t)
{
    GraphicsDeviceD3D11* device = GetDevice();
    bool captured = false;
    if (window->Config.Flags & View_Stereo)
    {
        pHAL->SetStereoDisplay(Render::StereoLeft);
        DrawWindowContents(window, false);
        if (window->Config.StereoLeftOnly == 1)
        {
            if (device) device->Present();
            ViewportFlags |= Render::Viewport::View_StereoLeftShown;
        }
        else
            ViewportFlags |= Render::Viewport::View_StereoPair;
        pHAL->SetStereoDisplay(Render::StereoRight);
        captured = true;
    }
    DrawWindowContents(window, captured);
    if (device) device->Present();
}

void RenderThread::DrawWindowContents(DisplayWindow* window, bool alreadyCaptured)
{
    Render::Viewport vp(window->Width, window->Height, 0, 0, window->Width, window->Height, ViewportFlags);
    pHAL->BeginScene();
    // The right-eye flags count only while the HAL is set to the right eye; View_NoClear counts
    // for either eye.
    const bool right = pHAL->GetStereoDisplay() == Render::StereoRight;
    const bool noClear =
        (ViewportFlags & Render::Viewport::View_NoClear) ||
        (right &&
         (ViewportFlags & (Render::Viewport::View_NoClearRightA | Render::Viewport::View_NoClearRightB)));
    GraphicsDeviceD3D11* device = GetDevice();
    if (!noClear && device && device->GetContext() && device->GetRenderTargetView())
    {
        float rgba[4];
        BackgroundColor.GetRGBAFloat(rgba);
        device->GetContext()->clearRenderTargetView(device->GetRenderTargetView(), rgba);
    }
    for (int c = 0; c < DHCAT_Count; ++c)
    {
        Array<DisplayHandleEntry>& list = window->Lists[c];
        for (uint64_t i = 0; i < list.GetSize(); ++i)
            DrawDisplayHandle(list[i], vp, alreadyCaptured);
    }
    pHAL->EndScene();

    // The cursor gets its own scene after all three lists, which puts it above the trees. Slot 0
    // of CursorImages is never filled, so type 0 draws nothing, and the bound of 4 keeps the index
    // inside the array.
    pHAL->BeginScene();
    const uint32_t type = CursorState.CursorType;
    if (CursorState.RendererDrawn && CursorState.Enabled && type != 0 && type < 4 && CursorImages[type])
    {
        pHAL->BeginDisplay(Render::Color(0), vp, Render::Matrix2F());
        pHAL->DisplayPolygon(CursorImages[type].GetPtr());
        pHAL->EndDisplay();
    }
    pHAL->EndScene();
}

void RenderThread::DrawDisplayHandle(DisplayHandleEntry& entry, const Render::Viewport& viewport,
                                     bool alreadyCaptured)
{
    // When alreadyCaptured is true NextCapture is not called at all, which keeps the right eye on
    // the left eye's snapshot.
    if (!alreadyCaptured && !entry.Handle.NextCapture(pHAL->GetRenderNotify())) return;
    // Nothing to draw before a taken snapshot covers the root.
    Render::TreeRoot* root = entry.Handle.GetRoot();
    const Render::TreeRoot::NodeData* data = root ? root->GetDisplayData() : nullptr;
    if (!data) return;
    // A tree whose own viewport has no width or height is drawn inside a display opened on the
    // full window viewport.
    const bool wrap = data->VP.Width == 0 || data->VP.Height == 0;
    if (wrap) pHAL->BeginDisplay(Render::Color(0), viewport, Render::Matrix2F());
    pHAL->Display(root);
    if (wrap) pHAL->EndDisplay();
    if (entry.pCallBack)
    {
        pHAL->BeginDisplay(Render::Color(0), viewport, Render::Matrix2F());
        entry.pCallBack->OnDisplay(pHAL.GetPtr());
        pHAL->EndDisplay();
    }
}

// Advances every handle's snapshot without drawing. It also runs without a HAL, passing a null
// notify on and returning it.
Render::RenderNotify* RenderThread::CaptureFrame()
{
    Render::RenderNotify* notify = pHAL ? pHAL->GetRenderNotify() : nullptr;
    for (uint64_t w = 0; w < DisplayWindows.GetSize(); ++w)
        for (auto& list : DisplayWindows[w]->Lists)
            for (uint64_t i = 0; i < list.GetSize(); ++i)
                list[i].Handle.NextCapture(notify);
    return notify;
}

namespace
{
struct Pt
{
    float X, Y;
};
constexpr Pt arrow[] = {{0, 0}, {0, 16}, {5, 12}, {8, 20}, {12, 19}, {7, 12}, {12, 12}};
// Some points go out and back to draw the creases between fingers: (13,7), (13,11), (13,7) leaves
// a short vertical line without changing the outline.
constexpr Pt hand[] = {{0, 9},   {0, 12}, {5, 19}, {5, 22}, {14, 22}, {16, 16}, {16, 9}, {14, 7}, {13, 7},
                       {13, 11}, {13, 7}, {12, 6}, {10, 6}, {10, 10}, {10, 6},  {9, 5},  {7, 5},  {7, 10},
                       {7, 1},   {6, 0},  {5, 0},  {4, 1},  {4, 13},  {4, 10},  {3, 10}, {2, 9}};
constexpr Pt beam[][2] = {
    {{0, 0}, {2, 0}}, {{4, 0}, {6, 0}}, {{3, 1}, {3, 14}}, {{0, 15}, {2, 15}}, {{4, 15}, {6, 15}}};

// One path filled with style 1 and outlined with line style 1; closed by a line back to its start.
template <size_t N>
void addPath(Render::ShapeDataFloat* shape, const Pt (&points)[N], bool closed)
{
    // The arrow's 7 points give one move, six lines and a closing line to (0,0); a beam segment
    // gives one move and one line and stays open.
    shape->StartPath(1, 0, 1);
    shape->MoveTo(points[0].X, points[0].Y);
    for (size_t i = 1; i < N; ++i)
        shape->LineTo(points[i].X, points[i].Y);
    if (closed) shape->LineTo(points[0].X, points[0].Y);
    shape->ClosePath();
}
} // namespace

// Builds one polygon node for each of the types 1 to 3. A type that fails is skipped, leaving its
// slot empty, and DrawWindowContents tests the slot before drawing.
void RenderThread::CreateCursorImages()
{
    if (!pHAL) return;
    for (uint32_t type = 1; type <= 3; ++type)
    {
        Ptr<Render::SimpleShapeMeshProvider> provider;
        provider.Adopt(new Render::SimpleShapeMeshProvider);
        Render::ShapeDataFloat* shape = provider ? provider->GetData() : nullptr;
        if (!shape) continue;
        Render::FillStyleType grey;
        grey.Color = Render::Color(128, 128, 128, 255).ToColor32();
        Render::StrokeStyleType line;
        line.Width = 1.0f;
        line.Color = Render::Color(0, 0, 0, 255).ToColor32();
        // These single entries are the style 1 that addPath refers to, so they must be in place
        // before any path is added.
        if (!shape->FillStyles.PushBack(grey) || !shape->StrokeStyles.PushBack(line)) continue;
        shape->StartShape();
        if (type == 1)
            addPath(shape, arrow, true);
        else if (type == 2)
            addPath(shape, hand, true);
        else
            for (const auto& segment : beam)
                addPath(shape, segment, false);
        provider->EndShape();
        auto* node = new Render::PolygonNode(provider.GetPtr());
        if (!node) continue;
        static const char* const names[] = {"", "cursor-arrow", "cursor-hand", "cursor-ibeam"};
        node->SetDebugName(names[type]);
        CursorMatrices[type] = pHAL->GetMatrixPool()->CreateMatrix();
        node->SetMatrixHandle(CursorMatrices[type]);
        CursorImages[type].Adopt(node);
    }
}

// Rereads every window, then copies the first one's size and configuration into the base's fields.
void RenderThread::UpdateViewports()
{
    for (uint64_t i = 0; i < DisplayWindows.GetSize(); ++i)
        DisplayWindows[i]->ReadConfig();
    if (DisplayWindows.GetSize() > 0)
    {
        ViewportWidth = DisplayWindows[0]->Width;
        ViewportHeight = DisplayWindows[0]->Height;
        Config = DisplayWindows[0]->Config;
    }
    // A stereo frame leaves the HAL on the right eye and the mono path never sets an eye, so
    // leaving stereo must put it back to centre.
    if (!(Config.Flags & View_Stereo) && pHAL) pHAL->SetStereoDisplay(Render::StereoCenter);
}

void RenderThread::FillRenderInterfaces(Interfaces& out)
{
    // Reset first, so a caller without graphics gets default values and not stale pointers.
    out = Interfaces();
    if (!pHAL) return;
    out.pTextureManager = pHAL->GetTextureManager();
    out.pHAL = pHAL.GetPtr();
    out.pRenderer2D = pHAL->GetRenderer2D();
}

// The stored copy lets this be called before graphics are up; InitGraphics applies it later.
void RenderThread::SetGlyphCacheParams(Render::GlyphCacheParams params)
{
    GlyphParams = params;
    if (pHAL) pHAL->SetGlyphCacheParams(params);
}

void RenderThread::SetToleranceParams(Render::ToleranceParams params)
{
    Tolerances = params;
    if (pHAL)
    {
        pHAL->SetToleranceParams(params);
        // The HAL has to hold the new tolerances before the mesh cache is told of the change.
        pHAL->GetMeshCacheConfig()->OnToleranceChange();
    }
}

void RenderThread::SetDisplayHandle(DisplayHandleType handle, DisplayHandleCategory category, bool clear,
                                    DisplayCallBack* callBack, Device::Window* window)
{
    // The category indexes Lists directly, so a value outside the range is ignored.
    if (category < 0 || category >= DHCAT_Count) return;
    if (!window) window = pWindow;
    DisplayWindow* target = nullptr;
    for (uint64_t i = 0; i < DisplayWindows.GetSize() && !target; ++i)
        if (DisplayWindows[i]->pWindow == window) target = DisplayWindows[i];
    if (target)
    {
        if (clear) ClearList(DisplayWindows[0]->Lists[category]);
    }
    else
    {
        // DisplayWindow's operator new is noexcept, so a failed allocation gives null here instead
        // of throwing.
        target = new DisplayWindow(window);
        if (!target) return;
        DisplayWindows.PushBack(target);
    }
    DisplayHandleEntry entry;
    entry.Category = category;
    entry.Handle = handle;
    entry.pCallBack = callBack;
    entry.pWindow = window;
    target->Lists[category].PushBack(entry);
}

// Looks in every window but removes at most one entry from each, the first match. The callback is
// told before its entry is destroyed.
void RenderThread::RemoveDisplayHandle(DisplayHandleType handle, DisplayHandleCategory category)
{
    if (category < 0 || category >= DHCAT_Count) return;
    for (uint64_t w = 0; w < DisplayWindows.GetSize(); ++w)
    {
        Array<DisplayHandleEntry>& list = DisplayWindows[w]->Lists[category];
        for (uint64_t i = 0; i < list.GetSize(); ++i)
            if (list[i].Handle == handle)
            {
                if (list[i].pCallBack) list[i].pCallBack->OnRemove(pHAL.GetPtr());
                list.RemoveAt(i);
                break;
            }
    }
}

void RenderThread::PushSetDisplayHandle(const DisplayHandleType& handle, DisplayHandleCategory category)
{
    // The null window makes SetDisplayHandle use pWindow.
    PushCommandNoWait(RTCommandMF5<RenderThread, DisplayHandleType, DisplayHandleCategory, bool,
                                   DisplayCallBack*, Device::Window*>(
        this, &RenderThread::SetDisplayHandle, handle, category, true, nullptr, nullptr));
}

void RenderThread::PushRemoveDisplayHandle(const DisplayHandleType& handle, DisplayHandleCategory category)
{
    PushCommandNoWait(RTCommandMF2<RenderThread, DisplayHandleType, DisplayHandleCategory>(
        this, &RenderThread::RemoveDisplayHandle, handle, category));
}

} // namespace Lodestone::Platform
