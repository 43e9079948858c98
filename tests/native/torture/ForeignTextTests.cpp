// Foreign text read as JUCE reads it, without what JUCE's own readers cannot survive: numbers
// with hostile digit runs (the sanitizer build stops on those overflows; the plain build checks
// the values) and XML its reader would never finish.

#include "ForeignNumbers.h"
#include "ForeignXml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace
{
using velmora::foreign::jsonFromString;
using velmora::foreign::parseJson;
using velmora::foreign::toDouble;

constexpr auto inf = std::numeric_limits<double>::infinity();

double first (const juce::var& array)
{
    return (double) array[0];
}

TEST (ForeignNumbers, JsonNumbersBeyondJucesReadersKeepTheirValue)
{
    struct Case
    {
        const char* json;
        double expected;
    };
    const Case cases[] = {
        { "[12345678901234567890123]", 1.2345678901234568e22 },
        { "[9999999999999999999]", 1.0e19 },
        { "[-98765432109876543210]", -9.876543210987654e19 },
        { "[12345678901234567890.25e-10]", 1234567890.1234567 },
        { "[0000000000000000000000000.5]", 0.5 },
        { "[000000000000000000000000000]", 0.0 },
        { "[1e99999999999]", inf },
        { "[-1E+00000000000099999999999]", -inf },
        { "[2.5e-99999999999]", 0.0 },
        { "[123456789012345678901e-99999999999]", 0.0 },
        { "[1e308]", 1e308 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        juce::var parsed;
        ASSERT_TRUE (parseJson (c.json, parsed).wasOk());
        EXPECT_DOUBLE_EQ (first (parsed), c.expected);
    }

    // Numbers JUCE reads safely keep JUCE's own types.
    const auto plain = parseJson (R"({"a":123,"b":-9223372036854775807,"c":0.25,"d":-1e-5})");
    EXPECT_TRUE (plain["a"].isInt());
    EXPECT_TRUE (plain["b"].isInt64());
    EXPECT_EQ ((juce::int64) plain["b"], -9223372036854775807LL);
    EXPECT_DOUBLE_EQ ((double) plain["c"], 0.25);
    EXPECT_DOUBLE_EQ ((double) plain["d"], -1e-5);
    EXPECT_EQ ((int) jsonFromString ("42"), 42);
    EXPECT_EQ ((double) jsonFromString ("1e99999999999"), inf);
}

TEST (ForeignNumbers, TextInsideJsonStringsIsLeftAlone)
{
    const juce::String digits ("12345678901234567890123 1e99999999999 -x");
    const auto parsed = parseJson (R"({"a":"12345678901234567890123 1e99999999999 -x","b":['1e99999999999',)"
                                   R"("q\"1e99999999999",1e99999999999]})");
    EXPECT_EQ (parsed["a"].toString(), digits);
    EXPECT_EQ (parsed["b"][0].toString(), "1e99999999999");
    EXPECT_EQ (parsed["b"][1].toString(), "q\"1e99999999999");
    EXPECT_EQ ((double) parsed["b"][2], inf);
}

TEST (ForeignNumbers, MinusBeforeAnythingButADigitIsASyntaxError)
{
    for (const auto* json : { "[-x]", "[-]", "[1,-a12345678901234567]", "{\"a\":-\xc3\xbf"
                                                                        "12345678901234567}",
                              "[- ,1]" })
    {
        juce::var parsed;
        EXPECT_TRUE (parseJson (json, parsed).failed()) << json;
    }
    // A minus sign inside a number and JUCE's tolerance for a space after it are untouched.
    EXPECT_DOUBLE_EQ (first (parseJson ("[1e-5]")), 1e-5);
    EXPECT_EQ ((int) parseJson ("[- 5]")[0], -5);
    // Broken exponents stay broken rather than being completed.
    juce::var parsed;
    EXPECT_TRUE (parseJson ("[1.5e-]", parsed).failed());
}

// `levels` copies of `open`, then of `close`.
std::string nested (const char* open, const char* close, int levels)
{
    std::string text;
    for (auto i = 0; i < levels; ++i)
        text += open;
    for (auto i = 0; i < levels; ++i)
        text += close;
    return text;
}

