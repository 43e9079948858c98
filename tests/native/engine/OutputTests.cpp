// The wet output stage: mix law, Bypass, Kill Dry, width, pan, ducking, wet limiter, meters.

#include "EngineFixture.h"

namespace
{
struct MixRow
{
    float mix, dry, wet;
};

class MixLaw : public EngineTest, public ::testing::WithParamInterface<MixRow>
{
};

constexpr int D = 12000; // 250 ms at 48 kHz

// A constant input of `level` for `length` samples: the output before the first echo is the dry
// path alone.
Signal dc (int length, float level)
{
    Signal s (2, length);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (s.getWritePointer (ch), level, length);
    return s;
}
} // namespace

TEST_P (MixLaw, EqualPowerGains)
{
    set ("mix", GetParam().mix);
    prepare();
    EXPECT_NEAR (engine().dryGain.getTargetValue(), GetParam().dry, 1.0e-4f);
    EXPECT_NEAR (engine().wetGain.getTargetValue(), GetParam().wet, 1.0e-4f);

    const auto out = render (dc (2000, 0.5f));
    EXPECT_NEAR (out.getSample (0, 1000), 0.5f * GetParam().dry, 1.0e-5f);
}

INSTANTIATE_TEST_SUITE_P (Engine, MixLaw,
                          ::testing::Values (MixRow{ 0.4f, 0.809017f, 0.587785f }, MixRow{ 0.5f, 0.707107f, 0.707107f },
                                             MixRow{ 1.0f, 0.0f, 1.0f }, MixRow{ 0.0f, 1.0f, 0.0f }));

// Kill Dry ramps the dry gain to 0 over 30 ms; Bypass ramps it back to 1 even with Kill Dry on.
TEST_F (EngineTest, KillDryAndBypassRampTheDryGain)
{
    set ("mix", 0.5f);
    prepare();

    set ("dryKill", 1.0f);
    auto out = render (dc (2000, 0.5f));
    const float dry = 0.707107f;
    EXPECT_NEAR (out.getSample (0, 719), 0.5f * dry * 0.5f, 1.0e-4f); // halfway after 15 ms
    EXPECT_NEAR (out.getSample (0, 1439), 0.0f, 1.0e-6f);
    EXPECT_NEAR (out.getSample (0, 1999), 0.0f, 1.0e-6f);

    set ("bypass", 1.0f);
    out = render (dc (2000, 0.5f));
    EXPECT_NEAR (out.getSample (0, 719), 0.25f, 1.0e-4f);
    EXPECT_NEAR (out.getSample (0, 1999), 0.5f, 1.0e-6f);
    EXPECT_EQ (engine().wetGain.getTargetValue(), 0.0f);
}

// The loop keeps running under Bypass: echoes that were building reappear when it is turned off.
TEST_F (EngineTest, BypassKeepsTheLoopFed)
{
    set ("fb", 0.9f);
    set ("bypass", 1.0f);
    prepare();

    auto in = silence (D);
    addBurst (in, 0, 0.5f);
    render (in);
    set ("bypass", 0.0f);
    const auto out = render (silence (3 * D));
    EXPECT_GT (peak (out, 0, 0, 3 * D), 0.02f);
}

namespace
{
struct StereoRow
{
    const char* name;
    float width, pan;
    float left, right; // wet peaks of a left-only burst of 0.5
};

void PrintTo (const StereoRow& r, std::ostream* os)
{
    *os << r.name;
}

class StereoImage : public EngineTest, public ::testing::WithParamInterface<StereoRow>
{
};
} // namespace

TEST_P (StereoImage, WidthAndPanOfTheReturn)
{
    setClean();
    set ("width", GetParam().width);
    set ("pan", GetParam().pan);
    prepare();

    auto in = silence (D + 1000);
    addBurst (in, 0, 0.5f, true, false);
    const auto out = render (in);
    EXPECT_NEAR (peak (out, 0, D, 1000), GetParam().left, 0.005f);
    EXPECT_NEAR (peak (out, 1, D, 1000), GetParam().right, 0.005f);
}

INSTANTIATE_TEST_SUITE_P (Engine, StereoImage,
                          ::testing::Values (StereoRow{ "width 1: each side its own return", 1.0f, 0.0f, 0.5f, 0.0f },
                                             StereoRow{ "width 0: both sides the mean", 0.0f, 0.0f, 0.25f, 0.25f },
                                             StereoRow{ "pan -1: right silent, left unchanged", 0.0f, -1.0f, 0.25f, 0.0f },
                                             StereoRow{ "pan +0.5 lowers the left only", 0.0f, 0.5f, 0.125f, 0.25f }));

namespace
{
struct DuckRow
{
    float inputLevel, wetFactor;
};

class Ducking : public EngineTest, public ::testing::WithParamInterface<DuckRow>
{
};
} // namespace

