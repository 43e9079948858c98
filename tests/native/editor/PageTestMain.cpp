// Main of the tests that show the real page. A test program is not a JUCE application, so Xlib's
// default error handler would end the process on the harmless errors JUCE's window set-up causes
// on a bare X server without a window manager.

#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    juce::XWindowSystem::getInstance();
    juce::X11Symbols::getInstance()->xSetErrorHandler ([] (::Display*, XErrorEvent*)
                                                       { return 0; });
    return RUN_ALL_TESTS();
}
