#include "DelayEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

bool isOn (const std::atomic<float>* raw) noexcept
{
    return raw->load() > 0.5f;
}

// Wobble phases live in [0, 1); the modulation uses the phase before this
// advance.
inline void advancePhase (double& phase, double increment) noexcept
{
    phase += increment;
    if (phase >= 1.0)
        phase -= 1.0;
}

// One-pole peak follower: rises with the attack coefficient, falls with the
// release one (both exp(-1 / (rate x time constant))).
inline float followPeak (float envelope, float peak, float attack, float release) noexcept
{
    const float c = peak > envelope ? attack : release;
    return c * envelope + (1.0f - c) * peak;
}

// Gain that brings an envelope above the threshold down to it.
inline float limiterGain (float envelope, float threshold) noexcept
{
    return envelope > threshold ? threshold / envelope : 1.0f;
}

// sin(2 pi phase) for a phase that advances by a fixed increment per sample:
// exact at the start of the block, then one rotation per sample. Over a block
// it stays within about 1e-13 of the sine of the advancing phase, far below
// what a float read position can resolve, for a fraction of the cost of four
// library sines per sample.
class WobbleSine
{
public:
    WobbleSine (double phase, double increment) noexcept
        : s (std::sin (twoPi * phase)), c (std::cos (twoPi * phase)),
          stepS (std::sin (twoPi * increment)), stepC (std::cos (twoPi * increment))
    {
    }

    // The sine at the current phase, then a step to the next one.
    double next() noexcept
    {
        const double value = s;
        const double nextS = s * stepC + c * stepS;
        c = c * stepC - s * stepS;
        s = nextS;
        return value;
    }

private:
    double s, c, stepS, stepC;
};

// One step of the 80 ms glide. Close to the target the step falls below the
// resolution of a float (at 2 s of delay that happens 15 samples short of it)
// and the glide would stall there for good; from then on it moves one
// representable value per sample and lands exactly on the target.
inline float glideToward (float current, float target, float coefficient) noexcept
{
    const float next = current + (target - current) * coefficient;
    if (next == current && current != target)
        return std::nextafter (current, target);
    return next;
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

// Curves as the per-sample loop sees them: already divided by the block's
// normalisation.
struct NoSaturation
{
    float operator() (float x) const noexcept { return x; }
};

template <float (*curve) (float, float)>
struct NormalisedCurve
{
    float k, norm;
    float operator() (float x) const noexcept { return curve (k, x) / norm; }
};
} // namespace

DelayEngine::DelayEngine (juce::AudioProcessorValueTreeState& p)
    : parameters (p)
{
    auto raw = [this] (const char* id)
    {
        auto* value = parameters.getRawParameterValue (id);
        jassert (value != nullptr);
        return value;
    };

    pingpongParam = raw ("pingpong");
    bypassParam = raw ("bypass");
    agcParam = raw ("agc");
    dryKillParam = raw ("dryKill");
    syncParam = raw ("sync");
    divParam = raw ("div");
    satParam = raw ("sat");
    satTypeParam = raw ("satType");
    driveParam = raw ("drive");
    fbParam = raw ("fb");
    mixParam = raw ("mix");
    widthParam = raw ("width");
    wobParam = raw ("wob");
    crazyParam = raw ("crazy");
    panParam = raw ("pan");
    duckParam = raw ("duck");
    resParam = raw ("res");
    hpParam = raw ("hp");
    lpParam = raw ("lp");
    timeParam = raw ("time");
}

//==================================================================================================
// Lifecycle

void DelayEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    // 4.5 s leaves more than twice the room of the longest read (2000 ms
    // plus 3.75 ms of wobble).
    delaySize = (int) (sampleRate * 4.5) + 8;
    delayLineL.assign ((size_t) delaySize, 0.0f);
    delayLineR.assign ((size_t) delaySize, 0.0f);
    writePos = 0;
    lastBlockMs = 0.0;

    firstBlock = true;

    juce::dsp::ProcessSpec filterSetup{ sampleRate, 512, 2 };
    lowCut.prepare (filterSetup);
    highCut.prepare (filterSetup);
    lowCut.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    highCut.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    lowCut.reset();
    highCut.reset();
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

    wobblePhaseSlow[0] = wobblePhaseSlow[1] = 0.0;
    wobblePhaseFast[0] = wobblePhaseFast[1] = 0.0;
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
    if (panicRequested.exchange (false) || gap)
        clearEchoes();

    updateTransport (host.playHead);
    const auto p = readParameters();
    const float ms = echoTimeMs (p.sync, p.div, p.time, hostBpm.load());

    const float slope = updateSaturation (satEnabled, satTypeIndex, p.drive);
    const float fbEff = feedbackAmount (p);

    const bool stoppedSilent = watchTransportStop (buffer, n);
    // After the transport stops with a silent input the loop must die away,
    // unless Go Crazy is deliberately keeping it alive.
    const float fbT =
        (stoppedSilent && p.crazy < 0.01f && fbEff > stoppedFeedbackCap)
            ? stoppedFeedbackCap
            : fbEff;

    BlockSetup setup;
    setup.tailSamples =
        (std::int64_t) (sampleRate * tailSeconds (fbT, ms, p.pingPong));

    updateLoopFilters (p.hp, p.lp, p.res);
    setSmootherTargets (p, fbT, slope);
    setup.wetComp = wetCompensation (slope, p.crazy);
    setupDelayRead (ms, p.wob, setup);

    BlockResult result;
    renderBlock (buffer.getWritePointer (0), buffer.getWritePointer (1), n, p, setup,
                 result);

    requestSelfClear (panicRequested);
    publishReadings (result, p.autoGain);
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
            hostBpm.store ((float) *bpm);

        hostPlaying.store (position->getIsPlaying());

        if (const auto seconds = position->getTimeInSeconds())
            hostTimeSeconds.store (*seconds);
    }
}

DelayEngine::BlockParameters DelayEngine::readParameters()
{
    BlockParameters p;
    p.pingPong = isOn (pingpongParam);
    p.bypass = isOn (bypassParam);
    p.autoGain = isOn (agcParam);
    p.dryKill = isOn (dryKillParam);
    p.sync = isOn (syncParam);
    p.div = (int) divParam->load();
    satEnabled = isOn (satParam);
    satTypeIndex = (int) satTypeParam->load();
    p.drive = driveParam->load();
    p.fb = fbParam->load();
    p.mix = mixParam->load();
    p.width = widthParam->load();
    p.wob = wobParam->load();
    p.crazy = crazyParam->load();
    p.pan = panParam->load();
    p.duck = duckParam->load();
    duckAmount.setTargetValue (p.duck);
    p.res = resParam->load();
    p.hp = hpParam->load();
    p.lp = lpParam->load();
    p.time = timeParam->load();
    return p;
}

float DelayEngine::divisionBeats (int index)
{
    static constexpr float beats[] = { 0.25f, 1.0f / 3.0f, 0.5f, 2.0f / 3.0f,
                                       0.75f, 1.0f, 1.5f, 2.0f };
    return beats[juce::jlimit (0, 7, index)];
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

    if (hostPlaying.load())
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

    if (firstBlock)
    {
        delaySamplesL = delaySamplesR = setup.targetDelay;
        firstBlock = false;
    }

    const float rate = (float) sampleRate;
    setup.glide = 1.0f - std::exp (-1.0f / (0.08f * rate)); // 80 ms time constant
    setup.depthSlow = 0.0035f * wob * rate;
    setup.depthFast = 0.00025f * wob * rate;
    setup.wobbleActive = setup.depthSlow != 0.0f || setup.depthFast != 0.0f;
    setup.incSlow[0] = 0.61 / sampleRate;
    setup.incSlow[1] = 0.53 / sampleRate;
    setup.incFast[0] = 3.7 / sampleRate;
    setup.incFast[1] = 4.1 / sampleRate;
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
    outPeakL.store (std::max (outPeakL.load() * 0.8f, finite (result.peakL)));
    outPeakR.store (std::max (outPeakR.load() * 0.8f, finite (result.peakR)));

    float reduction = 0.0f;
    if (autoGain)
        reduction =
            result.minLimiterGain <= 0.0f
                ? -60.0f
                : std::max (20.0f * std::log10 (result.minLimiterGain), -60.0f);
    limiterGainReductionDb.store (reduction);
}

//==================================================================================================
// The per-sample loop

