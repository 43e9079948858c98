#include "DelayEngine.h"

#include "FastCurves.h"

#include <algorithm>
#include <cmath>

#if defined(__linux__)
#include <time.h>
#endif

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// One-pole peak follower: rises with the attack time constant, falls with the
// release one. The steps are 1 - c for the coefficients c = exp(-1 / (rate x
// time constant)). Written as a small step toward the peak: c x envelope +
// (1 - c) x peak rounds the whole envelope on every sample, and with c within
// 1e-4 of 1 those roundings add up to a drift of 1e-4 of the level over one
// release time. With the attack faster than the release, toward a louder peak
// the attack's step goes further up and toward a quieter one the release's
// stays higher, so the larger of the two is always the right one: this keeps
// the comparison off the chain from one sample's envelope to the next.
inline float followPeak (float envelope, float peak, float attackStep, float releaseStep) noexcept
{
    const float toward = peak - envelope;
    return std::max (envelope + attackStep * toward, envelope + releaseStep * toward);
}

// Gain that brings an envelope above the threshold down to it.
inline float limiterGain (float envelope, float threshold) noexcept
{
    return envelope > threshold ? threshold / envelope : 1.0f;
}

// The wobble phasor `steps` samples on (the phase-sum rule).
inline DelayEngine::Phasor advanced (const DelayEngine::Phasor& p, const DelayEngine::PhasorSteps& table,
                                     int steps) noexcept
{
    return { p.s * table.cos[steps] + p.c * table.sin[steps], p.c * table.cos[steps] - p.s * table.sin[steps] };
}

// The phasor scaled back to unit length.
inline DelayEngine::Phasor normalised (const DelayEngine::Phasor& p) noexcept
{
    const auto length2 = p.s * p.s + p.c * p.c;
    const velmora::dsp::DoublePair scale{ 1.0 / std::sqrt (length2[0]), 1.0 / std::sqrt (length2[1]) };
    return { p.s * scale, p.c * scale };
}

// One step of the 80 ms glide, in double: in float, read positions a second
// or more into the line would move in steps of up to 1/250 of a sample, and a
// fast, loud echo would turn them into an audible grain. Within 1/10000 of a
// sample of the target it lands there exactly (an exponential approach would
// otherwise take seconds more to get there, to no audible end).
inline double glideToward (double current, double target, double coefficient) noexcept
{
    const double next = current + (target - current) * coefficient;
    return std::abs (target - next) < 1.0e-4 ? target : next;
}

float tapeCurve (float k, float x) noexcept
{
    return std::tanh (k * x);
}

// Asymmetric: the negative half is softer and lower, and a square term that
// grows with Heat pulls it back toward zero. The tanh takes the unlimited
// input, only the square term is limited.
float tubeCurve (float k, float x) noexcept
{
    if (x >= 0.0f)
        return std::tanh (k * x);

    const float c = 0.02f * (k - 1.0f) / 14.0f;
    const float m = std::max (x, -1.0f);
    return 0.85f * std::tanh (0.55f * k * x) + c * m * m;
}

// Rises exponentially and clips hard at +-0.8 before being rescaled to +-1.
float fuzzCurve (float k, float x) noexcept
{
    float v = 1.0f - std::exp (-std::abs (1.6f * k * x));
    if (x < 0.0f)
        v = -v;
    return v < -0.8f ? -1.0f : std::min (v, 0.8f) / 0.8f;
}

// The same three curves as the per-sample loop sees them: on many lanes at
// once, with the inline tanh and exp, and already divided by the block's
// normalisation.
using velmora::dsp::Lanes;
using velmora::dsp::splat;
using velmora::dsp::Wide;

struct NoSaturation
{
    template <typename V>
    V operator() (V x) const noexcept
    {
        return x;
    }
};

struct TapeLoopCurve
{
    float k, norm;
    template <typename V>
    V operator() (V x) const noexcept
    {
        return velmora::dsp::tanh (k * x, norm);
    }
};

struct TubeLoopCurve
{
    float k, norm;
    template <typename V>
    V operator() (V x) const noexcept
    {
        const V positive = velmora::dsp::tanh (k * x);
        const float c = 0.02f * (k - 1.0f) / 14.0f;
        const V m = velmora::dsp::max (x, splat<V> (-1.0f));
        const V negative = 0.85f * velmora::dsp::tanh (0.55f * k * x) + c * m * m;
        return velmora::dsp::select (x >= 0.0f, positive, negative) / norm;
    }
};

struct FuzzLoopCurve
{
    float k, norm;
    template <typename V>
    V operator() (V x) const noexcept
    {
        V v = -velmora::dsp::expm1NonPositive (-velmora::dsp::abs (1.6f * k * x));
        v = velmora::dsp::select (x < 0.0f, -v, v);
        const V clipped = velmora::dsp::select (v < -0.8f, splat<V> (-1.0f),
                                                velmora::dsp::min (v, splat<V> (0.8f)) * 1.25f);
        return clipped / norm;
    }
};
} // namespace

