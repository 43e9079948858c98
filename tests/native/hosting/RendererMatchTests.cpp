// The built LV2 plug-in, loaded through JUCE's LV2 hosting, must sound exactly like the processor
// that velmora-render runs: same echoes at the same places and levels. This is a program of its own
// with hosting compiled in; the plug-in code itself never carries hosting.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include "../SkipOutsideCi.h"

namespace
{
using Signal = juce::AudioBuffer<float>;

// Each setting as the renderer takes it (own units) and as the host sets it (normalised). Linear
// ranges and choices only, so the normalised value is plain arithmetic. Synced to 1/4T at the
// 120 BPM both use without a play head: 333.3 ms, 16000 samples.
struct Setting
{
    const char* name;  // as the host lists it
    const char* id;    // as velmora-render takes it
    const char* value; // in its own units
    float normalised;
};

const Setting settings[] = {
    { "Sync", "sync", "1", 1.0f },
    { "Division", "div", "3", 3.0f / 7.0f },
    { "Feedback", "fb", "0.6", 0.6f / 1.1f },
    { "Wobble", "wob", "0.5", 0.5f },
    { "Saturation Type", "satType", "1", 0.5f },
    { "Heat", "drive", "0.4", 0.4f },
};

constexpr int echoSamples = 16000;

float peak (const Signal& s, int channel, int start, int length)
{
    return s.getMagnitude (channel, start, std::min (length, s.getNumSamples() - start));
}

Signal sineBurst (int length)
{
    Signal s (2, length);
    s.clear();
    for (int i = 0; i < 2400; ++i)
    {
        const float v = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / 48000.0);
        s.setSample (0, i, v);
        s.setSample (1, i, 0.5f * v);
    }
    return s;
}
} // namespace

TEST (Lv2Host, BuiltPluginGivesTheSameEchoesAsTheRenderer)
{
    const juce::File bundle (VELMORA_LV2_BUNDLE);
    if (!bundle.isDirectory())
        VELMORA_SKIP_OUTSIDE_CI ("the LV2 plug-in is not built: " << bundle.getFullPathName());

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    constexpr int length = 48000 * 3;

    // Through the renderer.
    const auto folder = juce::File::createTempFile ("lv2-compare");
    folder.createDirectory();
    const auto in = folder.getChildFile ("in.wav"), out = folder.getChildFile ("out.wav");
    {
        juce::WavAudioFormat wav;
        auto stream = in.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        writer->writeFromAudioSampleBuffer (sineBurst (length), 0, length);
    }
    juce::StringArray command{ VELMORA_RENDER_PATH, in.getFullPathName(), out.getFullPathName(), "--tail", "0" };
    for (const auto& setting : settings)
        command.addArray ({ "--set", juce::String (setting.id) + "=" + setting.value });
    juce::ChildProcess render;
    ASSERT_TRUE (render.start (command));
    const auto renderText = render.readAllProcessOutput();
    ASSERT_EQ (render.getExitCode(), 0u) << renderText;

    Signal rendered (2, length);
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (out.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->lengthInSamples, length);
        reader->read (&rendered, 0, length, 0, true, true);
    }
    folder.deleteRecursively();

    // Through the LV2 host.
    juce::LV2PluginFormat format;
    juce::StringArray uris = format.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
    juce::OwnedArray<juce::PluginDescription> found;
    for (const auto& uri : uris)
        if (uri.contains ("velmora"))
            format.findAllTypesForFile (found, uri);
    ASSERT_EQ (found.size(), 1) << uris.joinIntoString (" ").toStdString();

    juce::String error;
    auto plugin = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    // After prepareToPlay: JUCE's LV2 host rebuilds the instance there from the control ports'
    // current values, which take a host-side change only at the next block.
    plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);
    for (const auto& setting : settings)
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        for (auto* p : plugin->getParameters())
            if (p->getName (64) == setting.name)
                parameter = p;
        ASSERT_NE (parameter, nullptr) << setting.name;
        parameter->setValue (setting.normalised);
    }
    auto hostedOut = sineBurst (length);
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += 512)
    {
        Signal block (hostedOut.getArrayOfWritePointers(), 2, start, std::min (512, length - start));
        plugin->processBlock (block, midi);
    }
    plugin->releaseResources();

    // The echoes are there, L then R in ping-pong, and both renders agree sample for sample.
    EXPECT_GT (peak (rendered, 0, echoSamples, 2400), 0.05f);
    EXPECT_GT (peak (rendered, 1, 2 * echoSamples, 2400), 0.05f);
    EXPECT_GT (peak (hostedOut, 0, echoSamples, 2400), 0.05f);
    float largestDifference = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            largestDifference = std::max (largestDifference, std::abs (rendered.getSample (ch, i) - hostedOut.getSample (ch, i)));
    EXPECT_LT (largestDifference, 1.0e-4f);
}