float DelayEngine::readLine (const float* line, float delay) const noexcept
{
    // Written so that a NaN delay reads at 1 sample instead of indexing outside
    // the line.
    const float maxDelay = (float) (delaySize - 4);
    const float d = delay > 1.0f ? (delay < maxDelay ? delay : maxDelay) : 1.0f;

    // Linear interpolation at writePos - d. The whole and fractional parts of d
    // are taken apart first: forming writePos - d in single precision would
    // quantise the fraction to as little as 1/64 sample far into the line, so
    // the same delay would sound different depending on where the write
    // position happens to be.
    const int whole = (int) d;
    const float fraction = d - (float) whole;
    int newer = writePos - whole; // written `whole` samples ago
    if (newer < 0)
        newer += delaySize;
    const int older = newer == 0 ? delaySize - 1 : newer - 1;

    return line[newer] + fraction * (line[older] - line[newer]);
}

void DelayEngine::renderBlock (float* left, float* right, int numSamples,
                               const BlockParameters& p, const BlockSetup& setup,
                               BlockResult& result)
{
    auto withRouting = [&] (const auto& curve)
    {
        using Curve = std::decay_t<decltype (curve)>;
        if (p.pingPong)
        {
            if (p.autoGain)
                renderSamples<Curve, true, true> (left, right, numSamples, curve, setup,
                                                  result);
            else
                renderSamples<Curve, true, false> (left, right, numSamples, curve, setup,
                                                   result);
        }
        else
        {
            if (p.autoGain)
                renderSamples<Curve, false, true> (left, right, numSamples, curve, setup,
                                                   result);
            else
                renderSamples<Curve, false, false> (left, right, numSamples, curve,
                                                    setup, result);
        }
    };

    if (!satEnabled)
        withRouting (NoSaturation{});
    else if (satTypeIndex == 0)
        withRouting (NormalisedCurve<tapeCurve>{ satDrive, satNorm });
    else if (satTypeIndex == 1)
        withRouting (NormalisedCurve<tubeCurve>{ satDrive, satNorm });
    else
        withRouting (NormalisedCurve<fuzzCurve>{ satDrive, satNorm });
}

