#pragma once

// Checks on what the native side sends to the page: every push must serialise, as the web view
// layer does, into printable-ASCII JSON that reads back. The page inlines it as a script
// expression, so a raw control character or separator must never appear in it.

#include "FuzzSupport.h"

namespace velmora::fuzz
{

inline void checkWireForm (const juce::var& payload)
{
    const auto text = juce::JSON::toString (payload, true);
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
        VELMORA_FUZZ_CHECK ((unsigned char) *p >= 0x20 && (unsigned char) *p <= 0x7e);
    juce::var back;
    VELMORA_FUZZ_CHECK (velmora::foreign::parseJson (text, back).wasOk());
}

} // namespace velmora::fuzz
