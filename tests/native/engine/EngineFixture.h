#pragma once

// A prepared processor at 48 kHz with 512-sample blocks, a play head the test controls, and
// helpers to set parameters in their own units and to render signals through processBlock.

#include "../EngineProbe.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!reports)
            return {};
        return info;
    }

    void setTempo (double bpm)
    {
        reports = true;
        info.setBpm (bpm);
    }

    void setPlaying (bool playing)
    {
        reports = true;
        info.setIsPlaying (playing);
    }

    bool reports = false;
    PositionInfo info;
};

using Signal = juce::AudioBuffer<float>;

inline Signal silence (int numSamples)
{
    Signal s (2, numSamples);
    s.clear();
    return s;
}

// A Hann-windowed sine burst starting at `start`, on the chosen channels.
inline void addBurst (Signal& s, int start, float amplitude, bool left = true, bool right = true,
                      double hz = 1000.0, int length = 480, double rate = 48000.0)
{
    for (int i = 0; i < length && start + i < s.getNumSamples(); ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (length - 1));
        const float v = (float) (amplitude * w * std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
        if (left)
            s.setSample (0, start + i, v);
        if (right)
            s.setSample (1, start + i, v);
    }
}

// Largest magnitude of one channel over [start, start + length).
inline float peak (const Signal& s, int channel, int start, int length)
{
    return s.getMagnitude (channel, start, std::min (length, s.getNumSamples() - start));
}

class EngineTest : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 512;

    EngineTest() { processor.setPlayHead (&playHead); }

    // The engine's state, through the tests' probe.
    EngineProbe engine() { return EngineProbe (processor.engine); }

    void set (const char* id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // Settings that leave an echo as clean as the loop allows: free time, no wobble, wide-open
    // filters, no saturation, normal routing, no feedback, wet signal only.
    void setClean (float timeMs = 250.0f)
    {
        set ("sync", 0.0f);
        set ("time", timeMs);
        set ("wob", 0.0f);
        set ("hp", 20.0f);
        set ("lp", 18000.0f);
        set ("sat", 0.0f);
        set ("pingpong", 0.0f);
        set ("fb", 0.0f);
        set ("mix", 1.0f);
        set ("dryKill", 1.0f);
    }

    // Prepares the processor and lets every smoother settle on the current parameters.
    void prepare (double sampleRate = rate)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        render (silence ((int) (0.1 * sampleRate)));
    }

    void processBlock (Signal& block)
    {
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
    }

    // Processes the signal in blocks of `size` and returns the output.
    Signal render (Signal input, int size = blockSize)
    {
        for (int start = 0; start < input.getNumSamples(); start += size)
        {
            const int n = std::min (size, input.getNumSamples() - start);
            Signal block (input.getArrayOfWritePointers(), 2, start, n);
            processBlock (block);
        }
        return input;
    }

    VelmoraAudioProcessor processor;
    FakePlayHead playHead;
};
