#pragma once

// The editor window: one web view showing the embedded page, which is the whole interface. The
// editor serves the page from memory, wires the page's messages to the bridge and the window
// sizer, and ticks both every 33 ms.

#include "PluginProcessor.h"
#include "editor/EditorBridge.h"
#include "editor/Product.h"
#include "editor/WindowSize.h"
#include "update/UpdateCheck.h"
#include "webview/WebView.h"

#include <optional>

class VelmoraAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    // Painted under the page everywhere, so the window is never white before the page draws.
    static constexpr juce::uint32 backgroundColour = velmora::product::backgroundArgb;

    explicit VelmoraAudioProcessorEditor (VelmoraAudioProcessor&);
    ~VelmoraAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    // Every key goes on to the host's window, so its shortcuts keep working; only Escape, while
    // the page shows a dialog, goes back to the page, which closes the topmost one.
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    void showUpdate (const velmora::UpdateCheck::Info&);

    static juce::File settingsFile() { return velmora::settingsFile(); }
    static void saveGlobalScale (float scale, int screenHeight) { velmora::saveGlobalScale (scale, screenHeight); }

    static juce::File presetFolder();
    void sendPresetList() { bridge.sendPresetList(); }
    void loadPresetFile();

    std::vector<float> snapshot() const { return bridge.snapshot(); }
    void setParam (const juce::String& parameterId, float value) { bridge.setParam (parameterId, value); }

    velmora::EditorBridge& getBridge() { return bridge; }
    velmora::WindowSizer& getWindowSizer() { return windowSizer; }

    // The web view, dark underneath until the page paints.
    class DarkWebBrowser : public velmora::WebView
    {
    public:
        using velmora::WebView::WebView;
        void paint (juce::Graphics&) override;
        void pageReopened() override;
    };

private:
    void timerCallback() override;
    velmora::WebView::Options makeBrowserOptions();
    void startUpdateNotices();

    velmora::WindowSizer windowSizer;
    velmora::EditorBridge bridge;
    std::unique_ptr<juce::FileChooser> presetChooser;
    bool closing = false;
    // What the page's last `unfocus` said: a dialog is open there and wants Escape.
    bool pageDialogOpen = false;

    // Declared last so it is destroyed first: its listeners call into the members above.
    DarkWebBrowser browser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraAudioProcessorEditor)
};
