#pragma once

// XML that comes from outside the program (the state a host hands back, the settings and update
// files on disk), checked for what JUCE's XML reader cannot survive before it reads it.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <limits>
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

// Whether the text holds an entity that JUCE's reader would parse again as XML: an entity it does
// not know is read as its own name, and a name or a declared value (<!ENTITY ...>) that starts
// with "<" is then read as elements from a copy of its own. That copy ends where the name ends,
// and a character reference cut short there ("&<b>&#x;") sends the reader past its end. Well-formed
// XML never puts "<" right after "&", and nothing this plug-in writes declares entities.
inline bool hasEntityReadAsXml (const char* text, size_t size)
{
    static constexpr char declaration[] = "<!entity";
    constexpr auto length = sizeof declaration - 1;
    for (size_t i = 0; i + 1 < size; ++i)
    {
        if (text[i] == '&' && text[i + 1] == '<')
            return true;
        if (i + length <= size && juce::CharacterFunctions::compareIgnoreCaseUpTo (juce::CharPointer_ASCII (text + i), juce::CharPointer_ASCII (declaration), (int) length) == 0)
            return true;
    }
    return false;
}

// Whether a character reference names a code beyond Unicode ("&#x40400000;"). JUCE's reader puts
// any such number into the text as bytes that are no UTF-8, and stepping through them later
// (cutting a URL out of an attribute, for one) walks past the text's end. Every digit of the
// reference counts, a superset of the eight hexadecimal or twelve decimal ones JUCE reads.
inline bool hasReferenceBeyondUnicode (const char* text, size_t size)
{
    for (size_t i = 0; i + 2 < size; ++i)
    {
        if (text[i] != '&' || text[i + 1] != '#')
            continue;
        const auto hex = text[i + 2] == 'x' || text[i + 2] == 'X';
        unsigned long code = 0;
        for (auto j = i + (hex ? 3 : 2); j < size; ++j)
        {
            const auto c = (juce::juce_wchar) (unsigned char) text[j];
            const auto digit = hex ? juce::CharacterFunctions::getHexDigitValue (c) : (c >= '0' && c <= '9' ? (int) (c - '0') : -1);
            // JUCE reads every character up to the ";" of a decimal reference as a digit.
            if (digit < 0 && !hex && c != ';')
                return true;
            if (digit < 0)
                break;
            code = code * (hex ? 16 : 10) + (unsigned long) digit;
            if (code > 0x10FFFF)
                return true;
        }
    }
    return false;
}

// Far deeper than anything the plug-in writes (a state is two levels, its files one).
inline constexpr int maxXmlNesting = 64;

// Whether elements nest deeper than `limit`. JUCE's reader takes one level of recursion per level
// of nesting (and so does the element's destructor), so a few hundred kilobytes of "<a>" would
// run it out of stack. Every "<" that does not start a closing tag, an instruction, a comment or
// a declaration counts as an opening (JUCE allows a space before the name); a tag's quoted
// attribute values are stepped over, and "/>" closes it again.
inline bool nestedDeeperThan (const char* text, size_t size, int limit)
{
    auto depth = 0;
    for (size_t i = 0; i < size; ++i)
    {
        if (text[i] != '<')
            continue;
        const auto next = i + 1 < size ? text[i + 1] : 0;
        if (next == '/')
            depth = juce::jmax (0, depth - 1);
        else if (next != '?' && next != '!')
        {
            if (++depth > limit)
                return true;
            char quote = 0;
            for (++i; i < size && (quote != 0 || text[i] != '>'); ++i)
                if (quote != 0 ? text[i] == quote : (text[i] == '"' || text[i] == '\''))
                    quote = quote != 0 ? 0 : text[i];
            if (i < size && text[i - 1] == '/' && quote == 0)
                --depth;
        }
    }
    return false;
}

// Whether JUCE's XML reader cannot get through the text safely: it would loop for ever, read
// past the text's end or run out of stack. Bytes that are not UTF-8 (a lead byte announcing more
// bytes than follow, codes beyond Unicode) are stepped through the same way as such references.
inline bool unsafeForJuceReader (const char* text, size_t size)
{
    return !juce::CharPointer_UTF8::isValidString (text, (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max())) || hasInstructionInsideRoot (text, size) || endsInsideHexReference (text, size) || hasEntityReadAsXml (text, size) || hasReferenceBeyondUnicode (text, size) || nestedDeeperThan (text, size, maxXmlNesting);
}

// As juce::parseXML, or nothing for text JUCE's reader cannot get through safely.
inline std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text)
{
    if (unsafeForJuceReader (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return nullptr;
    return juce::parseXML (text);
}

} // namespace velmora::foreign
