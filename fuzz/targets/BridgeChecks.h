#pragma once

// Checks on what the native side sends to the page: every push must serialise, as the web view
// layer does, into printable-ASCII JSON that reads back. The page inlines it as a script
// expression, so a raw control character or separator must never appear in it.

#include "FuzzSupport.h"

namespace velmora::fuzz
{

// A push the native side wrote as JSON text itself.
inline void checkWireText (const std::string& text)
{
    for (const auto c : text)
        VELMORA_FUZZ_CHECK ((unsigned char) c >= 0x20 && (unsigned char) c <= 0x7e);
    juce::var back;
    VELMORA_FUZZ_CHECK (velmora::foreign::parseJson (juce::String (text), back).wasOk());
}

inline void checkWireForm (const juce::var& payload)
{
    checkWireText (juce::JSON::toString (payload, true).toStdString());
}

} // namespace velmora::fuzz
