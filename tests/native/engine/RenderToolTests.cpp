// velmora-render as a user runs it: a real process over real files.

#include "EngineFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
struct Run
{
    int exitCode;
    juce::String output;
};

Run runRender (const juce::StringArray& args)
{
    juce::StringArray command{ VELMORA_RENDER_PATH };
    command.addArray (args);
    juce::ChildProcess process;
    if (!process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start" };
    const auto text = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return { (int) process.getExitCode(), text };
}

void writeWav (const juce::File& file, const Signal& signal, double sampleRate, int bits = 24)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned) signal.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
}

Signal readWav (const juce::File& file, double* sampleRate = nullptr)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    Signal s ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&s, 0, s.getNumSamples(), 0, true, true);
    if (sampleRate != nullptr)
        *sampleRate = reader->sampleRate;
    return s;
}

class RenderTool : public ::testing::Test
{
protected:
    juce::TemporaryFile folderName;
    juce::File folder;

    void SetUp() override
    {
        folder = folderName.getFile();
        folder.createDirectory();
        input = folder.getChildFile ("in.wav");
        output = folder.getChildFile ("out.wav");
        auto burst = silence (4800);
        addBurst (burst, 0, 0.5f, true, true, 1000.0, 480, 48000.0);
        writeWav (input, burst, 48000.0);
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File input, output;
};
} // namespace

TEST_F (RenderTool, RendersEchoesAndTheTail)
{
    const auto run = runRender ({ input.getFullPathName(), output.getFullPathName(), "--set", "time=375", "--set",
                                  "sync=0", "--set", "satType=Fuzz", "--set", "pingpong=off", "--set", "wob=0",
                                  "--set", "mix=1", "--set", "dryKill=on", "--tail", "1", "--block", "333" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.isEmpty()) << run.output;

    double rate = 0.0;
    const auto out = readWav (output, &rate);
    EXPECT_EQ (rate, 48000.0);
    ASSERT_EQ (out.getNumChannels(), 2);
    EXPECT_EQ (out.getNumSamples(), 4800 + 48000);
    EXPECT_LT (out.getMagnitude (0, 0, 18000 - 1), 1.0e-4f);
    EXPECT_GT (out.getMagnitude (0, 18000, 1000), 0.1f);
    EXPECT_GT (out.getMagnitude (1, 18000, 1000), 0.1f);
}

TEST_F (RenderTool, DefaultTailLetsTheEchoesRingOutAndMonoFilesWork)
{
    auto mono = silence (4800);
    addBurst (mono, 0, 0.5f);
    Signal oneChannel (1, 4800);
    oneChannel.copyFrom (0, 0, mono, 0, 0, 4800);
    writeWav (input, oneChannel, 44100.0, 16);

    const auto run = runRender ({ input.getFullPathName(), output.getFullPathName(), "--set", "fb=0.5" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    double rate = 0.0;
    const auto out = readWav (output, &rate);
    EXPECT_EQ (rate, 44100.0);
    ASSERT_EQ (out.getNumChannels(), 2);
    // fb 0.5 in ping-pong at the synced 250 ms: the tail estimate is 5.48 s.
    const double tail = DelayEngine::tailSeconds (0.5f, 250.0f, true) + 0.1;
    EXPECT_EQ (out.getNumSamples(), 4800 + (int) std::ceil (44100.0 * tail));
    EXPECT_GT (out.getMagnitude (1, 2 * 11025, 2000), 0.01f);
}

namespace
{
struct BadRow
{
    const char* name;
    std::vector<const char*> extra; // after IN OUT
    bool missingInput;
    const char* messagePart;
};

void PrintTo (const BadRow& r, std::ostream* os)
{
    *os << r.name;
}

class RenderToolErrors : public RenderTool, public ::testing::WithParamInterface<BadRow>
{
};
} // namespace

// Every bad call prints one line naming the problem, exits non-zero and writes nothing.
TEST_P (RenderToolErrors, OneLineErrorNonZeroExitNothingWritten)
{
    const auto& row = GetParam();
    juce::StringArray args{ row.missingInput ? folder.getChildFile ("nope.wav").getFullPathName()
                                             : input.getFullPathName(),
                            output.getFullPathName() };
    for (auto* e : row.extra)
        args.add (e);

    const auto run = runRender (args);
    EXPECT_NE (run.exitCode, 0);
    EXPECT_TRUE (run.output.startsWith ("velmora-render: ")) << run.output;
    EXPECT_TRUE (run.output.contains (row.messagePart)) << run.output;
    EXPECT_EQ (juce::StringArray::fromLines (run.output.trimEnd()).size(), 1) << run.output;
    EXPECT_FALSE (output.exists());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1); // no temporary left behind
}

INSTANTIATE_TEST_SUITE_P (
    Engine, RenderToolErrors,
    ::testing::Values (BadRow{ "missing input", {}, true, "no such file" },
                       BadRow{ "unknown parameter", { "--set", "tempo=120" }, false, "unknown parameter 'tempo'" },
                       BadRow{ "value not a number", { "--set", "time=fast" }, false, "bad value 'fast' for time" },
                       BadRow{ "value out of range", { "--set", "time=5000" }, false, "bad value '5000' for time" },
                       BadRow{ "choice out of range", { "--set", "satType=3" }, false, "bad value '3' for satType" },
                       BadRow{ "unknown choice name", { "--set", "div=1/32" }, false, "bad value '1/32' for div" },
                       BadRow{ "switch not 0 or 1", { "--set", "sync=2" }, false, "bad value '2' for sync" },
                       BadRow{ "set without =", { "--set", "time" }, false, "--set needs id=value" },
                       BadRow{ "bad tail", { "--tail", "-1" }, false, "--tail" },
                       BadRow{ "bad block", { "--block", "0" }, false, "--block" },
                       BadRow{ "unknown option", { "--gain", "2" }, false, "unknown option '--gain'" }));

TEST_F (RenderTool, UnreadableInputIsAnError)
{
    input.replaceWithText ("this is not audio");
    const auto run = runRender ({ input.getFullPathName(), output.getFullPathName() });
    EXPECT_NE (run.exitCode, 0);
    EXPECT_TRUE (run.output.contains ("not a readable WAV file")) << run.output;
    EXPECT_FALSE (output.exists());
}

TEST_F (RenderTool, MissingArgumentsShowTheUsage)
{
    const auto run = runRender ({ input.getFullPathName() });
    EXPECT_NE (run.exitCode, 0);
    EXPECT_TRUE (run.output.contains ("usage: velmora-render IN.wav OUT.wav")) << run.output;
}

TEST_F (RenderTool, LongFilesShowProgress)
{
    writeWav (input, silence (48000 * 31), 48000.0, 16);
    const auto run = runRender ({ input.getFullPathName(), output.getFullPathName(), "--tail", "0" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("rendering 100%")) << run.output;
}