DelayEngine::DelayEngine (juce::AudioProcessorValueTreeState& p)
    : parameters (p)
{
#if VELMORA_WIDE_LOOP
    __builtin_cpu_init();
    wideInstructions = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#endif

    for (const auto& p : velmora::contract::parameters)
    {
        rawValues[(std::size_t) p.param] = parameters.getRawParameterValue (p.id);
        jassert (rawValues[(std::size_t) p.param] != nullptr);
    }
}

//==================================================================================================
// Lifecycle

void DelayEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    // 4.5 s leaves more than twice the room of the longest read (2000 ms
    // plus 3.75 ms of wobble).
    delaySize = (int) (sampleRate * 4.5) + 8;
    delayLineL.assign ((size_t) delaySize + 1, 0.0f);
    delayLineR.assign ((size_t) delaySize + 1, 0.0f);
    writePos = 0;
    lastBlockMs = 0.0;

    firstBlock = true;

    lowCut.prepare (sampleRate);
    highCut.prepare (sampleRate);
    filterCache = {}; // the high cut's limit depends on the rate

    auto coefficient = [this] (double seconds)
    {
        return (float) std::exp (-1.0 / (sampleRate * seconds));
    };
    loopLimiterAttack = coefficient (0.002);
    loopLimiterRelease = coefficient (0.18);
    outLimiterAttack = coefficient (0.001);
    outLimiterRelease = coefficient (0.1);
    duckAttack = coefficient (0.005);
    duckRelease = coefficient (0.25);
    loopLimiterEnv = outLimiterEnv = duckEnv = 0.0f;

    // Each smoother restarts at its present target: 0 before the very first block
    // (so the first block fades in), the last block's target after that (so a
    // re-prepare does not fade).
    for (auto* smoother :
         { &duckAmount, &dryGain, &wetGain, &feedbackGain, &widthDirect,
           &widthCross, &postGain, &panGainL, &panGainR })
        smoother->reset (sampleRate, 0.03);

    tailGate.reset (sampleRate, 0.05);
    tailGate.setCurrentAndTargetValue (1.0f);
    silentSamples = 0;
    tailGateReported = false;

    // Slow and fast oscillators, left and right, all starting at phase 0.
    auto steps = [this] (double hzLeft, double hzRight)
    {
        PhasorSteps table;
        for (int k = 0; k <= chunkSize; ++k)
        {
            const double left = twoPi * hzLeft * k / sampleRate, right = twoPi * hzRight * k / sampleRate;
            table.sin[k] = velmora::dsp::DoublePair{ std::sin (left), std::sin (right) };
            table.cos[k] = velmora::dsp::DoublePair{ std::cos (left), std::cos (right) };
        }
        return table;
    };
    wobbleSlow = wobbleFast = Phasor{ { 0.0, 0.0 }, { 1.0, 1.0 } };
    wobbleSlowSteps = steps (0.61, 0.53);
    wobbleFastSteps = steps (3.7, 4.1);
    derived.valid = false;
    glideCoefficient = 1.0 - std::exp (-1.0 / (0.08 * sampleRate)); // 80 ms time constant
}

void DelayEngine::clearEchoes()
{
    std::fill (delayLineL.begin(), delayLineL.end(), 0.0f);
    std::fill (delayLineR.begin(), delayLineR.end(), 0.0f);
    lowCut.reset();
    highCut.reset();
    loopLimiterEnv = 0.0f;
    outLimiterEnv = 0.0f;
}

//==================================================================================================
// The block

