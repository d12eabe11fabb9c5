/*
 * Drives a window on SDL's dummy video driver: tests push hand-made SDL events, pump the message
 * queue and compare the callbacks that a recording listener collected, in order, with the expected
 * ones. Numeric arguments are kept as doubles, so one vector comparison can cover a whole
 * callback. Separate tests check the mapping from scancodes to key codes, the cursor's display
 * count and the opening of URLs, the last with a throwaway script as the handler.
 */
#include "port/window/Window.h"
#include "port/sys/Clock.h"
#include "port/window/Keys.h"
#include "port/window/OpenUrl.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace port::window;

namespace
{

// Each row goes through two steps, scancode to virtual key and virtual key to key code, and a key
// without a code ends as 0. The extended flag is asked from the scancode alone, so a key with code
// 0 can still be extended, as the left GUI key shows.
TEST(Keys, ScancodesToKeyCodes)
{
    struct Case
    {
        SDL_Scancode Scancode;
        bool NumLock;
        uint32_t KeyCode;
        bool Extended;
    };
    const Case cases[] = {
        {SDL_SCANCODE_A, false, 0x41, false},
        {SDL_SCANCODE_0, false, 0x30, false},
        {SDL_SCANCODE_9, false, 0x39, false},
        {SDL_SCANCODE_LSHIFT, false, 0x10, false},
        {SDL_SCANCODE_RSHIFT, false, 0x10, true}, // told apart by the extended bit
        {SDL_SCANCODE_RCTRL, false, 0x11, true},
        {SDL_SCANCODE_RETURN, false, 0x0D, false},
        {SDL_SCANCODE_KP_ENTER, false, 0x0D, true},
        {SDL_SCANCODE_KP_7, true, 0x67, false},
        {SDL_SCANCODE_KP_7, false, 0x24, false}, // Home without Num Lock
        {SDL_SCANCODE_KP_PERIOD, false, 0x2E, false},
        {SDL_SCANCODE_KP_DIVIDE, false, 0x6F, true},
        {SDL_SCANCODE_F1, false, 0x70, false},
        {SDL_SCANCODE_F15, false, 0x7E, false},
        {SDL_SCANCODE_F16, false, 0, false}, // a virtual key the application does not know
        {SDL_SCANCODE_AC_BACK, false, 0, false},
        {SDL_SCANCODE_LGUI, false, 0, true},
        {SDL_SCANCODE_PRINTSCREEN, false, 0x2C, true},
        {SDL_SCANCODE_SEMICOLON, false, 0xBA, false},
        {SDL_SCANCODE_NONUSBACKSLASH, false, 0xE2, false},
        {SDL_SCANCODE_UNKNOWN, false, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(SDL_GetScancodeName(c.Scancode));
        EXPECT_EQ(keyCodeFromVirtualKey(virtualKeyFromScancode(c.Scancode, c.NumLock)), c.KeyCode);
        EXPECT_EQ(isExtendedKey(c.Scancode), c.Extended);
    }
}

struct Call
{
    std::string Name;
    std::vector<double> Args;
    std::string Text;
};

// Keeps the callbacks in arrival order as a name, numbers and text. The mouse callbacks drop their
// modifiers, so the mouse tests say nothing about those.
class Recorder final : public WindowListener
{
public:
    void onClose() override { Add("close"); }
    void onSize(int32_t w, int32_t h) override { Add("size", {double(w), double(h)}); }
    void onSizeMove(bool entering) override { Add("sizemove", {double(entering)}); }
    void onFocus(bool gained, uint8_t mods) override { Add("focus", {double(gained), double(mods)}); }
    void onRepaint() override { Add("repaint"); }
    void onKey(uint32_t code, uint32_t ch, bool down, uint8_t mods) override
    {
        Add("key", {double(code), double(ch), double(down), double(mods)});
    }
    bool onInputMethod(const Message& m) override
    {
        // Records 1 for committed text and 0 for any other event type. The return value tells the
        // window whether the input method took the event.
        Add("ime", {double(m.type() == SDL_TEXTINPUT)});
        return TakeText;
    }
    void onMouseMove(int32_t x, int32_t y, uint8_t) override { Add("move", {double(x), double(y)}); }
    void onMouseButton(uint32_t b, bool down, int32_t x, int32_t y, uint8_t) override
    {
        Add("button", {double(b), double(down), double(x), double(y)});
    }
    void onMouseWheel(float lines, int32_t x, int32_t y, uint8_t) override
    {
        Add("wheel", {double(lines), double(x), double(y)});
    }
    void onPointerOverClient(bool over) override { Add("over", {double(over)}); }
    void onDropFile(const char* path) override { Add("drop", {}, path); }
    void onClipboardText(const char16_t* text) override
    {
        // Units outside ASCII become '?' in the text, so the second UTF-16 unit is also kept as a
        // number, which lets a test check the decoding itself.
        std::string s;
        for (const char16_t* p = text; *p; ++p)
            s += *p < 0x80 ? char(*p) : '?';
        Add("clipboard", {double(text[1])}, s);
    }

    std::vector<Call> Calls;
    bool TakeText = false;

private:
    void Add(const char* name, std::vector<double> args = {}, std::string text = {})
    {
        Calls.push_back({name, std::move(args), std::move(text)});
    }
};

// Gives each test its own 320 by 200 window that accepts drops and reports to Rec. TearDown
// deletes the window while Rec, a member, is still alive, so the listener outlives the window that
// calls it.
class WindowEvents : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // SDL picks its video driver when the video subsystem starts, so the variable must be set
        // before the window is created.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        std::string error;
        WindowOptions options;
        options.Title = "test";
        options.Width = 320;
        options.Height = 200;
        options.AcceptDrops = true;
        pWindow = Window::create(options, &Rec, &error);
        ASSERT_NE(pWindow, nullptr) << error;
        // Whatever creation itself raised is pumped and forgotten, so that tests can count calls
        // from zero.
        Pump();
        Rec.Calls.clear();
    }
    void TearDown() override
    {
        delete pWindow;
        // The tick offset is shared by the process; left shifted, it would disturb the timing of
        // later tests.
        port::sys::setTickMsOffsetForTest(0);
    }

