// velmora-render IN.wav OUT.wav [--set id=value ...] [--tail seconds] [--block N]
//
// Runs the plug-in's processor offline over a WAV file and writes the stereo result, with the
// echo tail appended. Parameter values are given in their own units (ms, Hz, dB, 0..1 amounts,
// 0/1 or on/off for switches, an index or a name for choices). On any error it prints one line to
// stderr, exits non-zero and writes nothing.

#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <iostream>
#include <optional>

namespace
{
constexpr int exitFileError = 1;
constexpr int exitUsageError = 2;

const char* usage = "usage: velmora-render IN.wav OUT.wav [--set id=value ...] [--tail seconds] [--block N]";

struct Failure
{
    int exitCode;
    juce::String message;
};

struct Options
{
    juce::File input, output;
    juce::StringPairArray settings; // id -> value text, in the order given
    juce::StringArray settingOrder;
    std::optional<double> tailSeconds;
    int blockSize = 512;
};

std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod (trimmed.toRawUTF8(), &end);
    if (end == nullptr || *end != '\0' || !std::isfinite (value))
        return std::nullopt;
    return value;
}

std::optional<Failure> parseArguments (const juce::StringArray& args, Options& options)
{
    juce::StringArray positional;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        auto next = [&]() -> std::optional<juce::String>
        {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };

        if (arg == "--set")
        {
            const auto assignment = next();
            if (!assignment || !assignment->containsChar ('='))
                return Failure{ exitUsageError, "--set needs id=value" };
            const auto id = assignment->upToFirstOccurrenceOf ("=", false, false).trim();
            options.settings.set (id, assignment->fromFirstOccurrenceOf ("=", false, false));
            options.settingOrder.addIfNotAlreadyThere (id);
        }
        else if (arg == "--tail")
        {
            const auto text = next();
            const auto seconds = text ? parseNumber (*text) : std::nullopt;
            if (!seconds || *seconds < 0.0 || *seconds > 3600.0)
                return Failure{ exitUsageError, "--tail needs a number of seconds from 0 to 3600" };
            options.tailSeconds = *seconds;
        }
        else if (arg == "--block")
        {
            const auto text = next();
            const auto size = text ? parseNumber (*text) : std::nullopt;
            if (!size || *size < 1.0 || *size > 65536.0 || *size != std::floor (*size))
                return Failure{ exitUsageError, "--block needs a whole number of samples from 1 to 65536" };
            options.blockSize = (int) *size;
        }
        else if (arg.startsWith ("--"))
        {
            return Failure{ exitUsageError, "unknown option '" + arg + "'; " + usage };
        }
        else
        {
            positional.add (arg);
        }
    }

    if (positional.size() != 2)
        return Failure{ exitUsageError, usage };

    options.input = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional[1]);
    return std::nullopt;
}

// Converts a value in the parameter's own units and sets it; choices also take their names and
// switches on/off/true/false.
std::optional<Failure> applySetting (VelmoraAudioProcessor& processor, const juce::String& id, const juce::String& text)
{
    auto* parameter = processor.parameters.getParameter (id);
    if (parameter == nullptr)
    {
        juce::StringArray ids;
        for (auto* p : processor.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
                ids.add (withId->getParameterID());
        return Failure{ exitUsageError, "unknown parameter '" + id + "' (known: " + ids.joinIntoString (", ") + ")" };
    }

    const auto bad = [&] (const juce::String& expected)
    {
        return Failure{ exitUsageError, "bad value '" + text + "' for " + id + ": expected " + expected };
    };

    std::optional<double> value;
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
    {
        const int named = choice->choices.indexOf (text.trim(), true);
        if (named >= 0)
            value = named;
        else if (auto number = parseNumber (text); number && *number == std::floor (*number) && *number >= 0 && *number < choice->choices.size())
            value = *number;
        else
            return bad ("an index from 0 to " + juce::String (choice->choices.size() - 1) + " or one of " + choice->choices.joinIntoString (", "));
    }
    else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
    {
        const auto word = text.trim().toLowerCase();
        if (word == "1" || word == "on" || word == "true")
            value = 1.0;
        else if (word == "0" || word == "off" || word == "false")
            value = 0.0;
        else
            return bad ("0 or 1 (on/off)");
    }
    else
    {
        const auto& range = parameter->getNormalisableRange();
        value = parseNumber (text);
        if (!value || *value < range.start || *value > range.end)
            return bad ("a number from " + juce::String (range.start) + " to " + juce::String (range.end));
    }

    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) *value));
    return std::nullopt;
}

