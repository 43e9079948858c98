#pragma once

// Two register layouts for the per-sample loop.
//
// `Lanes`: both channels of one sample in one register. Lane 0 is left, lane 1
// right, lanes 2 and 3 ride along unused. Used where a step needs the previous
// sample's result (filters, envelopes), so both channels at least share it.
//
// `Wide`: four samples of both channels, interleaved L R L R L R L R, the
// layout of the chunk buffers. Used for the stages whose samples do not depend
// on each other (saturation, wet path, output), which then do four samples per
// instruction on AVX and two on SSE or NEON.
//
// GCC and Clang compile these vector types to SSE2 (AVX where enabled) on
// x86-64 and to NEON on ARM. Every operation here keeps the scalar code's
// rounding and its NaN behaviour (a comparison with NaN is false, so the
// select picks the second operand just as the scalar ternaries do).

#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && !defined(__clang__)
// 32-byte vectors by value in a compilation without AVX: GCC warns that an AVX
// compilation would pass them differently. Everything here is inline and never
// crosses a compilation boundary.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace velmora::dsp
{
using Lanes = float __attribute__ ((vector_size (16)));
using LaneMask = std::int32_t __attribute__ ((vector_size (16)));
using Wide = float __attribute__ ((vector_size (32)));
using WideMask = std::int32_t __attribute__ ((vector_size (32)));
using DoublePair = double __attribute__ ((vector_size (16)));
using IntPair = std::int32_t __attribute__ ((vector_size (8)));

// Floats per Wide: four stereo samples.
constexpr int wideFloats = 4 * 2;

template <typename V>
struct MaskFor;
template <>
struct MaskFor<Lanes>
{
    using type = LaneMask;
};
template <>
struct MaskFor<Wide>
{
    using type = WideMask;
};
template <typename V>
using Mask = typename MaskFor<V>::type;

// x in every lane. (Not 0 + x, which turns -0 into +0.)
template <typename V = Lanes>
inline V splat (float x) noexcept
{
    return x - V{};
}
// Lanes 2 and 3 repeat the pair rather than hold zeros: the same work either
// way, and it keeps compilers from zeroing the upper half with an instruction
// that valgrind cannot decode (the callgrind measurements run the loop under it).
inline Lanes stereo (float left, float right) noexcept
{
    return Lanes{ left, right, left, right };
}
inline Wide wideStereo (float left, float right) noexcept
{
    return Wide{ left, right, left, right, left, right, left, right };
}

// Left and right exchanged in every sample.
inline Lanes swapped (Lanes x) noexcept
{
    return __builtin_shufflevector (x, x, 1, 0, 3, 2);
}
inline Wide swapped (Wide x) noexcept
{
    return __builtin_shufflevector (x, x, 1, 0, 3, 2, 5, 4, 7, 6);
}

// Unaligned loads and stores of four interleaved samples.
inline Wide loadWide (const float* p) noexcept
{
    Wide x;
    std::memcpy (&x, p, sizeof x);
    return x;
}
inline void storeWide (float* p, Wide x) noexcept
{
    std::memcpy (p, &x, sizeof x);
}

// mask ? a : b, lane by lane.
template <typename V>
inline V select (Mask<V> mask, V a, V b) noexcept
{
    return (V) ((mask & (Mask<V>) a) | (~mask & (Mask<V>) b));
}

template <typename V>
inline V abs (V x) noexcept
{
    return (V) ((Mask<V>) x & 0x7fffffff);
}

// std::max (a, b) and std::min (a, b), lane by lane. Written as the same
// comparisons, which both compilers turn into single max and min instructions.
template <typename V>
inline V max (V a, V b) noexcept
{
    return a < b ? b : a;
}
template <typename V>
inline V min (V a, V b) noexcept
{
    return b < a ? b : a;
}

// juce::jlimit (low, high, x), lane by lane.
template <typename V>
inline V limit (float low, float high, V x) noexcept
{
    x = x < low ? splat<V> (low) : x;
    return high < x ? splat<V> (high) : x;
}

// low < x ? (x < high ? x : high) : low, on both doubles: NaN gives low.
inline DoublePair limitAbove (double low, double high, DoublePair x) noexcept
{
    x = x > DoublePair{ low, low } ? x : DoublePair{ low, low };
    return x < DoublePair{ high, high } ? x : DoublePair{ high, high };
}

// x where it is finite, else 0 (x - x is 0 only for finite numbers).
template <typename V>
inline V finiteOrZero (V x) noexcept
{
    return (x - x) == 0.0f ? x : V{};
}
} // namespace velmora::dsp