void DelayEngine::process (juce::AudioBuffer<float>& buffer,
                           const HostContext& host,
                           std::atomic<bool>& panicRequested)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    if (host.numOutputChannels < 2 || buffer.getNumChannels() < 2 || n == 0 ||
        delaySize == 0)
        return;

    if (host.numInputChannels == 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);
    else if (host.numInputChannels <= 0)
        buffer.clear(); // output-only channels hold whatever the host left there

    const bool gap = detectGap (n, host.nonRealtime);
    // A plain load first: the exchange is a locked instruction, and almost
    // every block there is nothing to take.
    const bool panic = panicRequested.load (std::memory_order_relaxed) && panicRequested.exchange (false);
    if (panic || gap)
        clearEchoes();

    updateTransport (host.playHead);
    const auto p = readParameters();
    const float ms = echoTimeMs (p.sync, p.div, p.time, hostBpm.load (std::memory_order_relaxed));

    const float slope = updateSaturation (satEnabled, satTypeIndex, p.drive);
    const float fbEff = feedbackAmount (p);

    const bool stoppedSilent = watchTransportStop (buffer, n);
    // After the transport stops with a silent input the loop must die away,
    // unless Go Crazy is deliberately keeping it alive.
    const float fbT =
        (stoppedSilent && p.crazy < 0.01f && fbEff > stoppedFeedbackCap)
            ? stoppedFeedbackCap
            : fbEff;

    if (!(derived.valid && derived.parameters == p && derived.echoMs == ms && derived.feedback == fbT && derived.slope == slope && derived.satEnabled == satEnabled))
    {
        BlockSetup& setup = derived.setup;
        setup.tailSamples = (std::int64_t) (sampleRate * tailSeconds (fbT, ms, p.pingPong));
        updateLoopFilters (p.hp, p.lp, p.res);
        setSmootherTargets (p, fbT, slope);
        setup.wetComp = wetCompensation (slope, p.crazy);
        setupDelayRead (ms, p.wob, setup);
        derived.parameters = p;
        derived.echoMs = ms;
        derived.feedback = fbT;
        derived.slope = slope;
        derived.satEnabled = satEnabled;
        derived.valid = true;
    }
    const BlockSetup& setup = derived.setup;

    if (firstBlock)
    {
        delaySamplesL = delaySamplesR = setup.targetDelay;
        firstBlock = false;
    }

    BlockResult result;
    renderBlock (buffer.getWritePointer (0), buffer.getWritePointer (1), n, p, setup,
                 result);

    requestSelfClear (panicRequested);
    publishReadings (result, p.autoGain);
}

// Read once a block: the precise monotonic clock costs about 30 ns a read on a
// virtual machine, as much as two stereo frames of the loop; the coarse one
// about 5 ns.
double DelayEngine::coarseMilliseconds() noexcept
{
#if defined(__linux__) && defined(CLOCK_MONOTONIC_COARSE)
    timespec now;
    if (clock_gettime (CLOCK_MONOTONIC_COARSE, &now) == 0)
        return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec * 1.0e-6;
#endif
    return juce::Time::getMillisecondCounterHiRes();
}

// A host that stopped calling us for a while (device change, paused transport
// in some hosts) must not resume with stale echoes. Offline renders may take
// any time between blocks.
bool DelayEngine::detectGap (int numSamples, bool nonRealtime)
{
    const double now = millisecondClock();
    const bool gap =
        lastBlockMs > 0.0 && !nonRealtime &&
        now - lastBlockMs > numSamples * 1000.0 / sampleRate + 1000.0;
    lastBlockMs = now;
    return gap;
}

void DelayEngine::updateTransport (juce::AudioPlayHead* playHead)
{
    if (playHead == nullptr)
        return;

    if (const auto position = playHead->getPosition())
    {
        // A non-finite tempo would turn the echo time, and with it the read
        // position, into NaN.
        if (const auto bpm = position->getBpm();
            bpm.hasValue() && std::isfinite (*bpm))
            hostBpm.store ((float) *bpm, std::memory_order_relaxed);

        hostPlaying.store (position->getIsPlaying(), std::memory_order_relaxed);

        if (const auto seconds = position->getTimeInSeconds())
            hostTimeSeconds.store (*seconds, std::memory_order_relaxed);
    }
}

DelayEngine::BlockParameters DelayEngine::readParameters()
{
    BlockParameters p;
    p.pingPong = isOn (Param::pingpong);
    p.bypass = isOn (Param::bypass);
    p.autoGain = isOn (Param::agc);
    p.dryKill = isOn (Param::dryKill);
    p.sync = isOn (Param::sync);
    p.div = (int) raw (Param::div);
    satEnabled = isOn (Param::sat);
    satTypeIndex = (int) raw (Param::satType);
    p.drive = raw (Param::drive);
    p.fb = raw (Param::fb);
    p.mix = raw (Param::mix);
    p.width = raw (Param::width);
    p.wob = raw (Param::wob);
    p.crazy = raw (Param::crazy);
    p.pan = raw (Param::pan);
    p.duck = raw (Param::duck);
    duckAmount.setTargetValue (p.duck);
    p.res = raw (Param::res);
    p.hp = raw (Param::hp);
    p.lp = raw (Param::lp);
    p.time = raw (Param::time);
    return p;
}

float DelayEngine::divisionBeats (int index)
{
    const auto& beats = velmora::contract::divBeats;
    return beats[(std::size_t) juce::jlimit (0, (int) beats.size() - 1, index)];
}

float DelayEngine::echoTimeMs (bool sync, int div, float timeMs, float bpm)
{
    if (!sync)
        return timeMs;

    const float beatsPerMinute = std::max (bpm, 20.0f);
    return juce::jlimit (20.0f, 2000.0f,
                         divisionBeats (div) * 60000.0f / beatsPerMinute);
}

