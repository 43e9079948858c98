// The editor with the real page in the real web view (needs an X display): the page is served
// from memory, says `ready`, receives the first state and answers the unset skin with its own.

#include <gtest/gtest.h>

#include "../MessagePump.h"
#include "../PageScript.h"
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

// Web view helpers this test program started (WebKit's processes are theirs). Other children,
// such as a file chooser an earlier test opened, do not count.
int helperCount()
{
    int n = 0;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        n += fields.size() > 1 && fields[1].getIntValue() == (int) getpid() && stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false) == "velmora-webview"
                 ? 1
                 : 0;
    }
    return n;
}

// A host may create an editor only to learn its size, or hold it in a window it has not shown
// yet (a session loading): no web engine starts until the editor's window is on screen.
TEST (EditorWithPage, EditorOffScreenStartsNoWebEngineUntilShown)
{
    ScopedTempHome home;
    auto state = UpdateCheck::readState ("Velmora Delay");
    state->setAttribute ("lastCheck", juce::String (juce::Time::currentTimeMillis()));
    UpdateCheck::writeState ("Velmora Delay", *state);
    WebView::endWarmHelper(); // an earlier test's editor may have left one
    ASSERT_TRUE (pumpUntil ([]
                            { return helperCount() == 0; },
                            15000));
    VelmoraAudioProcessor processor;

    {
        std::unique_ptr<juce::AudioProcessorEditor> sized (processor.createEditor());
        ASSERT_NE (sized, nullptr);
        EXPECT_GT (sized->getWidth(), 0);
        EXPECT_GT (sized->getHeight(), 0);
        pumpFor (500);
        EXPECT_EQ (helperCount(), 0);
    }

    // The host's window exists but is hidden; the editor's own window inside it is visible, so
    // JUCE counts the editor as showing while the X server shows nothing.
    juce::Component hostWindow;
    hostWindow.setBounds (0, 0, 1000, 1000);
    hostWindow.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);

    juce::Component embedding;
    embedding.setBounds (0, 0, 1000, 1000);
    embedding.addToDesktop (0, hostWindow.getPeer()->getNativeHandle());
    embedding.setVisible (true);

    auto editor = std::make_unique<VelmoraAudioProcessorEditor> (processor);
    embedding.addAndMakeVisible (*editor);
    ASSERT_TRUE (editor->isShowing());
    pumpFor (1000);
    EXPECT_EQ (helperCount(), 0) << "a web engine started for an editor nobody can see";
    EXPECT_FALSE (editor->getBridge().isPageReady());

    // The host shows its window: the helper starts and the page comes up.
    hostWindow.setVisible (true);
    EXPECT_TRUE (pumpUntil ([&]
                            { return editor->getBridge().isPageReady(); },
                            30000))
        << "the page never said ready once the window was shown";
    EXPECT_GT (helperCount(), 0);

    editor.reset();
    embedding.removeFromDesktop();
    hostWindow.removeFromDesktop();
    WebView::endWarmHelper();
}

// Closing an instance's editor keeps its page: opened again, the editor shows that page at once
// (nothing loads), with what changed in the instance meanwhile; another instance's editor gets a
// page of its own.
TEST (EditorWithPage, ReopenedEditorShowsItsInstancesPageWithWhatChangedMeanwhile)
{
    ScopedTempHome home;
    auto state = UpdateCheck::readState ("Velmora Delay");
    state->setAttribute ("lastCheck", juce::String (juce::Time::currentTimeMillis()));
    UpdateCheck::writeState ("Velmora Delay", *state);

    VelmoraAudioProcessor processor, other;
    juce::Component window;
    window.setBounds (0, 0, 1000, 1000);
    window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    window.setVisible (true);

    const auto webViewOf = [] (juce::Component& editor) -> WebView*
    {
        for (auto* child : editor.getChildren())
            if (auto* view = dynamic_cast<WebView*> (child))
                return view;
        return nullptr;
    };
    const auto open = [&] (VelmoraAudioProcessor& p)
    {
        auto editor = std::make_unique<VelmoraAudioProcessorEditor> (p);
        window.addAndMakeVisible (*editor);
        EXPECT_TRUE (pumpUntil ([&]
                                { return editor->getBridge().isPageReady(); },
                                30000))
            << "the page never said ready";
        return editor;
    };
    const auto feedbackShown = [&] (VelmoraAudioProcessorEditor& editor)
    { return runPageScript (*webViewOf (editor), "document.querySelector('#k-fb ~ .kval').textContent"); };

    auto editor = open (processor);
    EXPECT_EQ (runPageScript (*webViewOf (*editor), "window.__first = true"), "true");
    editor.reset();

    auto* feedback = processor.parameters.getParameter ("fb");
    feedback->setValueNotifyingHost (feedback->convertTo0to1 (0.5f));

    editor = open (processor);
    EXPECT_EQ (runPageScript (*webViewOf (*editor), "window.__first === true"), "true") << "the page was loaded again";
    EXPECT_TRUE (pumpUntil ([&]
                            { return feedbackShown (*editor) == "50%"; },
                            5000))
        << "the reopened page shows feedback " << feedbackShown (*editor);

    // The page kept for an instance is that instance's alone.
    editor.reset();
    auto otherEditor = open (other);
    EXPECT_EQ (runPageScript (*webViewOf (*otherEditor), "window.__first === undefined"), "true");
    otherEditor.reset();

    window.removeFromDesktop();
}

// A host that deletes an instance whose editor was shown goes on running with our library loaded:
// the helper kept warm for that editor ends with the last instance, not with the session.
TEST (EditorWithPage, DeletingTheLastInstanceLeavesNoHelper)
{
    ScopedTempHome home;
    auto state = UpdateCheck::readState ("Velmora Delay");
    state->setAttribute ("lastCheck", juce::String (juce::Time::currentTimeMillis()));
    UpdateCheck::writeState ("Velmora Delay", *state);
    WebView::endWarmHelper();
    ASSERT_TRUE (pumpUntil ([]
                            { return helperCount() == 0; },
                            15000));

    auto processor = std::make_unique<VelmoraAudioProcessor>();
    juce::Component window;
    window.setBounds (0, 0, 1000, 1000);
    window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    window.setVisible (true);

    auto editor = std::make_unique<VelmoraAudioProcessorEditor> (*processor);
    window.addAndMakeVisible (*editor);
    ASSERT_TRUE (pumpUntil ([&]
                            { return editor->getBridge().isPageReady(); },
                            30000))
        << "the page never said ready";

    editor.reset();
    pumpFor (300);
    EXPECT_EQ (helperCount(), 1) << "the closed editor's helper was not kept warm";

    processor.reset();
    EXPECT_TRUE (pumpUntil ([]
                            { return helperCount() == 0; },
                            8000))
        << "a helper outlived the last instance";
    window.removeFromDesktop();
}
} // namespace