template <typename Curve, bool pingPong, bool autoGain>
void DelayEngine::renderSamples (float* __restrict left, float* __restrict right,
                                 int numSamples, const Curve& curve,
                                 const BlockSetup& setup, BlockResult& result)
{
    float* __restrict lineL = delayLineL.data();
    float* __restrict lineR = delayLineR.data();
    int scopePos = scopeWritePos.load (std::memory_order_relaxed);
    WobbleSine slowL (wobblePhaseSlow[0], setup.incSlow[0]), slowR (wobblePhaseSlow[1], setup.incSlow[1]);
    WobbleSine fastL (wobblePhaseFast[0], setup.incFast[0]), fastR (wobblePhaseFast[1], setup.incFast[1]);

    for (int i = 0; i < numSamples; ++i)
    {
        const float inL = left[i], inR = right[i];
        // The loop and the envelopes only take finite input: a single NaN or
        // infinity would stay in the lines, filters and envelopes and spoil the wet
        // path for good. The dry path passes the input as it comes.
        const float loopInL = std::isfinite (inL) ? inL : 0.0f;
        const float loopInR = std::isfinite (inR) ? inR : 0.0f;

        // Read: glide toward the target, wobble, fractional position.
        delaySamplesL = glideToward (delaySamplesL, setup.targetDelay, setup.glide);
        delaySamplesR = glideToward (delaySamplesR, setup.targetDelay, setup.glide);

        float modL = 0.0f, modR = 0.0f;
        if (setup.wobbleActive)
        {
            modL = setup.depthSlow * (float) slowL.next() + setup.depthFast * (float) fastL.next();
            modR = setup.depthSlow * (float) slowR.next() + setup.depthFast * (float) fastR.next();
        }
        advancePhase (wobblePhaseSlow[0], setup.incSlow[0]);
        advancePhase (wobblePhaseSlow[1], setup.incSlow[1]);
        advancePhase (wobblePhaseFast[0], setup.incFast[0]);
        advancePhase (wobblePhaseFast[1], setup.incFast[1]);

        const float yL = readLine (lineL, delaySamplesL + modL);
        const float yR = readLine (lineR, delaySamplesR + modR);

        // Loop tone: low cut, high cut, saturation with its make-up gain.
        const float filteredL =
            highCut.processSample (0, lowCut.processSample (0, yL));
        const float filteredR =
            highCut.processSample (1, lowCut.processSample (1, yR));
        const float post = postGain.getNextValue();
        float retL = post * curve (filteredL);
        float retR = post * curve (filteredR);

        // Auto Gain: one gain for both sides holds the return near -14 dBFS.
        if constexpr (autoGain)
        {
            loopLimiterEnv = followPeak (loopLimiterEnv, std::max (std::abs (retL), std::abs (retR)),
                                         loopLimiterAttack, loopLimiterRelease);
            const float gain = limiterGain (loopLimiterEnv, loopLimiterThreshold);
            retL *= gain;
            retR *= gain;
            result.minLimiterGain = std::min (result.minLimiterGain, gain);
        }

        scopeL[scopePos].store (retL, std::memory_order_relaxed);
        scopeR[scopePos].store (retR, std::memory_order_relaxed);
        scopePos = (scopePos + 1) % scopeSize;
        scopeWritePos.store (scopePos, std::memory_order_relaxed);

        // Write: in ping-pong the input enters only the left line (as the mono
        // sum), the right line takes the left return as it is and the left line
        // takes the right return at fb squared, so echoes alternate L, R, L and
        // each L/R pair is fb squared below the previous one.
        const float fb = feedbackGain.getNextValue();
        float writeL, writeR;
        if constexpr (pingPong)
        {
            writeL = 0.5f * (loopInL + loopInR) + fb * fb * retR;
            writeR = retL;
        }
        else
        {
            writeL = loopInL + fb * retL;
            writeR = loopInR + fb * retR;
        }

        // Tail gate: any input opens it at once; a long enough silence closes it
        // over 50 ms.
        if (std::abs (inL) > silenceThreshold || std::abs (inR) > silenceThreshold)
        {
            silentSamples = 0;
            if (tailGate.getTargetValue() < 1.0f)
                tailGate.setCurrentAndTargetValue (1.0f);
            tailGateReported = false;
        }
        else if (++silentSamples >= setup.tailSamples)
        {
            tailGate.setTargetValue (0.0f);
        }
        const float gv = tailGate.getNextValue();

        lineL[writePos] = writeL * gv;
        lineR[writePos] = writeR * gv;
        if (++writePos == delaySize)
            writePos = 0;

        // Wet output: width, pan, ducking, level, limiter and clip.
        const float direct = widthDirect.getNextValue();
        const float cross = widthCross.getNextValue();
        const float panL = panGainL.getNextValue();
        const float panR = panGainR.getNextValue();

        duckEnv = followPeak (duckEnv, std::max (std::abs (loopInL), std::abs (loopInR)),
                              duckAttack, duckRelease);

        const float duck = duckAmount.getNextValue();
        const float dry = dryGain.getNextValue();
        const float wet = wetGain.getNextValue();

        float oL = (direct * retL + cross * retR) * panL;
        float oR = (direct * retR + cross * retL) * panR;
        const float level =
            setup.wetComp * (1.0f - duck * std::min (4.0f * duckEnv, 1.0f)) * wet;
        oL *= level;
        oR *= level;

        outLimiterEnv = followPeak (outLimiterEnv, std::max (std::abs (oL), std::abs (oR)),
                                    outLimiterAttack, outLimiterRelease);
        const float limit = limiterGain (outLimiterEnv, outLimiterThreshold);
        oL = juce::jlimit (-1.0f, 1.0f, oL * limit);
        oR = juce::jlimit (-1.0f, 1.0f, oR * limit);

        // Mix, then the gate's crossfade to the input.
        const float mL = dry * inL + oL;
        const float mR = dry * inR + oR;
        float outL = mL, outR = mR;
        if (gv < 1.0f)
        {
            outL = inL + gv * (mL - inL);
            outR = inR + gv * (mR - inR);
        }

        left[i] = outL;
        right[i] = outR;
        // Peak first, so a non-finite dry sample cannot stick in the meter.
        result.peakL = std::max (result.peakL, std::abs (outL));
        result.peakR = std::max (result.peakR, std::abs (outR));
    }
}