float DelayEngine::saturationCurve (int typeIndex, float k, float x)
{
    switch (typeIndex)
    {
        case 0:
            return tapeCurve (k, x);
        case 1:
            return tubeCurve (k, x);
        default:
            return fuzzCurve (k, x);
    }
}

// Returns the curve's small-signal slope S (at least 1), from which the make-up
// gains follow.
float DelayEngine::updateSaturation (bool enabled, int typeIndex, float drive)
{
    satDrive = 1.0f + 14.0f * drive;

    if (!enabled)
    {
        satNorm = 1.0f;
        return 1.0f;
    }

    // The 66 curve evaluations depend on the curve and Heat only; while those
    // stay put the last block's results are the same numbers.
    if (typeIndex == saturationCache.typeIndex && satDrive == saturationCache.drive)
    {
        satNorm = saturationCache.norm;
        return saturationCache.slope;
    }

    // Divide by the curve's peak over -1..1 so that a full-scale echo stays at
    // full scale.
    float peak = 0.0f;
    for (int i = 0; i <= 64; ++i)
        peak = std::max (peak, std::abs (saturationCurve (typeIndex, satDrive,
                                                          (float) i / 32.0f - 1.0f)));
    satNorm = peak > 0.0f ? peak : 1.0f;

    const float slope = std::max (
        saturationCurve (typeIndex, satDrive, 0.001f) / satNorm / 0.001f, 1.0f);
    saturationCache = { typeIndex, satDrive, satNorm, slope };
    return slope;
}

// A plain loop (no saturator, no limiter) is capped below one so it cannot run
// away; with either of them on the full range up to 1.1 is theirs to bound.
float DelayEngine::feedbackAmount (const BlockParameters& p) const
{
    return (satEnabled || p.autoGain) ? p.fb
                                      : std::min (p.fb, plainLoopFeedbackCap);
}

// Returns stoppedSilent: the transport stopped after playing and the input has
// stayed silent.
bool DelayEngine::watchTransportStop (const juce::AudioBuffer<float>& buffer,
                                      int numSamples)
{
    auto inputIsSilent = [&]
    {
        if (buffer.hasBeenCleared() || buffer.getNumChannels() == 0)
            return true;
        if (buffer.getMagnitude (0, numSamples) > silenceThreshold)
        {
            watchingStop =
                false; // the watch ends until the transport plays and stops again
            return false;
        }
        return true;
    };

    if (hostPlaying.load (std::memory_order_relaxed))
    {
        wasPlaying = true;
        watchingStop = false;
        return false;
    }
    if (wasPlaying)
    {
        wasPlaying = false;
        watchingStop = true;
        return inputIsSilent();
    }
    if (watchingStop)
        return inputIsSilent();
    return false;
}

// How long the echoes need to fall by 60 dB, plus half a second, within 1..30
// s.
double DelayEngine::tailSeconds (float feedback, float echoMs, bool pingPong)
{
    const double repeats =
        feedback < 0.01f
            ? 1.5
            : -6.9077554 / std::log ((double) std::min (feedback, 0.999f));
    const double tail = (pingPong ? 2.0 : 1.0) * echoMs * 0.001 * repeats + 0.5;
    return juce::jlimit (1.0, 30.0, tail);
}

// The low cut gets 60 % of the resonance in decibels; the high cut stays below
// 0.45 x the rate.
void DelayEngine::updateLoopFilters (float hp, float lp, float res)
{
    // Setting a cut-off or resonance recomputes the coefficients (a tan and a
    // division); skip that while the controls are still.
    if (hp == filterCache.hp && lp == filterCache.lp && res == filterCache.res)
        return;
    filterCache = { hp, lp, res };

    const float qHP =
        std::max (std::pow (10.0f, 0.6f * res / 20.0f) * 0.70710677f, 0.1f);
    const float qLP = std::max (std::pow (10.0f, res / 20.0f) * 0.70710677f, 0.1f);

    lowCut.setCutoffFrequency (hp);
    lowCut.setResonance (qHP);
    highCut.setCutoffFrequency (std::min (lp, (float) (0.45 * sampleRate)));
    highCut.setResonance (qLP);
}

