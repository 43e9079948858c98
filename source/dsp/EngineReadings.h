#pragma once

// What the engine publishes for the editor: output levels, the loop limiter's gain reduction, the
// host's tempo, transport and position, and the scope rings of the loop return. The audio thread
// writes them once a block (the rings once a sample); the message thread reads them at any time.
// Each value stands alone, so both sides use relaxed loads and stores: a plain store, no fence.
// The editor reaches them only through DelayEngine::readings(), read-only.

#include "Contract.h"

#include <atomic>

namespace velmora::dsp
{

struct EngineReadings
{
    std::atomic<float> outPeakL{ 0.0f }, outPeakR{ 0.0f }; // linear, with a per-block decay
    std::atomic<float> limiterGainReductionDb{ 0.0f };     // 0 or negative, at least -60
    std::atomic<float> hostBpm{ contract::defaultTempo };  // until the host reports a tempo
    std::atomic<bool> hostPlaying{ false };
    std::atomic<double> hostTimeSeconds{ 0.0 };

    // The most recent loop-return samples per channel; the oldest sits at scopeWritePos.
    static constexpr int scopeSize = 1024; // a power of two: positions wrap with a mask
    std::atomic<float> scopeL[scopeSize]{}, scopeR[scopeSize]{};
    std::atomic<int> scopeWritePos{ 0 };
};

} // namespace velmora::dsp
