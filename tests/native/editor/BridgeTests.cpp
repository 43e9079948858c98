// Page messages turned into parameter changes, host gestures and look values.

#include "EditorTestSupport.h"

#include <limits>

using namespace velmora;
using namespace velmora::test;

namespace
{
using BridgeParams = BridgeFixture;

struct ParamsCase
{
    const char* label;
    juce::var payload;
    const char* id;
    float expectedRaw;
};

TEST_F (BridgeParams, FieldsConvertAsThePageMeansThem)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<ParamsCase> cases{
        { "mode pp is ping-pong", object ({ { "mode", "pp" } }), "pingpong", 1.0f },
        { "mode normal", object ({ { "mode", "normal" } }), "pingpong", 0.0f },
        { "mode PP in capitals is not ping-pong", object ({ { "mode", "PP" } }), "pingpong", 0.0f },
        { "satType in capitals", object ({ { "satType", "TUBE" } }), "satType", 1.0f },
        { "satType fuzz", object ({ { "satType", "fuzz" } }), "satType", 2.0f },
        { "satType unknown falls back to tape", object ({ { "satType", "laser" } }), "satType", 0.0f },
        { "div exact name", object ({ { "div", "1/8D" } }), "div", 4.0f },
        { "time above range clamps", object ({ { "time", 5000 } }), "time", 2000.0f },
        { "time below range clamps", object ({ { "time", -3 } }), "time", 20.0f },
        { "text where a number belongs", object ({ { "mix", "0.25xyz" } }), "mix", 0.25f },
        { "infinity saturates", object ({ { "fb", inf } }), "fb", 1.1f },
        { "a thousand-digit number saturates", object ({ { "hp", juce::String::repeatedString ("9", 1000) } }), "hp", 2000.0f },
        { "number for a switch", object ({ { "bypass", 2 } }), "bypass", 1.0f },
        { "sync false", object ({ { "sync", false } }), "sync", 0.0f },
    };

    for (const auto& c : cases)
    {
        VelmoraAudioProcessor fresh;
        EditorBridge b (fresh, {});
        b.handleParams (c.payload);
        EXPECT_NEAR (raw (fresh, c.id), c.expectedRaw, 1.0e-3f) << c.label;
    }
}

// Only the fields present are applied: a partial message leaves the rest where they are.
TEST_F (BridgeParams, AbsentFieldsAreLeftAlone)
{
    bridge->handleParams (object ({ { "mix", 0.5 } }));
    EXPECT_EQ (raw (processor, "pingpong"), 1.0f);
    EXPECT_EQ (raw (processor, "sync"), 1.0f);
    EXPECT_FLOAT_EQ (raw (processor, "mix"), 0.5f);
}

TEST_F (BridgeParams, UnknownOrEmptyDivisionLeavesItButSyncStillTurnsOff)
{
    bridge->handleParams (object ({ { "div", "1/4" } }));
    ASSERT_EQ (raw (processor, "div"), 5.0f);

    for (const auto* text : { "", "1/3", "1/4 " })
    {
        bridge->handleParams (object ({ { "div", text }, { "sync", false } }));
        EXPECT_EQ (raw (processor, "div"), 5.0f) << text;
        EXPECT_EQ (raw (processor, "sync"), 0.0f);
    }
}

TEST_F (BridgeParams, NaNAndForeignPayloadsChangeNothing)
{
    const auto before = bridge->snapshot();
    bridge->handleParams (object ({ { "time", std::numeric_limits<double>::quiet_NaN() } }));
    bridge->handleParams (juce::var ("time"));
    bridge->handleParams (juce::var (juce::Array<juce::var>{ 1, 2 }));
    bridge->handleParams (object ({ { "volume", 1 }, { "Time", 900 } }));
    bridge->handleParams ({});
    EXPECT_EQ (bridge->snapshot(), before);
    EXPECT_TRUE (host.begins.empty());
}

//==============================================================================
using BridgeSetParam = BridgeFixture;

TEST_F (BridgeSetParam, ChangesWithinToleranceAreNotMade)
{
    bridge->setParam ("time", 250.0000001f);
    EXPECT_TRUE (host.begins.empty());

    bridge->setParam ("time", 5000.0f);
    EXPECT_EQ (raw (processor, "time"), 2000.0f);
    EXPECT_EQ (host.begins["time"], 1);
    EXPECT_EQ (host.ends["time"], 1);

    bridge->setParam ("nosuch", 1.0f); // no parameter: nothing, no crash
}

TEST_F (BridgeSetParam, OwnGestureUnlessThePageHoldsOne)
{
    bridge->handleParams (object ({ { "fb", 0.5 } }));
    EXPECT_EQ (host.begins["fb"], 1);
    EXPECT_EQ (host.ends["fb"], 1);

    bridge->handleTouch (object ({ { "key", "fb" }, { "on", true } }));
    bridge->handleParams (object ({ { "fb", 0.6 } }));
    bridge->handleParams (object ({ { "fb", 0.7 } }));
    EXPECT_EQ (host.begins["fb"], 2); // the touch only
    EXPECT_EQ (host.ends["fb"], 1);
    EXPECT_NEAR (raw (processor, "fb"), 0.7f, 1.0e-6f);

    bridge->handleTouch (object ({ { "key", "fb" }, { "on", false } }));
    EXPECT_EQ (host.ends["fb"], 2);
}

//==============================================================================
using BridgeTouch = BridgeFixture;

