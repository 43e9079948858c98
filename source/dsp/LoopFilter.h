#pragma once

// The loop's state-variable filter (topology-preserving transform), one output
// type, both channels in one set of lanes. The arithmetic is step for step that
// of juce::dsp::StateVariableTPTFilter, so it sounds the same; it exists because
// the per-sample loop needs it inline, for both channels at once, without a
// call, a type switch or a vector lookup per sample.

#include "Lanes.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace velmora::dsp
{
class LoopFilter
{
public:
    using Type = juce::dsp::StateVariableTPTFilterType;

    explicit LoopFilter (Type filterType) noexcept
        : type (filterType) {}

    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        update();
        reset();
    }

    void reset() noexcept { s1 = s2 = Lanes{}; }

    void setCutoffFrequency (float hz) noexcept
    {
        cutoff = hz;
        update();
    }

    void setResonance (float q) noexcept
    {
        resonance = q;
        update();
    }

    float getCutoffFrequency() const noexcept { return cutoff; }
    float getResonance() const noexcept { return resonance; }
    Type getType() const noexcept { return type; }

    struct Outputs
    {
        Lanes highPass, bandPass, lowPass;
    };

    // One sample of both channels; the caller takes the output its type names
    // (the filter's own type is what the settings report).
    Outputs step (Lanes input) noexcept
    {
        const Lanes yHP = h * (input - s1 * (g + R2) - s2);
        const Lanes yBP = yHP * g + s1;
        s1 = yHP * g + yBP;
        const Lanes yLP = yBP * g + s2;
        s2 = yBP * g + yLP;
        return { yHP, yBP, yLP };
    }

private:
    void update() noexcept
    {
        g = (float) std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate);
        R2 = (float) (1.0 / resonance);
        h = (float) (1.0 / (1.0 + R2 * g + g * g));
    }

    Type type;
    double sampleRate = 44100.0;
    float cutoff = 1000.0f, resonance = 0.70710677f;
    float g = 0.0f, h = 0.0f, R2 = 0.0f;
    Lanes s1{}, s2{};
};
} // namespace velmora::dsp
