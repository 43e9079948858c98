// What the editor's timer pushes to the page, and when; update notices around `ready`.

#include "EditorTestSupport.h"
#include "../EngineProbe.h"

#include <limits>

using velmora::dsp::DelayEngine;

using namespace velmora;
using namespace velmora::test;

namespace
{
struct BridgePush : BridgeFixture
{
    BridgePush()
    {
        bridge->recordDismissal = [this] (const juce::String& v)
        { dismissed.add (v); };
    }

    // The page has started: ready answered, the first state sent, the recorder cleared.
    void pageStarted()
    {
        bridge->handleReady();
        bridge->tick();
        page.clear();
    }

    juce::StringArray dismissed;
};

TEST_F (BridgePush, NothingIsSentBeforeReady)
{
    for (int i = 0; i < 5; ++i)
        bridge->tick();
    bridge->showUpdate ("1.3.0", "https://velmora.example/d", "notes");
    EXPECT_TRUE (page.events.empty());
}

TEST_F (BridgePush, OneStateAfterReadyThenOnlyMeters)
{
    bridge->handleReady();
    EXPECT_EQ (page.names(), juce::StringArray ({ "presetList" }));
    page.clear();

    EngineProbe engine (processor.engine);
    for (int i = 0; i < 10; ++i)
    {
        engine.hostTimeSeconds.store (i * 0.033);
        bridge->tick();
    }

    EXPECT_EQ (page.count ("state"), 1);
    EXPECT_EQ (page.count ("meters"), 10);
    EXPECT_EQ (page.events[0].name, "meters"); // meters first within a tick
    EXPECT_EQ (page.events[1].name, "state");
}

// A page at rest is woken by nothing: a reading the page already has is not sent again, however
// many ticks pass; the first one after `ready` (a reloaded page has none) and the first after a
// change always are.
TEST_F (BridgePush, UnchangedMetersAreSentOnceUntilTheyMove)
{
    EngineProbe engine (processor.engine);
    auto metersAfterTicks = [&] (int ticks)
    {
        page.clear();
        for (int i = 0; i < ticks; ++i)
            bridge->tick();
        return page.count ("meters");
    };

    bridge->handleReady();
    EXPECT_EQ (metersAfterTicks (30), 1);
    EXPECT_EQ (metersAfterTicks (30), 0);

    engine.outPeakL.store (0.25f);
    EXPECT_EQ (metersAfterTicks (30), 1);
    EXPECT_EQ ((double) page.last ("meters")["l"], 0.25);

    // A move smaller than the text shows is no change.
    engine.scopeL[4].store (0.00001f);
    EXPECT_EQ (metersAfterTicks (5), 0);

    engine.outPeakL.store (0.0f);
    EXPECT_EQ (metersAfterTicks (5), 1);

    // The page reloads: its first tick gets the reading it had before.
    bridge->handleReady();
    EXPECT_EQ (metersAfterTicks (5), 1);
    EXPECT_EQ ((double) page.last ("meters")["l"], 0.0);
}

TEST_F (BridgePush, HostChangesArePushedThePagesOwnAreNot)
{
    pageStarted();

    // Host automation of mix.
    processor.parameters.getParameter ("mix")->setValueNotifyingHost (0.9f);
    bridge->tick();
    EXPECT_EQ (page.count ("state"), 1);
    EXPECT_NEAR ((double) page.last ("state")["mix"], 0.9, 1.0e-6);

    // The page moving the Mix knob.
    page.clear();
    bridge->handleParams (object ({ { "mix", 0.1 } }));
    bridge->tick();
    EXPECT_EQ (page.count ("state"), 0);

    // A tempo change alone.
    EngineProbe (processor.engine).hostBpm.store (121.0f);
    bridge->tick();
    EXPECT_EQ (page.count ("state"), 1);
    EXPECT_EQ ((double) page.last ("state")["bpm"], 121.0);

    // The look alone travels with the next push, not by itself.
    page.clear();
    bridge->handleUi (object ({ { "tint", 0.7 } }));
    bridge->tick();
    EXPECT_EQ (page.count ("state"), 0);
}

TEST_F (BridgePush, ReadyAgainSendsTheFullStateAgain)
{
    pageStarted();
    bridge->handleReady();
    bridge->tick();
    EXPECT_EQ (page.count ("state"), 1);
    EXPECT_EQ (page.count ("presetList"), 1);
}

TEST_F (BridgePush, StateCarriesEveryFieldInPageTerms)
{
    processor.parameters.getParameter ("div")->setValueNotifyingHost (processor.parameters.getParameter ("div")->convertTo0to1 (4.0f));
    processor.parameters.getParameter ("satType")->setValueNotifyingHost (0.5f); // index 1
    processor.parameters.getParameter ("pingpong")->setValueNotifyingHost (0.0f);
    processor.uiTint.store (0.3f);

    bridge->handleReady();
    bridge->tick();
    const auto state = page.last ("state");

    // Every parameter's field in the table's bridge order, then the state's own fields.
    juce::StringArray expectedOrder;
    for (const auto param : velmora::contract::pageOrder)
        expectedOrder.add (velmora::contract::info (param).pageField);
    expectedOrder.addArray (juce::StringArray { "bpm", "version", "tint", "neg", "skin" });
    juce::StringArray order;
    for (const auto& p : state.getDynamicObject()->getProperties())
        order.add (p.name.toString());
    EXPECT_EQ (order, expectedOrder);

    EXPECT_NEAR ((double) state["time"], 250.0, 1.0e-3);
    EXPECT_EQ (state["mode"].toString(), "normal");
    EXPECT_TRUE ((bool) state["sat"]);
    EXPECT_EQ (state["satType"].toString(), "tube");
    EXPECT_EQ (state["div"].toString(), "1/8D");
    EXPECT_TRUE ((bool) state["sync"]);
    EXPECT_EQ (state["version"].toString(), "1.2.0");
    EXPECT_NEAR ((double) state["tint"], 0.3, 1.0e-6);
    EXPECT_EQ ((int) state["skin"], -1); // fresh instance: the page answers with its own skin
}

TEST (BridgeChoiceNames, RawValuesTruncateToTheirNames)
{
    EXPECT_EQ (EditorBridge::saturationTypeName (2.9f), "fuzz");
    EXPECT_EQ (EditorBridge::saturationTypeName (0.0f), "tape");
    EXPECT_EQ (EditorBridge::saturationTypeName (3.0f), "");
    EXPECT_EQ (EditorBridge::saturationTypeName (std::numeric_limits<float>::quiet_NaN()), "");
    EXPECT_EQ (EditorBridge::divisionName (4.0f), "1/8D");
    EXPECT_EQ (EditorBridge::divisionName (7.99f), "1/2");
    EXPECT_EQ (EditorBridge::divisionName (8.0f), "");
    EXPECT_EQ (EditorBridge::divisionName (-1.0f), "");
}

TEST_F (BridgePush, MetersSampleEveryFourthSlotOldestFirst)
{
    EngineProbe engine (processor.engine);
    for (int i = 0; i < DelayEngine::scopeSize; ++i)
    {
        engine.scopeL[i].store ((float) i);
        engine.scopeR[i].store ((float) -i);
    }
    engine.scopeWritePos.store (1020);
    engine.outPeakL.store (0.5f);
    engine.limiterGainReductionDb.store (-3.0f);
    engine.hostPlaying.store (true);
    engine.hostTimeSeconds.store (12.5);

    bridge->handleReady();
    bridge->tick();
    const auto meters = page.last ("meters");
    ASSERT_TRUE (meters.isObject());

    juce::StringArray order;
    for (const auto& p : meters.getDynamicObject()->getProperties())
        order.add (p.name.toString());
    EXPECT_EQ (order, juce::StringArray ({ "l", "r", "gr", "playing", "time", "bpm", "wl", "wr" }));

    const auto* wl = meters["wl"].getArray();
    const auto* wr = meters["wr"].getArray();
    ASSERT_NE (wl, nullptr);
    ASSERT_NE (wr, nullptr);
    ASSERT_EQ (wl->size(), 256);
    ASSERT_EQ (wr->size(), 256);
    EXPECT_EQ ((double) (*wl)[0], 1020.0);
    EXPECT_EQ ((double) (*wl)[1], 0.0);
    EXPECT_EQ ((double) (*wl)[255], 1016.0);
    EXPECT_EQ ((double) (*wr)[255], -1016.0);
    EXPECT_EQ ((double) meters["l"], 0.5);
    EXPECT_EQ ((double) meters["gr"], -3.0);
    EXPECT_TRUE ((bool) meters["playing"]);
    EXPECT_EQ ((double) meters["time"], 12.5);
    EXPECT_EQ ((double) meters["bpm"], 120.0);
}

// The meters go out 30 times a second as text written without juce::var: each reading must
// still arrive as the page would read it, the scope points to 1e-4, never as text JSON refuses.
TEST_F (BridgePush, MetersTextCarriesEveryReadingInFewCharacters)
{
    EngineProbe engine (processor.engine);
    engine.scopeWritePos.store (0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        float sample;
        double expected;
    };
    const Case cases[] = { { 0.123456f, 0.1235 }, { -0.98766f, -0.9877 }, { -0.00004f, 0.0 }, { 1.0e-7f, 0.0 }, { 1.5f, 1.5 }, { -2.0f, -2.0 }, { nan, 0.0 }, { inf, 0.0 }, { -inf, 0.0 }, { 0.0f, 0.0 } };

    for (size_t i = 0; i < std::size (cases); ++i)
        engine.scopeL[4 * i].store (cases[i].sample);
    engine.outPeakL.store (0.000123f);
    engine.outPeakR.store (nan);
    engine.hostTimeSeconds.store (3725.9);
    engine.hostBpm.store (90.4f);

    const auto text = bridge->metersJson();
    for (const auto* refused : { "nan", "inf", "-0,", "e+" })
        EXPECT_FALSE (juce::String (text).containsIgnoreCase (refused)) << refused << " in " << text;

    const auto meters = juce::JSON::parse (juce::String (text));
    ASSERT_TRUE (meters.isObject()) << text;
    const auto* wl = meters["wl"].getArray();
    ASSERT_NE (wl, nullptr);
    ASSERT_EQ (wl->size(), 256);
    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_NEAR ((double) (*wl)[(int) i], cases[i].expected, 1.0e-12) << "case " << i;

    EXPECT_FLOAT_EQ ((float) (double) meters["l"], 0.000123f);
    EXPECT_EQ ((double) meters["r"], 0.0);
    EXPECT_EQ ((double) meters["time"], 3725.9);
    EXPECT_FLOAT_EQ ((float) (double) meters["bpm"], 90.4f);

    // A scope of 512 points fits in a few kilobytes, not the ten a full-precision writer needs.
    for (int i = 0; i < DelayEngine::scopeSize; ++i)
    {
        engine.scopeL[i].store (-0.123456f);
        engine.scopeR[i].store (0.654321f);
    }
    EXPECT_LT (bridge->metersJson().size(), 512u * 8u + 128u);
}

TEST_F (BridgePush, MetersTextFollowsEveryChangeOfTheReadings)
{
    EngineProbe engine (processor.engine);
    const auto first = bridge->metersJson();
    EXPECT_EQ (bridge->metersJson(), first);

    engine.scopeR[512].store (0.25f);
    const auto second = bridge->metersJson();
    EXPECT_NE (second, first);

    engine.hostPlaying.store (true);
    EXPECT_NE (bridge->metersJson(), second);
    EXPECT_TRUE ((bool) juce::JSON::parse (juce::String (bridge->metersJson()))["playing"]);
}

//==============================================================================
TEST_F (BridgePush, RememberedNoticeGoesOutOnceRightAfterReady)
{
    bridge->showUpdate ("1.3.0", "https://velmora.example/d", "Faster");
    EXPECT_TRUE (page.events.empty());

    bridge->handleReady();
    EXPECT_EQ (page.names(), juce::StringArray ({ "presetList", "update" }));

    const auto update = page.last ("update");
    juce::StringArray order;
    for (const auto& p : update.getDynamicObject()->getProperties())
        order.add (p.name.toString());
    EXPECT_EQ (order, juce::StringArray ({ "name", "version", "url", "notes" }));
    EXPECT_EQ (update["name"].toString(), "Velmora Delay");
    EXPECT_EQ (update["version"].toString(), "1.3.0");
    EXPECT_EQ (update["notes"].toString(), "Faster");

    bridge->tick();
    EXPECT_EQ (page.count ("update"), 1);
}

TEST_F (BridgePush, NoticeAfterReadyGoesAtOnceAndReplacesTheLast)
{
    pageStarted();
    bridge->showUpdate ("1.3.0", "https://velmora.example/a", "");
    bridge->showUpdate ("1.4.0", "https://velmora.example/b", "");
    EXPECT_EQ (page.count ("update"), 2);
    EXPECT_EQ (bridge->getPendingUpdate()["version"].toString(), "1.4.0");
}

TEST_F (BridgePush, DismissalRecordsThePagesTextExactly)
{
    pageStarted();
    bridge->showUpdate ("1.3.0", "https://velmora.example/a", "");
    page.clear();
    bridge->handleUpdateDismiss (object ({ { "version", " 1.3.0-x " } }));
    bridge->handleUpdateDismiss (object ({}));
    EXPECT_EQ (dismissed, juce::StringArray ({ " 1.3.0-x ", "" }));
    EXPECT_TRUE (page.events.empty());
    EXPECT_EQ (bridge->getPendingUpdate()["version"].toString(), "1.3.0");
}

} // namespace
