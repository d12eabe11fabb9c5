/*
 * Brings up the graphics device, its swap chain, its views and the HAL, and rebuilds the
 * size-dependent part when the view configuration changes. InitGraphics runs the chain in
 * dependency order: adapter, device, context, swap chain, views, HAL. ReconfigureGraphics keeps
 * the device and HAL and replaces or resizes what lies between them. The status field is 0 after
 * either of them succeeds and 1 from the start of a rebuild or after a shutdown. The multisample
 * and vsync fields remember what the current surface was made for, and later calls decide by them.
 */
#include "platform/GraphicsDeviceD3D11.h"

#include "kernel/SysFile.h"
#include "platform/DeviceWindow.h"
#include "port/fs/Folders.h"
#include "port/fs/Path.h"
#include "render/d3d1x/HAL.h"
#include "render/image/Image.h"
#include "render/image/PNGFileHandler.h"
#include "services/Logger.h"

#include <string>

namespace Lodestone::Platform
{

using namespace port::gpu;

namespace
{
// Guards against a reconfiguration started from inside another one.
bool reconfiguring = false;

// The destructor clears the flag on each way out of ReconfigureGraphics, the failure returns
// included. The flag belongs to the file, not to a device, so it covers all devices of the process
// at once.
struct ReconfigureGuard
{
    ReconfigureGuard() { reconfiguring = true; }
    ~ReconfigureGuard() { reconfiguring = false; }
};

bool hasPngExtension(const std::string& path)
{
    // The size check keeps substr from starting before the text. Setting bit 0x20 folds ASCII
    // capitals to small letters, as in 'P' (0x50) to 'p' (0x70), so ".PNG" and ".Png" pass too.
    if (path.size() < 4) return false;
    const std::string ext = path.substr(path.size() - 4);
    return ext[0] == '.' && (ext[1] | 0x20) == 'p' && (ext[2] | 0x20) == 'n' && (ext[3] | 0x20) == 'g';
}
} // namespace

GraphicsDeviceD3D11::GraphicsDeviceD3D11(Render::ThreadCommandQueue* commandQueue)
{
    hal.Adopt(new Render::D3D1x::ProfilerHAL(commandQueue));
}

// The queue goes unused here because it is needed only to build the profiler HAL of the other
// constructor.
GraphicsDeviceD3D11::GraphicsDeviceD3D11(Render::ThreadCommandQueue*, Render::HAL* testHal)
{
    hal.SetPtr(testHal);
}

// The swap chain goes first, while the device still exists, and the HAL is dropped before the
// views, contexts and device it was given. After ShutdownGraphics most of these references are
// already null and the HAL is what remains to release.
GraphicsDeviceD3D11::~GraphicsDeviceD3D11()
{
    DestroySwapChain();
    hal.Clear();
    renderTargetView.reset();
    depthStencilView.reset();
    depthStencilTexture.reset();
    context.reset();
    immediateContext.reset();
    device.reset();
    ReleaseDXGI();
}

// Here dxgiDevice is a second reference to the object in the device field, so the device itself
// survives this call as long as that field is set.
void GraphicsDeviceD3D11::ReleaseDXGI()
{
    swapChain.reset();
    dxgiDevice.reset();
    dxgiAdapter.reset();
    dxgiFactory.reset();
}

// Needs a HAL and a window, and leaves status at its old value unless all steps succeed. The
// window handle is stored before anything else because the factory, the swap chain description and
// the window association use it.
bool GraphicsDeviceD3D11::InitGraphics(const ViewConfig& config, Device::Window* win, uint32_t threadId)
{
    Logger::print("[D3D] Init Graphics.\n");
    if (!hal || !win)
    {
        Logger::print("[D3D] Init Graphics Failed.\n");
        return false;
    }
    window = win;
    windowHandle = win->GetWindowHandle();
    renderThreadId = threadId;
    multisample = (config.Flags & View_FSAA) != 0;

    static const FeatureLevel levels[7] = {Level_11_1, Level_11_0, Level_10_1, Level_10_0,
                                           Level_9_3,  Level_9_2,  Level_9_1};
    const bool software = (config.Flags & View_SoftwareRender) != 0;
    // This is a first choice: the adapter search below replaces it with the unknown type as soon
    // as an adapter is picked.
    DriverType driverType = software ? Driver_Warp : Driver_Hardware;
    Logger::print("[D3D] Driver Type => %d\n", int(driverType));

    Ref<Factory> factory;
    Ref<Adapter> selected, first;
    if (!failed(createFactory(windowHandle, software, &factory)))
    {
        Ref<Adapter> adapter;
        // The adapter list has no count, so the loop runs until an index fails; the output loop
        // inside works the same way.
        for (uint32_t i = 0; !failed(factory->adapter(i, &adapter)); ++i)
        {
            AdapterDesc ad;
            adapter->desc(&ad);
            Logger::print("[D3D] DXGI Adapter %d:  Description => %s\n", int(i), ad.Description.c_str());
            Logger::print("[D3D] DXGI Adapter %d:  VendorId => 0x%x\n", int(i), ad.VendorId);
            Logger::print("[D3D] DXGI Adapter %d:  DeviceId => 0x%x\n", int(i), ad.DeviceId);
            Logger::print("[D3D] DXGI Adapter %d:  DedicatedSystemMemory => %llu\n", int(i),
                          (unsigned long long)ad.DedicatedSystemMemory);
            Logger::print("[D3D] DXGI Adapter %d:  DedicatedVideoMemory => %llu\n", int(i),
                          (unsigned long long)ad.DedicatedVideoMemory);
            Logger::print("[D3D] DXGI Adapter %d:  SharedSystemMemory => %llu\n", int(i),
                          (unsigned long long)ad.SharedSystemMemory);
            // Kept as the fallback in case no output sits at the desktop origin.
            if (!first) first = adapter;
            Ref<Output> output;
            for (uint32_t j = 0; !failed(adapter->output(j, &output)); ++j)
            {
                OutputDesc od;
                output->desc(&od);
                Logger::print("[D3D] DXGI Adapter %d Output %d:  Attached To Desktop => %s\n", int(i), int(j),
                              od.AttachedToDesktop ? "true" : "false");
                Logger::print("[D3D] DXGI Adapter %d Output %d:  Coordinates => (%d, %d)\n", int(i), int(j),
                              od.Left, od.Top);
                Logger::print("[D3D] DXGI Adapter %d Output %d:  Size => (%d, %d)\n", int(i), int(j),
                              od.Right - od.Left, od.Bottom - od.Top);
                Logger::print("[D3D] DXGI Adapter %d Output %d:  Name => %s\n", int(i), int(j),
                              od.DeviceName.c_str());
                // The primary display's adapter; an adapter given to the device needs the unknown driver
                // type.
                if (od.AttachedToDesktop && od.Left == 0 && od.Top == 0)
                {
                    // A display at (1920, 0) does not match, one at (0, 0) does. Neither loop
                    // stops at a match, so the last matching adapter is the one used and the
                    // remaining adapters are still logged.
                    selected = adapter;
                    driverType = Driver_Unknown;
                }
            }
        }
    }
    if (!selected && first)
    {
        // Adapters without an output at the desktop origin: the first one.
        selected = first;
        driverType = Driver_Unknown;
    }
    // Reached with no adapter at all, also when the factory could not be created; the software
    // driver needs none.
    if (!selected) driverType = Driver_Warp;

    // The count 7 has to follow the size of the levels array. Without a factory the call is
    // skipped and ErrFail leads into the same failure path as a refused device.
    Result hr = factory ? factory->createDevice(selected.get(), driverType, levels, 7, 0, &device,
                                                &featureLevel, &immediateContext)
                        : ErrFail;
    // Used for the search and the device only; CreateSwapChain gets its factory from the device.
    factory.reset();
    if (failed(hr))
    {
        Logger::print("[D3D] D3D11CreateDevice failed with error code (%p)", (void*)(intptr_t)hr);
        // ReconfigureGraphics, ShutdownGraphics and CreateSwapChain test the device field to see
        // whether there is anything to work on, so it has to be null after a failure.
        device.reset();
        immediateContext.reset();
        return false;
    }
    Logger::print("[D3D] Feature Level => (0x%x)\n", unsigned(featureLevel));
    if (featureLevel < Level_11_0)
        Logger::print("[D3D] Created D3D11 with a lower feature level (0x%x)\n", unsigned(featureLevel));

    if (config.Flags & View_DeferredContext)
    {
        // When no deferred context can be made, drawing goes straight to the immediate one. Both
        // fields then hold the same object, which is why ShutdownGraphics asks isDeferred before
        // treating them separately.
        if (failed(device->createDeferredContext(&context))) context = immediateContext;
    }
    else
        context = immediateContext;

    Logger::print("[D3D] Create Swap Chain.\n");
    if (!CreateSwapChain(config))
    {
        Logger::print("[D3D] Create Swap Chain Failed.\n");
        return false;
    }
    Logger::print("[D3D] Create Resource Views.\n");
    if (!CreateResourceViews(config))
    {
        Logger::print("[D3D] Create Resource Views Failed.\n");
        return false;
    }

    Logger::print("[D3D] Init HAL.\n");
    Render::HALInitParams params;
    // The sense is inverted: the view flag asks for precompiled shaders, while the HAL flag
    // switches them off.
    params.ConfigFlags =
        (config.Flags & View_PrecompileShaders) ? 0u : uint32_t(Render::HALConfig_NoPrecompiledShaders);
    if (config.Flags & View_DeferredContext) params.ConfigFlags |= Render::HALConfig_DeferredContext;
    params.RenderThreadId = renderThreadId;
    params.RenderQueueSize = 256;
    // The HAL receives plain pointers. ShutdownGraphics therefore calls ShutdownHAL before it
    // gives up its own references to the context and device.
    params.pDevice = device.get();
    params.pContext = context.get();
    if (!hal->InitHAL(params))
    {
        Logger::print("[D3D] Init HAL Failed.\n");
        // This drops the device as well, so a later ReconfigureGraphics is refused instead of
        // using a HAL that never started.
        ShutdownGraphics();
        window = nullptr;
        windowHandle = nullptr;
        return false;
    }
    status = 0;
    return true;
}

// Rebuilds the surface and views for a new configuration in a fixed order: HAL prepared, views
// released, surface resized or recreated, views made, HAL restored. A failure on the way returns
// early with status 1 and without RestoreAfterReset.
bool GraphicsDeviceD3D11::ReconfigureGraphics(const ViewConfig& config)
{
    if (!device)
    {
        Logger::print("[D3D] Trying to Reconfigure Graphics with invalid device.\n");
        return false;
    }
    // A nested call reports success without doing anything; the outer call goes on with its own
    // configuration.
    if (reconfiguring) return true;
    ReconfigureGuard guard;

    // Has to come before the swap chain is touched, since ChooseColorFormat asks the adapter held
    // with the current one. The call also stores the new vsync setting.
    const SurfaceDesc desc = FillSwapChainDesc(config);
    hal->PrepareForReset();
    // DXGI does not resize buffers while views of them are still held, so the views are unbound
    // and released first.
    DestroyResourceViews();
    status = 1;

    const bool fsaa = (config.Flags & View_FSAA) != 0;
    // resizeBuffers takes no sample count, so switching FSAA on or off needs a new swap chain. A
    // plain size change, say 800x600 to 1024x768 with FSAA unchanged, keeps the old one. A missing
    // swap chain also leads to creation.
    if (fsaa == multisample && swapChain)
    {
        bool fullscreen = false;
        swapChain->fullscreenState(&fullscreen);
        if (failed(swapChain->resizeBuffers(1, desc.Width, desc.Height, desc.Fmt, desc.Flags)))
        {
            Logger::print("[D3D] Reconfigure Graphics swap chain couldn't resize buffer.\n");
            return false;
        }
    }
    else if (!CreateSwapChain(config))
    {
        Logger::print("[D3D] Reconfigure Graphics couldn't create new swap chain.\n");
        return false;
    }
    if (!CreateResourceViews(config))
    {
        Logger::print("[D3D] Reconfigure Graphics couldn't create new resource views.\n");
        return false;
    }
    hal->RestoreAfterReset();
    // After a resize this is what updates the stored description; CreateSwapChain has already
    // stored its own.
    swapChainDesc = desc;
    vsync = (config.Flags & View_VSync) != 0;
    status = 0;
    return true;
}

// Does nothing without a device, so a second call is harmless. The HAL is shut down while the
// context and device still exist, and the HAL object itself stays held for GetHAL.
void GraphicsDeviceD3D11::ShutdownGraphics()
{
    if (!device) return;
    depthStencilTexture.reset();
    depthStencilView.reset();
    renderTargetView.reset();
    hal->ShutdownHAL();
    // With a deferred context there are two contexts to clear and flush. Otherwise both fields
    // name one context, which is handled once below.
    if (context && context->isDeferred() && immediateContext)
    {
        immediateContext->clearState();
        immediateContext->flush();
    }
    immediateContext.reset();
    if (context)
    {
        context->clearState();
        context->flush();
    }
    context.reset();
    // Also releases dxgiDevice, the second reference to the device; left in place, it would keep
    // the device alive after the reset below.
    DestroySwapChain();
    device.reset();
    window = nullptr;
    windowHandle = nullptr;
    status = 1;
}

// Changes the caller's configuration in place and returns true in all cases. If the display bounds
// cannot be read, a full-screen request keeps its size and position.
bool GraphicsDeviceD3D11::AdjustViewConfig(ViewConfig* config)
{
    if (config->Flags & View_FullScreen)
    {
        OutputDesc monitor;
        if (windowDisplayBounds(windowHandle, &monitor))
        {
            // A size the caller has set is kept and only the position is taken from the display.
            // For a display from (1920, 0) to (3840, 1080) an unset size becomes 1920x1080, placed
            // at X 1920, Y 0.
            if (!(config->Flags & View_SizeSet))
            {
                config->Width = monitor.Right - monitor.Left;
                config->Height = monitor.Bottom - monitor.Top;
                config->Flags |= View_SizeSet;
            }
            config->X = monitor.Left;
            config->Y = monitor.Top;
            config->Flags |= View_PositionSet;
        }
    }
    else if (config->Flags & View_SizeSet)
    {
        // Raises an empty dimension, so that 0x600 becomes 1x600 and the swap chain is not asked
        // for a zero size.
        if (config->Width == 0) config->Width = 1;
        if (config->Height == 0) config->Height = 1;
    }
    config->Flags &= ~uint32_t(View_Stereo);
    return true;
}

bool GraphicsDeviceD3D11::CreateSwapChain(const ViewConfig& config)
{
    // The old swap chain goes before anything can fail, so after a false return there is none and
    // Present returns false.
    DestroySwapChain();
    if (!device)
    {
        Logger::print("[D3D] CreateSwapChain invalid device.\n");
        return false;
    }
    // Walking from the device to its adapter and factory makes sure the surface comes from the
    // same factory as the device.
    dxgiDevice = device;
    if (failed(dxgiDevice->adapter(&dxgiAdapter)) || failed(dxgiAdapter->factory(&dxgiFactory)))
    {
        ReleaseDXGI();
        Logger::print("[D3D] CreateSwapChain invalid reference to dxgi.\n");
        return false;
    }
    // Must follow the adapter lookup above: ChooseColorFormat reads the adapter's first output and
    // falls back to a fixed format without one.
    swapChainDesc = FillSwapChainDesc(config);
    if (failed(dxgiFactory->createSurface(dxgiDevice.get(), swapChainDesc, &swapChain)))
    {
        ReleaseDXGI();
        Logger::print("[D3D] CreateSwapChain factory failed.\n");
        return false;
    }
    // Tells DXGI to leave the window alone, so that mode changes such as Alt+Enter stay with the
    // application.
    dxgiFactory->makeWindowAssociation(windowHandle, WindowAssoc_NoWindowChanges);
    // Set only once the surface exists, because ReconfigureGraphics compares it with the next
    // request to choose between resizing and recreating.
    multisample = (config.Flags & View_FSAA) != 0;
    return true;
}

bool GraphicsDeviceD3D11::DestroySwapChain()
{
    // DXGI requires a swap chain to leave full-screen mode before it is released.
    if (swapChain) swapChain->setFullscreenState(false);
    ReleaseDXGI();
    return true;
}

// Expects the views to have been released already, as DestroyResourceViews does. Ends by binding
// the new target, which is also where SaveScreenshot finds its picture.
bool GraphicsDeviceD3D11::CreateResourceViews(const ViewConfig& config)
{
    Ref<Resource> backBuffer;
    if (!swapChain || failed(swapChain->buffer(0, &backBuffer)))
    {
        Logger::print("[D3D] CreateResourceViews couldn't get buffer.\n");
        return false;
    }
    Result hr = device->createRenderTargetView(backBuffer.get(), &renderTargetView);
    if (failed(hr))
    {
        Logger::print("[D3D] CreateResourceViews::CreateRenderTargetView failed with error code (%p).\n",
                      (void*)(intptr_t)hr);
        return false;
    }
    const Format depthFormat = ChooseDepthStencilFormat(config);
    // An unknown format means that neither depth nor stencil was asked for; a null depth view is
    // then bound.
    if (depthFormat != Format_Unknown)
    {
        // D3D11 needs the depth buffer to agree with the render target in size and sample count,
        // so both come from the back buffer and not from the configuration.
        const Texture2DDesc bb = backBuffer->desc();
        Texture2DDesc d;
        d.Width = bb.Width;
        d.Height = bb.Height;
        d.Fmt = depthFormat;
        d.SampleCount = bb.SampleCount;
        d.SampleQuality = bb.SampleQuality;
        d.Bind = Bind_DepthStencil;
        hr = device->createTexture2D(d, nullptr, 0, &depthStencilTexture);
        if (failed(hr))
        {
            Logger::print("[D3D] CreateResourceViews::CreateTexture2D failed with error code (%p).\n",
                          (void*)(intptr_t)hr);
            return false;
        }
        device->createDepthStencilView(depthStencilTexture.get(), &depthStencilView);
    }
    RenderTargetView* views[] = {renderTargetView.get()};
    context->setRenderTargets(1, views, depthStencilView.get());
    return true;
}

bool GraphicsDeviceD3D11::DestroyResourceViews()
{
    // A context holds references to the views bound to it, so resetting the fields alone would
    // leave the back buffer in use.
    if (context) context->setRenderTargets(0, nullptr, nullptr);
    renderTargetView.reset();
    depthStencilView.reset();
    depthStencilTexture.reset();
    return true;
}

// Besides filling the description this stores the vsync setting, which Present reads. The result
// depends on the adapter held at the time of the call, through ChooseColorFormat.
SurfaceDesc GraphicsDeviceD3D11::FillSwapChainDesc(const ViewConfig& config)
{
    SurfaceDesc d;
    d.Width = uint32_t(config.Width);
    d.Height = uint32_t(config.Height);
    d.Fmt = ChooseColorFormat(config);
    // FSAA means four samples per pixel; without it there is one, and SaveScreenshot can skip the
    // resolve.
    d.SampleCount = (config.Flags & View_FSAA) ? 4 : 1;
    d.SampleQuality = 0;
    d.BufferUsage = 0x20;
    d.BufferCount = 1;
    d.OutputWindow = windowHandle;
    d.Windowed = true; // full screen is a window covering the display
    d.SwapEffect = 0;
    d.Flags = 0;
    vsync = (config.Flags & View_VSync) != 0;
    return d;
}

Format GraphicsDeviceD3D11::ChooseColorFormat(const ViewConfig& config)
{
    Ref<Output> output;
    // Only the adapter's first output is asked, and an adapter without outputs gets the fixed
    // format.
    if (!dxgiAdapter || failed(dxgiAdapter->output(0, &output)))
    {
        Logger::print("[D3D] Could not enumerate output modes. Using DXGI_FORMAT_R8G8B8A8_UNORM.\n");
        return Format_R8G8B8A8_Unorm;
    }
    Format base;
    // A ColorBits of -1 stands for the default of 32 bits. Other values than 64, 32 and -1, such
    // as 16, are logged and treated as 32.
    if (config.ColorBits == 64)
        base = Format_R16G16B16A16_Typeless;
    else if (config.ColorBits == 32 || config.ColorBits == -1)
        base = Format_R8G8B8A8_Typeless;
    else
    {
        Logger::print(
            "[D3D] Only 32 and 64 bit color buffers are supported (requested %d bits). Using 32bit.\n",
            config.ColorBits);
        base = Format_R8G8B8A8_Typeless;
    }
    // Tries the typeless base and the five values after it, which relies on the formats of one
    // family being numbered in a row. The first one with a display mode wins.
    for (uint32_t f = base; f < uint32_t(base) + 6; ++f)
    {
        uint32_t count = 0;
        // With a null array the call just counts the modes; the second call below then fetches one
        // of them.
        output->displayModes(Format(f), 0x3, &count, nullptr);
        if (count == 0) continue;
        ModeDesc first[1];
        uint32_t one = 1;
        output->displayModes(Format(f), 0x3, &one, first);
        return first[0].Fmt;
    }
    Logger::print("[D3D] Could find suitable buffer mode.Trying DXGI_FORMAT_R8G8B8A8_UNORM.\n");
    return Format_R8G8B8A8_Unorm;
}

// Turns the requested bits into a format that exists, logging each change. Depth -1 with stencil
// -1 becomes 24 and 8, giving D24S8; depth 16 with stencil 8 also gives D24S8; depth 20 is first
// raised to 24.
Format GraphicsDeviceD3D11::ChooseDepthStencilFormat(const ViewConfig& config)
{
    int depth = config.DepthBits == -1 ? 24 : config.DepthBits;
    int stencil = config.StencilBits == -1 ? 8 : config.StencilBits;
    // Both values are brought into the supported set before the switch, so the cases below need to
    // tell stencil 0 from 8 and nothing else.
    if (stencil != 0 && stencil != 8)
    {
        Logger::print(
            "[D3D] Stencil buffers must be either 0 or 8 bits (requested %d). Using 8-bit stencil.\n",
            stencil);
        stencil = 8;
    }
    if (depth != 0 && depth != 16 && depth != 24 && depth != 32)
    {
        Logger::print(
            "[D3D] Depth buffers must be either 0, 16, 24 or 32 bits (requested %d). Using 24-bit depth.\n",
            depth);
        depth = 24;
    }
    switch (depth)
    {
    case 0:
        if (stencil == 0) return Format_Unknown;
        Logger::print("[D3D] Requested D0S8, but no matching format exists. Using D24S8.\n");
        return Format_D24_Unorm_S8_Uint;
    case 16:
        if (stencil == 0) return Format_D16_Unorm;
        Logger::print("[D3D] Requested D16S8, but no matching format exists. Using D24S8.\n");
        return Format_D24_Unorm_S8_Uint;
    case 24:
        if (stencil == 0)
            Logger::print("[D3D] Requested D24S0, but no matching format exists. Using D24S8.\n");
        return Format_D24_Unorm_S8_Uint;
    // Only 32 gets here, since other depths were replaced above or have their own case.
    default:
        return stencil == 0 ? Format_D32_Float : Format_D32_Float_S8X24_Uint;
    }
}

// The folder part of the path (up to the last '/' or '\\') is made under the current directory; the
// file gets ".png" unless its extension already is that in any case. A multisampled target is
// resolved before it is read.
bool GraphicsDeviceD3D11::SaveScreenshot(const String& path)
{
    // "shots/a" gives the folder "shots" and the file "shots/a.png", while "a.PNG" has no folder
    // part and keeps its name.
    const std::string given = path.ToCStr();
    const size_t slash = given.find_last_of("/\\");
    const std::string givenFolder = slash == std::string::npos ? "" : given.substr(0, slash);
    // Relative paths name folders under the working folder; absolute ones are used as they are.
    const bool absolute = !given.empty() && (given[0] == '/' || given[0] == '\\');
    std::string folder = absolute ? givenFolder : port::fs::currentDirectory() + "/" + givenFolder;
    for (char& c : folder)
        if (c == '/') c = '\\';
    // Runs before the device check, so the folder is made even when the call then returns false.
    port::fs::makeDirectories(port::fs::nativePath(folder));
    const std::string filePath = hasPngExtension(given) ? given : given + ".png";

    if (!context || !device) return false;
    Ref<RenderTargetView> rtv;
    context->getRenderTargets(&rtv, nullptr);
    // A deferred context only records: the copy and the read run on the immediate one, after the
    // scene's list has been executed there.
    const Ref<Context> reader = context->isDeferred() && immediateContext ? immediateContext : context;
    // What is saved is the target bound to the drawing context at this moment; with nothing bound
    // there is no picture.
    if (!rtv || !rtv->resource()) return false;
    Ref<Resource> source(rtv->resource());
    const Texture2DDesc desc = source->desc();
    // A multisampled texture cannot be mapped or copied into a single-sample one, so a four-sample
    // target is first resolved into a texture of the same size and format with one sample.
    if (desc.SampleCount > 1)
    {
        Texture2DDesc single = desc;
        single.SampleCount = 1;
        single.SampleQuality = 0;
        single.Bind = 0;
        Ref<Resource> resolved;
        if (failed(device->createTexture2D(single, nullptr, 0, &resolved))) return false;
        reader->resolveSubresource(resolved.get(), 0, source.get(), 0, desc.Fmt);
        source = resolved;
    }
    // The CPU cannot read a render target directly. A staging texture of the same size takes a
    // copy, and that copy is what gets mapped.
    Texture2DDesc sd;
    sd.Width = desc.Width;
    sd.Height = desc.Height;
    sd.Fmt = Format_R8G8B8A8_Uint;
    sd.Use = Usage_Staging;
    sd.CpuAccess = Cpu_Read;
    Ref<Resource> staging;
    if (failed(device->createTexture2D(sd, nullptr, 0, &staging))) return false;
    reader->copyResource(staging.get(), source.get());
    Mapped mapped;
    if (failed(reader->map(staging.get(), 0, Map_Read, 0, &mapped))) return false;

    bool ok;
    {
        Render::ImageData image;
        // The row pitch comes from the mapping because rows may be padded: at a width of 100 the
        // pixels take 400 bytes, but the next row can start later.
        image.Initialize(Render::Image_R8G8B8A8, desc.Width, desc.Height, mapped.RowPitch,
                         static_cast<uint8_t*>(mapped.Data));
        // An existing file of that name is emptied and overwritten.
        SysFile file(String(filePath.c_str()), File::OpenWrite | File::OpenCreate | File::OpenTruncate, 0666);
        ok = Render::PNGFileHandler::Write(&file, image);
        file.Close();
    }
    // Comes after the file is written, since the mapped memory is valid only until this call; it
    // runs whether or not the write succeeded.
    reader->unmap(staging.get(), 0);
    return ok;
}

bool GraphicsDeviceD3D11::Present()
{
    if (!swapChain) return false;
    // The vsync value is the one stored by the last FillSwapChainDesc, so a new setting takes
    // effect with a reconfiguration.
    return !failed(swapChain->present(vsync ? 1 : 0, 0));
}

bool GraphicsDeviceD3D11::BindToCurrentThread()
{
    // Without a device there is nothing to bind, which counts as success, so a thread may call
    // this before InitGraphics.
    return device ? device->bindToCurrentThread() : true;
}

void GraphicsDeviceD3D11::ReleaseFromThread()
{
    if (device) device->releaseFromThread();
}

} // namespace Lodestone::Platform
