#pragma once

// Conversions of bridge payload fields. Payloads come from the page and are converted, never
// rejected; these helpers keep a hostile or broken value (NaN, infinity, 1e300, a numeric text
// with a thousand digits) from reaching a float or int cast whose result would be undefined.

#include <juce_core/juce_core.h>

#include "ForeignNumbers.h"

#include <cmath>
#include <limits>
#include <optional>

namespace velmora::fields
{

// The field as a number: texts give their leading number (or 0), absent fields 0. NaN has no
// sensible reading and gives nothing.
inline std::optional<double> toNumber (const juce::var& v)
{
    const auto d = foreign::toDouble (v);
    if (std::isnan (d))
        return std::nullopt;
    return d;
}

// The field as a float, with infinities and huge values saturating at the float limits (which
// every parameter range then clamps to its own).
inline std::optional<float> toFloat (const juce::var& v)
{
    const auto d = toNumber (v);
    if (!d)
        return std::nullopt;
    constexpr auto limit = (double) std::numeric_limits<float>::max();
    return (float) juce::jlimit (-limit, limit, *d);
}

// The field as an integer, truncated towards zero and saturating at the int limits; NaN reads 0.
inline int toInt (const juce::var& v)
{
    if (v.isInt() || v.isBool())
        return (int) v;

    // Doubles, 64-bit integers and texts all go through a double, whose clamped truncation is
    // defined for every input (String::getIntValue overflows on long digit runs).
    const auto d = v.isInt64() ? (double) (juce::int64) v : foreign::toDouble (v);
    if (std::isnan (d))
        return 0;
    constexpr auto lo = (double) std::numeric_limits<int>::min();
    constexpr auto hi = (double) std::numeric_limits<int>::max();
    return (int) juce::jlimit (lo, hi, std::trunc (d));
}

} // namespace velmora::fields
