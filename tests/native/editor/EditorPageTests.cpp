// The editor with the real page in the real web view (needs an X display): the page is served
// from memory, says `ready`, receives the first state and answers the unset skin with its own.

#include <gtest/gtest.h>

#include "../MessagePump.h"
#include "EditorTestSupport.h"
#include "editor/PluginEditor.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
TEST (EditorWithPage, PageStartsAndAnswersTheFirstState)
{
    ScopedTempHome home;
    auto state = UpdateCheck::readState ("Velmora Delay");
    state->setAttribute ("lastCheck", juce::String (juce::Time::currentTimeMillis()));
    UpdateCheck::writeState ("Velmora Delay", *state);

    VelmoraAudioProcessor processor;
    ASSERT_EQ (processor.uiSkin.load(), -1);

    // The host's window, with the editor inside it.
    juce::Component window;
    window.setOpaque (true);
    window.setBounds (0, 0, 1000, 1000);
    window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    window.setVisible (true);

    auto editor = std::make_unique<VelmoraAudioProcessorEditor> (processor);
    window.addAndMakeVisible (*editor);

    EXPECT_TRUE (pumpUntil ([&]
                            { return editor->getBridge().isPageReady(); },
                            30000))
        << "the page never said ready";
    EXPECT_TRUE (pumpUntil ([&]
                            { return processor.uiSkin.load() >= 0; },
                            10000))
        << "no skin came back for the first state";

    editor.reset();
    window.removeFromDesktop();
}

// The preset chooser is a window of its own; closing the editor closes it and nothing follows.
TEST (EditorWithPage, ClosingWithThePresetChooserOpenClosesItQuietly)
{
    ScopedTempHome home;
    auto state = UpdateCheck::readState ("Velmora Delay");
    state->setAttribute ("lastCheck", juce::String (juce::Time::currentTimeMillis()));
    UpdateCheck::writeState ("Velmora Delay", *state);

    WebView::setHelperExecutable (home.getRoot().getChildFile ("no-helper"));
    VelmoraAudioProcessor processor;
    juce::Component window;
    window.setBounds (0, 0, 1000, 1000);
    window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    window.setVisible (true);

    auto editor = std::make_unique<VelmoraAudioProcessorEditor> (processor);
    window.addAndMakeVisible (*editor);

    const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();
    editor->loadPresetFile();
    EXPECT_TRUE (pumpUntil ([&]
                            { return juce::Desktop::getInstance().getNumComponents() > windowsBefore; },
                            5000));

    editor.reset();
    EXPECT_TRUE (pumpUntil ([&]
                            { return juce::Desktop::getInstance().getNumComponents() == windowsBefore; },
                            5000));
    pumpUntil ([]
               { return false; },
               200);

    window.removeFromDesktop();
    WebView::setHelperExecutable ({});
}
} // namespace
