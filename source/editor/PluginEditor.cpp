#include "PluginEditor.h"

#include "editor/PageResource.h"
#include "editor/Presets.h"
#include "editor/Product.h"

// The bridge is built before the browser its callbacks send through, and outlives it, so neither
// callback may run during the bridge's own construction or destruction.
VelmoraAudioProcessorEditor::VelmoraAudioProcessorEditor (VelmoraAudioProcessor& p)
    : AudioProcessorEditor (p),
      windowSizer (*this, p.uiScale),
      bridge (
          p,
          [this] (const juce::Identifier& eventId, const juce::var& payload)
          { browser.emitEventIfBrowserIsVisible (eventId, payload); },
          [this] (const juce::Identifier& eventId, const std::string& json)
          { browser.emitJsonEventIfBrowserIsVisible (eventId, json); }),
      browser (makeBrowserOptions())
{
    addAndMakeVisible (browser);
    // Lets the editor itself hold the focus that the unfocus listener grabs, so keyPressed() sees
    // the keys.
    setWantsKeyboardFocus (true);

    // Sets the first size, which reaches the browser through resized() before the page loads. With
    // no remembered scale and enough screen, the height is 0.663 * 905, rounded to 600.
    windowSizer.initialise();

    browser.goToURL (velmora::WebView::getResourceProviderRoot());

    startUpdateNotices();
    // The sizer counts its delays in these ticks: 15 make about half a second before a save, 8
    // about a quarter before a height check. Another interval changes both.
    startTimer (33);
}

VelmoraAudioProcessorEditor::~VelmoraAudioProcessorEditor()
{
    // Set before the chooser is destroyed below, so a dialog result delivered during teardown is
    // ignored.
    closing = true;
    stopTimer();
    bridge.endOpenGestures();
    // With the timer stopped, no tick would write a size changed within the last 15 ticks.
    windowSizer.flush();
    presetChooser.reset();
}

velmora::WebView::Options VelmoraAudioProcessorEditor::makeBrowserOptions()
{
    using Options = velmora::WebView::Options;

    const auto webViewData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                 .getChildFile (velmora::product::appFolder)
                                 .getChildFile ("WebView");

    // Listeners capture only `this`: they live in `browser`, which dies before everything else.
    return Options{}
        .withBackend (Options::Backend::webview2)
        .withWinWebView2Options (Options::WinWebView2{}
                                     .withUserDataFolder (webViewData)
                                     .withBackgroundColour (juce::Colour (backgroundColour)))
        .withNativeIntegrationEnabled()
        .withKeepPageLoadedWhenBrowserIsHidden()
        // Opening another instance's window soon after then starts no helper,
        .withHelperKeptWarm()
        // and reopening this instance's window shows its page at once: the page stays loaded for
        // a while after the window closes, and is told it is in a new window (it says `ready`
        // again, and is sent the instance's state as any page that starts).
        .withPageKeptFor (&processor)
        .withEventListener ("ready", [this] (const juce::var&)
                            {
                                pageDialogOpen = false; // a page that (re)starts shows none
                                bridge.handleReady();
                            })
        .withEventListener ("updateDismiss", [this] (const juce::var& v)
                            { bridge.handleUpdateDismiss (v); })
        .withEventListener ("presetSave", [this] (const juce::var& v)
                            { bridge.handlePresetSave (v); })
        .withEventListener ("presetLoad", [this] (const juce::var&)
                            { loadPresetFile(); })
        .withEventListener ("presetDelete", [this] (const juce::var& v)
                            { bridge.handlePresetDelete (v); })
        .withEventListener ("params", [this] (const juce::var& v)
                            { bridge.handleParams (v); })
        .withEventListener ("panic", [this] (const juce::var&)
                            { bridge.handlePanic(); })
        .withEventListener ("unfocus",
                            [this] (const juce::var& v)
                            {
                                // Hands the keyboard back from the web view, so keys reach the host.
                                pageDialogOpen = (bool) v.getProperty ("dialog", false);
                                if (isShowing())
                                    grabKeyboardFocus();
                            })
        .withEventListener ("touch", [this] (const juce::var& v)
                            { bridge.handleTouch (v); })
        .withEventListener ("ui", [this] (const juce::var& v)
                            { bridge.handleUi (v); })
        .withEventListener ("openUrl", [this] (const juce::var& v)
                            { bridge.handleOpenUrl (v); })
        .withEventListener ("fit", [this] (const juce::var& v)
                            { windowSizer.handleFit (v); })
        .withEventListener ("resize", [this] (const juce::var& v)
                            { windowSizer.handleResize (v); })
        .withResourceProvider (&velmora::servePage);
}

