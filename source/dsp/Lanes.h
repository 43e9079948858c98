#pragma once

// Both channels in one register: lane 0 is left, lane 1 right, lanes 2 and 3
// ride along unused. The per-sample loop runs the filters, the saturator and
// the wet path once for the pair instead of once per channel. GCC and Clang
// compile these vector types to SSE2 on x86-64 and to NEON on ARM.
//
// Every operation here keeps the scalar code's rounding and its NaN behaviour
// (a comparison with NaN is false, so the select picks the second operand just
// as the scalar ternaries do).

#include <cstdint>

namespace velmora::dsp
{
using Lanes = float __attribute__ ((vector_size (16)));
using LaneMask = std::int32_t __attribute__ ((vector_size (16)));
using DoublePair = double __attribute__ ((vector_size (16)));
using IntPair = std::int32_t __attribute__ ((vector_size (8)));

inline Lanes splat (float x) noexcept
{
    return Lanes{ x, x, x, x };
}
// Lanes 2 and 3 repeat the pair rather than hold zeros: the same work either
// way, and it keeps compilers from zeroing the upper half with an instruction
// that valgrind cannot decode (the callgrind measurements run the loop under it).
inline Lanes stereo (float left, float right) noexcept
{
    return Lanes{ left, right, left, right };
}
inline Lanes swapped (Lanes x) noexcept
{
    return Lanes{ x[1], x[0], x[3], x[2] };
}

// mask ? a : b, lane by lane.
inline Lanes select (LaneMask mask, Lanes a, Lanes b) noexcept
{
    return (Lanes) ((mask & (LaneMask) a) | (~mask & (LaneMask) b));
}

inline Lanes abs (Lanes x) noexcept
{
    return (Lanes) ((LaneMask) x & LaneMask{ 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff });
}

// std::max (a, b) and std::min (a, b), lane by lane. Written as the same
// comparisons, which both compilers turn into single max and min instructions.
inline Lanes max (Lanes a, Lanes b) noexcept
{
    return a < b ? b : a;
}
inline Lanes min (Lanes a, Lanes b) noexcept
{
    return b < a ? b : a;
}

// juce::jlimit (low, high, x), lane by lane.
inline Lanes limit (float low, float high, Lanes x) noexcept
{
    x = x < low ? splat (low) : x;
    return high < x ? splat (high) : x;
}

// low < x ? (x < high ? x : high) : low, on both doubles: NaN gives low.
inline DoublePair limitAbove (double low, double high, DoublePair x) noexcept
{
    x = x > DoublePair{ low, low } ? x : DoublePair{ low, low };
    return x < DoublePair{ high, high } ? x : DoublePair{ high, high };
}

// x where it is finite, else 0 (x - x is 0 only for finite numbers).
inline Lanes finiteOrZero (Lanes x) noexcept
{
    return (x - x) == 0.0f ? x : Lanes{};
}
} // namespace velmora::dsp
