#pragma once

// The delay engine: everything the processor does to audio. GUI-free; tools and
// tests use it through the processor or directly.
//
// Signal path per sample: two circular delay lines are read at glided, wobbled,
// fractional positions; the returns pass the low cut, the high cut, the
// saturator with its make-up gain and the optional loop limiter, are fed back
// (normal or ping-pong) through the tail gate, and are then widened, panned,
// ducked, limited and mixed with the dry input.
//
// Threading: prepare() and process() run on the audio thread and never
// concurrently. The public readings below are the only state the message thread
// reads; everything else under "Engine state" belongs to the audio thread (it
// is public so tests and tools can inspect it between blocks, never while audio
// runs).

#include "Contract.h"
#include "LoopFilter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// The loop has a second compilation for x86 processors with AVX2 and FMA.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define VELMORA_WIDE_LOOP 1
#else
#define VELMORA_WIDE_LOOP 0
#endif

class DelayEngine
{
public:
    // What the host tells the engine about the current block.
    struct HostContext
    {
        int numInputChannels = 2;
        int numOutputChannels = 2;
        bool nonRealtime = false;
        juce::AudioPlayHead* playHead = nullptr;
    };

    explicit DelayEngine (juce::AudioProcessorValueTreeState& parameters);

    // Allocates and clears the delay lines and resets filters, envelopes,
    // smoothers and the gate.
    void prepare (double newSampleRate);

    // Processes the block in place. `panicRequested` is consumed (exchanged to
    // false) at the start of the block; the engine also sets it itself when the
    // tail gate asks for a clear.
    void process (juce::AudioBuffer<float>& buffer, const HostContext& host,
                  std::atomic<bool>& panicRequested);

    // Empties the delay lines and the loop's filter and limiter state. Audio
    // thread only.
    void clearEchoes();

    // Length in beats of the note division with this choice index (limited to
    // 0..7).
    static float divisionBeats (int index);

    // Echo time in ms: the `time` parameter, or the division at the given tempo
    // (tempo at least 20 BPM), limited to 20..2000 ms.
    static float echoTimeMs (bool sync, int div, float timeMs, float bpm);

    // The saturator's curve for steepness k (1..15): 0 Tape, 1 Tube, any other
    // index Fuzz. This is the defining form with the library's functions; the
    // per-sample loop uses an inline equivalent (within 2e-7).
    static float saturationCurve (int satTypeIndex, float k, float x);

    // Wet output gain that makes up for the saturator's small-signal slope S; Go
    // Crazy bends it toward 1.
    static float wetCompensation (float slope, float crazy);

    // Echo-ring-out estimate in seconds (1..30) for the block's feedback amount
    // and echo time.
    static double tailSeconds (float feedback, float echoMs, bool pingPong);

    //==============================================================================================
    // Readings published for the editor (message thread reads them at any time).
    // Each stands alone, so the audio thread stores them relaxed: a plain store,
    // no fence.
    std::atomic<float> outPeakL{ 0.0f }, outPeakR{ 0.0f };
    std::atomic<float> limiterGainReductionDb{ 0.0f };
    std::atomic<float> hostBpm{ velmora::contract::defaultTempo };
    std::atomic<bool> hostPlaying{ false };
    std::atomic<double> hostTimeSeconds{ 0.0 };
    static constexpr int scopeSize = 1024; // a power of two: positions wrap with a mask
    std::atomic<float> scopeL[scopeSize]{}, scopeR[scopeSize]{};
    std::atomic<int> scopeWritePos{ 0 };

    // Whether the per-sample loop runs its AVX2 and FMA compilation: decided
    // from the processor at construction; tests switch it off to check the
    // portable one. Both give the same sound to within float rounding.
    bool wideInstructions = false;

    // Real-time clock used by the gap detection, in ms. Tests replace it to
    // simulate host pauses without waiting.
    double (*millisecondClock)() = &coarseMilliseconds;

    // A monotonic clock in ms that is cheap to read and exact to a few ms: all
    // the gap detection needs to tell a second from a block.
    static double coarseMilliseconds() noexcept;

    // Longest run of samples the per-sample loop takes through one stage at a
    // time (see renderSamples).
    static constexpr int chunkSize = 64;

