#pragma once

// Inline exp and tanh for the per-sample loop, on both channels at once. The
// library versions cost 70-90 instructions a call and are not inlined; these
// stay within 2e-7 of the exact values (absolute; exp's values are at most 1),
// about the library's own float error and far below what the signal path
// resolves. NaN lanes give unspecified numbers: the loop never feeds them.

#include "Lanes.h"

namespace velmora::dsp
{
// e^x for x <= 0 (larger x are treated as 0). Splits x / ln 2 into a whole
// power of two n and a remainder in [-0.5, 0.5], takes e^(remainder x ln 2)
// from its Taylor series to the 6th power (truncation below 1.2e-7 there) and
// puts n into the exponent bits. Below 2^-126 the result is 2^-126, as good as
// 0 for every caller.
inline Lanes expNonPositive (Lanes x) noexcept
{
    constexpr float log2e = 1.44269504f, ln2 = 0.693147181f;
    const Lanes scaled = min (max (x * log2e, splat (-126.0f)), splat (0.0f));

    // Nearest whole power: truncation toward 0 of scaled - 0.5.
    const LaneMask n = __builtin_convertvector(scaled - 0.5f, LaneMask);
    const Lanes t = (scaled - __builtin_convertvector(n, Lanes)) * ln2;

    const Lanes poly =
        1.0f + t * (1.0f + t * (0.5f + t * (1.0f / 6.0f + t * (1.0f / 24.0f + t * (1.0f / 120.0f + t * (1.0f / 720.0f))))));
    const Lanes power = (Lanes) ((n + 127) << 23);
    return poly * power;
}

// tanh from one exponential: tanh |x| = (1 - e) / (1 + e) with e = e^(-2|x|),
// the sign of x put back afterwards.
inline Lanes tanh (Lanes x) noexcept
{
    const Lanes e = expNonPositive (-2.0f * abs (x));
    const Lanes magnitude = (1.0f - e) / (1.0f + e);
    const LaneMask sign = (LaneMask) x & (LaneMask) splat (-0.0f);
    return (Lanes) ((LaneMask) magnitude | sign);
}
} // namespace velmora::dsp
