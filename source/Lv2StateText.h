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
#include <cstring>
#include <string>

namespace velmora::lv2
{

// JUCE's decoder takes every character from '+' to 'z' as six bits and skips the others.
inline bool isStateTextDigit (juce::juce_wchar c) noexcept
{
    return c >= '+' && c <= 'z';
}

// Fills `block` from the `size` bytes at `data` (the text, up to its first terminator if it has
// one; nothing past `size` is read) and returns true when the text is in the stored form with a
// byte count its characters can hold (JUCE writes ceil(count * 8 / 6) of them); otherwise leaves
// `block` empty and returns false.
inline bool decodeStateText (const void* data, size_t size, juce::MemoryBlock& block)
{
    block.reset();
    // juce::String's (pointer, length) constructor reads the first byte even for a length of 0;
    // a std::string copy ends in a terminator of its own.
    const auto* bytes = static_cast<const char*> (data);
    const std::string text (bytes, bytes != nullptr ? ::strnlen (bytes, size) : 0);

    // JUCE writes the count as plain decimal digits; ten of them already exceed any real state.
    const auto dot = text.find ('.');
    if (dot == 0 || dot > 10 || text.find_first_not_of ("0123456789") != dot)
        return false;

    uint64_t count = 0;
    for (size_t i = 0; i < dot; ++i)
        count = count * 10 + (uint64_t) (text[i] - '0');

    // Bytes outside ASCII never decode, and JUCE reads them as characters of their own.
    uint64_t characters = 0;
    for (auto i = dot + 1; i < text.size(); ++i)
        if (isStateTextDigit ((juce::juce_wchar) (unsigned char) text[i]))
            ++characters;

    // JUCE counts the decoded bits in an int.
    if (characters > (uint64_t) INT_MAX / 6 || count * 8 > characters * 6)
        return false;

    return block.fromBase64Encoding (juce::String (text));
}

} // namespace velmora::lv2