// An echo returning while a steady input plays: full depth from an envelope of 0.25 on.
TEST_P (Ducking, DepthFollowsTheInputEnvelope)
{
    auto echoPeak = [this] (float duck)
    {
        setClean();
        set ("duck", duck);
        prepare();
        auto in = silence (D + 1000);
        addBurst (in, 0, 0.1f);
        for (int i = 4800; i < in.getNumSamples(); ++i)
            in.setSample (0, i, GetParam().inputLevel), in.setSample (1, i, GetParam().inputLevel);
        const auto out = render (in);
        return peak (out, 0, D, 480);
    };

    const float open = echoPeak (0.0f);
    EXPECT_NEAR (echoPeak (1.0f), open * GetParam().wetFactor, 0.002f);
}

INSTANTIATE_TEST_SUITE_P (Engine, Ducking, ::testing::Values (DuckRow{ 0.25f, 0.0f }, DuckRow{ 0.5f, 0.0f }, DuckRow{ 0.125f, 0.5f }));

TEST_F (EngineTest, DuckedWetReturnsWithTheEnvelopeRelease)
{
    setClean (100.0f);
    set ("fb", 0.9f);
    set ("duck", 1.0f);
    prepare();
    auto in = silence (48000);
    addBurst (in, 0, 0.5f);
    const auto out = render (in);
    // 250 ms after the burst the envelope has fallen by about e: the wet is clearly back.
    const float earlyDuck = peak (out, 0, 4800, 1000);
    const float later = peak (out, 0, 24000, 1000);
    EXPECT_LT (earlyDuck, later);
}

// The wet part never exceeds +-1 and a hot wet signal is held near -1 dBFS; the sum with the dry
// input may go beyond.
TEST_F (EngineTest, WetPartIsLimitedAndClipped)
{
    setClean (20.0f);
    prepare();
    auto in = silence (14400);
    for (int i = 0; i < in.getNumSamples(); ++i)
        in.setSample (0, i, 3.0f * (float) std::sin (0.05 * i)), in.setSample (1, i, 3.0f * (float) std::sin (0.05 * i + 1.0));
    const auto steady = render (in);
    EXPECT_LE (steady.getMagnitude (0, steady.getNumSamples()), 1.0f);
    EXPECT_NEAR (peak (steady, 0, 9600, 4800), 0.8912509f, 0.01f);

    // A loop building up fast outruns the limiter's attack: the clip holds the wet part at 1.
    set ("fb", 0.97f);
    for (int i = 0; i < in.getNumSamples(); ++i)
        in.setSample (0, i, 3.0f * (float) std::sin (0.0033 * i)), in.setSample (1, i, 0.0f);
    const auto building = render (in);
    EXPECT_LE (building.getMagnitude (0, building.getNumSamples()), 1.0f);
    EXPECT_EQ (building.getMagnitude (0, building.getNumSamples()), 1.0f);

    set ("dryKill", 0.0f);
    set ("mix", 0.5f);
    auto loud = silence (4800);
    for (int i = 0; i < 4800; ++i)
        loud.setSample (0, i, 4.0f * (float) std::sin (0.05 * i));
    const auto out = render (loud);
    EXPECT_GT (out.getMagnitude (0, 2400, 2400), 1.5f);
}

TEST_F (EngineTest, MetersJumpToPeaksAndDecayPerBlock)
{
    set ("mix", 0.0f);
    prepare();
    auto in = silence (blockSize);
    in.setSample (0, 100, 0.75f);
    in.setSample (1, 200, -0.5f);
    render (in);
    EXPECT_NEAR (engine().outPeakL.load(), 0.75f, 1.0e-6f);
    EXPECT_NEAR (engine().outPeakR.load(), 0.5f, 1.0e-6f);

    render (silence (blockSize));
    EXPECT_NEAR (engine().outPeakL.load(), 0.6f, 1.0e-6f);
    render (silence (blockSize));
    EXPECT_NEAR (engine().outPeakL.load(), 0.48f, 1.0e-6f);
    EXPECT_NEAR (engine().outPeakR.load(), 0.32f, 1.0e-6f);
}

// One bad input sample must not poison the loop: the dry path passes it, the echoes go on.
TEST_F (EngineTest, NonFiniteInputDoesNotPoisonTheLoop)
{
    setClean();
    set ("dryKill", 0.0f);
    set ("mix", 0.5f);
    set ("fb", 0.5f);
    prepare();
    auto in = silence (3 * D);
    in.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    in.setSample (1, 10, std::numeric_limits<float>::infinity());
    addBurst (in, 100, 0.5f);
    const auto out = render (in);

    EXPECT_TRUE (std::isnan (out.getSample (0, 10)));
    for (int i = 11; i < out.getNumSamples(); ++i)
        ASSERT_TRUE (std::isfinite (out.getSample (0, i)) && std::isfinite (out.getSample (1, i))) << i;
    EXPECT_GT (peak (out, 0, 2 * D, 1000), 0.05f);
    EXPECT_TRUE (std::isfinite (engine().outPeakL.load()));
    EXPECT_TRUE (std::isfinite (engine().outPeakR.load()));
}