void DelayEngine::setSmootherTargets (const BlockParameters& p, float fbT,
                                      float slope)
{
    const float halfPi = juce::MathConstants<float>::halfPi;

    dryGain.setTargetValue (
        p.bypass ? 1.0f : (p.dryKill ? 0.0f : std::cos (p.mix * halfPi)));
    wetGain.setTargetValue (p.bypass ? 0.0f : std::sin (p.mix * halfPi));
    feedbackGain.setTargetValue (fbT);
    widthDirect.setTargetValue ((1.0f + p.width) * 0.5f);
    widthCross.setTargetValue ((1.0f - p.width) * 0.5f);
    panGainL.setTargetValue (std::min (1.0f - p.pan, 1.0f));
    panGainR.setTargetValue (std::min (1.0f + p.pan, 1.0f));

    // With Go Crazy at 0 the return is divided by S, so a quiet echo repeats at
    // exactly the feedback amount whatever the Heat; at 1 only Heat's factor G
    // remains and the loop's small-signal gain exceeds one until the saturator
    // limits it.
    const float heatMakeUp = satEnabled ? 1.0f / (1.0f + 0.35f * p.drive) : 1.0f;
    postGain.setTargetValue ((1.0f / slope) *
                             std::pow (heatMakeUp * slope, p.crazy));
}

float DelayEngine::wetCompensation (float slope, float crazy)
{
    return std::pow (std::sqrt (std::min (slope, 4.0f)), 1.0f - crazy);
}

void DelayEngine::setupDelayRead (float echoMs, float wob, BlockSetup& setup)
{
    setup.targetDelay = (float) ((double) echoMs * 0.001 * sampleRate);

    const float rate = (float) sampleRate;
    setup.glide = glideCoefficient;
    setup.depthSlow = 0.0035f * wob * rate;
    setup.depthFast = 0.00025f * wob * rate;
    setup.wobbleActive = setup.depthSlow != 0.0f || setup.depthFast != 0.0f;
}

// A closed gate asks once for a clear of the lines; the next block serves it.
void DelayEngine::requestSelfClear (std::atomic<bool>& panicRequested)
{
    if (!tailGateReported && tailGate.getTargetValue() <= 0.0f &&
        !tailGate.isSmoothing())
    {
        panicRequested.store (true);
        tailGateReported = true;
    }
}

void DelayEngine::publishReadings (const BlockResult& result, bool autoGain)
{
    // Jumps up to a new peak at once, falls by 0.8 per block. An infinite sample
    // (only the dry path can carry one) is left out: it would hold the meter at
    // infinity for good.
    auto finite = [] (float x)
    { return std::isfinite (x) ? x : 0.0f; };
    constexpr auto relaxed = std::memory_order_relaxed;
    outPeakL.store (std::max (outPeakL.load (relaxed) * 0.8f, finite (result.peakL)), relaxed);
    outPeakR.store (std::max (outPeakR.load (relaxed) * 0.8f, finite (result.peakR)), relaxed);

    float reduction = 0.0f;
    if (autoGain)
        reduction =
            result.minLimiterGain <= 0.0f
                ? -60.0f
                : std::max (20.0f * std::log10 (result.minLimiterGain), -60.0f);
    limiterGainReductionDb.store (reduction, relaxed);
}

//==================================================================================================
// The per-sample loop

Lanes DelayEngine::readLines (const float* lineL, const float* lineR, int size, double maxDelay,
                              int writePosition, velmora::dsp::DoublePair delay) noexcept
{
    using namespace velmora::dsp;

    // A NaN delay reads at 1 sample instead of indexing outside the line.
    const DoublePair d = limitAbove (1.0, maxDelay, delay);

    // Linear interpolation at writePos - d. The whole and fractional parts of d
    // are taken apart first: forming writePos - d in single precision would
    // quantise the fraction to as little as 1/64 sample far into the line, so
    // the same delay would sound different depending on where the write
    // position happens to be.
    const IntPair whole = __builtin_convertvector(d, IntPair);
    const DoublePair fraction = d - __builtin_convertvector(whole, DoublePair);
    IntPair newer = writePosition - whole; // written `whole` samples ago
    newer += (newer < 0) & size;

    // Lines hold position p at index p + 1 and the last position again at
    // index 0, so the sample before `newer` is always at index `newer`.
    const Lanes newest = stereo (lineL[newer[0] + 1], lineR[newer[1] + 1]);
    const Lanes older = stereo (lineL[newer[0]], lineR[newer[1]]);
    return newest + stereo ((float) fraction[0], (float) fraction[1]) * (older - newest);
}

// Samples until every gain ramp has arrived (0 when none moves).
int DelayEngine::longestGainRamp() const noexcept
{
    int longest = 0;
    for (const auto* ramp : { &duckAmount, &dryGain, &wetGain, &feedbackGain, &widthDirect,
                              &widthCross, &postGain, &panGainL, &panGainR })
        longest = std::max (longest, ramp->remainingSteps());
    return longest;
}

