#pragma once

#include <juce_graphics/juce_graphics.h>

namespace velmora::bench
{
// Share (0 to 1) of an area of the screen that shows something other than `background` or black (a
// window not painted yet), read back
// from the X server: a page in another process's window is invisible to JUCE's own snapshots.
double paintedShare (juce::Rectangle<int> screenArea, juce::uint32 background);

// Maps or unmaps a window of ours with the X server alone, as a host does with its own window:
// JUCE is not told.
void setMappedBehindJuce (void* nativeWindow, bool mapped);
} // namespace velmora::bench
