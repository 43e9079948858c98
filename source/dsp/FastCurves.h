#pragma once

// Inline exp and tanh for the per-sample loop, on many lanes at once (Lanes or
// Wide). The library versions cost 70-90 instructions a call and are not
// inlined; these stay within 2e-7 of the exact values (absolute; exp's values
// are at most 1), about the library's own float error and far below what the
// signal path resolves. NaN lanes give unspecified numbers: the loop never
// feeds them.

#include "Lanes.h"

namespace velmora::dsp
{
// e^x - 1 for x <= 0 (larger x are treated as 0), close to the exact value
// relative to it even for tiny x, where e^x itself rounds to 1. Splits
// x / ln 2 into a whole power of two n and a remainder in [-0.5, 0.5], takes
// e^(remainder x ln 2) - 1 from its Taylor series to the 6th power (truncation
// below 1.2e-7 there) and puts n into the exponent bits. Below 2^-126 e^x is
// taken as 2^-126, as good as 0 for every caller. The steps are chosen for a
// short chain from x to the result: n is rounded by adding and taking away
// 1.5 x 2^23 (the sum's low mantissa bits then hold n itself), and the
// polynomial goes in three independent parts (Estrin's scheme) rather than one
// long Horner chain.
template <typename V>
inline V expm1NonPositive (V x) noexcept
{
    constexpr float log2e = 1.44269504f, ln2 = 0.693147181f, roundingShift = 12582912.0f;
    const V scaled = min (max (x * log2e, splat<V> (-126.0f)), splat<V> (0.0f));

    const V shifted = scaled + roundingShift;
    const V t = (scaled - (shifted - roundingShift)) * ln2;

    const V t2 = t * t;
    const V t4 = t2 * t2;
    const V q = t + t2 * (0.5f + t * (1.0f / 6.0f)) + t4 * ((1.0f / 24.0f + t * (1.0f / 120.0f)) + t2 * (1.0f / 720.0f));

    // 2^n: n + 127 in the exponent field. The low mantissa bits of `shifted`
    // are n plus the fixed bit pattern of 1.5 x 2^23, which is taken off here.
    const V power = (V) (((Mask<V>) shifted + (127 - 0x4b400000)) << 23);
    return q * power + (power - 1.0f);
}

// e^x for x <= 0.
template <typename V>
inline V expNonPositive (V x) noexcept
{
    return expm1NonPositive (x) + 1.0f;
}

// tanh from one exponential: tanh |x| = -m / (2 + m) with m = e^(-2|x|) - 1,
// the sign of x put back afterwards; small inputs keep their size (tanh x is
// about x) instead of vanishing into 1 - e. The result comes divided by
// `divisor` (positive), which costs nothing extra inside the one division.
template <typename V>
inline V tanh (V x, float divisor = 1.0f) noexcept
{
    const V m = expm1NonPositive (-2.0f * abs (x));
    const V magnitude = -m / ((2.0f + m) * divisor);
    const Mask<V> sign = (Mask<V>) x & (Mask<V>) splat<V> (-0.0f);
    return (V) ((Mask<V>) magnitude | sign);
}
} // namespace velmora::dsp