    //==============================================================================================
    // Engine state (audio thread only).
    std::vector<float> delayLineL, delayLineR; // delaySize + 1 samples (see readLines)
    int writePos = 0, delaySize = 0;
    double sampleRate = 44100.0;
    double delaySamplesL = 0.0, delaySamplesR = 0.0; // glided read positions (samples)
    bool firstBlock = true;

    bool wasPlaying = false, watchingStop = false;
    juce::SmoothedValue<float> tailGate{ 0.0f };
    std::int64_t silentSamples = 0;
    bool tailGateReported = false;
    double lastBlockMs = 0.0;

    // The wobble oscillators as phasors: sine and cosine of the left and right
    // phase at the start of the next chunk. Within a chunk the sines come from
    // the phase-sum rule with the sines and cosines of 0..chunkSize steps
    // (tabled in prepare), so no sample waits for the one before it; the phasor
    // advances by one tabled rotation per chunk and is renormalised once a
    // block so that rounding cannot make it grow or shrink.
    struct Phasor
    {
        velmora::dsp::DoublePair s, c;
    };
    struct PhasorSteps
    {
        velmora::dsp::DoublePair sin[chunkSize + 1], cos[chunkSize + 1]; // of 0..chunkSize steps
    };
    Phasor wobbleSlow{}, wobbleFast{};
    PhasorSteps wobbleSlowSteps{}, wobbleFastSteps{};
    double glideCoefficient = 0.0;

    velmora::dsp::LoopFilter lowCut{ velmora::dsp::LoopFilter::Type::highpass },
        highCut{ velmora::dsp::LoopFilter::Type::lowpass };

    float loopLimiterEnv = 0.0f, loopLimiterAttack = 0.0f,
          loopLimiterRelease = 0.0f;
    float outLimiterEnv = 0.0f, outLimiterAttack = 0.0f, outLimiterRelease = 0.0f;

    // A linear 30 ms ramp that can tell how many of its steps are left.
    struct Ramp : juce::SmoothedValue<float>
    {
        using juce::SmoothedValue<float>::SmoothedValue;
        int remainingSteps() const noexcept { return countdown; }
    };

    Ramp dryGain{ 0.0f }, wetGain{ 0.0f }, feedbackGain{ 0.0f },
        widthDirect{ 0.0f }, widthCross{ 0.0f }, postGain{ 0.0f }, panGainL{ 0.0f },
        panGainR{ 0.0f }, duckAmount{ 0.0f };

    float duckEnv = 0.0f, duckAttack = 0.0f, duckRelease = 0.0f;

    int satTypeIndex = 0;
    bool satEnabled = true;
    float satDrive = 1.0f, satNorm = 1.0f;

    // Constants of the signal path.
    static constexpr float silenceThreshold =
        0.0001f;                                               // -80 dBFS; strictly above is signal
    static constexpr float loopLimiterThreshold = 0.19952624f; // -14 dBFS
    static constexpr float outLimiterThreshold = 0.8912509f;   // -1 dBFS
    static constexpr float plainLoopFeedbackCap = velmora::contract::plainLoopFeedbackCap;
    static constexpr float stoppedFeedbackCap = 0.85f;

private:
    // Per-block work that only changes when its controls do.
    struct SaturationCache
    {
        int typeIndex = -1;
        float drive = 0.0f, norm = 1.0f, slope = 1.0f;
    } saturationCache;

    struct FilterCache
    {
        float hp = -1.0f, lp = -1.0f, res = -100.0f;
    } filterCache;

    // Parameter values of one block, read once in a fixed order.
    struct BlockParameters
    {
        bool pingPong, bypass, autoGain, dryKill, sync;
        int div;
        float drive, fb, mix, width, wob, crazy, pan, duck, res, hp, lp, time;

        bool operator== (const BlockParameters& o) const noexcept
        {
            return pingPong == o.pingPong && bypass == o.bypass && autoGain == o.autoGain && dryKill == o.dryKill && sync == o.sync && div == o.div && drive == o.drive && fb == o.fb && mix == o.mix && width == o.width && wob == o.wob && crazy == o.crazy && pan == o.pan && duck == o.duck && res == o.res && hp == o.hp && lp == o.lp && time == o.time;
        }
    };