    // Dispatches everything queued; returns true when our quit message was among it.
    bool Pump()
    {
        bool quit = false;
        Message m;
        // A quit message does not end the loop: what is queued behind it is still dispatched, so
        // nothing spills into the next test step.
        while (peekMessage(m))
        {
            if (m.isQuit())
                quit = true;
            else
                dispatchMessage(m);
        }
        return quit;
    }
    void Push(SDL_Event e)
    {
        if (!e.common.timestamp) e.common.timestamp = 1;
        // SDL returns 1 for a queued event, 0 for one that a filter dropped and a negative value
        // on error.
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    SDL_Event Key(SDL_Scancode sc, bool down, uint16_t mod)
    {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = pWindow->id();
        e.key.keysym.scancode = sc;
        e.key.keysym.mod = mod;
        return e;
    }
    SDL_Event WindowEvent(uint8_t event, int32_t a = 0, int32_t b = 0)
    {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = pWindow->id();
        e.window.event = event;
        e.window.data1 = a;
        e.window.data2 = b;
        return e;
    }
    SDL_Event Drop(uint32_t type, const char* file)
    {
        SDL_Event e{};
        e.type = type;
        e.drop.windowID = pWindow->id();
        // In SDL 2 the path of a drop event is SDL-allocated memory that the receiver frees, so a
        // literal has to be copied.
        e.drop.file = file ? SDL_strdup(file) : nullptr;
        return e;
    }

    Recorder Rec;
    Window* pWindow = nullptr;
};

// Five events give six calls: Alt+F4 is reported as a key and then as a close, while Ctrl held as
// well leaves only the key.
TEST_F(WindowEvents, KeysWithModifiersAndAltF4)
{
    Push(Key(SDL_SCANCODE_RSHIFT, true, KMOD_RSHIFT | KMOD_NUM));
    Push(Key(SDL_SCANCODE_AC_BACK, true, 0));
    Push(Key(SDL_SCANCODE_F4, true, KMOD_LALT));
    Push(Key(SDL_SCANCODE_F4, true, KMOD_LALT | KMOD_LCTRL)); // not a close
    Push(Key(SDL_SCANCODE_A, false, KMOD_CAPS | KMOD_SCROLL));
    Pump();
    ASSERT_EQ(Rec.Calls.size(), 6u);
    // The arguments are code, character, down and modifiers. Right Shift has the general Shift
    // code 0x10, and only Mod_Extended tells its side.
    EXPECT_EQ(Rec.Calls[0].Args, (std::vector<double>{0x10, 0, 1, Mod_Shift | Mod_NumLock | Mod_Extended}));
    EXPECT_EQ(Rec.Calls[1].Args, (std::vector<double>{0, 0, 1, 0})); // still raised, with code 0
    EXPECT_EQ(Rec.Calls[2].Args, (std::vector<double>{0x73, 0, 1, Mod_Alt}));
    EXPECT_EQ(Rec.Calls[3].Name, "close");
    EXPECT_EQ(Rec.Calls[4].Args, (std::vector<double>{0x73, 0, 1, Mod_Alt | Mod_Control}));
    EXPECT_EQ(Rec.Calls[5].Args, (std::vector<double>{0x41, 0, 0, Mod_CapsLock | Mod_ScrollLock}));
}

// One text event first goes to the input method as a whole and, if not taken, becomes one key call
// per character. The three characters here give 1 + 3 = 4 calls, and the emoji arrives as the
// single value 0x1F600, not as two surrogates.
TEST_F(WindowEvents, TextInputGoesToTheInputMethodFirst)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = pWindow->id();
    std::strcpy(e.text.text, "a\xC3\xA9\xF0\x9F\x98\x80"); // a, e acute, an emoji
    Push(e);
    Pump();
    ASSERT_EQ(Rec.Calls.size(), 4u);
    EXPECT_EQ(Rec.Calls[0].Name, "ime");
    EXPECT_EQ(Rec.Calls[1].Args[1], 'a');
    EXPECT_EQ(Rec.Calls[2].Args[1], 0xE9);
    EXPECT_EQ(Rec.Calls[3].Args[1], 0x1F600);