TEST_F (BridgeTouch, GesturesOpenOnceAndCloseOnlyWhatWasOpened)
{
    bridge->handleTouch (object ({ { "key", "mix" }, { "on", true } }));
    bridge->handleTouch (object ({ { "key", "mix" }, { "on", true } }));
    EXPECT_EQ (host.begins["mix"], 1);

    bridge->handleTouch (object ({ { "key", "width" }, { "on", false } }));
    EXPECT_EQ (host.ends["width"], 0);

    bridge->handleTouch (object ({ { "key", "mode" }, { "on", true } }));
    EXPECT_EQ (host.begins["pingpong"], 1);
    EXPECT_TRUE (bridge->getTouchedParameters().contains ("pingpong"));

    bridge->handleTouch (object ({ { "key", "volume" }, { "on", true } }));
    bridge->handleTouch (juce::var (42));
    EXPECT_EQ (bridge->getTouchedParameters().size(), 2);

    bridge->handleTouch (object ({ { "key", "mix" }, { "on", false } }));
    bridge->handleTouch (object ({ { "key", "mix" }, { "on", false } }));
    EXPECT_EQ (host.ends["mix"], 1);
}

TEST_F (BridgeTouch, ClosingEndsGesturesStillOpen)
{
    bridge->handleTouch (object ({ { "key", "fb" }, { "on", true } }));
    bridge->handleTouch (object ({ { "key", "mode" }, { "on", true } }));
    bridge.reset();
    EXPECT_EQ (host.ends["fb"], 1);
    EXPECT_EQ (host.ends["pingpong"], 1);
}

//==============================================================================
using BridgeUi = BridgeFixture;

TEST_F (BridgeUi, StoresOnlyTheFieldsPresent)
{
    bridge->handleUi (object ({ { "tint", 0.25 }, { "skin", 2 } }));
    EXPECT_FLOAT_EQ (processor.uiTint.load(), 0.25f);
    EXPECT_EQ (processor.uiSkin.load(), 2);

    bridge->handleUi (object ({ { "neg", true } }));
    EXPECT_TRUE (processor.uiNeg.load());
    EXPECT_FLOAT_EQ (processor.uiTint.load(), 0.25f);
    EXPECT_EQ (processor.uiSkin.load(), 2);

    bridge->handleUi (object ({ { "skin", 1.0e300 }, { "tint", std::numeric_limits<double>::quiet_NaN() } }));
    EXPECT_EQ (processor.uiSkin.load(), std::numeric_limits<int>::max());
    EXPECT_FLOAT_EQ (processor.uiTint.load(), 0.25f);
    EXPECT_TRUE (page.events.empty());
}

TEST_F (BridgeUi, PanicRaisesTheRequest)
{
    bridge->handlePanic();
    EXPECT_TRUE (processor.panicRequested.load());
}

//==============================================================================
using BridgeOpenUrl = BridgeFixture;

TEST_F (BridgeOpenUrl, OnlySecureAddressesOnTheVendorHostOpen)
{
    juce::StringArray opened;
    bridge->launchUrl = [&] (const juce::URL& url)
    { opened.add (url.toString (true)); };

    const juce::String vendor (VELMORA_VENDOR_HOST);
    const std::vector<std::pair<juce::String, bool>> cases{
        { "https://" + vendor + "/download", true },
        { "https://www." + vendor + "/pro?from=delay#top", true },
        { "https://" + vendor, true },
        { "http://" + vendor + "/download", false },
        { "HTTPS://" + vendor + "/download", false },
        { "ftp://" + vendor + "/download", false },
        { "javascript://" + vendor + "/%0aalert(1)", false },
        { "https://evil" + vendor + "/download", false },
        { "https://" + vendor + ".evil.test/download", false },
        { "https://shop." + vendor + "/download", false },
        { "https://" + vendor.toUpperCase() + "/download", false },
        { "https://" + vendor + ":8443/download", true },
        { "https://" + vendor + ":/download", false },
        { "https://" + vendor + ":80x/download", false },
        { "https://" + vendor + ":443@evil.test/download", false },
        { "https://" + vendor + "@evil.test/", false },
        { "https://" + vendor + "\\@evil.test/", false },
        { "", false },
    };

    for (const auto& [url, accepted] : cases)
    {
        opened.clear();
        bridge->handleOpenUrl (object ({ { "url", url } }));
        EXPECT_EQ (opened.size(), accepted ? 1 : 0) << url;
        if (accepted && !opened.isEmpty())
        {
            EXPECT_EQ (opened[0], url);
        }
    }
    EXPECT_TRUE (page.events.empty());
}

} // namespace

namespace
{
// The address reaches the system's opener as one argument, never through a shell.
TEST (SystemBrowser, AddressIsPassedAsOneArgumentNotThroughAShell)
{
    ScopedTempHome home;
    const auto bin = home.getRoot().getChildFile ("bin");
    bin.createDirectory();
    const auto record = home.getRoot().getChildFile ("opened.txt");
    const auto marker = home.getRoot().getChildFile ("ran");
    const auto opener = bin.getChildFile ("xdg-open");
    opener.replaceWithText ("#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" + record.getFullPathName() + ".tmp\"\nmv \"" + record.getFullPathName() + ".tmp\" \"" + record.getFullPathName() + "\"\n", false, false, "\n");
    opener.setExecutePermission (true);

    const juce::String previousPath (std::getenv ("PATH"));
    setenv ("PATH", (bin.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);

    const auto url = "https://" VELMORA_VENDOR_HOST "/a$(touch " + marker.getFullPathName() + ")\"`x`";
    EditorBridge::openInSystemBrowser (juce::URL (url));

    for (int i = 0; i < 500 && !record.existsAsFile(); ++i)
        juce::Thread::sleep (10);
    setenv ("PATH", previousPath.toRawUTF8(), 1);

    ASSERT_TRUE (record.existsAsFile());
    EXPECT_EQ (record.loadFileAsString(), "1|" + juce::URL (url).toString (true));
    EXPECT_FALSE (marker.exists());
}
} // namespace
