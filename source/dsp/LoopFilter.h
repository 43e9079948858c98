#pragma once

// The loop's state-variable filter (topology-preserving transform), one output
// type, both channels in one register. It is the filter of
// juce::dsp::StateVariableTPTFilter (same coefficients, same response); it
// exists because the per-sample loop needs it inline, for both channels at
// once, without a call, a type switch or a vector lookup per sample, with its
// equations regrouped so that the chain of steps from one sample's state to the
// next is half as long, and in double precision: a low cut near 20 Hz takes the
// difference of two nearly equal numbers every sample, which in float leaves
// errors near 1e-5 of full scale once resonance rings them up. Two doubles
// cost the same instructions as two floats.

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

    void reset() noexcept { s1 = s2 = DoublePair{}; }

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
        DoublePair highPass, bandPass, lowPass;
    };

    // One sample of both channels; the caller takes the output its type names
    // (the filter's own type is what the settings report). With
    //   yHP = h (x - s2) - h (g + R2) s1,  yBP = g yHP + s1,  yLP = g yBP + s2
    // the states advance as s1 += 2 g yHP and s2 += 2 g yBP; both increments are
    // written out in x - s2 and s1 so that neither waits for the outputs.
    Outputs step (DoublePair input) noexcept
    {
        const DoublePair xs = input - s2;
        const DoublePair yHP = h * xs - hgR2 * s1;
        const DoublePair yBP = g * yHP + s1;
        const DoublePair yLP = g * yBP + s2;
        const DoublePair d1 = twoGh * xs - twoGhgR2 * s1;
        const DoublePair d2 = twoGgh * xs + twoGOneMinusGhgR2 * s1;
        s1 += d1;
        s2 += d2;
        return { yHP, yBP, yLP };
    }

private:
    void update() noexcept
    {
        g = std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate);
        const double R2 = 1.0 / resonance;
        h = 1.0 / (1.0 + R2 * g + g * g);

        // 2 g yHP = 2gh (x - s2) - 2g h(g + R2) s1, and
        // 2 g yBP = 2g^2 h (x - s2) + 2g (1 - g h(g + R2)) s1.
        hgR2 = h * (g + R2);
        twoGh = 2.0 * g * h;
        twoGhgR2 = 2.0 * g * hgR2;
        twoGgh = 2.0 * g * g * h;
        twoGOneMinusGhgR2 = 2.0 * g * (1.0 - g * hgR2);
    }

    Type type;
    double sampleRate = 44100.0;
    float cutoff = 1000.0f, resonance = 0.70710677f;
    double g = 0.0, h = 0.0, hgR2 = 0.0, twoGh = 0.0, twoGhgR2 = 0.0, twoGgh = 0.0,
           twoGOneMinusGhgR2 = 0.0;
    DoublePair s1{}, s2{};
};
} // namespace velmora::dsp
