#pragma once

// Numbers in text that comes from outside the program (the page's messages, preset files, the
// state a host hands back, settings files, the update server's manifest), read as JUCE reads
// them but without JUCE's undefined behaviour on hostile digit runs:
// - JSON integers beyond 2^63 - 1 overflow the 64-bit accumulator of JUCE's JSON parser;
// - exponents of ten significant digits or more ("1e99999999999") overflow the int that JUCE's
//   text-to-double reading keeps the exponent in, in JSON and in String::getDoubleValue alike;
// - after a minus sign JUCE's JSON parser takes any character for a digit.
// Such numbers are rewritten into a form JUCE reads safely and to the same double (an integer
// part moved behind the decimal point, an exponent limited to nine digits, which is far beyond
// the double range either way); every other text reaches JUCE untouched.
// JSON nested deeper than maxJsonNesting is refused as a syntax error: JUCE's parser, its writer
// and var's destructor each take one level of recursion per level of nesting, so a few hundred
// kilobytes of "[" would run them out of stack.

#include <juce_core/juce_core.h>

#include <string>

namespace velmora::foreign
{

namespace detail
{
inline bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

// Where the number that starts at `start` (a digit) ends, and its parts.
struct NumberToken
{
    size_t intStart, intEnd;   // digits before the point
    size_t fracStart, fracEnd; // digits after it (empty when there is no point)
    bool hasPoint = false;
    bool hasExponent = false, negativeExponent = false;
    size_t expStart = 0, expEnd = 0; // exponent digits
    size_t end;
};

inline NumberToken readNumber (const std::string& s, size_t start)
{
    NumberToken t{};
    auto i = start;
    t.intStart = i;
    while (i < s.size() && isDigit (s[i]))
        ++i;
    t.intEnd = t.fracStart = t.fracEnd = i;

    if (i < s.size() && s[i] == '.')
    {
        t.hasPoint = true;
        t.fracStart = ++i;
        while (i < s.size() && isDigit (s[i]))
            ++i;
        t.fracEnd = i;
    }

    if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
    {
        auto j = i + 1;
        auto negative = false;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            negative = s[j++] == '-';
        const auto digitsStart = j;
        while (j < s.size() && isDigit (s[j]))
            ++j;
        if (j > digitsStart)
        {
            t.hasExponent = true;
            t.negativeExponent = negative;
            t.expStart = digitsStart;
            t.expEnd = j;
            i = j;
        }
    }

    t.end = i;
    return t;
}

constexpr juce::int64 exponentLimit = 999999999; // nine digits: an int with room to spare

// The exponent's value, limited to nine digits.
inline juce::int64 exponentOf (const std::string& s, const NumberToken& t)
{
    juce::int64 value = 0;
    for (auto i = t.expStart; i < t.expEnd; ++i)
        value = std::min (exponentLimit, value * 10 + (s[i] - '0'));
    return t.negativeExponent ? -value : value;
}

inline size_t significantExponentDigits (const std::string& s, const NumberToken& t)
{
    auto i = t.expStart;
    while (i < t.expEnd && s[i] == '0')
        ++i;
    return t.expEnd - i;
}

// Whether JUCE's JSON reader can gather the integer part in an int64 (it takes the magnitude
// first and the sign afterwards, so the limit is the same on both sides).
inline bool fitsInt64 (const std::string& s, const NumberToken& t)
{
    auto first = t.intStart;
    while (first < t.intEnd && s[first] == '0')
        ++first;
    const auto digits = t.intEnd - first;
    return digits < 19 || (digits == 19 && s.compare (first, 19, "9223372036854775807") <= 0);
}

// Appends the token in a form JUCE reads safely, or as it stands when it already is one.
inline bool appendTamed (std::string& out, const std::string& s, const NumberToken& t, bool json)
{
    const auto longInteger = json && !fitsInt64 (s, t);
    const auto longExponent = t.hasExponent && significantExponentDigits (s, t) > 9;

    if (!longInteger && !longExponent)
    {
        out.append (s, t.intStart, t.end - t.intStart);
        return false;
    }

    auto exponent = t.hasExponent ? exponentOf (s, t) : 0;

    if (longInteger)
    {
        // d.ddd...e(n-1): one digit before the point, so JUCE's JSON reader takes the double path.
        auto first = t.intStart;
        while (first < t.intEnd && s[first] == '0')
            ++first;
        std::string digits = s.substr (first, t.intEnd - first);
        if (digits.empty())
            digits = "0";
        else
            exponent += (juce::int64) digits.size() - 1;

        out += digits[0];
        const auto rest = digits.substr (1) + s.substr (t.fracStart, t.fracEnd - t.fracStart);
        if (!rest.empty())
            out += "." + rest;
    }
    else
    {
        out.append (s, t.intStart, (t.hasPoint ? t.fracEnd : t.intEnd) - t.intStart);
    }

    exponent = juce::jlimit (-exponentLimit, exponentLimit, exponent);
    out += "e" + std::to_string (exponent);
    return true;
}

// The text with every number that JUCE could not read safely rewritten. In JSON, text inside
// quotes (JUCE takes single quotes too, and a backslash escapes the next character) is left as
// it is; a plain number text is read by JUCE from its start, so there is nothing to skip.
inline juce::String tameNumbers (const juce::String& text, bool json)
{
    const std::string s = text.toStdString();
    std::string out;
    auto changed = false;
    char quote = 0;
    auto valuePosition = true; // where JUCE's JSON parser expects a value: start, after [ , :

    for (size_t i = 0; i < s.size();)
    {
        const auto c = s[i];
        const auto atValue = valuePosition;
        if (quote == 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r')
            valuePosition = c == '[' || c == ',' || c == ':';
        if (quote != 0)
        {
            out += c;
            if (c == '\\' && i + 1 < s.size())
                out += s[++i];
            else if (c == quote)
                quote = 0;
            ++i;
        }
        else if (json && (c == '"' || c == '\''))
        {
            quote = c;
            out += c;
            ++i;
        }
        else if (json && c == '-' && atValue)
        {
            // JUCE reads whatever follows a minus sign as the first digit of a number, so a
            // letter there starts a value beyond any digit count (and "-x" would read as -72).
            // "0#" put in front makes such text the syntax error it is.
            out += c;
            auto next = i + 1;
            while (next < s.size() && (s[next] == ' ' || s[next] == '\t' || s[next] == '\n' || s[next] == '\r'))
                ++next;
            if (next >= s.size() || !isDigit (s[next]))
            {
                out += "0#";
                changed = true;
            }
            ++i;
        }
        else if (isDigit (c) || (c == '.' && i + 1 < s.size() && isDigit (s[i + 1])))
        {
            const auto token = readNumber (s, i);
            changed = appendTamed (out, s, token, json) || changed;
            i = token.end;
        }
        else
        {
            out += c;
            ++i;
        }
    }

    return changed ? juce::String::fromUTF8 (out.data(), (int) out.size()) : text;
}
// Whether arrays and objects outside strings (quoted as tameNumbers reads them) nest deeper
// than `limit` anywhere in the text.
inline bool nestedDeeperThan (const juce::String& text, int limit)
{
    auto depth = 0;
    char quote = 0;
    for (auto p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = *p;
        if (quote != 0)
        {
            if (c == '\\' && p[1] != 0)
                ++p;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return true;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return false;
}
} // namespace detail

// Far deeper than anything the plug-in, its page or its server writes (a preset is three levels).
inline constexpr int maxJsonNesting = 64;

// As String::getDoubleValue.
inline double toDouble (const juce::String& text)
{
    return detail::tameNumbers (text, false).getDoubleValue();
}

// As the var's own conversion to double (texts are read as numbers).
inline double toDouble (const juce::var& value)
{
    return value.isString() ? toDouble (value.toString()) : static_cast<double> (value);
}

// As juce::JSON::parse.
inline juce::Result parseJson (const juce::String& text, juce::var& result)
{
    if (detail::nestedDeeperThan (text, maxJsonNesting))
    {
        result = juce::var();
        return juce::Result::fail ("JSON nested too deeply");
    }
    return juce::JSON::parse (detail::tameNumbers (text, true), result);
}

inline juce::var parseJson (const juce::String& text)
{
    juce::var result;
    parseJson (text, result);
    return result;
}

// As juce::JSON::fromString (any value, not only an object or array).
inline juce::var jsonFromString (const juce::String& text)
{
    if (detail::nestedDeeperThan (text, maxJsonNesting))
        return {};
    return juce::JSON::fromString (detail::tameNumbers (text, true));
}

} // namespace velmora::foreign
