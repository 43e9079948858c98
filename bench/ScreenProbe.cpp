// Kept apart from the benchmark's other code: the X11 declarations JUCE exposes here define
// macros that clash with names in other JUCE modules.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "ScreenProbe.h"

namespace velmora::bench
{
double paintedShare (juce::Rectangle<int> area, juce::uint32 background)
{
    auto* x = juce::X11Symbols::getInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr || area.isEmpty())
        return 0.0;

    const auto root = x->xRootWindow (display, x->xDefaultScreen (display));
    auto* image = x->xGetImage (display, root, area.getX(), area.getY(), (unsigned) area.getWidth(),
                                (unsigned) area.getHeight(), AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0.0;

    int painted = 0, all = 0;
    for (int y = 0; y < area.getHeight(); y += 12)
        for (int px = 0; px < area.getWidth(); px += 12, ++all)
        {
            const auto pixel = XGetPixel (image, px, y) & 0xffffff;
            painted += pixel != (background & 0xffffff) && pixel != 0 ? 1 : 0;
        }

    x->xDestroyImage (image);
    return all > 0 ? (double) painted / all : 0.0;
}
} // namespace velmora::bench