    Rec.Calls.clear();
    Rec.TakeText = true; // taken by the input method: no characters
    Push(e);
    Pump();
    ASSERT_EQ(Rec.Calls.size(), 1u);
    EXPECT_EQ(Rec.Calls[0].Name, "ime");
}

TEST_F(WindowEvents, MouseButtonsWheelAndCapture)
{
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.windowID = pWindow->id();
    b.button.button = SDL_BUTTON_X2;
    b.button.x = -5; // outside the client area while captured
    b.button.y = 7;
    Push(b);
    Pump();
    ASSERT_EQ(Rec.Calls.size(), 1u);
    // The numbering is not SDL's: X2, which is 5 there, arrives as 4, and the right button, 3
    // there, arrives as 1 below. The negative x passes through unclamped.
    EXPECT_EQ(Rec.Calls[0].Args, (std::vector<double>{4, 1, -5, 7}));
    EXPECT_TRUE(pWindow->isMouseCaptured());
    b.type = SDL_MOUSEBUTTONUP;
    // The release names another button than the press, and the capture is still expected to end.
    b.button.button = SDL_BUTTON_RIGHT;
    Push(b);
    Pump();
    EXPECT_EQ(Rec.Calls[1].Args[0], 1);
    EXPECT_FALSE(pWindow->isMouseCaptured());

    Rec.Calls.clear();
    struct Case
    {
        float Notches; // a notch is 120 units of the wheel delta
        uint32_t Direction;
        double Lines;
    };
    // A notch is three lines, so 2 notches give 6, and a flipped direction changes the sign, so 1
    // gives -3.
    for (Case c : {Case{2.0f, SDL_MOUSEWHEEL_NORMAL, 6.0}, Case{-1.0f, SDL_MOUSEWHEEL_NORMAL, -3.0},
                   Case{1.0f, SDL_MOUSEWHEEL_FLIPPED, -3.0}, Case{0.5f, SDL_MOUSEWHEEL_NORMAL, 1.5}})
    {
        SDL_Event w{};
        w.type = SDL_MOUSEWHEEL;
        w.wheel.windowID = pWindow->id();
        w.wheel.preciseY = c.Notches;
        // The cast truncates 0.5 to 0, so the last case reaches 1.5 lines only if the window reads
        // preciseY.
        w.wheel.y = int(c.Notches);
        w.wheel.direction = c.Direction;
        w.wheel.mouseX = 10;
        w.wheel.mouseY = 20;
        Push(w);
    }
    Pump();
    ASSERT_EQ(Rec.Calls.size(), 4u);
    EXPECT_EQ(Rec.Calls[0].Args, (std::vector<double>{6.0, 10, 20}));
    EXPECT_EQ(Rec.Calls[1].Args[0], -3.0);
    EXPECT_EQ(Rec.Calls[2].Args[0], -3.0);
    EXPECT_EQ(Rec.Calls[3].Args[0], 1.5);
}

