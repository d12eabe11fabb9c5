#pragma once
// The application window, its event queue and the desktop services around it, on SDL2.
//
// One translation function turns each queued event into calls of a WindowListener, with the
// arguments the application's event hooks take: key codes are the application's (Keys.h), modifier
// bits below, mouse buttons 0-4, wheel steps in lines (three per notch), sizes of the client area.
// What the desktop does not report is emulated here:
// - size-move: the first user resize of a burst raises onSizeMove(true); once no resize came for
//   kSizeMoveQuietMs (port/sys's millisecond tick), onSizeMove(false);
// - Alt+F4 asks the window to close when no window manager took the key;
// - the cursor's display count (showCursor) counts like the system it stands in for.
// Resizes that the window's own configure() caused are not reported.
// The queue's quit message is our own event (postQuit); the desktop's quit request (a signal or a
// session end) reaches the application as a close of its window instead.
//
// Threading: everything here runs on the thread that created the window (the main thread).
// Errors: create() returns null with the reason; other calls do what SDL allows and stay quiet.
#include <cstdint>
#include <string>

struct SDL_Window;

namespace port::window
{

enum Modifier : uint8_t
{
    Mod_Shift = 0x1,
    Mod_Control = 0x2,
    Mod_Alt = 0x4,
    Mod_CapsLock = 0x8,
    Mod_NumLock = 0x10,
    Mod_ScrollLock = 0x20,
    Mod_Extended = 0x40, // keyboard events only
};

constexpr uint32_t kSizeMoveQuietMs = 150;

// One event taken from the queue (an SDL event, kept opaque).
struct Message
{
    alignas(8) unsigned char Storage[56];

    uint32_t type() const;
    // True for the events an input method may want first: key down and up, left button down and up,
    // text editing and text input.
    bool isInputMethodCandidate() const;
    bool isQuit() const;
};

class WindowListener
{
public:
    virtual void onClose() = 0;
    virtual void onSize(int32_t width, int32_t height) = 0;
    virtual void onSizeMove(bool entering) = 0;
    virtual void onFocus(bool gained, uint8_t modifiers) = 0;
    virtual void onRepaint() = 0;
    // keyCode 0 with a character for text input; modifiers carry Mod_Extended for keys.
    virtual void onKey(uint32_t keyCode, uint32_t character, bool down, uint8_t modifiers) = 0;
    // Text editing and text input first go here; true means the input method took it.
    virtual bool onInputMethod(const Message& message) = 0;
    virtual void onMouseMove(int32_t x, int32_t y, uint8_t modifiers) = 0;
    virtual void onMouseButton(uint32_t button, bool down, int32_t x, int32_t y, uint8_t modifiers) = 0;
    virtual void onMouseWheel(float lines, int32_t x, int32_t y, uint8_t modifiers) = 0;
    virtual void onPointerOverClient(bool over) = 0;
    virtual void onDropFile(const char* path) = 0;
    virtual void onClipboardText(const char16_t* text) = 0;

protected:
    ~WindowListener() = default;
};

struct WindowOptions
{
    std::string Title;
    int32_t X = 0, Y = 0; // client origin
    int32_t Width = 0, Height = 0;
    int32_t MinWidth = 0, MinHeight = 0; // 0: none
    bool FullScreen = false;             // borderless, covering the display
    bool Resizable = false;
    bool AcceptDrops = false;
};

class Window
{
public:
    // Shown, raised and focused; null with the reason in *error when it cannot be made.
    static Window* create(const WindowOptions& options, WindowListener* listener, std::string* error);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void configure(const WindowOptions& options);
    void setTitle(const char* title);
    // The client origin in screen coordinates.
    void getPosition(int32_t* x, int32_t* y) const;
    void getClientSize(int32_t* width, int32_t* height) const;
    // Events after this reach nobody.
    void detach() { pListener = nullptr; }

    void* nativeHandle() const { return pWindow; }
    uint32_t id() const { return Id; }
    bool isMouseCaptured() const { return MouseCaptured; }
    bool isSizeMoving() const { return SizeMoving; }

private:
    friend struct Translator;
    Window() = default;

    ::SDL_Window* pWindow = nullptr;
    uint32_t Id = 0;
    WindowListener* pListener = nullptr;
    bool AcceptDrops = false;
    bool DropDelivered = false;
    bool MouseCaptured = false;
    bool SizeMoving = false;
    uint32_t LastResizeMs = 0;
    // The size configure() asked for, until the desktop reports it.
    int32_t PendingWidth = -1, PendingHeight = -1;
};

// Starts the desktop connection (video and events); false with the reason when it cannot.
bool initVideo(std::string* error);
// Ends the desktop connection at process end (after the last window is gone).
void shutdownVideo();
// The name of the video driver initVideo started ("x11", "wayland", "offscreen", ...); empty before.
std::string videoDriver();
// Width of the primary display in pixels, 0 when unknown.
int32_t screenWidth();
// Height of the primary display in pixels, 0 when unknown.
int32_t screenHeight();

// Takes one queued event; also ends a size-move that has gone quiet.
bool peekMessage(Message& message);
// Waits up to timeoutMs for an event without taking it; true when one is queued.
bool waitMessage(uint32_t timeoutMs);
// The translation: raises the listener calls of the event's window. Frees what the event owns.
void dispatchMessage(const Message& message);
// Queues the quit message that ends the application's loop.
void postQuit();

enum CursorKind
{
    Cursor_None = 0,
    Cursor_Arrow = 1,
    Cursor_Hand = 2,
    Cursor_IBeam = 3,
};
// The system cursor of that kind (null for none or when the desktop has no cursors).
void* systemCursor(CursorKind kind);
void setCursor(void* cursor);
// Adds one (show) or takes one away; the cursor is visible while the count is at least 0. Returns
// the new count.
int showCursor(bool show);

// A warning box without owner; false when none could be shown.
bool showMessageBox(const char* caption, const char* text);

} // namespace port::window
