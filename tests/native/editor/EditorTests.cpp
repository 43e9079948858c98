// The whole editor, with its web view but without the page's helper process: construction,
// closing, keys and the background under the page.

#include "EditorTestSupport.h"
#include "editor/PluginEditor.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
// Runs the real processor and editor against a temporary home, so settings and update state are
// read from and written to throwaway files. Each test builds its editor in its own body, after the
// fixture's constructor has prepared those files. Page messages are imitated by calling the bridge
// and window sizer handlers directly, and results are read from the gesture counter, the files or
// a second editor.
struct Editor : ::testing::Test
{
    Editor()
    {
        // No helper: the web view stays an empty dark component, and no display is needed.
        WebView::setHelperExecutable (home.getRoot().getChildFile ("no-helper"));

        // A check was just made: no editor here goes to the network.
        writeUpdateState ({ { "lastCheck", juce::String (juce::Time::currentTimeMillis()) } });
    }

    // The helper path is set through a static call and would outlast the test, so it is reset
    // here.
    ~Editor() override { WebView::setHelperExecutable ({}); }

    // Reads the stored state, changes the given attributes and writes it back. The merge matters:
    // a test that adds "latest" keeps the "lastCheck" written by the constructor.
    void writeUpdateState (std::initializer_list<std::pair<const char*, juce::String>> attributes)
    {
        auto state = UpdateCheck::readState ("Velmora Delay");
        for (const auto& [name, value] : attributes)
            state->setAttribute (name, value);
        UpdateCheck::writeState ("Velmora Delay", *state);
    }

    // Declaration order counts: the home must exist before the processor is built and outlast it,
    // and the counter refers to the processor.
    ScopedTempHome home;
    VelmoraAudioProcessor processor;
    GestureCounter host{ processor };
};

TEST_F (Editor, OpensAtTheRememberedSizeOnTheDarkBackground)
{
    VelmoraAudioProcessorEditor editor (processor);
    // The default scale 0.663 times the 750 wide page gives 497.25, so 497; the 905 high page
    // gives 600.
    EXPECT_EQ (editor.getWidth(), 497);
    EXPECT_EQ (editor.getHeight(), 600);

    const auto image = editor.createComponentSnapshot (editor.getLocalBounds());
    // Column 496 is the last one of a 497 wide window, so the right edge is covered too.
    for (const auto& point : { juce::Point<int> (0, 0), juce::Point<int> (250, 280), juce::Point<int> (496, 0), juce::Point<int> (0, 558) })
        EXPECT_EQ (image.getPixelAt (point.x, point.y).getARGB(), VelmoraAudioProcessorEditor::backgroundColour);
}

// In JUCE, false from keyPressed means the key was not used and may travel further.
TEST_F (Editor, PassesEveryKeyOnToTheHost)
{
    VelmoraAudioProcessorEditor editor (processor);
    for (const auto& key : { juce::KeyPress (juce::KeyPress::spaceKey),
                             juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0),
                             juce::KeyPress (juce::KeyPress::escapeKey),
                             juce::KeyPress ('a') })
        EXPECT_FALSE (editor.keyPressed (key));
}

TEST_F (Editor, ClosingEndsHeldGesturesAndWritesAPendingScale)
{
    {
        VelmoraAudioProcessorEditor editor (processor);
        // The touch is switched on and not off again, so only the editor's destructor can end the
        // gesture.
        editor.getBridge().handleTouch (object ({ { "key", "fb" }, { "on", true } }));
        editor.getWindowSizer().handleResize (object ({ { "s", 1.0 } }));
        EXPECT_EQ (host.begins["fb"], 1);
        EXPECT_EQ (host.ends["fb"], 0);
    }
    EXPECT_EQ (host.ends["fb"], 1);

    // No ticks are run here, so the file must come from closing, not from the delayed save.
    const auto settings = juce::parseXML (home.appData().getChildFile ("settings.xml"));
    ASSERT_NE (settings, nullptr);
    EXPECT_DOUBLE_EQ (settings->getDoubleAttribute ("windowScale2"), 1.0);
    EXPECT_EQ (settings->getIntAttribute ("screenHeight"), 905);

    // The next new instance opens at that scale.
    VelmoraAudioProcessor another;
    // A second processor is needed because the first now holds a scale of its own. 1.0 * 750 gives
    // the width of 750.
    VelmoraAudioProcessorEditor editor (another);
    EXPECT_EQ (editor.getWidth(), 750);
}

TEST_F (Editor, RememberedReleaseIsHeldForThePageUntilDismissed)
{
    writeUpdateState ({ { "latest", "1.3.0" }, { "url", "https://" VELMORA_VENDOR_HOST "/download" }, { "notes", "Warmer tape" } });
    {
        VelmoraAudioProcessorEditor editor (processor);
        const auto pending = editor.getBridge().getPendingUpdate();
        EXPECT_EQ (pending["version"].toString(), "1.3.0");
        EXPECT_EQ (pending["notes"].toString(), "Warmer tape");

        // Dismissing records the version but leaves this bridge's notice in place, so the effect
        // is checked on a second editor below.
        editor.getBridge().handleUpdateDismiss (object ({ { "version", "1.3.0" } }));
    }
    EXPECT_EQ (UpdateCheck::readState ("Velmora Delay")->getStringAttribute ("dismissed"), "1.3.0");

    VelmoraAudioProcessorEditor editor (processor);
    EXPECT_TRUE (editor.getBridge().getPendingUpdate().isVoid());
}

TEST_F (Editor, RememberedReleaseOnAForeignSiteIsNotShown)
{
    // Only the address's host stands in the way: the version is higher than in the test above, yet
    // nothing is pending.
    writeUpdateState ({ { "latest", "9.0.0" }, { "url", "https://elsewhere.test/download" } });
    VelmoraAudioProcessorEditor editor (processor);
    EXPECT_TRUE (editor.getBridge().getPendingUpdate().isVoid());
}

} // namespace
