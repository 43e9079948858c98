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
    // Read back as the page reads it: with numbers JUCE can read safely, but at any depth. A push
    // wraps what the native side read (itself no deeper than foreign::maxJsonNesting) in a level
    // or two, so it may be deeper than the foreign reader accepts, and is still valid.
    juce::var back;
    VELMORA_FUZZ_CHECK (juce::JSON::parse (velmora::foreign::detail::tameNumbers (juce::String (text), true), back).wasOk());
}

inline void checkWireForm (const juce::var& payload)
{
    checkWireText (juce::JSON::toString (payload, true).toStdString());
}

} // namespace velmora::fuzz