    // Everything the per-sample loop needs that is decided once per block.
    struct BlockSetup
    {
        float targetDelay = 0.0f;
        double glide = 0.0;
        float depthSlow = 0.0f, depthFast = 0.0f;
        bool wobbleActive = false;
        float wetComp = 1.0f;
        std::int64_t tailSamples = 0;
    };

    // The block's setup and gain targets follow from the parameters, the echo
    // time, the feedback and the saturator's slope alone; while those stay put
    // (most blocks) the last block's results are reused rather than worked out
    // again with their pow, log, sin and cos.
    struct DerivedCache
    {
        bool valid = false;
        BlockParameters parameters{};
        float echoMs = 0.0f, feedback = 0.0f, slope = 0.0f;
        bool satEnabled = false;
        BlockSetup setup;
    } derived;

    struct BlockResult
    {
        float peakL = 0.0f, peakR = 0.0f, minLimiterGain = 1.0f;
    };

    bool detectGap (int numSamples, bool nonRealtime);
    void updateTransport (juce::AudioPlayHead* playHead);
    BlockParameters readParameters();
    float updateSaturation (bool sat, int satType, float drive);
    float feedbackAmount (const BlockParameters& p) const;
    bool watchTransportStop (const juce::AudioBuffer<float>& buffer,
                             int numSamples);
    void updateLoopFilters (float hp, float lp, float res);
    void setSmootherTargets (const BlockParameters& p, float fbT, float slope);
    void setupDelayRead (float echoMs, float wob, BlockSetup& setup);
    void requestSelfClear (std::atomic<bool>& panicRequested);
    void publishReadings (const BlockResult& result, bool autoGain);

    // The per-sample loop, instantiated per saturation curve and routing so that
    // no per-sample branch depends on a per-block setting. The block is split
    // where the last gain ramp ends: up to there every gain steps per sample,
    // after it they are constants.
    void renderBlock (float* left, float* right, int numSamples,
                      const BlockParameters& p, const BlockSetup& setup,
                      BlockResult& result);
    //
    // renderSamples is the loop itself, always inlined into one of two
    // compilations of it: a portable one, and on x86 one that may use AVX2 and
    // FMA, taken when the processor has them (see wideInstructions).
    template <typename Curve, bool pingPong, bool autoGain, bool ramping>
    [[gnu::always_inline]] inline void renderSamples (float* left, float* right, int numSamples,
                                                      const Curve& curve, const BlockSetup& setup,
                                                      BlockResult& result);
    template <typename Curve, bool pingPong, bool autoGain, bool ramping>
    void renderSamplesPortable (float* left, float* right, int numSamples, const Curve& curve,
                                const BlockSetup& setup, BlockResult& result);
#if VELMORA_WIDE_LOOP
    template <typename Curve, bool pingPong, bool autoGain, bool ramping>
    [[gnu::target ("avx2,fma")]] void renderSamplesWide (float* left, float* right, int numSamples,
                                                         const Curve& curve, const BlockSetup& setup,
                                                         BlockResult& result);
#endif
    int longestGainRamp() const noexcept;

    // Both lines at their (fractional) delays from the write position; delays
    // are limited to 1..maxDelay.
    static velmora::dsp::Lanes readLines (const float* lineL, const float* lineR, int size,
                                          double maxDelay, int writePosition,
                                          velmora::dsp::DoublePair delay) noexcept;

    // One chunk's samples between the loop's stages, both channels interleaved
    // (L R L R ...). Members rather than locals so that the stages working four
    // samples at a time may run past the chunk's end into numbers that are
    // always initialised; what lands there is never used.
    struct ChunkBuffers
    {
        static constexpr int floats = 2 * chunkSize;
        alignas (32) float input[floats], loopInput[floats], echo[floats], wet[floats], gate[floats],
            out[floats];
        float level[chunkSize]; // one per sample
        // Per-sample gains while ramps move.
        alignas (32) float post[floats], dry[floats];
    } chunk{};

    juce::AudioProcessorValueTreeState& parameters;

    // Raw parameter values by host index, looked up once so the audio thread never searches by
    // identifier.
    using Param = velmora::contract::Param;
    std::array<std::atomic<float>*, velmora::contract::paramCount> rawValues{};
    float raw (Param p) const noexcept { return rawValues[(std::size_t) p]->load(); }
    bool isOn (Param p) const noexcept { return raw (p) > 0.5f; }
};