// The first file of a drop is reported and the others are ignored until the drop completes. The
// third file comes without a begin event, so the completion alone must make the window ready for a
// new file.
TEST_F(WindowEvents, OnlyTheFirstDroppedFile)
{
    Push(Drop(SDL_DROPBEGIN, nullptr));
    Push(Drop(SDL_DROPFILE, "/tmp/one.swf"));
    Push(Drop(SDL_DROPFILE, "/tmp/two.swf"));
    Push(Drop(SDL_DROPCOMPLETE, nullptr));
    Push(Drop(SDL_DROPFILE, "/tmp/three.swf")); // a new drop
    Pump();
    ASSERT_EQ(Rec.Calls.size(), 2u);
    EXPECT_EQ(Rec.Calls[0].Text, "/tmp/one.swf");
    EXPECT_EQ(Rec.Calls[1].Text, "/tmp/three.swf");

    WindowOptions options;
    options.Width = 320;
    options.Height = 200;
    options.AcceptDrops = false;
    pWindow->configure(options);
    Rec.Calls.clear();
    // The third file above started a drop that was never completed. Completing it first ensures
    // that the fourth file is refused because drops are off, and not because it is second in its
    // drop.
    Push(Drop(SDL_DROPCOMPLETE, nullptr));
    Push(Drop(SDL_DROPFILE, "/tmp/four.swf"));
    Pump();
    EXPECT_TRUE(Rec.Calls.empty());
}

// The first resize raises the start of the burst and then its size, the next two only their sizes:
// 1 + 3 = 4 calls.
TEST_F(WindowEvents, SizeMoveBurstIsOnePair)
{
    Push(WindowEvent(SDL_WINDOWEVENT_RESIZED, 400, 300));
    Push(WindowEvent(SDL_WINDOWEVENT_RESIZED, 410, 300));
    Push(WindowEvent(SDL_WINDOWEVENT_RESIZED, 420, 310));
    Pump();
    ASSERT_EQ(Rec.Calls.size(), 4u);
    EXPECT_EQ(Rec.Calls[0].Name, "sizemove");
    EXPECT_EQ(Rec.Calls[0].Args[0], 1);
    EXPECT_EQ(Rec.Calls[3].Args, (std::vector<double>{420, 310}));
    EXPECT_TRUE(pWindow->isSizeMoving());

    // The burst ends once the clock has moved past the quiet time without a resize.
    port::sys::setTickMsOffsetForTest(kSizeMoveQuietMs + 50);
    // No event is queued here, so the pump itself must notice that the quiet time has passed and
    // end the burst; the next pump must not end it again.
    Pump();
    ASSERT_EQ(Rec.Calls.size(), 5u);
    EXPECT_EQ(Rec.Calls[4].Name, "sizemove");
    EXPECT_EQ(Rec.Calls[4].Args[0], 0);
    Pump();
    EXPECT_EQ(Rec.Calls.size(), 5u);
}

// A resize event that matches the configured size is swallowed and opens no burst. The two calls,
// a burst start and a size, both come from the 700 by 480 event.
TEST_F(WindowEvents, OwnResizeIsNotReported)
{
    WindowOptions options;
    options.Width = 640;
    options.Height = 480;
    options.X = 30;
    options.Y = 40;
    pWindow->configure(options);
    Push(WindowEvent(SDL_WINDOWEVENT_RESIZED, 640, 480)); // the desktop confirming it
    Push(WindowEvent(SDL_WINDOWEVENT_RESIZED, 700, 480)); // the user
    Pump();
    ASSERT_EQ(Rec.Calls.size(), 2u);
    EXPECT_EQ(Rec.Calls[1].Args, (std::vector<double>{700, 480}));
    int32_t x = 0, y = 0;
    pWindow->getPosition(&x, &y);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
}

