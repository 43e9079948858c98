// The built LV2 plug-in, loaded through JUCE's LV2 hosting, must sound exactly like the processor
// that velmora-render runs: same echoes at the same places and levels.

#include "EngineFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
// Settings in their own units, applied to both renders.
const std::pair<const char*, float> settings[] = {
    { "sync", 0.0f },
    { "time", 180.0f },
    { "fb", 0.6f },
    { "wob", 0.5f },
    { "satType", 1.0f },
    { "drive", 0.4f },
};

// The burst lasts 2400 samples, 50 ms at 48 kHz, and silence follows it so that the echoes stand
// alone. The right side has half the level of the left, so swapped channels would show up in the
// comparison. `length` must be at least 2400.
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
#if !JUCE_PLUGINHOST_LV2
    GTEST_SKIP() << "this build has no LV2 hosting";
#else
    const juce::File bundle (VELMORA_LV2_BUNDLE);
    if (!bundle.isDirectory())
        GTEST_SKIP() << "the LV2 plug-in is not built";

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    constexpr int length = 48000 * 2;

    // Through the renderer.
    const auto folder = juce::File::createTempFile ("lv2-compare");
    // createTempFile only picks an unused name, so the folder must be made before the WAV files
    // can go into it.
    folder.createDirectory();
    const auto in = folder.getChildFile ("in.wav"), out = folder.getChildFile ("out.wav");
    {
        juce::WavAudioFormat wav;
        auto stream = in.createOutputStream();
        // At 32 bits JUCE stores float samples, so the file adds no integer rounding. The writer
        // owns the stream only if it was created, hence the release after the check. The scope
        // ends before the renderer starts because destroying the writer completes the file.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        writer->writeFromAudioSampleBuffer (sineBurst (length), 0, length);
    }
    juce::StringArray command{ VELMORA_RENDER_PATH, in.getFullPathName(), out.getFullPathName(), "--tail", "0" };
    for (const auto& [id, value] : settings)
        command.addArray ({ "--set", juce::String (id) + "=" + juce::String (value) });
    juce::ChildProcess render;
    ASSERT_TRUE (render.start (command));
    // Reading the output waits for the process to finish, so the exit code asked for next is the
    // final one.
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
    // JUCE identifies LV2 plug-ins by URI, not by path. The search covers the bundle's parent
    // folder, where other plug-ins may also lie, so the URIs are filtered before their
    // descriptions are loaded.
    juce::StringArray uris = format.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
    juce::OwnedArray<juce::PluginDescription> found;
    for (const auto& uri : uris)
        if (uri.contains ("velmora"))
            format.findAllTypesForFile (found, uri);
    ASSERT_EQ (found.size(), 1) << uris.joinIntoString (" ").toStdString();

    juce::String error;
    auto plugin = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    VelmoraAudioProcessor reference; // for the parameters' own value-to-normalised mapping
    auto hosted = plugin->getParameters();
    for (const auto& [id, value] : settings)
    {
        // Hosted parameters are matched by displayed name, and the reference processor turns each
        // value into the 0 to 1 range that setValue takes.
        auto* ours = reference.parameters.getParameter (id);
        juce::AudioProcessorParameter* theirs = nullptr;
        for (auto* p : hosted)
            if (p->getName (64) == ours->getName (64))
                theirs = p;
        ASSERT_NE (theirs, nullptr) << id;
        theirs->setValue (ours->convertTo0to1 (value));
    }

    plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);
    auto hostedOut = sineBurst (length);
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += 512)
    {
        // The block refers to hostedOut's own samples, so the plug-in replaces the input in place.
        // 96000 samples make 187 full blocks and a last one of 256.
        Signal block (hostedOut.getArrayOfWritePointers(), 2, start, std::min (512, length - start));
        plugin->processBlock (block, midi);
    }
    plugin->releaseResources();

    // The echoes are there (180 ms = 8640 samples) and both renders agree sample for sample.
    EXPECT_GT (peak (rendered, 0, 8640, 2400), 0.1f);
    EXPECT_GT (peak (rendered, 0, 2 * 8640, 2400), 0.05f);
    float largestDifference = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            largestDifference = std::max (largestDifference, std::abs (rendered.getSample (ch, i) - hostedOut.getSample (ch, i)));
    EXPECT_LT (largestDifference, 1.0e-4f);
#endif
}
