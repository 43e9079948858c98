// What an LV2 host hands back to the plug-in's state interface, taken the way JUCE's LV2 wrapper
// takes it: a program number from a preset (first byte odd: the next four bytes, any int32), or
// the state string (the rest as text: base64 that may be broken, cut short or no base64 at all,
// with any byte count in front) decoded and given to setStateInformation. Afterwards the
// parameters are usable numbers, the program is one the plug-in lists, the string the wrapper
// would store now restores the same settings in a fresh instance, and text that does not decode
// changed nothing.

#include "FuzzSupport.h"
#include "Lv2StateText.h"
#include "PluginProcessor.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// JUCE's LV2 wrapper: store() saves this text with its terminator, retrieve() restores from it.
std::string storedText (VelmoraAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block.toBase64Encoding().toStdString();
}

// What a fresh instance stores, the same throughout the process.
const std::string& defaultText()
{
    static const std::string text = storedText (*std::make_unique<VelmoraAudioProcessor>());
    return text;
}

void restore (VelmoraAudioProcessor& processor, const void* data, size_t size)
{
    juce::MemoryBlock block;
    if (velmora::lv2::decodeStateText (data, size, block))
        processor.setStateInformation (block.getData(), (int) block.getSize());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    velmora::fuzz::setUp();

    VelmoraAudioProcessor processor;
    if (size >= 5 && (data[0] & 1) != 0)
    {
        int32_t program;
        std::memcpy (&program, data + 1, sizeof program);
        processor.setCurrentProgram (program);
    }
    else if (size > 0)
    {
        // The host's bytes as they are: with or without a terminator, any length.
        restore (processor, data + 1, size - 1);
        juce::MemoryBlock block;
        if (!velmora::lv2::decodeStateText (data + 1, size - 1, block))
            VELMORA_FUZZ_CHECK (block.isEmpty() && storedText (processor) == defaultText());
    }

    for (auto* param : processor.getParameters())
        VELMORA_FUZZ_CHECK (std::isfinite (param->getValue()) && param->getValue() >= 0.0f && param->getValue() <= 1.0f);
    const auto current = processor.getCurrentProgram();
    VELMORA_FUZZ_CHECK (current >= 0 && current < juce::jmax (1, processor.getNumPrograms()));

    VelmoraAudioProcessor other;
    const auto stored = storedText (processor);
    restore (other, stored.c_str(), stored.size() + 1);
    for (int i = 0; i < processor.getParameters().size(); ++i)
        VELMORA_FUZZ_CHECK (std::abs (processor.getParameters()[i]->getValue() - other.getParameters()[i]->getValue()) < 1.0e-5f);
    VELMORA_FUZZ_CHECK (processor.uiSkin.load() == other.uiSkin.load());
    VELMORA_FUZZ_CHECK (processor.uiNeg.load() == other.uiNeg.load());
    return 0;
}
