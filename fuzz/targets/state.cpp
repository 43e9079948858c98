// setStateInformation fed anything a host might hand back: raw bytes, or (first byte odd) the
// rest wrapped in a correct frame so the XML and the tree are reached. Afterwards the processor
// must still make sound within its promises and save a state that reads back.

#include "FuzzSupport.h"
#include "PluginProcessor.h"

#include <cmath>

namespace
{
juce::MemoryBlock framed (const uint8_t* data, size_t size)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) size);
    out.write (data, size);
    out.writeByte (0);
    return out.getMemoryBlock();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    velmora::fuzz::setUp();

    // A fresh instance every time, so a finding reproduces from its one input. At 22.05 kHz (the
    // lowest rate the host torture runs) the delay lines, cleared on every prepare and most of a
    // run's cost, are half their 44.1 kHz size, and the shortest echo (20 ms) comes back within
    // the eight blocks below, so the loop's output is checked too, not the dry path alone.
    constexpr double sampleRate = 22050.0;
    VelmoraAudioProcessor processor;
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, 64);
    processor.prepareToPlay (sampleRate, 64);

    if (size > 0 && (data[0] & 1) != 0)
    {
        const auto blob = framed (data + 1, size - 1);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    }
    else
    {
        processor.setStateInformation (data, (int) size);
    }

    // Whatever the state held, the parameters are usable numbers...
    for (auto* param : processor.getParameters())
        VELMORA_FUZZ_CHECK (std::isfinite (param->getValue()));

    // ...and a loud block followed by quiet ones comes out finite, the wet part within full scale.
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    juce::Random random (1);
    for (int block = 0; block < 8; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (ch, i, block < 2 ? random.nextFloat() * 2.0f - 1.0f : 0.0f);
        juce::AudioBuffer<float> input (buffer);
        processor.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
            {
                const auto out = buffer.getSample (ch, i);
                VELMORA_FUZZ_CHECK (std::isfinite (out));
                VELMORA_FUZZ_CHECK (std::abs (out) <= std::abs (input.getSample (ch, i)) + 1.0001f);
            }
    }

    // A state saved now reads back into a fresh instance as the same settings.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    VelmoraAudioProcessor other;
    other.setStateInformation (saved.getData(), (int) saved.getSize());
    for (int i = 0; i < processor.getParameters().size(); ++i)
        VELMORA_FUZZ_CHECK (std::abs (processor.getParameters()[i]->getValue() - other.getParameters()[i]->getValue()) < 1.0e-5f);
    VELMORA_FUZZ_CHECK (processor.uiSkin.load() == other.uiSkin.load());
    VELMORA_FUZZ_CHECK (processor.uiNeg.load() == other.uiNeg.load());
    return 0;
}
