/*
 * Puts SDL windows, events, cursors and message boxes behind a small message-loop interface. A
 * loop fetches an event with peekMessage, checks it for quit, and passes it to dispatchMessage,
 * where Translator finds the target window and calls its listener; waitMessage sleeps between
 * rounds. SDL reports no start or end of a user resize, so Translator opens a size-move at the
 * first resize event, and peekMessage closes it once resizing has been quiet long enough. The
 * window list, quit event type and cursor state are globals without a lock, so these calls belong
 * on one thread.
 */
#include "port/window/Window.h"

#include "port/crt/WideText.h"
#include "port/sdl/Sdl.h"
#include "port/sys/Clock.h"
#include "port/window/Keys.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace port::window
{

static_assert(sizeof(SDL_Event) == sizeof(Message::Storage), "a message holds one SDL event");

namespace
{

// Window::create stores the Window pointer in the SDL window under this name, and windowFromId
// reads it back.
constexpr const char* kWindowDataName = "port.window";

// Our own quit message; 0 until the event system is up.
uint32_t gQuitType = 0;
// Live windows, for the events that name none (quit request, clipboard) and the size-move clock.
std::vector<Window*> gWindows;
// Balance of showCursor calls; the pointer is visible while it is 0 or more.
int gCursorCount = 0;
// Indexed by CursorKind, filled on demand by systemCursor and freed by shutdownVideo.
SDL_Cursor* gCursors[4] = {};

const SDL_Event& eventOf(const Message& m)
{
    return *reinterpret_cast<const SDL_Event*>(m.Storage);
}

bool ensureEvents()
{
    if (!SDL_WasInit(SDL_INIT_EVENTS) && !port::sdl::startSubsystems(SDL_INIT_EVENTS)) return false;
    if (gQuitType == 0)
    {
        // Registered once per SDL session, since each call uses up another id. SDL reports
        // exhaustion as the largest 32-bit value, and gQuitType then stays 0 for a later try.
        uint32_t type = SDL_RegisterEvents(1);
        if (type == uint32_t(-1)) return false;
        gQuitType = type;
    }
    return true;
}

uint8_t modifiersFrom(uint16_t mod)
{
    uint8_t m = 0;
    // The KMOD masks for Shift, Ctrl and Alt cover the left and right key together, so either one
    // sets the bit.
    if (mod & KMOD_SHIFT) m |= Mod_Shift;
    if (mod & KMOD_CTRL) m |= Mod_Control;
    if (mod & KMOD_ALT) m |= Mod_Alt;
    if (mod & KMOD_CAPS) m |= Mod_CapsLock;
    if (mod & KMOD_NUM) m |= Mod_NumLock;
    if (mod & KMOD_SCROLL) m |= Mod_ScrollLock;
    return m;
}

uint8_t currentModifiers()
{
    return modifiersFrom(uint16_t(SDL_GetModState()));
}

// One code point from UTF-8 at *p (advanced); a malformed sequence gives U+FFFD and one byte.
uint32_t nextCodePoint(const unsigned char*& p)
{
    uint32_t c = *p++;
    if (c < 0x80) return c;
    // Counts the continuation bytes announced by the lead byte; -1 marks a stray continuation
    // byte. For E2 82 AC it is 2, the mask below keeps the low 4 bits, 2, and the loop builds 0x82
    // and then 0x20AC.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra < 0 || c > 0xF4) return 0xFFFD;
    uint32_t cp = c & (0x3F >> extra);
    for (int i = 0; i < extra; ++i)
    {
        // A terminating zero fails this test too, so a sequence cut short at the end of the string
        // is not read past it. p has moved only past the lead byte, so decoding resumes at the
        // next one.
        if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    p += extra;
    return cp;
}

Window* windowFromId(uint32_t id)
{
    // An event may still be queued when its window is destroyed. The id then finds nothing, and
    // callers drop the event.
    SDL_Window* w = SDL_GetWindowFromID(id);
    return w ? static_cast<Window*>(SDL_GetWindowData(w, kWindowDataName)) : nullptr;
}

} // namespace

uint32_t Message::type() const
{
    return eventOf(*this).type;
}

bool Message::isInputMethodCandidate() const
{
    const SDL_Event& e = eventOf(*this);
    switch (e.type)
    {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTEDITING:
    case SDL_TEXTINPUT:
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        return e.button.button == SDL_BUTTON_LEFT;
    default:
        return false;
    }
}

bool Message::isQuit() const
{
    // A zeroed message has type 0, which would match gQuitType before the event system is up.
    return gQuitType != 0 && eventOf(*this).type == gQuitType;
}

// The one translation from desktop events to listener calls.
struct Translator
{
    // Drop events carry a string that is freed here, so such a message must be dispatched exactly
    // once: a second time would free it again, and skipping it would leak.
    static void dispatch(const Message& m)
    {
        const SDL_Event& e = eventOf(m);
        switch (e.type)
        {
        case SDL_QUIT:
            // The desktop asks the program to end: the application decides, as for a closed window.
            if (Window* w = firstListening())
                w->pListener->onClose();
            else
                postQuit();
            break;
        case SDL_WINDOWEVENT:
            windowEvent(e.window);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            keyEvent(e.key);
            break;
        case SDL_TEXTEDITING:
            if (Window* w = listening(e.edit.windowID)) w->pListener->onInputMethod(m);
            break;
        case SDL_TEXTINPUT:
            if (Window* w = listening(e.text.windowID))
            {
                // When the listener reports the text as taken by the input method, it is not
                // delivered a second time as characters.
                if (w->pListener->onInputMethod(m)) break;
                uint8_t mods = currentModifiers();
                const unsigned char* p = reinterpret_cast<const unsigned char*>(e.text.text);
                const unsigned char* end = p + strnlen(e.text.text, sizeof(e.text.text));
                // One event can hold several characters, each sent as its own key-down with code
                // 0. The listener is checked again each round because a callback may detach it.
                while (p < end && w->pListener)
                    w->pListener->onKey(0, nextCodePoint(p), true, mods);
            }
            break;
        case SDL_MOUSEMOTION:
            if (Window* w = listening(e.motion.windowID))
                w->pListener->onMouseMove(e.motion.x, e.motion.y, currentModifiers());
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            buttonEvent(e.button);
            break;
        case SDL_MOUSEWHEEL:
            if (Window* w = listening(e.wheel.windowID))
            {
                // The precise value keeps fractions of a notch from smooth wheels; the whole count
                // serves when it is 0. Half a notch, 0.5, is reported as 1.5 after the factor 3,
                // and as -1.5 when the direction is flipped.
                float notches = e.wheel.preciseY != 0.0f ? e.wheel.preciseY : float(e.wheel.y);
                if (notches == 0.0f) break; // horizontal only
                if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
                w->pListener->onMouseWheel(notches * 3.0f, e.wheel.mouseX, e.wheel.mouseY,
                                           currentModifiers());
            }
            break;
        case SDL_DROPBEGIN:
        case SDL_DROPCOMPLETE:
            // Cleared at both ends of a drop, so the next one can deliver its first file again.
            if (Window* w = windowFromId(e.drop.windowID)) w->DropDelivered = false;
            break;
        case SDL_DROPFILE:
        case SDL_DROPTEXT:
            if (e.type == SDL_DROPFILE && e.drop.file)
            {
                // Only the first file of a drop is wanted.
                Window* w = listening(e.drop.windowID);
                if (w && w->AcceptDrops && !w->DropDelivered)
                {
                    w->DropDelivered = true;
                    w->pListener->onDropFile(e.drop.file);
                }
            }
            // SDL hands over ownership of the string, so it is freed for text drops and refused
            // files as well.
            SDL_free(e.drop.file);
            break;
        case SDL_CLIPBOARDUPDATE:
            clipboardUpdate();
            break;
        default:
            break;
        }
    }

    static Window* listening(uint32_t id)
    {
        Window* w = windowFromId(id);
        return w && w->pListener ? w : nullptr;
    }

    static Window* firstListening()
    {
        // The window created earliest wins, as create appends to the list.
        for (Window* w : gWindows)
            if (w->pListener) return w;
        return nullptr;
    }

    static void windowEvent(const SDL_WindowEvent& e)
    {
        Window* w = listening(e.windowID);
        if (!w) return;
        WindowListener* l = w->pListener;
        switch (e.event)
        {
        case SDL_WINDOWEVENT_CLOSE:
            l->onClose();
            break;
        case SDL_WINDOWEVENT_RESIZED:
            // After configure() asks for 800 by 600, a resize event with exactly that size is
            // swallowed. Another size is treated as the user's and leaves the expectation in
            // place. The value -1 matches no real size.
            if (e.data1 == w->PendingWidth && e.data2 == w->PendingHeight)
            {
                // The desktop confirms our own configure(): not a user resize.
                w->PendingWidth = w->PendingHeight = -1;
                break;
            }
            // Only the first resize of a series announces the start; endQuietSizeMoves announces
            // the end.
            if (!w->SizeMoving)
            {
                w->SizeMoving = true;
                l->onSizeMove(true);
            }
            w->LastResizeMs = port::sys::tickMs();
            // Read again instead of using l, because onSizeMove may have detached the listener.
            if (w->pListener) w->pListener->onSize(e.data1, e.data2);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            l->onRepaint();
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
            l->onFocus(e.event == SDL_WINDOWEVENT_FOCUS_GAINED, currentModifiers());
            break;
        case SDL_WINDOWEVENT_ENTER:
        case SDL_WINDOWEVENT_LEAVE:
            l->onPointerOverClient(e.event == SDL_WINDOWEVENT_ENTER);
            break;
        default:
            break;
        }
    }

    static void keyEvent(const SDL_KeyboardEvent& e)
    {
        Window* w = listening(e.windowID);
        if (!w) return;
        const int scancode = e.keysym.scancode;
        const bool down = e.type == SDL_KEYDOWN;
        uint8_t mods = modifiersFrom(e.keysym.mod);
        if (isExtendedKey(scancode)) mods |= Mod_Extended;
        // Num Lock is taken from the event, not from the current state, so a key queued before a
        // toggle keeps its meaning.
        uint32_t vk = virtualKeyFromScancode(scancode, (e.keysym.mod & KMOD_NUM) != 0);
        // Called even when the key has no application code, with 0. The character is 0 here
        // because text arrives through SDL_TEXTINPUT.
        w->pListener->onKey(keyCodeFromVirtualKey(vk), 0, down, mods);
        // Alt+F4 closes the window when no window manager took it first.
        if (down && !e.repeat && vk == 0x73 && (e.keysym.mod & KMOD_ALT) && !(e.keysym.mod & KMOD_CTRL) &&
            w->pListener)
            w->pListener->onClose();
    }

    static void buttonEvent(const SDL_MouseButtonEvent& e)
    {
        Window* w = listening(e.windowID);
        if (!w) return;
        uint32_t button;
        switch (e.button)
        {
        case SDL_BUTTON_LEFT:
            button = 0;
            break;
        case SDL_BUTTON_RIGHT:
            button = 1;
            break;
        case SDL_BUTTON_MIDDLE:
            button = 2;
            break;
        case SDL_BUTTON_X1:
            button = 3;
            break;
        case SDL_BUTTON_X2:
            button = 4;
            break;
        default:
            // Unknown buttons leave before the capture state is touched.
            return;
        }
        const bool down = e.type == SDL_MOUSEBUTTONDOWN;
        // Keep receiving the release when the pointer leaves the window with a button held.
        SDL_CaptureMouse(down ? SDL_TRUE : SDL_FALSE);
        // Lets the destructor release a capture that is still held when the window goes away.
        w->MouseCaptured = down;
        w->pListener->onMouseButton(button, down, e.x, e.y, currentModifiers());
    }

    static void clipboardUpdate()
    {
        if (!SDL_HasClipboardText()) return;
        char* text = SDL_GetClipboardText();
        if (!text) return;
        std::u16string wide = port::crt::toUtf16(text);
        SDL_free(text);
        // Walks a copy, because a callback that opens a window appends to gWindows and would
        // invalidate the iteration.
        for (Window* w : std::vector<Window*>(gWindows))
            if (w->pListener) w->pListener->onClipboardText(wide.c_str());
    }

    static void endQuietSizeMoves()
    {
        uint32_t now = port::sys::tickMs();
        for (Window* w : std::vector<Window*>(gWindows))
        {
            if (!w->SizeMoving || now - w->LastResizeMs < kSizeMoveQuietMs) continue;
            // Cleared before the callback, so a resize arriving from then on opens a new
            // size-move.
            w->SizeMoving = false;
            if (w->pListener) w->pListener->onSizeMove(false);
        }
    }

    // Milliseconds until the first open size-move goes quiet, or the given limit.
    static uint32_t capForSizeMove(uint32_t limit)
    {
        uint32_t now = port::sys::tickMs();
        for (Window* w : gWindows)
        {
            if (!w->SizeMoving) continue;
            // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFFB to 5
            // gives 10.
            uint32_t elapsed = now - w->LastResizeMs;
            // Zero when the quiet time has already passed, so waitMessage returns at once and the
            // next peekMessage can end the size-move.
            uint32_t left = elapsed >= kSizeMoveQuietMs ? 0 : kSizeMoveQuietMs - elapsed;
            limit = std::min(limit, left);
        }
        return limit;
    }
};

// Can be called repeatedly; parts already running are left alone. The error text is optional.
bool initVideo(std::string* error)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !port::sdl::startSubsystems(SDL_INIT_VIDEO))
    {
        if (error) *error = SDL_GetError();
        return false;
    }
    if (!ensureEvents())
    {
        if (error) *error = SDL_GetError();
        return false;
    }
    return true;
}