void VelmoraAudioProcessorEditor::startUpdateNotices()
{
    if (auto remembered = velmora::UpdateCheck::rememberedNotice (velmora::product::appFolder, velmora::product::version))
        showUpdate (*remembered);

    // The check may answer after this editor is gone; the notice is then dropped (the state file
    // still brings it back next time).
    velmora::UpdateCheck::startCheckIfDue (velmora::product::appFolder,
                                           velmora::UpdateCheck::updateFeed,
                                           velmora::product::version,
                                           [safe = juce::Component::SafePointer<VelmoraAudioProcessorEditor> (this)] (velmora::UpdateCheck::Info info)
                                           {
                                               if (auto* editor = safe.getComponent())
                                                   editor->showUpdate (info);
                                           });
}

void VelmoraAudioProcessorEditor::showUpdate (const velmora::UpdateCheck::Info& info)
{
    bridge.showUpdate (info.version, info.url, info.notes);
}

juce::File VelmoraAudioProcessorEditor::presetFolder()
{
    return velmora::presets::presetFolder();
}

void VelmoraAudioProcessorEditor::loadPresetFile()
{
    // Replacing the chooser closes one still open.
    presetChooser = std::make_unique<juce::FileChooser> ("Load a Velmora preset", presetFolder(), "*.velmora;*.json");

    presetChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                [safe = juce::Component::SafePointer<VelmoraAudioProcessorEditor> (this)] (const juce::FileChooser& chooser)
                                {
                                    auto* editor = safe.getComponent();
                                    // The SafePointer still answers while the destructor body
                                    // runs; `closing` covers that stretch.
                                    if (editor == nullptr || editor->closing)
                                        return;
                                    // A cancelled dialog yields an empty juce::File, which is
                                    // passed on as well.
                                    editor->bridge.handlePresetFileChosen (chooser.getResult());
                                });
}

void VelmoraAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
}

bool VelmoraAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    if (pageDialogOpen && key == juce::KeyPress::escapeKey)
    {
        // The page answers with a fresh unfocus, saying whether another dialog is still open.
        browser.emitEventIfBrowserIsVisible (velmora::contract::messages::toPage::escape::event, juce::var (new juce::DynamicObject()));
        return true;
    }
    return false;
}

void VelmoraAudioProcessorEditor::resized()
{
    browser.setBounds (getLocalBounds());
    // The sizer's own setSize() calls come back through here and restart its height check; its
    // limit of six timer corrections keeps that from going on forever.
    windowSizer.resized();
}

void VelmoraAudioProcessorEditor::timerCallback()
{
    // The size logic runs whether or not the page is up.
    windowSizer.tick();
    bridge.tick();
}

void VelmoraAudioProcessorEditor::DarkWebBrowser::paint (juce::Graphics& g)
{
    // The fill comes second so that it covers what the base class paints; in the other order that
    // painting would show on top.
    velmora::WebView::paint (g);
    g.fillAll (juce::Colour (backgroundColour));
}

void VelmoraAudioProcessorEditor::DarkWebBrowser::pageReopened()
{
    emitEventIfBrowserIsVisible (velmora::contract::messages::toPage::reopen::event, juce::var (new juce::DynamicObject()));
}