// How long the echoes of the last input need to ring out: the engine's own estimate, which is
// when its tail gate closes, plus the gate's fade.
double defaultTailSeconds (VelmoraAudioProcessor& processor)
{
    auto raw = [&] (const char* id)
    { return processor.parameters.getRawParameterValue (id)->load(); };
    const bool saturation = raw ("sat") > 0.5f, autoGain = raw ("agc") > 0.5f;
    const float fb = (saturation || autoGain) ? raw ("fb") : std::min (raw ("fb"), DelayEngine::plainLoopFeedbackCap);
    const float ms = DelayEngine::echoTimeMs (raw ("sync") > 0.5f, (int) raw ("div"), raw ("time"),
                                              processor.engine.hostBpm.load());
    return DelayEngine::tailSeconds (fb, ms, raw ("pingpong") > 0.5f) + 0.1;
}

int run (const juce::StringArray& args)
{
    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << usage << "\n";
        return 0;
    }

    Options options;
    if (auto failure = parseArguments (args, options))
    {
        std::cerr << "velmora-render: " << failure->message << "\n";
        return failure->exitCode;
    }

    auto fail = [] (int code, const juce::String& message)
    {
        std::cerr << "velmora-render: " << message << "\n";
        return code;
    };

    if (!options.input.existsAsFile())
        return fail (exitFileError, "cannot open input '" + options.input.getFullPathName() + "': no such file");

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (options.input.createInputStream().release(), true));
    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->lengthInSamples < 0)
        return fail (exitFileError, "cannot read input '" + options.input.getFullPathName() + "': not a readable WAV file");
    if (reader->numChannels < 1 || reader->numChannels > 2)
        return fail (exitFileError, "input has " + juce::String ((int) reader->numChannels) + " channels; only mono and stereo files can be rendered");

    VelmoraAudioProcessor processor;
    for (const auto& id : options.settingOrder)
        if (auto failure = applySetting (processor, id, options.settings[id]))
            return fail (failure->exitCode, failure->message);

    if (reader->numChannels == 1)
    {
        auto layout = processor.getBusesLayout();
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
        processor.setBusesLayout (layout);
    }

    const double rate = reader->sampleRate;
    const int blockSize = options.blockSize;
    const auto inputLength = reader->lengthInSamples;
    const auto tailLength = (juce::int64) std::ceil (rate * options.tailSeconds.value_or (defaultTailSeconds (processor)));
    const auto totalLength = inputLength + tailLength;

    // Written beside the target and moved into place only when complete.
    juce::TemporaryFile temporary (options.output);
    const int bits = reader->bitsPerSample <= 16 ? 16 : (reader->bitsPerSample <= 24 ? 24 : 32);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (auto stream = temporary.getFile().createOutputStream())
    {
        writer.reset (wav.createWriterFor (stream.get(), rate, 2, bits, {}, 0));
        if (writer != nullptr)
            stream.release();
    }
    if (writer == nullptr)
        return fail (exitFileError, "cannot write output '" + options.output.getFullPathName() + "'");

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const bool showProgress = totalLength > (juce::int64) (rate * 30.0);
    int shownPercent = -1;

    for (juce::int64 position = 0; position < totalLength; position += blockSize)
    {
        const int n = (int) std::min ((juce::int64) blockSize, totalLength - position);
        buffer.setSize (2, n, false, false, true);
        buffer.clear();
        if (position < inputLength)
        {
            const int fromFile = (int) std::min ((juce::int64) n, inputLength - position);
            reader->read (&buffer, 0, fromFile, position, true, true);
        }

        processor.processBlock (buffer, midi);

        if (!writer->writeFromAudioSampleBuffer (buffer, 0, n))
            return fail (exitFileError, "cannot write output '" + options.output.getFullPathName() + "'");

        if (showProgress)
        {
            const int percent = (int) (100 * (position + n) / totalLength);
            if (percent != shownPercent)
            {
                std::cerr << "\rrendering " << percent << "%" << std::flush;
                shownPercent = percent;
            }
        }
    }
    if (showProgress)
        std::cerr << "\n";

    processor.releaseResources();
    writer.reset();
    if (!temporary.overwriteTargetFileWithTemporary())
        return fail (exitFileError, "cannot write output '" + options.output.getFullPathName() + "'");
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return run (args);
}
