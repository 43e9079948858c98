/*
 * Sends pointer and key events to the X server and reads back focus and screen pixels, all over
 * one Xlib connection held for the object's lifetime. A null display marks the object as unusable,
 * so callers check isAvailable() before sending input. The input calls queue their requests and
 * flush at once without waiting for the server; sync() is the step that waits.
 */
#include "RealInput.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace velmora::test
{
struct RealInput::Connection
{
    Display* display = nullptr;
};

RealInput::RealInput()
    : connection (std::make_unique<Connection>())
{
    connection->display = XOpenDisplay (nullptr);
    if (connection->display == nullptr)
        return;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension (connection->display, &event, &error, &major, &minor))
    {
        // Closing and clearing here lets one null test stand for both failures, and keeps the
        // destructor from closing the display twice.
        XCloseDisplay (connection->display);
        connection->display = nullptr;
    }
}

RealInput::~RealInput()
{
    if (connection->display != nullptr)
        XCloseDisplay (connection->display);
}

bool RealInput::isAvailable() const
{
    return connection->display != nullptr;
}

void RealInput::moveTo (int x, int y)
{
    // Screen -1 means the screen the pointer is already on.
    XTestFakeMotionEvent (connection->display, -1, x, y, CurrentTime);
    XFlush (connection->display);
}

void RealInput::press (int button)
{
    XTestFakeButtonEvent (connection->display, (unsigned) button, True, CurrentTime);
    XFlush (connection->display);
}

void RealInput::release (int button)
{
    XTestFakeButtonEvent (connection->display, (unsigned) button, False, CurrentTime);
    XFlush (connection->display);
}

void RealInput::click (int x, int y)
{
    moveTo (x, y);
    press();
    release();
}

void RealInput::tapKey (const std::string& keysymName)
{
    const auto keysym = XStringToKeysym (keysymName.c_str());
    const auto keycode = XKeysymToKeycode (connection->display, keysym);
    // An unknown keysym name, or one with no key in the current keyboard mapping, gives keycode 0
    // and sends nothing.
    if (keycode == 0)
        return;
    XTestFakeKeyEvent (connection->display, keycode, True, CurrentTime);
    XTestFakeKeyEvent (connection->display, keycode, False, CurrentTime);
    XFlush (connection->display);
}

void RealInput::type (const std::string& text)
{
    for (const auto c : text)
    {
        // Digits and letters are their own keysym names; these two characters have worded ones.
        if (c == '.')
            tapKey ("period");
        else if (c == ' ')
            tapKey ("space");
        else
            tapKey (std::string (1, c));
    }
}

unsigned long RealInput::focusWindow() const
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus (connection->display, &focus, &revert);
    return focus;
}

void RealInput::sync() const
{
    // False keeps events already queued on this connection.
    XSync (connection->display, False);
}

std::vector<unsigned> RealInput::grab (int x, int y, int width, int height) const
{
    std::vector<unsigned> pixels;
    auto* display = connection->display;
    if (display == nullptr || width < 1 || height < 1)
        return pixels;
    // The root window's image holds every window on it as shown: the screens these checks run
    // on have no compositor.
    auto* image = XGetImage (display, DefaultRootWindow (display), x, y, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    pixels.reserve ((size_t) width * (size_t) height);
    // Pixel (column, row) lands at row * width + column: with width 3, column 2 of row 1 is index
    // 5.
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixels.push_back ((unsigned) (XGetPixel (image, column, row) & 0xffffff));
    XDestroyImage (image);
    return pixels;
}
} // namespace velmora::test
