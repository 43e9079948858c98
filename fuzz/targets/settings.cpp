// The global settings file as anything may have left it: an editor opening on it still gets a
// window within its limits and a usable scale, and the settings it writes back read back.

#include "FuzzSupport.h"
#include "PluginProcessor.h"
#include "editor/WindowSize.h"

namespace
{
struct PlainEditor : juce::AudioProcessorEditor
{
    explicit PlainEditor (juce::AudioProcessor& p)
        : juce::AudioProcessorEditor (p) {}
    void paint (juce::Graphics&) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    velmora::fuzz::setUp();
    using velmora::WindowSizer;

    velmora::settingsFile().replaceWithData (data, size);

    static auto* processor = new VelmoraAudioProcessor();
    processor->uiScale = 0.0f; // no instance scale: the file decides
    PlainEditor editor (*processor);
    WindowSizer sizer (editor, processor->uiScale);
    sizer.initialise();

    const auto scale = processor->uiScale.load();
    VELMORA_FUZZ_CHECK (scale >= WindowSizer::minScale && scale <= WindowSizer::maxScale);
    VELMORA_FUZZ_CHECK (sizer.getBaseHeight() >= WindowSizer::minPageHeight && sizer.getBaseHeight() <= WindowSizer::maxPageHeight);
    VELMORA_FUZZ_CHECK (editor.getWidth() >= 450 && editor.getWidth() <= 1350);
    VELMORA_FUZZ_CHECK (editor.getHeight() >= 240 && editor.getHeight() <= 3600);

    // What an editor writes when it closes is what the next one reads.
    velmora::saveGlobalScale (scale, sizer.getBaseHeight());
    processor->uiScale = 0.0f;
    PlainEditor next (*processor);
    WindowSizer nextSizer (next, processor->uiScale);
    nextSizer.initialise();
    VELMORA_FUZZ_CHECK (std::abs (processor->uiScale.load() - scale) < 1.0e-6f);
    VELMORA_FUZZ_CHECK (nextSizer.getBaseHeight() == sizer.getBaseHeight());
    return 0;
}