void DelayEngine::renderBlock (float* left, float* right, int numSamples,
                               const BlockParameters& p, const BlockSetup& setup,
                               BlockResult& result)
{
    const int ramped = std::min (numSamples, longestGainRamp());

    auto withRouting = [&] (const auto& curve)
    {
        using Curve = std::decay_t<decltype (curve)>;
        auto render = [&] (auto pingPong, auto autoGain)
        {
            constexpr bool pp = decltype (pingPong)::value, ag = decltype (autoGain)::value;
            auto run = [&] (auto ramping, int offset, int count)
            {
                constexpr bool rp = decltype (ramping)::value;
#if VELMORA_WIDE_LOOP
                if (wideInstructions)
                    return renderSamplesWide<Curve, pp, ag, rp> (left + offset, right + offset, count,
                                                                 curve, setup, result);
#endif
                renderSamplesPortable<Curve, pp, ag, rp> (left + offset, right + offset, count,
                                                          curve, setup, result);
            };
            if (ramped > 0)
                run (std::true_type{}, 0, ramped);
            if (ramped < numSamples)
                run (std::false_type{}, ramped, numSamples - ramped);
        };
        using On = std::true_type;
        using Off = std::false_type;
        if (p.pingPong)
            p.autoGain ? render (On{}, On{}) : render (On{}, Off{});
        else
            p.autoGain ? render (Off{}, On{}) : render (Off{}, Off{});
    };

    if (!satEnabled)
        withRouting (NoSaturation{});
    else if (satTypeIndex == 0)
        withRouting (TapeLoopCurve{ satDrive, satNorm });
    else if (satTypeIndex == 1)
        withRouting (TubeLoopCurve{ satDrive, satNorm });
    else
        withRouting (FuzzLoopCurve{ satDrive, satNorm });
}

template <typename Curve, bool pingPong, bool autoGain, bool ramping>
void DelayEngine::renderSamplesPortable (float* left, float* right, int numSamples,
                                         const Curve& curve, const BlockSetup& setup,
                                         BlockResult& result)
{
    renderSamples<Curve, pingPong, autoGain, ramping> (left, right, numSamples, curve, setup, result);
}

#if VELMORA_WIDE_LOOP
template <typename Curve, bool pingPong, bool autoGain, bool ramping>
void DelayEngine::renderSamplesWide (float* left, float* right, int numSamples, const Curve& curve,
                                     const BlockSetup& setup, BlockResult& result)
{
    renderSamples<Curve, pingPong, autoGain, ramping> (left, right, numSamples, curve, setup, result);
}
#endif

