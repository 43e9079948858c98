// Kept apart from the benchmark's other code: the X11 declarations JUCE exposes here define
// macros that clash with names in other JUCE modules.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "ScreenProbe.h"

namespace velmora::bench
{
void setMappedBehindJuce (void* nativeWindow, bool mapped)
{
    auto* x = juce::X11Symbols::getInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto window = (::Window) reinterpret_cast<uintptr_t> (nativeWindow);
    if (mapped)
        x->xMapWindow (display, window);
    else
        x->xUnmapWindow (display, window);
    x->xFlush (display);
}

double paintedShare (juce::Rectangle<int> area, juce::uint32 background)
{
    auto* x = juce::X11Symbols::getInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr || area.isEmpty())
        return 0.0;

    // Only the sampled rows are fetched, one strip each: whole-area images, taken while the page
    // opens, cost the X server and this process enough CPU to slow the very open being timed.
    const auto root = x->xRootWindow (display, x->xDefaultScreen (display));
    int painted = 0, all = 0;
    for (int y = 0; y < area.getHeight(); y += 12)
    {
        auto* row = x->xGetImage (display, root, area.getX(), area.getY() + y, (unsigned) area.getWidth(), 1, AllPlanes, ZPixmap);
        if (row == nullptr)
            return 0.0;

        for (int px = 0; px < area.getWidth(); px += 12, ++all)
        {
            const auto pixel = XGetPixel (row, px, 0) & 0xffffff;
            painted += pixel != (background & 0xffffff) && pixel != 0 ? 1 : 0;
        }

        x->xDestroyImage (row);
    }

    return all > 0 ? (double) painted / all : 0.0;
}
} // namespace velmora::bench