void shutdownVideo()
{
    // Cursors go before SDL_Quit, while the video system they belong to still exists. Windows
    // should be deleted before this call too, since their destructor passes its handle to SDL.
    for (SDL_Cursor*& c : gCursors)
    {
        if (c) SDL_FreeCursor(c);
        c = nullptr;
    }
    // The registered id ends with this SDL session; 0 makes ensureEvents register a new one after
    // a restart.
    gQuitType = 0;
    SDL_Quit();
}

std::string videoDriver()
{
    const char* name = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
    return name ? name : "";
}

int32_t screenWidth()
{
    SDL_DisplayMode mode;
    // Gives 0 when video is not running or the query fails, and otherwise the desktop mode of the
    // first display.
    if (!SDL_WasInit(SDL_INIT_VIDEO) || SDL_GetDesktopDisplayMode(0, &mode) != 0) return 0;
    return mode.w;
}

int32_t screenHeight()
{
    SDL_DisplayMode mode;
    if (!SDL_WasInit(SDL_INIT_VIDEO) || SDL_GetDesktopDisplayMode(0, &mode) != 0) return 0;
    return mode.h;
}

Window* Window::create(const WindowOptions& options, WindowListener* listener, std::string* error)
{
    if (!initVideo(error)) return nullptr;
    // Hidden until the window data and minimum size are set, so it first appears fully set up.
    uint32_t flags = SDL_WINDOW_HIDDEN;
    if (options.FullScreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (options.Resizable) flags |= SDL_WINDOW_RESIZABLE;
    // With a GL context when the desktop offers one (the graphics device draws through it); a
    // desktop without GL (the dummy driver) still gets its window.
    SDL_Window* sdl = SDL_CreateWindow(options.Title.c_str(), options.X, options.Y, options.Width, options.Height,
                                       flags | SDL_WINDOW_OPENGL);
    if (!sdl) sdl = SDL_CreateWindow(options.Title.c_str(), options.X, options.Y, options.Width, options.Height, flags);
    if (!sdl)
    {
        if (error) *error = SDL_GetError();
        return nullptr;
    }
    // The caller owns the result and deletes it. The listener is only pointed to, so it must stay
    // alive while attached.
    Window* w = new Window();
    w->pWindow = sdl;
    w->Id = SDL_GetWindowID(sdl);
    w->pListener = listener;
    w->AcceptDrops = options.AcceptDrops;
    SDL_SetWindowData(sdl, kWindowDataName, w);
    // SDL refuses a minimum below 1, so when only one side is limited the other becomes 1.
    if (options.MinWidth > 0 || options.MinHeight > 0)
        SDL_SetWindowMinimumSize(sdl, std::max(options.MinWidth, 1), std::max(options.MinHeight, 1));
    gWindows.push_back(w);
    SDL_DisableScreenSaver();
    SDL_ShowWindow(sdl);
    SDL_RaiseWindow(sdl);
    SDL_SetWindowInputFocus(sdl);
    return w;
}

Window::~Window()
{
    // Leaves the list first, which also lets the last line see whether this was the last window
    // and the screen saver may return.
    gWindows.erase(std::remove(gWindows.begin(), gWindows.end(), this), gWindows.end());
    if (MouseCaptured) SDL_CaptureMouse(SDL_FALSE);
    SDL_SetWindowData(pWindow, kWindowDataName, nullptr);
    SDL_DestroyWindow(pWindow);
    if (gWindows.empty()) SDL_EnableScreenSaver();
}

void Window::configure(const WindowOptions& options)
{
    const bool wasFull = (SDL_GetWindowFlags(pWindow) & SDL_WINDOW_FULLSCREEN) != 0;
    AcceptDrops = options.AcceptDrops;
    // Comes before the size and position calls, so that they act on an ordinary window.
    if (wasFull && !options.FullScreen) SDL_SetWindowFullscreen(pWindow, 0);
    SDL_SetWindowResizable(pWindow, options.Resizable ? SDL_TRUE : SDL_FALSE);
    if (options.MinWidth > 0 || options.MinHeight > 0)
        SDL_SetWindowMinimumSize(pWindow, std::max(options.MinWidth, 1), std::max(options.MinHeight, 1));
    if (options.FullScreen)
    {
        if (!wasFull)
        {
            SDL_DisplayMode mode;
            if (SDL_GetDesktopDisplayMode(SDL_GetWindowDisplayIndex(pWindow), &mode) == 0)
            {
                // Recorded before the switch, so the resize event it causes is recognised as our
                // own and opens no size-move.
                PendingWidth = mode.w;
                PendingHeight = mode.h;
            }
            SDL_SetWindowFullscreen(pWindow, SDL_WINDOW_FULLSCREEN_DESKTOP);
        }
        // Full screen takes its size from the desktop, so the size and position options are not
        // used.
        return;
    }
    int w = 0, h = 0;
    SDL_GetWindowSize(pWindow, &w, &h);
    // An expected size is recorded only when a change is requested; otherwise it would linger and
    // swallow a later user resize to that size. Leaving full screen counts as a change even when
    // the sizes already agree.
    if (w != options.Width || h != options.Height || wasFull)
    {
        PendingWidth = options.Width;
        PendingHeight = options.Height;
        SDL_SetWindowSize(pWindow, options.Width, options.Height);
    }
    SDL_SetWindowPosition(pWindow, options.X, options.Y);
}

void Window::setTitle(const char* title)
{
    SDL_SetWindowTitle(pWindow, title ? title : "");
}

void Window::getPosition(int32_t* x, int32_t* y) const
{
    int px = 0, py = 0;
    SDL_GetWindowPosition(pWindow, &px, &py);
    *x = px;
    *y = py;
}

void Window::getClientSize(int32_t* width, int32_t* height) const
{
    int w = 0, h = 0;
    SDL_GetWindowSize(pWindow, &w, &h);
    *width = w;
    *height = h;
}

bool peekMessage(Message& message)
{
    if (!ensureEvents()) return false;
    SDL_Event* e = reinterpret_cast<SDL_Event*>(message.Storage);
    if (SDL_PollEvent(e)) return true;
    // Checked only once the queue is empty, so resize events still waiting can prolong the
    // size-move before it is judged quiet.
    Translator::endQuietSizeMoves();
    return false;
}

bool waitMessage(uint32_t timeoutMs)
{
    if (!ensureEvents()) return false;
    // Wake in time to end a size-move that goes quiet during the wait.
    timeoutMs = Translator::capForSizeMove(timeoutMs);
    // The null event leaves what arrived in the queue for peekMessage. The limit is clamped
    // because SDL takes an int, where 0xFFFFFFFF would become -1, a wait without end. A false
    // result may come before the caller's timeout, when a size-move shortened the wait.
    return SDL_WaitEventTimeout(nullptr, int(std::min<uint32_t>(timeoutMs, 0x7FFFFFFF))) == 1;
}

void dispatchMessage(const Message& message)
{
    Translator::dispatch(message);
}

void postQuit()
{
    if (!ensureEvents()) return;
    SDL_Event e;
    std::memset(&e, 0, sizeof(e));
    e.type = gQuitType;
    // Joins the end of the queue, so events already waiting are seen first. The loop has to
    // recognise it with isQuit, as dispatch ignores it.
    SDL_PushEvent(&e);
}

void* systemCursor(CursorKind kind)
{
    static const SDL_SystemCursor kSystem[4] = {SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_ARROW,
                                                SDL_SYSTEM_CURSOR_HAND, SDL_SYSTEM_CURSOR_IBEAM};
    if (kind <= Cursor_None || kind > Cursor_IBeam || !SDL_WasInit(SDL_INIT_VIDEO)) return nullptr;
    // The cursor is shared and stays owned by gCursors, so callers must not free it or keep it
    // beyond shutdownVideo. A failed creation leaves null and is tried again next time.
    if (!gCursors[kind]) gCursors[kind] = SDL_CreateSystemCursor(kSystem[kind]);
    return gCursors[kind];
}

void setCursor(void* cursor)
{
    // Null leaves the current cursor in place; hiding it is the job of showCursor.
    if (cursor) SDL_SetCursor(static_cast<SDL_Cursor*>(cursor));
}

int showCursor(bool show)
{
    gCursorCount += show ? 1 : -1;
    // Calls nest: two hides take the count from 0 to -2, one show brings it to -1, still hidden,
    // and the second makes the pointer visible again. The count is kept even while video is not
    // running.
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(gCursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
    return gCursorCount;
}

bool showMessageBox(const char* caption, const char* text)
{
    // Blocks until the user closes the box. The result tells whether it could be shown.
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, caption, text, nullptr) == 0;
}

} // namespace port::window
