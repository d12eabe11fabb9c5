/*
 * Stands between the application and the port's window. It adds the window and crash-dump options
 * to the command line, creates and reconfigures the one window, and turns the window's callbacks
 * into AppBase hooks. CurrentConfig is the shared record: SetupWindow fills it, ConfigureWindow
 * replaces it and UpdateWindowPosition refreshes its position from the live window. SetupWindow
 * checks the display and starts video before it places the window, because the default position
 * needs the screen size.
 */
#include "platform/AppImpl.h"
#include "platform/StartupFailure.h"

#include "platform/AppBase.h"
#include "port/crash/CrashReport.h"
#include "port/window/OpenUrl.h"
#include "services/Logger.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Lodestone::Platform
{

namespace
{

// The null row ends the table. The second column holds the names that ApplyViewConfigOptions,
// ProcessOptions and ReportSetupError look up.
constexpr ArgDesc kWindowOptions[] = {
    {"ndp", "NoDebugPopups", Arg_Flag | Arg_Bool, "", "Disable Windows debug popups"},
    {"dump", "Minidump", Arg_Value | Arg_String, "",
     "Creates a minidump when unhandled exceptions occur (implies -ndp)."},
    {"sbuf", "StaticBuffers", Arg_Flag | Arg_Bool, "",
     "Uses static vertex/index buffers, instead of dynamic ones."},
    {"sm20", "ShaderModel20", Arg_Flag | Arg_Bool, "", "Forces the use of shader model 2.0 shaders (D3D9)"},
    {"gpudbg", "GPUDebug", Arg_Flag | Arg_Bool, "",
     "Enable graphics debugging messages (effect depends on rendering backend)."},
    {"launchTo", "launchTo", Arg_Value | Arg_String, "", "Specifies a game swf to launch directly to."},
    {"bnt.config", "bnt.config", Arg_List | Arg_String, "",
     "A list of key=value pairs to pass into the game"},
    {nullptr, nullptr, 0, nullptr, nullptr},
};

// Runs inside the fatal-signal handler, possibly on a thread that was writing a log line: no
// formatting, no allocation, no lock.
void LogCrashReport(const char* path)
{
    // Static, so the handler needs no large stack area. The prefix has 53 characters; with a path
    // of kMaxPathLength, the newline and the terminator that makes kMaxPathLength + 55, which
    // fits.
    static char line[port::crash::kMaxPathLength + 64];
    const char prefix[] = "Encountered unhandled exception! Writing minidump to ";
    size_t n = 0;
    for (const char* p = prefix; *p; ++p)
        line[n++] = *p;
    // The bound keeps two bytes free for the newline and the terminator; a longer path is cut.
    for (const char* p = path; *p && n + 2 < sizeof line; ++p)
        line[n++] = *p;
    line[n++] = '\n';
    line[n] = '\0';
    Logger::writeFromSignal(line);
}

} // namespace

AppImpl::~AppImpl()
{
    if (pWindow)
    {
        // Later events no longer reach this object; the window ends with its owner.
        pWindow->detach();
        delete pWindow;
        pWindow = nullptr;
    }
}

void* AppImpl::GetWindowHandle()
{
    return pWindow ? pWindow->nativeHandle() : nullptr;
}

void AppImpl::GetWindowConfig(ViewConfig* config)
{
    *config = CurrentConfig;
}

void AppImpl::AddOptionDescriptions(Args& args)
{
    AppImplBase::AddOptionDescriptions(args);
    args.AddOptionDescriptions(kWindowOptions);
}

void AppImpl::ApplyViewConfigOptions(ViewConfig& config, const Args& args)
{
    AppImplBase::ApplyViewConfigOptions(config, args);
    // Bits are only added here, so a flag already in config stays when its option is absent.
    if (args.GetBool("StaticBuffers")) config.Flags |= View_StaticBuffers;
    if (args.GetBool("GPUDebug")) config.Flags |= View_GPUDebug;
    if (args.GetBool("ShaderModel20")) config.Flags |= View_ShaderModel20;
}

bool AppImpl::ProcessOptions(Args& args, int parseResult)
{
    if (!AppImplBase::ProcessOptions(args, parseResult)) return false;
    // Runs whether or not a path is given, so without the option no handler from an earlier call
    // stays installed.
    port::crash::uninstall();
    String dump = args.GetString("Minidump");
    if (dump.GetSize() != 0 && !port::crash::install(dump.ToCStr(), LogCrashReport))
    {
        // The program runs on without the crash aid rather than with a cut path.
        Logger::print(
            "[App] Minidump path of %u bytes is too long (at most %u): no crash dump will be written.\n",
            unsigned(dump.GetSize()), unsigned(port::crash::kMaxPathLength));
    }
    return true;
}

void AppImpl::SetTitle(const String& title)
{
    AppImplBase::SetTitle(title);
    if (pWindow) pWindow->setTitle(title.ToCStr());
}

void AppImpl::ShellOpen(const String& target)
{
    if (!port::window::isOpenableUrl(target.ToCStr()))
    {
        Logger::print("[Platform] Not opening \"%s\": only http, https and mailto addresses are opened.\n",
                      target.ToCStr());
        return;
    }
    if (!port::window::openUrl(target.ToCStr()))
        Logger::print("[Platform] Could not start the handler for \"%s\".\n", target.ToCStr());
}

void AppImpl::ReportSetupError(const char* text)
{
    if (ParsedArgs.GetBool("NoDebugPopups"))
        Logger::print("%s\n", text);
    else
        port::window::showMessageBox("WinAPI AppBase Platform", text);
    // Drops the settings of the window that could not be made.
    CurrentConfig = ViewConfig();
}

port::window::WindowOptions AppImpl::OptionsFrom(const ViewConfig& config) const
{
    port::window::WindowOptions options;
    // The title comes from the member, not from config, so Title has to be set before a window is
    // created from these options.
    options.Title = Title.ToCStr();
    options.X = config.X;
    options.Y = config.Y;
    options.Width = config.Width;
    options.Height = config.Height;
    options.MinWidth = config.MinWidth;
    options.MinHeight = config.MinHeight;
    options.FullScreen = config.IsFullScreen();
    options.Resizable = (config.Flags & View_WindowResizable) != 0;
    options.AcceptDrops = (config.Flags & View_WindowDropFiles) != 0;
    return options;
}

bool AppImpl::SetupWindow(const String& title, const ViewConfig& config)
{
    Logger::print("[App] Setup Window.\n");
    Title = title;
    CurrentConfig = config;
    if (pWindow)
    {
        Logger::print("[App] Window Already Created.\n");
        return false;
    }
    // There is no icon resource to load on this desktop; the line keeps the start-up log complete.
    Logger::print("[App] Load Window Icon.\n");
    std::string error;
    if (!HasDisplay(&error))
    {
        Logger::print("[App] %s\n", error.c_str());
        NoteStartupFailure("%s", error.c_str());
        return false;
    }
    if (!port::window::initVideo(&error))
    {
        Logger::print("[App] Unable to register the window class.\n");
        Logger::print("[App] %s\n", error.c_str());
        NoteStartupFailure("cannot connect to the display: %s", error.c_str());
        ReportSetupError("Unable to register the window class");
        return false;
    }
    // A movie played where nobody can see it would play for ever.
    if (!DriverShowsWindows(port::window::videoDriver(), &error))
    {
        Logger::print("[App] %s\n", error.c_str());
        NoteStartupFailure("%s", error.c_str());
        return false;
    }
    // The screen size is asked for only after initVideo has succeeded. The result goes into
    // CurrentConfig, which OptionsFrom reads below.
    if (!(CurrentConfig.Flags & View_PositionSet))
    {
        DefaultWindowPosition(port::window::screenWidth(), port::window::screenHeight(), CurrentConfig.Width,
                              CurrentConfig.Height, &CurrentConfig.X, &CurrentConfig.Y);
    }
    SystemCursorManager& cursor = pApp->GetCursorManager();
    cursor.RendererDrawn = (CurrentConfig.Flags & View_HideSystemCursor) ? 1 : 0;
    cursor.Update(false);

    ClientOffsetX = ClientOffsetY = 0;
    pWindow = port::window::Window::create(OptionsFrom(CurrentConfig), this, &error);
    Logger::print("[App] Create Window.\n");
    if (!pWindow)
    {
        Logger::print("[App] Unable to create window.\n");
        Logger::print("[App] %s\n", error.c_str());
        NoteStartupFailure("cannot create the window: %s", error.c_str());
        ReportSetupError("Unable to create window");
        return false;
    }
    Logger::print("[App] Show Window.\n");
    Logger::print("[App] Set Window In Foreground.\n");
    Logger::print("[App] Set Window In Focus.\n");
    // Reads back where the window really stands, which may differ from the position asked for.
    UpdateWindowPosition();
    return true;
}

// Puts the window 200 pixels from the right edge and 100 from the top, then pulls it back onto the
// screen. For 1280 by 720 on 1920 by 1080 this gives 440, 100. On 1366 by 768, x = -114 becomes 0
// and y = 100 becomes 768 - 720 = 48.
void AppImpl::DefaultWindowPosition(int32_t screenWidth, int32_t screenHeight, int32_t width, int32_t height,
                                    int32_t* x, int32_t* y)
{
    // Works in 64 bits so the differences cannot overflow. A screen size of 0 or less skips the
    // far-edge limit. The lower bound of 0 is applied last, so a window larger than the screen
    // starts at 0.
    auto place = [](int64_t at, int32_t screen, int32_t size)
    {
        if (screen > 0) at = std::min<int64_t>(at, int64_t(screen) - size);
        return int32_t(std::clamp<int64_t>(at, 0, INT32_MAX));
    };
    *x = place(int64_t(screenWidth) - width - 200, screenWidth, width);
    *y = place(100, screenHeight, height);
}

void AppImpl::ConfigureWindow(const ViewConfig& config)
{
    ViewConfig next = config;
    if (!(next.Flags & View_PositionSet))
    {
        // Without a requested position, the window's live one is copied into the request, so a
        // change of size alone does not send it elsewhere.
        UpdateWindowPosition();
        next.X = CurrentConfig.X;
        next.Y = CurrentConfig.Y;
        next.Flags |= View_PositionSet;
    }
    if (!next.IsFullScreen())
    {
        // Keep the windowed title bar reachable.
        if (next.X < 0) next.X = 0;
        if (next.Y < 0) next.Y = 0;
    }
    if (pWindow)
    {
        // While this is set onSize drops what the window reports, so a change made by the program
        // does not reach the application as a resize event.
        Configuring = true;
        pWindow->configure(OptionsFrom(next));
        Configuring = false;
    }
    CurrentConfig = next;
}

// The stored position is the window's plus the client offset. Without a window x and y are 0 and
// only the offset remains; the flag is set either way.
void AppImpl::UpdateWindowPosition()
{
    int32_t x = 0, y = 0;
    if (pWindow) pWindow->getPosition(&x, &y);
    CurrentConfig.X = x + ClientOffsetX;
    CurrentConfig.Y = y + ClientOffsetY;
    CurrentConfig.Flags |= View_PositionSet;
}

void AppImpl::onClose()
{
    pApp->OnClose();
}

void AppImpl::onSize(int32_t width, int32_t height)
{
    if (Configuring) return;
    pApp->OnSize(Size{width, height});
}

void AppImpl::onSizeMove(bool entering)
{
    pApp->OnSizeChanged(entering);
}

void AppImpl::onFocus(bool gained, uint8_t modifiers)
{
    LastModifiers = modifiers;
    pApp->OnFocus(gained, modifiers);
}

void AppImpl::onRepaint()
{
    // Only marks the need; the frame is drawn later by the run loop, not inside the callback.
    RepaintFlag = true;
}

void AppImpl::onKey(uint32_t keyCode, uint32_t character, bool down, uint8_t modifiers)
{
    // Mod_Extended is kept out of the remembered state, while OnKey still gets it.
    LastModifiers = modifiers & uint8_t(~port::window::Mod_Extended);
    pApp->OnKey(0, keyCode, character, down, modifiers);
}

bool AppImpl::onInputMethod(const port::window::Message& message)
{
    // Passes the address of the caller's message, so the hook should read it during the call and
    // not keep it. The final false marks this as dispatch, not the preprocessing pass.
    return pApp->OnIMEEvent(message.type(), reinterpret_cast<uintptr_t>(&message), 0, GetWindowHandle(),
                            false);
}

void AppImpl::onMouseMove(int32_t x, int32_t y, uint8_t modifiers)
{
    LastModifiers = modifiers;
    MousePosition = Point{x, y};
    pApp->OnMouseMove(0, MousePosition, modifiers);
}

void AppImpl::onMouseButton(uint32_t button, bool down, int32_t x, int32_t y, uint8_t modifiers)
{
    LastModifiers = modifiers;
    MousePosition = Point{x, y};
    pApp->OnMouseButton(0, button, down, MousePosition, modifiers);
}

void AppImpl::onMouseWheel(float lines, int32_t x, int32_t y, uint8_t modifiers)
{
    LastModifiers = modifiers;
    pApp->OnMouseWheel(0, lines, Point{x, y}, modifiers);
}

void AppImpl::onPointerOverClient(bool over)
{
    SystemCursorManager& cursor = pApp->GetCursorManager();
    const bool was = cursor.OverClient != 0;
    cursor.OverClient = over ? 1 : 0;
    // Update gets true only when the pointer has just entered; repeated reports inside the client
    // area pass false.
    cursor.Update(over && !was);
}

void AppImpl::onDropFile(const char* path)
{
    pApp->OnDropFiles(String(path));
}

void AppImpl::onClipboardText(const char16_t* text)
{
    pApp->OnClipboard(text);
}

} // namespace Lodestone::Platform
