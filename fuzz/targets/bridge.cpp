// Every page-to-native message handler fed arbitrary JSON: the first byte picks the message, the
// rest is its payload as the page's JSON (text that is no JSON at all arrives as a string).
// Whatever arrives, parameters stay in range, the look values stay usable, only the maker's
// site can be opened, the window stays within its limits and every push to the page is valid.

#include "BridgeChecks.h"
#include "PluginProcessor.h"
#include "editor/EditorBridge.h"
#include "editor/Presets.h"
#include "editor/WindowSize.h"

#include <cmath>

namespace
{
struct PlainEditor : juce::AudioProcessorEditor
{
    explicit PlainEditor (juce::AudioProcessor& p)
        : juce::AudioProcessorEditor (p) {}
    void paint (juce::Graphics&) override {}
};

struct World
{
    World()
    {
        bridge.launchUrl = [this] (const juce::URL& url)
        { opened.push_back (url); };
        sizer.initialise();
    }

    VelmoraAudioProcessor processor;
    std::string lastJsonChecked;
    // Pushes built as text (the meters, on every tick) go out as the web view sends them, without
    // a trip through a var. Without audio they are the same text tick after tick, checked once.
    velmora::EditorBridge bridge{ processor, [] (const juce::Identifier&, const juce::var& payload)
                                  { velmora::fuzz::checkWireForm (payload); },
                                  [this] (const juce::Identifier&, const std::string& json)
                                  {
                                      if (json != lastJsonChecked)
                                          velmora::fuzz::checkWireText (json);
                                      lastJsonChecked = json;
                                  } };
    PlainEditor editor{ processor };
    velmora::WindowSizer sizer{ editor, processor.uiScale };
    std::vector<juce::URL> opened;
    int runs = 0;
};

World& world()
{
    static World* w = new World();
    return *w;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    velmora::fuzz::setUp();
    auto& w = world();

    if (size == 0)
        return 0;

    const auto text = velmora::fuzz::asText (data + 1, size - 1);
    juce::var payload;
    if (velmora::foreign::parseJson (text, payload).failed()) // as the web view layer reads a message
        payload = text;

    auto& bridge = w.bridge;
    w.opened.clear();
    switch (data[0] % 14)
    {
        case 0:
            bridge.handleReady();
            break;
        case 1:
            bridge.handleParams (payload);
            break;
        case 2:
            bridge.handlePanic();
            break;
        case 3:
            bridge.handleTouch (payload);
            break;
        case 4:
            bridge.handleUi (payload);
            break;
        case 5:
            bridge.handleOpenUrl (payload);
            break;
        case 6:
            w.sizer.handleFit (payload);
            break;
        case 7:
            w.sizer.handleResize (payload);
            break;
        case 8:
            bridge.handlePresetSave (payload);
            break;
        case 9:
            bridge.handlePresetDelete (payload);
            break;
        case 10:
            bridge.handleUpdateDismiss (payload);
            break;
        case 11:
        {
            // A chosen preset file holding these bytes.
            const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("velmora-fuzz-import.json");
            file.replaceWithData (data + 1, size - 1);
            bridge.handlePresetFileChosen (file);
            break;
        }
        case 12:
            bridge.showUpdate (payload["version"].toString(), payload["url"].toString(), payload["notes"].toString());
            break;
        default:
            // The same payload through every handler that takes one.
            bridge.handleParams (payload);
            bridge.handleTouch (payload);
            bridge.handleUi (payload);
            w.sizer.handleFit (payload);
            w.sizer.handleResize (payload);
            break;
    }
    bridge.tick();
    w.sizer.tick();

    for (auto* param : w.processor.getParameters())
    {
        const auto value = param->getValue();
        VELMORA_FUZZ_CHECK (value >= 0.0f && value <= 1.0f);
    }
    const auto tint = w.processor.uiTint.load();
    VELMORA_FUZZ_CHECK (tint >= 0.0f && tint <= 1.0f);
    const auto scale = w.processor.uiScale.load();
    VELMORA_FUZZ_CHECK (scale >= velmora::WindowSizer::minScale && scale <= velmora::WindowSizer::maxScale);
    VELMORA_FUZZ_CHECK (w.editor.getWidth() >= 450 && w.editor.getWidth() <= 1350);
    VELMORA_FUZZ_CHECK (w.editor.getHeight() >= 240 && w.editor.getHeight() <= 3600);

    const juce::String vendor (VELMORA_VENDOR_HOST);
    for (const auto& url : w.opened)
    {
        VELMORA_FUZZ_CHECK (url.toString (true).startsWith ("https://"));
        VELMORA_FUZZ_CHECK (url.getDomain() == vendor || url.getDomain() == "www." + vendor);
    }

    // The preset folder is emptied now and then so listing stays quick.
    if (++w.runs % 256 == 0)
        for (const auto& file : velmora::presets::presetFolder().findChildFiles (juce::File::findFiles, false))
            file.deleteFile();
    return 0;
}
