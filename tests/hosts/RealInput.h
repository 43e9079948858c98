#pragma once

// Real input for checks on a real X display: pointer and key events injected into the X server
// through its XTEST extension, so they travel the way a hand's do (window under the pointer,
// implicit grabs, the window system's keyboard focus, the embedded page's own process). Only
// plain types cross this header, so the X headers stay out of the tests.

#include <memory>
#include <string>
#include <vector>

namespace velmora::test
{
class RealInput
{
public:
    // Opens its own connection to $DISPLAY; isAvailable() is false without a display or XTEST.
    RealInput();
    ~RealInput();

    bool isAvailable() const;

    void moveTo (int x, int y);
    void press (int button = 1);
    void release (int button = 1);
    // Press and release at a point.
    void click (int x, int y);
    // A key by its X keysym name ("Escape", "Return", "5", "a"), pressed and released.
    void tapKey (const std::string& keysymName);
    // Types text of plain characters (digits, letters, '.', ' ').
    void type (const std::string& text);

    // The window that has the keyboard focus, as an X window id (0 when none).
    unsigned long focusWindow() const;
    // Waits until the X server has handled everything sent so far.
    void sync() const;

    // What the screen shows in a rectangle (in screen pixels), as 0xRRGGBB values row by row;
    // empty when the rectangle is not on the screen.
    std::vector<unsigned> grab (int x, int y, int width, int height) const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};
} // namespace velmora::test
