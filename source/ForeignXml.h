#pragma once

// XML that comes from outside the program (the state a host hands back, the settings and update
// files on disk), checked for what JUCE's XML reader cannot survive before it reads it.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace velmora::foreign
{

// Whether the text holds a processing instruction ("<?...?>") inside its root element. JUCE's
// reader skips such an instruction when it looks for the next child, then steps back before it
// to read text there, and so loops for ever when text follows it. Nothing this plug-in writes
// has one there; the prolog before the root element may have any.
inline bool hasInstructionInsideRoot (const char* text, size_t size)
{
    size_t i = 0;
    while (i + 1 < size && !(text[i] == '<' && text[i + 1] != '?' && text[i + 1] != '!'))
        ++i;
    for (; i + 1 < size; ++i)
        if (text[i] == '<' && text[i + 1] == '?')
            return true;
    return false;
}

// Whether the text ends inside a hexadecimal character reference ("&#x4a"): JUCE's reader steps
// over the character that stops the digits, and at the end of the text that is the terminator.
inline bool endsInsideHexReference (const char* text, size_t size)
{
    auto i = size;
    while (i > 0 && juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[i - 1]) >= 0)
        --i;
    return i >= 3 && (text[i - 1] == 'x' || text[i - 1] == 'X') && text[i - 2] == '#' && text[i - 3] == '&';
}

// Whether JUCE's XML reader cannot get through the text safely: it would loop for ever or read
// past the text's end.
inline bool unsafeForJuceReader (const char* text, size_t size)
{
    return hasInstructionInsideRoot (text, size) || endsInsideHexReference (text, size);
}

// As juce::parseXML, or nothing for text JUCE's reader cannot get through safely.
inline std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text)
{
    if (unsafeForJuceReader (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return nullptr;
    return juce::parseXML (text);
}

} // namespace velmora::foreign