TEST (ForeignNumbers, JsonNestedBeyondTheLimitIsRefusedNotOverflowingTheStack)
{
    using velmora::foreign::maxJsonNesting;
    // A million levels took JUCE's parser far past the end of the stack.
    for (const auto& [open, close] : { std::pair{ "[", "]" }, { "{\"a\":", "}" }, { "[{\"b\":[1,", "]}]" } })
    {
        for (const auto levels : { maxJsonNesting + 1, 1000000 })
        {
            const auto text = nested (open, close, levels);
            SCOPED_TRACE (text.substr (0, 12) + " x " + std::to_string (levels));
            juce::var parsed (1);
            EXPECT_TRUE (parseJson (text, parsed).failed());
            EXPECT_TRUE (parsed.isVoid());
            EXPECT_TRUE (parseJson (text).isVoid());
            EXPECT_TRUE (jsonFromString (text).isVoid());
        }
    }

    // Up to the limit JSON reads as before; brackets inside strings, in either quote, are text.
    EXPECT_TRUE (parseJson (nested ("[", "]", maxJsonNesting)).isArray());
    EXPECT_TRUE (parseJson (nested ("{\"a\":[", "]}", maxJsonNesting / 2)).isObject());
    const auto quoted = "[\"" + std::string (1000, '[') + "\\\"\", '" + std::string (1000, '{') + "']";
    const auto strings = parseJson (quoted);
    ASSERT_EQ (strings.size(), 2);
    EXPECT_EQ (strings[0].toString(), juce::String (std::string (1000, '[') + "\""));
    EXPECT_EQ (strings[1].toString(), juce::String (std::string (1000, '{')));
}

TEST (ForeignNumbers, TextToDoubleAsJuceReadsIt)
{
    struct Case
    {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        { "1e99999999999", inf },
        { "  -2.5e-99999999999xyz", -0.0 },
        { "0e99999999999", inf }, // as JUCE reads any exponent beyond the double range
        { ".5E+12345678901234567890", inf },
        { "12345678901234567890123", 1.2345678901234568e22 },
        { "0.25", 0.25 },
        { "-7 and 1e99999999999 later", -7.0 },
        { "abc", 0.0 },
        { "", 0.0 },
        { "inf", inf },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_DOUBLE_EQ (toDouble (juce::String (c.text)), c.expected);
        EXPECT_DOUBLE_EQ (toDouble (juce::var (c.text)), c.expected);
    }
    EXPECT_TRUE (std::isnan (toDouble (juce::String ("nan"))));
    EXPECT_EQ (toDouble (juce::var (3)), 3.0);
    EXPECT_EQ (toDouble (juce::var (true)), 1.0);
    EXPECT_EQ (toDouble (juce::var()), 0.0);
}

TEST (ForeignXml, TextJucesReaderCannotGetThroughIsRefused)
{
    // Each of these would hang the test in JUCE's own reader, or send it past the text's end.
    for (const auto* xml : { "<a><?x?>text</a>", "<?xml version=\"1.0\"?><a b=\"1\"><c/><?pi data?> more</a>",
                             "<a>\n<?x ?>\n<b/>tail</a>", "<a>text &#x8a", "<a b=\"&#X", "<a>&#x",
                             // An entity read again as elements, ending inside a character reference.
                             "<a>&<b>&#x;</a>", "<!DOCTYPE a [<!ENTITY e \"<b>&#x\">]><a>&e;</a>",
                             "<!doctype a [<!Entity e \"<b>&#x41\">]><a>&e;</a>",
                             // Character codes beyond Unicode, read into bytes that are no UTF-8.
                             "<a b=\"https://&#x40400000;x\"/>", "<a>&#x110000;</a>", "<a>&#1114112;</a>",
                             "<a>&#x000000000110000;</a>", "<a>&#18z9;</a>" })
        EXPECT_EQ (velmora::foreign::parseXml (xml), nullptr) << xml;

    // Elements nested beyond the limit (a million levels took JUCE's reader past the end of the
    // stack), however the tags are written.
    using velmora::foreign::maxXmlNesting;
    for (const auto& [open, close] : { std::pair{ "<a>", "</a>" }, { "< a b=\"/>\">", "</a >" }, { "<a><b/>", "</a>" } })
        for (const auto levels : { maxXmlNesting + 1, 1000000 })
            EXPECT_EQ (velmora::foreign::parseXml (nested (open, close, levels)), nullptr) << open << " x " << levels;

    // Up to the limit, and any number of closed or self-closing siblings, read as before.
    EXPECT_NE (velmora::foreign::parseXml (nested ("<a>", "</a>", maxXmlNesting)), nullptr);
    std::string siblings = "<a>";
    for (auto i = 0; i < 1000; ++i)
        siblings += i % 2 == 0 ? "<b c=\">\" d='/'/>" : "<b>x</b>";
    EXPECT_NE (velmora::foreign::parseXml (siblings + "</a>"), nullptr);

    // Instructions and comments before the root, and everything this plug-in writes, read as JUCE reads them.
    for (const auto* xml : { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?other?><!-- note --><a b=\"&lt;?&#x41;\"><c/>text &#x8a; x &#x10FFFF;&#1114111;</a>",
                             "<VelmoraDelaySettings windowScale2=\"1.5\" screenHeight=\"700\"/>" })
    {
        const auto parsed = velmora::foreign::parseXml (xml);
        ASSERT_NE (parsed, nullptr) << xml;
        EXPECT_TRUE (parsed->isEquivalentTo (juce::parseXML (xml).get(), false)) << xml;
    }
}

} // namespace
