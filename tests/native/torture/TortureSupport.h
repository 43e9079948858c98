#pragma once

// A stand-in host for the torture tests: drives the processor the way hosts and plug-in
// validators do (layouts, re-preparation, automation from the audio thread, hostile inputs) and
// checks every output sample against what must hold whatever the settings:
// - a finite input sample gives a finite output sample (the dry path may carry NaN and infinity
//   through, nothing else may);
// - the wet part stays within full scale, so |out| <= |in| + 1 on every channel (the dry gain is
//   at most 1 and the tail gate only crossfades between the two).

#include "PluginProcessor.h"
#include "../EngineProbe.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace juce
{
// JUCE's Linux message loop step; the public wrapper around it is compiled out of plug-in builds.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace velmora::torture
{

// Runs the message loop (timers, async calls) for about this long.
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// Seconds of audio per matrix cell; VELMORA_TORTURE_SECONDS turns the run into a soak.
inline double secondsPerCell (double fallback)
{
    if (const auto* text = std::getenv ("VELMORA_TORTURE_SECONDS"))
    {
        const auto value = std::atof (text);
        if (value > 0.0)
            return value;
    }
    return fallback;
}

enum class Signal
{
    silence,
    noise, // full-scale white noise
    dc,    // a constant, full scale or below, either sign
    sine,
    nan,       // every sample NaN
    infinity,  // +inf and -inf
    sprinkled, // noise with NaN and infinities scattered through it
    count
};

inline bool isFinite (Signal s)
{
    return s != Signal::nan && s != Signal::infinity && s != Signal::sprinkled;
}

struct Failures
{
    std::atomic<int> nonFinite{ 0 }; // finite in, non-finite out
    std::atomic<int> wetBeyondFullScale{ 0 };
    std::atomic<int> samplesChecked{ 0 };

    int total() const { return nonFinite.load() + wetBeyondFullScale.load(); }
};

class Host
{
public:
    explicit Host (juce::int64 seed)
        : random (seed) {}

    void setLayout (bool monoInput)
    {
        mono = monoInput;
        auto layout = processor.getBusesLayout();
        layout.inputBuses.getReference (0) = mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        processor.setBusesLayout (layout);
    }

    void prepare (double rate, int blockSize)
    {
        sampleRate = rate;
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        buffer.setSize (2, juce::jmax (blockSize, 1));
    }

    // Host automation as the audio thread delivers it: any value in range, switches and choices
    // flipped. With `holdDryOff` the dry path stays killed and bypass off, so the output is the
    // wet part alone.
    void automate (int howMany, bool holdDryOff)
    {
        const auto& params = processor.getParameters();
        for (int i = 0; i < howMany; ++i)
        {
            auto* param = params[random.nextInt (params.size())];
            const auto steps = param->getNumSteps();
            float value;
            if (steps > 1 && steps < 100)
                value = (float) random.nextInt (steps) / (float) (steps - 1);
            else if (random.nextInt (5) == 0)
                value = random.nextBool() ? 0.0f : 1.0f; // the ends of the range are where things break
            else
                value = random.nextFloat();
            hostSets (*param, value);
        }

        if (holdDryOff)
        {
            hostSets (*processor.parameters.getParameter (ParamIDs::dryKill), 1.0f);
            hostSets (*processor.parameters.getParameter (ParamIDs::bypass), 0.0f);
        }
    }

    // As plug-in wrappers deliver a host's automation: the value, then the parameter's own
    // listeners (the parameter tree's copy that the engine reads), no message to the host.
    static void hostSets (juce::AudioProcessorParameter& param, float normalised)
    {
        param.setValue (normalised);
        param.sendValueChangedMessageToListeners (normalised);
    }

    void setParam (const char* id, float plainValue)
    {
        auto* param = processor.parameters.getParameter (id);
        hostSets (*param, param->convertTo0to1 (plainValue));
    }

    void fill (Signal signal, int numSamples)
    {
        buffer.setSize (2, numSamples, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* data = buffer.getWritePointer (ch);
            for (int i = 0; i < numSamples; ++i)
                data[i] = sample (signal, ch);
        }
    }

    float sample (Signal signal, int channel)
    {
        constexpr auto inf = std::numeric_limits<float>::infinity();
        switch (signal)
        {
            case Signal::silence:
                return 0.0f;
            case Signal::noise:
                return random.nextFloat() * 2.0f - 1.0f;
            case Signal::dc:
                return dcLevel;
            case Signal::sine:
                phase += 2.0 * juce::MathConstants<double>::pi * (channel == 0 ? 440.0 : 660.0) / sampleRate;
                return (float) std::sin (phase);
            case Signal::nan:
                return std::numeric_limits<float>::quiet_NaN();
            case Signal::infinity:
                return random.nextBool() ? inf : -inf;
            case Signal::sprinkled:
                switch (random.nextInt (8))
                {
                    case 0:
                        return std::numeric_limits<float>::quiet_NaN();
                    case 1:
                        return inf;
                    case 2:
                        return -inf;
                    default:
                        return random.nextFloat() * 2.0f - 1.0f;
                }
            case Signal::count:
                break;
        }
        return 0.0f;
    }

    void newSegment (Signal signal)
    {
        if (signal == Signal::dc)
        {
            const float levels[] = { 1.0f, -1.0f, 0.5f, -0.25f };
            dcLevel = levels[random.nextInt (4)];
        }
    }

    // Processes the buffer as it stands and checks every sample. `wetOnly`: the dry gain is
    // known to be 0 for the whole block, so the output must itself stay within full scale.
    void processAndCheck (Failures& failures, bool wetOnly)
    {
        const auto n = buffer.getNumSamples();
        input.makeCopyOf (buffer, true);

        processor.processBlock (buffer, midi);
        if (n == 0)
            return;

        // With a mono input bus the host hands us one input channel; the right one holds junk
        // that the processor replaces with the left input.
        const auto* inL = input.getReadPointer (0);
        const auto* inR = mono ? inL : input.getReadPointer (1);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto* in = ch == 0 ? inL : inR;
            const auto* out = buffer.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
            {
                // Each channel on its own: a NaN on the left must not spoil the right.
                if (!std::isfinite (in[i]))
                    continue;
                if (!std::isfinite (out[i]))
                {
                    ++failures.nonFinite;
                    continue;
                }
                // The gate lets at most a silent input (1e-4) through beside the wet part.
                const float limit = wetOnly ? 1.0f + 1.0e-4f : std::abs (in[i]) + 1.0f + 1.0e-4f;
                if (std::abs (out[i]) > limit)
                    ++failures.wetBeyondFullScale;
            }
        }
        failures.samplesChecked += n;
    }

    // True when the dry gain is 0 now and stays 0 for the coming block.
    bool dryIsSilent()
    {
        const auto& dry = EngineProbe (processor.engine).dryGain;
        return !dry.isSmoothing() && dry.getCurrentValue() == 0.0f;
    }

    VelmoraAudioProcessor processor;
    juce::Random random;
    juce::AudioBuffer<float> buffer, input;
    juce::MidiBuffer midi;
    double sampleRate = 44100.0;
    bool mono = false;
    float dcLevel = 1.0f;
    double phase = 0.0;
};

} // namespace velmora::torture