template <typename Curve, bool pingPong, bool autoGain, bool ramping>
inline void DelayEngine::renderSamples (float* __restrict left, float* __restrict right,
                                        int numSamples, const Curve& curve,
                                        const BlockSetup& setup, BlockResult& result)
{
    using namespace velmora::dsp;

    // The loop works on local copies of the state it carries from sample to
    // sample and stores them back at the end, so nothing forces them through
    // memory on every sample.
    float* __restrict lineL = delayLineL.data();
    float* __restrict lineR = delayLineR.data();
    int scopePos = scopeWritePos.load (std::memory_order_relaxed);
    int pos = writePos;
    double readL = delaySamplesL, readR = delaySamplesR;
    float loopEnv = loopLimiterEnv, outEnv = outLimiterEnv, inEnv = duckEnv;
    std::int64_t silent = silentSamples;
    float peakL = result.peakL, peakR = result.peakR;
    float minGain = result.minLimiterGain;
    LoopFilter low = lowCut, high = highCut;
    bool heardInput = false;

    // The glide is skipped once both sides sit on the target (it would leave
    // them there).
    const bool gliding = readL != setup.targetDelay || readR != setup.targetDelay;
    const bool wobble = setup.wobbleActive;
    Phasor slow = wobbleSlow, fast = wobbleFast;
    const DoublePair depthSlow{ setup.depthSlow, setup.depthSlow };
    const DoublePair depthFast{ setup.depthFast, setup.depthFast };

    // A gain is its ramp's next step while ramps move, else its settled value.
    // The stages that take four samples at a time read the steps from the
    // chunk's per-sample gains instead.
    auto gain = [] (Ramp& ramp, float settled) noexcept
    {
        if constexpr (ramping)
            return ramp.getNextValue();
        else
            return settled;
    };
    auto gains = [] (const float* perSample, Wide settled, int at) noexcept
    {
        if constexpr (ramping)
            return loadWide (perSample + at);
        else
            return settled;
    };
    const float fbSettled = feedbackGain.getTargetValue(), duckSettled = duckAmount.getTargetValue(),
                wetSettled = wetGain.getTargetValue(), directSettled = widthDirect.getTargetValue(),
                crossSettled = widthCross.getTargetValue(), panLSettled = panGainL.getTargetValue(),
                panRSettled = panGainR.getTargetValue();
    const Wide postSettled = splat<Wide> (postGain.getTargetValue()),
               drySettled = splat<Wide> (dryGain.getTargetValue());

    // The envelopes' steps toward a louder and a quieter peak.
    const float loopAttackStep = 1.0f - loopLimiterAttack, loopReleaseStep = 1.0f - loopLimiterRelease;
    const float outAttackStep = 1.0f - outLimiterAttack, outReleaseStep = 1.0f - outLimiterRelease;
    const float duckAttackStep = 1.0f - duckAttack, duckReleaseStep = 1.0f - duckRelease;

    // The chunk buffers, interleaved L R L R (see ChunkBuffers).
    float* __restrict input = chunk.input;
    float* __restrict loopInput = chunk.loopInput;
    float* __restrict echo = chunk.echo;
    float* __restrict wet = chunk.wet;
    float* __restrict gate = chunk.gate;
    float* __restrict level = chunk.level;
    float* __restrict out = chunk.out;
    float* __restrict post = chunk.post;
    float* __restrict dry = chunk.dry;

    // The samples of a chunk go through each stage before the next stage
    // starts. A chunk is never longer than the shortest distance a read can
    // reach back (the lowest delay of the block less the full wobble depth), so
    // its reads never see its own writes and the numbers are exactly those of
    // going sample by sample. In return the stages whose samples are
    // independent run four samples per instruction, and the few steps that
    // need the sample before (the filters, the envelopes, the gate) run as
    // short loops of their own that the processor can overlap.
    const double nearestRead = std::min ({ readL, readR, (double) setup.targetDelay }) - (wobble ? (double) setup.depthSlow + (double) setup.depthFast : 0.0);
    const int chunkLength = nearestRead >= (double) chunkSize ? chunkSize
                            : nearestRead >= 1.0              ? (int) nearestRead
                                                              : 1;
    DoublePair position[chunkSize];
    const int size = delaySize;
    const double maxDelay = (double) (size - 4);

    for (int done = 0; done < numSamples; done += chunkLength)
    {
        const int n = std::min (chunkLength, numSamples - done);
        const int floats = 2 * n; // the stages on Wides may run up to 6 floats past this
        float* __restrict chunkL = left + done;
        float* __restrict chunkR = right + done;

        // Read positions: glide toward the target, wobble. The wobbled position is
        // summed in double: in float it would be rounded to as coarse as 1/2000 of
        // a sample far into the line, which a fast, loud echo turns into an
        // audible grain.
        for (int i = 0; i < n; ++i)
        {
            if (gliding)
            {
                readL = glideToward (readL, setup.targetDelay, setup.glide);
                readR = glideToward (readR, setup.targetDelay, setup.glide);
            }
            position[i] = DoublePair{ readL, readR };
        }
        if (wobble)
        {
            const PhasorSteps& slowSteps = wobbleSlowSteps;
            const PhasorSteps& fastSteps = wobbleFastSteps;
            for (int i = 0; i < n; ++i)
                position[i] += depthSlow * (slow.s * slowSteps.cos[i] + slow.c * slowSteps.sin[i]) + depthFast * (fast.s * fastSteps.cos[i] + fast.c * fastSteps.sin[i]);
            slow = advanced (slow, slowSteps, n);
            fast = advanced (fast, fastSteps, n);
        }

        // Read the echoes at those positions.
        for (int i = 0, readPos = pos; i < n; ++i)
        {
            input[2 * i] = chunkL[i];
            input[2 * i + 1] = chunkR[i];
            const Lanes e = readLines (lineL, lineR, size, maxDelay, readPos, position[i]);
            echo[2 * i] = e[0];
            echo[2 * i + 1] = e[1];
            if (++readPos == size)
                readPos = 0;
        }

        // The loop and the envelopes only take finite input: a single NaN or
        // infinity would stay in the lines, filters and envelopes and spoil the
        // wet path for good. The dry path passes the input as it comes.
        for (int k = 0; k < floats; k += wideFloats)
            storeWide (loopInput + k, finiteOrZero (loadWide (input + k)));

        // Loop tone: low cut and high cut. The ducking envelope follows the
        // input alongside: a chain of its own that waits in the same places.
        for (int i = 0; i < n; ++i)
        {
            const DoublePair filtered =
                high.step (low.step (DoublePair{ echo[2 * i], echo[2 * i + 1] }).highPass).lowPass;
            echo[2 * i] = (float) filtered[0];
            echo[2 * i + 1] = (float) filtered[1];

            inEnv = followPeak (inEnv, std::max (std::abs (loopInput[2 * i]), std::abs (loopInput[2 * i + 1])),
                                duckAttackStep, duckReleaseStep);
            const float duck = gain (duckAmount, duckSettled);
            const float wetLevel = gain (wetGain, wetSettled);
            level[i] = setup.wetComp * (1.0f - duck * std::min (4.0f * inEnv, 1.0f)) * wetLevel;
            if constexpr (ramping)
                post[2 * i] = post[2 * i + 1] = postGain.getNextValue();
        }

        // Saturation with its make-up gain.
        for (int k = 0; k < floats; k += wideFloats)
            storeWide (wet + k, gains (post, postSettled, k) * curve (loadWide (echo + k)));

        for (int i = 0; i < n; ++i)
        {
            Lanes ret = stereo (wet[2 * i], wet[2 * i + 1]);

            // Auto Gain: one gain for both sides holds the return near -14 dBFS.
            if constexpr (autoGain)
            {
                const Lanes retSize = abs (ret);
                loopEnv = followPeak (loopEnv, std::max (retSize[0], retSize[1]), loopAttackStep,
                                      loopReleaseStep);
                const float g = limiterGain (loopEnv, loopLimiterThreshold);
                ret *= g;
                minGain = std::min (minGain, g);
            }

            scopeL[scopePos].store (ret[0], std::memory_order_relaxed);
            scopeR[scopePos].store (ret[1], std::memory_order_relaxed);
            scopePos = (scopePos + 1) & (scopeSize - 1);

            // Write. In ping-pong the input enters only the left line (as the mono
            // sum), the right line takes the left return as it is and the left line
            // takes the right return at fb squared, so echoes alternate L, R, L and
            // each L/R pair is fb squared below the previous one.
            const float inL = loopInput[2 * i], inR = loopInput[2 * i + 1];
            const float fb = gain (feedbackGain, fbSettled);
            float writeL, writeR;
            if constexpr (pingPong)
            {
                writeL = 0.5f * (inL + inR) + fb * fb * ret[1];
                writeR = ret[0];
            }
            else
            {
                writeL = inL + fb * ret[0];
                writeR = inR + fb * ret[1];
            }

            // Tail gate: any input opens it at once; a long enough silence closes
            // it over 50 ms.
            if (std::abs (input[2 * i]) > silenceThreshold || std::abs (input[2 * i + 1]) > silenceThreshold)
            {
                silent = 0;
                if (tailGate.getTargetValue() < 1.0f)
                    tailGate.setCurrentAndTargetValue (1.0f);
                heardInput = true;
            }
            else if (++silent >= setup.tailSamples)
            {
                tailGate.setTargetValue (0.0f);
            }
            const float gv = tailGate.getNextValue();
            gate[2 * i] = gate[2 * i + 1] = gv;

            lineL[pos + 1] = writeL * gv;
            lineR[pos + 1] = writeR * gv;
            if (++pos == size)
            {
                lineL[0] = lineL[size];
                lineR[0] = lineR[size];
                pos = 0;
            }

            // Wet output: width, pan, ducking and level, then the limiter. The clip
            // and the mix follow four samples at a time.
            const float direct = gain (widthDirect, directSettled);
            const float cross = gain (widthCross, crossSettled);
            const float panL = gain (panGainL, panLSettled);
            const float panR = gain (panGainR, panRSettled);
            Lanes o = (direct * ret + cross * swapped (ret)) * stereo (panL, panR);
            o *= level[i];

            const Lanes oSize = abs (o);
            outEnv = followPeak (outEnv, std::max (oSize[0], oSize[1]), outAttackStep, outReleaseStep);
            o *= limiterGain (outEnv, outLimiterThreshold);
            wet[2 * i] = o[0];
            wet[2 * i + 1] = o[1];
            if constexpr (ramping)
                dry[2 * i] = dry[2 * i + 1] = dryGain.getNextValue();
        }

        // The clip; then the mix and the gate's crossfade to the input.
        for (int k = 0; k < floats; k += wideFloats)
        {
            const Wide in = loadWide (input + k), gv = loadWide (gate + k);
            const Wide o = limit (-1.0f, 1.0f, loadWide (wet + k));
            const Wide mixed = gains (dry, drySettled, k) * in + o;
            storeWide (out + k, select (gv < 1.0f, in + gv * (mixed - in), mixed));
        }

        for (int i = 0; i < n; ++i)
        {
            chunkL[i] = out[2 * i];
            chunkR[i] = out[2 * i + 1];
            // Peak of the output as it goes out, so a non-finite dry sample cannot
            // stick in the meter.
            peakL = std::max (peakL, std::abs (out[2 * i]));
            peakR = std::max (peakR, std::abs (out[2 * i + 1]));
        }
    }

    scopeWritePos.store (scopePos, std::memory_order_relaxed);
    lowCut = low;
    highCut = high;
    if (heardInput)
        tailGateReported = false;
    writePos = pos;
    delaySamplesL = readL;
    delaySamplesR = readR;
    loopLimiterEnv = loopEnv;
    outLimiterEnv = outEnv;
    duckEnv = inEnv;
    silentSamples = silent;
    result = { peakL, peakR, minGain };
    if (wobble)
    {
        wobbleSlow = normalised (slow);
        wobbleFast = normalised (fast);
    }
}