TEST_F(WindowEvents, WindowEventsQuitAndClipboard)
{
    Push(WindowEvent(SDL_WINDOWEVENT_EXPOSED));
    Push(WindowEvent(SDL_WINDOWEVENT_CLOSE));
    Push(WindowEvent(SDL_WINDOWEVENT_LEAVE));
    Push(WindowEvent(SDL_WINDOWEVENT_ENTER));
    Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
    SDL_Event q{};
    q.type = SDL_QUIT; // the desktop's request (a signal): a close for the application to decide
    Push(q);
    // SDL_QUIT is not our quit message: Pump returns false and the request shows up as the last
    // "close" in the list. Only postQuit below makes Pump return true.
    EXPECT_FALSE(Pump());
    std::vector<std::string> names;
    for (const Call& c : Rec.Calls)
        names.push_back(c.Name);
    // Leave and enter both appear as "over", since only names are compared here.
    EXPECT_EQ(names, (std::vector<std::string>{"repaint", "close", "over", "over", "focus", "close"}));

    postQuit();
    EXPECT_TRUE(Pump());

    Rec.Calls.clear();
    ASSERT_EQ(SDL_SetClipboardText("h\xC3\xA9llo"), 0);
    SDL_Event c{};
    c.type = SDL_CLIPBOARDUPDATE; // the dummy desktop keeps the text but announces nothing
    Push(c);
    Pump();
    ASSERT_EQ(Rec.Calls.size(), 1u);
    EXPECT_EQ(Rec.Calls[0].Name, "clipboard");
    // The recorder put the second UTF-16 unit here: the UTF-8 bytes C3 A9 have become the one unit
    // 0xE9.
    EXPECT_EQ(Rec.Calls[0].Args[0], 0xE9); // UTF-16 text
}

// With an empty queue and no timeout the wait returns false; then a push from another thread must
// wake it. The wait does not consume the event, which is why the Pump at the end still delivers
// one call.
TEST_F(WindowEvents, WaitWakesForQueuedInput)
{
    EXPECT_FALSE(waitMessage(0));
    std::thread pusher(
        [this]
        {
            SDL_Event e = Key(SDL_SCANCODE_A, true, 0);
            SDL_PushEvent(&e);
        });
    EXPECT_TRUE(waitMessage(60000));
    pusher.join();
    Pump();
    EXPECT_EQ(Rec.Calls.size(), 1u);
}

TEST(Cursor, DisplayCountBalances)
{
    // The return value is the count after the change. If this first call gives -1, the next three
    // give -2, -1 and 0.
    int start = showCursor(false);
    EXPECT_EQ(showCursor(false), start - 1);
    EXPECT_EQ(showCursor(true), start);
    EXPECT_EQ(showCursor(true), start + 1);
    showCursor(false);
    EXPECT_EQ(systemCursor(Cursor_None), nullptr);
}

TEST(OpenUrl, OnlyWebAndMailAddressesStartTheHandler)
{
    EXPECT_TRUE(isOpenableUrl("http://example.com/"));
    EXPECT_TRUE(isOpenableUrl("HTTPS://example.com/a b"));
    EXPECT_TRUE(isOpenableUrl("mailto:someone@example.com"));
    for (const char* bad :
         {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "httpx://a", "", "http:/a"})
    {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(isOpenableUrl(bad));
        EXPECT_FALSE(openUrl(bad));
    }

    // The handler gets the address as one argument, shell characters and all.
    namespace fs = std::filesystem;
    // The process id keeps test runs at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("openurl-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path script = dir / "handler";
    fs::path out = dir / "args";
    {
        std::ofstream s(script);
        // The script writes its argument count and first argument to a side file and then renames
        // it. A rename within one directory is atomic, so the polling loop sees either no file or
        // the complete text.
        s << "#!/bin/sh\nprintf '%s|' \"$#\" \"$1\" > '" << out.string() << ".tmp'\nmv '" << out.string()
          << ".tmp' '" << out.string() << "'\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    setOpenUrlProgramForTest(script.string());
    // A shell reading this address would split it at the & and the semicolon and run the touch
    // command. The expected "1|" followed by the unchanged address shows that it arrived as a
    // single argument.
    const char* url = "https://example.com/?a=1&b=$(touch /tmp/x);c";
    ASSERT_TRUE(openUrl(url));
    std::string text;
    // The handler runs as a process of its own, so its output is polled for: 500 tries of 10 ms,
    // about five seconds.
    for (int i = 0; i < 500 && text.empty(); ++i)
    {
        std::ifstream in(out);
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
        if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    setOpenUrlProgramForTest("");
    EXPECT_EQ(text, std::string("1|") + url + "|");
    fs::remove_all(dir);
}

} // namespace
