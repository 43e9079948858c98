#pragma once

// The loop's state-variable filter (topology-preserving transform), one output
// type, both channels in one register. It is the filter of
// juce::dsp::StateVariableTPTFilter (same coefficients, same response); it
// exists because the per-sample loop needs it inline, for both channels at
// once, without a call, a type switch or a vector lookup per sample, with its
// equations regrouped so that the chain of steps from one sample's state to the
// next is as short as it goes, and in double precision: a low cut near 20 Hz takes the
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
    // the states advance as s1 += 2 g yHP and s2 += 2 g yBP. Written out in s1,
    // s2 and x, each new state is two multiply-adds away from the old ones, the
    // shortest chain from one sample to the next; the outputs hang off that
    // chain and never hold it up. (In float the written-out form would lose the
    // small difference a low corner makes to the states; in double it keeps it.)
    Outputs step (DoublePair input) noexcept
    {
        const DoublePair xs = input - s2;
        const DoublePair yHP = h * xs - hgR2 * s1;
        const DoublePair yBP = g * yHP + s1;
        const DoublePair yLP = g * yBP + s2;
        const DoublePair next1 = keep11 * s1 + (take12 * s2 + in1 * input);
        const DoublePair next2 = keep22 * s2 + (take21 * s1 + in2 * input);
        s1 = next1;
        s2 = next2;
        return { yHP, yBP, yLP };
    }

private:
    void update() noexcept
    {
        g = std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate);
        const double R2 = 1.0 / resonance;
        h = 1.0 / (1.0 + R2 * g + g * g);
        hgR2 = h * (g + R2);

        // s1 + 2 g yHP = (1 - 2g h(g + R2)) s1 - 2gh s2 + 2gh x, and
        // s2 + 2 g yBP = 2g (1 - g h(g + R2)) s1 + (1 - 2g^2 h) s2 + 2g^2 h x.
        keep11 = 1.0 - 2.0 * g * hgR2;
        take12 = -2.0 * g * h;
        in1 = 2.0 * g * h;
        take21 = 2.0 * g * (1.0 - g * hgR2);
        keep22 = 1.0 - 2.0 * g * g * h;
        in2 = 2.0 * g * g * h;
    }

    Type type;
    double sampleRate = 44100.0;
    float cutoff = 1000.0f, resonance = 0.70710677f;
    double g = 0.0, h = 0.0, hgR2 = 0.0, keep11 = 1.0, take12 = 0.0, in1 = 0.0, take21 = 0.0,
           keep22 = 1.0, in2 = 0.0;
    DoublePair s1{}, s2{};
};
} // namespace velmora::dsp
