#pragma once

// The text the LV2 wrapper stores as the plug-in's state: the state blob in JUCE's MemoryBlock
// text form, "<byte count>.<six bits per character>". A host hands this text back on restore,
// and it may be foreign, cut short or damaged.
//
// JUCE's MemoryBlock::fromBase64Encoding sizes the block from the count before it reads a single
// character, so a count the text cannot hold is an allocation of that size: "-1." asks for 2^64
// bytes (std::bad_alloc through the host's restore call, or an abort), a count in the billions
// takes gigabytes for nothing. The count is checked against the characters that follow it
// first; text that fails the check decodes to nothing, and the caller restores nothing.
//
// Used by the patched LV2 wrapper (patches/juce-lv2-client.patch) and by the fuzz target that
// takes the state the same way, so both read the text by this one rule.

#include <juce_core/juce_core.h>

#include <climits>
#include <cstdint>

namespace velmora::lv2
{

// JUCE's decoder takes every character from '+' to 'z' as six bits and skips the others.
inline bool isStateTextDigit (juce::juce_wchar c) noexcept
{
    return c >= '+' && c <= 'z';
}

// Fills `block` from `text` and returns true when the text is in the stored form with a byte
// count its characters can hold (JUCE writes ceil(count * 8 / 6) of them); otherwise leaves
// `block` empty and returns false.
inline bool decodeStateText (const juce::String& text, juce::MemoryBlock& block)
{
    block.reset();
    const auto dot = text.indexOfChar ('.');
    // JUCE writes the count as plain decimal digits; ten of them already exceed any real state.
    if (dot <= 0 || dot > 10 || !text.substring (0, dot).containsOnly ("0123456789"))
        return false;

    uint64_t count = 0;
    for (auto p = text.getCharPointer(); *p != '.'; ++p)
        count = count * 10 + (uint64_t) (*p - '0');

    uint64_t characters = 0;
    for (auto p = text.getCharPointer() + dot + 1; !p.isEmpty(); ++p)
        if (isStateTextDigit (*p))
            ++characters;

    // JUCE counts the decoded bits in an int.
    if (characters > (uint64_t) INT_MAX / 6 || count * 8 > characters * 6)
        return false;

    return block.fromBase64Encoding (text);
}

} // namespace velmora::lv2
