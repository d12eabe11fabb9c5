#pragma once
// The program's window on a test X server as the desktop sees it: found by the process that owns it,
// its pixels read back from the server, and closed by the window manager's delete request. Included
// last: the X headers define short macro names.
#include "tools/swfframe/PngImage.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace LsTest
{

class XWindowProbe
{
public:
    explicit XWindowProbe(int display) : Dpy(XOpenDisplay((":" + std::to_string(display)).c_str())) {}
    ~XWindowProbe()
    {
        if (Dpy) XCloseDisplay(Dpy);
    }
    XWindowProbe(const XWindowProbe&) = delete;
    XWindowProbe& operator=(const XWindowProbe&) = delete;

    bool IsOpen() const { return Dpy != nullptr; }

    // The viewable top-level window whose _NET_WM_PID is pid, once it is mapped; 0 after the time limit.
    unsigned long FindWindow(pid_t pid, int seconds)
    {
        if (!Dpy) return 0;
        const Atom pidAtom = XInternAtom(Dpy, "_NET_WM_PID", False);
        for (int i = 0; i < seconds * 50; ++i)
        {
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            unsigned long found = 0;
            if (XQueryTree(Dpy, DefaultRootWindow(Dpy), &root, &parent, &children, &count))
            {
                for (unsigned c = 0; c < count && !found; ++c)
                    if (OwnerPid(children[c], pidAtom) == pid && Viewable(children[c])) found = children[c];
                if (children) XFree(children);
            }
            if (found) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }

    // The window's client area, opaque RGBA; false when the server gives no image.
    bool Capture(unsigned long window, LsTools::RgbaImage* out)
    {
        XWindowAttributes attributes;
        if (!Dpy || !XGetWindowAttributes(Dpy, window, &attributes)) return false;
        XImage* image = XGetImage(Dpy, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                                  AllPlanes, ZPixmap);
        if (!image) return false;
        out->Width = uint32_t(attributes.width);
        out->Height = uint32_t(attributes.height);
        out->Pixels.assign(size_t(out->Width) * out->Height * 4, 255);
        for (uint32_t y = 0; y < out->Height; ++y)
            for (uint32_t x = 0; x < out->Width; ++x)
            {
                const unsigned long p = XGetPixel(image, int(x), int(y));
                uint8_t* d = &out->Pixels[(size_t(y) * out->Width + x) * 4];
                d[0] = Channel(p, image->red_mask);
                d[1] = Channel(p, image->green_mask);
                d[2] = Channel(p, image->blue_mask);
            }
        XDestroyImage(image);
        return true;
    }

    // Captures until two captures in a row are the same (the program has drawn its last change);
    // false when it never settles within the time limit.
    bool CaptureSettled(unsigned long window, LsTools::RgbaImage* out, int seconds)
    {
        LsTools::RgbaImage previous;
        for (int i = 0; i < seconds * 10; ++i)
        {
            if (!Capture(window, out)) return false;
            if (i > 0 && out->Pixels == previous.Pixels) return true;
            previous = *out;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // What a window manager sends when the user closes the window.
    bool RequestClose(unsigned long window)
    {
        if (!Dpy) return false;
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = XInternAtom(Dpy, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(Dpy, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        const bool sent = XSendEvent(Dpy, window, False, NoEventMask, &e) != 0;
        XFlush(Dpy);
        return sent;
    }

private:
    pid_t OwnerPid(::Window w, Atom pidAtom)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        pid_t owner = 0;
        if (XGetWindowProperty(Dpy, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data && items == 1 && format == 32)
            owner = pid_t(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        return owner;
    }

    bool Viewable(::Window w)
    {
        XWindowAttributes a;
        return XGetWindowAttributes(Dpy, w, &a) && a.map_state == IsViewable;
    }

    static uint8_t Channel(unsigned long pixel, unsigned long mask)
    {
        if (!mask) return 0;
        int shift = 0;
        while (!((mask >> shift) & 1))
            ++shift;
        const unsigned long value = (pixel & mask) >> shift, max = mask >> shift;
        return uint8_t(value * 255 / max);
    }

    Display* Dpy;
};

} // namespace LsTest
