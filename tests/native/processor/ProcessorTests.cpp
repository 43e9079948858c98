#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct ParamRow
{
    const char* id;
    const char* name;
    float min, max, def;
    const char* label;
};

// Host order, ranges, defaults and labels of the twelve float parameters.
const ParamRow floatRows[] = {
    { "time", "Time", 20.0f, 2000.0f, 250.0f, "ms" },
    { "fb", "Feedback", 0.0f, 1.1f, 0.13f, "" },
    { "hp", "Low Cut", 20.0f, 2000.0f, 120.0f, "Hz" },
    { "lp", "High Cut", 400.0f, 18000.0f, 6000.0f, "Hz" },
    { "res", "Resonance", -6.0f, 14.0f, 0.0f, "dB" },
    { "drive", "Heat", 0.0f, 1.0f, 0.0f, "" },
    { "wob", "Wobble", 0.0f, 1.0f, 0.2f, "" },
    { "mix", "Mix", 0.0f, 1.0f, 0.4f, "" },
    { "width", "Width", 0.0f, 1.0f, 1.0f, "" },
    { "pan", "Pan", -1.0f, 1.0f, 0.0f, "" },
    { "crazy", "Go Crazy", 0.0f, 1.0f, 0.0f, "" },
    { "duck", "Ducking", 0.0f, 1.0f, 0.0f, "" },
};

struct SwitchRow
{
    const char* id;
    const char* name;
    bool isChoice;
    std::vector<juce::String> choices;
    int def;
};

const SwitchRow switchRows[] = {
    { "pingpong", "Ping-Pong", false, {}, 1 },
    { "sat", "Saturation On", false, {}, 1 },
    { "satType", "Saturation Type", true, { "Tape", "Tube", "Fuzz" }, 0 },
    { "agc", "Auto Gain", false, {}, 0 },
    { "dryKill", "Kill Dry", false, {}, 0 },
    { "bypass", "Bypass", false, {}, 0 },
    { "sync", "Sync", false, {}, 1 },
    { "div", "Division", true, { "1/16", "1/8T", "1/8", "1/4T", "1/8D", "1/4", "1/4D", "1/2" }, 2 },
};

juce::RangedAudioParameter* at (VelmoraAudioProcessor& p, int index)
{
    return dynamic_cast<juce::RangedAudioParameter*> (p.getParameters()[index]);
}
} // namespace

TEST (Parameters, FloatsInHostOrderWithRangesDefaultsAndLabels)
{
    VelmoraAudioProcessor p;
    ASSERT_EQ (p.getParameters().size(), 20);

    for (int i = 0; i < 12; ++i)
    {
        const auto& row = floatRows[i];
        SCOPED_TRACE (row.id);
        auto* param = dynamic_cast<juce::AudioParameterFloat*> (at (p, i));
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), row.id);
        EXPECT_EQ (param->getVersionHint(), 1);
        EXPECT_EQ (param->getName (100), row.name);
        EXPECT_EQ (param->getLabel(), row.label);
        EXPECT_FLOAT_EQ (param->range.start, row.min);
        EXPECT_FLOAT_EQ (param->range.end, row.max);
        EXPECT_EQ (param->range.interval, 0.0f);
        EXPECT_FALSE (param->range.symmetricSkew);
        EXPECT_FLOAT_EQ (param->get(), row.def);
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
    }
}

TEST (Parameters, SwitchesAndChoicesInHostOrder)
{
    VelmoraAudioProcessor p;
    for (int i = 0; i < 8; ++i)
    {
        const auto& row = switchRows[i];
        SCOPED_TRACE (row.id);
        auto* param = at (p, 12 + i);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), row.id);
        EXPECT_EQ (param->getVersionHint(), 1);
        EXPECT_EQ (param->getName (100), row.name);
        EXPECT_EQ (param->getLabel(), "");
        if (row.isChoice)
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param);
            ASSERT_NE (choice, nullptr);
            EXPECT_EQ (choice->choices, juce::StringArray (row.choices.data(), (int) row.choices.size()));
            EXPECT_EQ (choice->getIndex(), row.def);
            EXPECT_EQ (*p.parameters.getRawParameterValue (row.id), (float) row.def);
        }
        else
        {
            auto* flag = dynamic_cast<juce::AudioParameterBool*> (param);
            ASSERT_NE (flag, nullptr);
            EXPECT_EQ (flag->get(), row.def == 1);
        }
    }
}

TEST (Parameters, MiddleOfTravel)
{
    // Skewed ranges put their stated centre at the middle; linear ones put the midpoint there.
    VelmoraAudioProcessor p;
    const std::pair<const char*, float> centres[] = { { "time", 250.0f }, { "hp", 200.0f }, { "lp", 2700.0f } };
    for (auto [id, centre] : centres)
        EXPECT_NEAR (p.parameters.getParameterRange (id).convertFrom0to1 (0.5f), centre, centre * 1.0e-5f) << id;

    for (const auto& row : floatRows)
    {
        if (juce::StringArray { "time", "hp", "lp" }.contains (row.id))
            continue;
        EXPECT_NEAR (p.parameters.getParameterRange (row.id).convertFrom0to1 (0.5f), 0.5f * (row.min + row.max), 1.0e-6f) << row.id;
    }
}

TEST (Processor, HostContract)
{
    VelmoraAudioProcessor p;
    EXPECT_EQ (p.getName(), "Velmora Delay");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    p.setCurrentProgram (3);
    p.changeProgramName (0, "Renamed");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getTailLengthSeconds(), 600.0);

    EXPECT_EQ (p.uiScale.load(), 0.0f);
    EXPECT_EQ (p.uiSkin.load(), -1);
    EXPECT_EQ (p.uiTint.load(), 0.0f);
    EXPECT_FALSE (p.uiNeg.load());
    EXPECT_FALSE (p.panicRequested.load());

    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.getBus (true, 0)->isEnabledByDefault());
}

TEST (Processor, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Row
    {
        Set in, out;
        bool accepted;
    };
    const Row rows[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::mono(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::create5point1(), Set::stereo(), false },
        { Set::stereo(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
    };

    VelmoraAudioProcessor p;
    for (const auto& row : rows)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (row.in);
        layout.outputBuses.add (row.out);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), row.accepted)
            << row.in.getDescription() << " -> " << row.out.getDescription();
    }

    // No buses at all reads as disabled layouts.
    EXPECT_FALSE (p.isBusesLayoutSupported ({}));
}

TEST (Processor, AutomatingBypassChangesOnlyItsOwnParameter)
{
    VelmoraAudioProcessor p;
    p.parameters.getParameter ("bypass")->setValueNotifyingHost (1.0f);
    EXPECT_EQ (*p.parameters.getRawParameterValue ("bypass"), 1.0f);
    EXPECT_FALSE (p.isSuspended());
    EXPECT_EQ (p.getBypassParameter(), nullptr);
}
