// The page on the real (virtual) screen: no flash before it is up, painted inside its component,
// following the component's size and visibility, its window never sized by its content, the
// keyboard focus handed between the host and the page; no repaint for a reading the page already
// shows, and a page hidden with the host's window that holds it.

// GoogleTest first: the X11 headers pulled in by the support file define macros it uses as names.
#include <gtest/gtest.h>

#include "WebViewFixture.h"

#include <optional>
#include <stdlib.h>

using namespace velmora::test;

namespace
{
TEST_F (WebViewTest, PaintsBackgroundBeforeThePageIsUp)
{
    auto& v = addView();
    EXPECT_TRUE (paintsOnlyBackground (v));
    EXPECT_EQ (v.getNumChildComponents(), 0); // nothing embedded until the page has loaded

    // On the real screen, an area the page leaves to its background never shows anything light
    // (no white flash) while the page loads, is embedded and paints for the first time.
    const auto probe = v.getScreenPosition() + juce::Point<int>{ 600, 400 };
    float brightest = 0.0f;
    auto watch = [&]
    { brightest = std::max (brightest, screenPixel (probe).getBrightness()); };

    v.goToURL (velmora::WebView::getResourceProviderRoot());
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                watch();
                                return v.loads > 0 && v.recorder->count ("ready") > 0; }))
        << v.describe();
    EXPECT_EQ (v.getNumChildComponents(), 1);

    const auto until = juce::Time::getMillisecondCounter() + 1500;
    pumpUntil ([&]
               {
                   watch();
                   return juce::Time::getMillisecondCounter() > until; });

    // The page's body reaches the screen in its own time on a loaded machine: wait for it (and
    // keep watching for a flash until then).
    EXPECT_TRUE (pumpUntil ([&]
                            {
                                watch();
                                return screenPixel (probe) == juce::Colour (testBackground); },
                            10000))
        << "the page's body never reached the screen: " << screenPixel (probe).toDisplayString (false);
    EXPECT_LT (brightest, 0.2f);
}

TEST_F (WebViewTest, PageIsPaintedInsideTheComponent)
{
    auto& v = addReadyView ({ 20, 30, 700, 500 });
    const auto origin = v.getScreenPosition();

    // The page's composited box (a layer of its own) and its dark body, on the real screen, in
    // one frame: the box can reach the screen a frame before the body around it does.
    const auto box = origin + juce::Point<int>{ 200, 150 }, body = origin + juce::Point<int>{ 600, 400 };
    EXPECT_TRUE (pumpUntil ([&]
                            { return screenPixel (box) == juce::Colour (0xffff3d7f) && screenPixel (body) == juce::Colour (testBackground); },
                            10000))
        << "box " << screenPixel (box).toDisplayString (false) << ", body " << screenPixel (body).toDisplayString (false);
}

TEST_F (WebViewTest, PageFollowsTheComponentsSizeAndVisibility)
{
    auto& v = addReadyView ({ 0, 0, 700, 500 });
    const auto box = v.getScreenPosition() + juce::Point<int>{ 200, 150 };
    ASSERT_TRUE (pumpUntil ([&]
                            { return screenPixel (box) == juce::Colour (0xffff3d7f); },
                            10000));

    v.setSize (520, 310);
    EXPECT_TRUE (pumpUntil ([&]
                            { return pageSize (v) == "520x310"; },
                            10000));

    // Hidden: the page's window leaves the screen (the window's own black shows) and pushed
    // events are dropped; shown again, the same page comes back.
    v.setVisible (false);
    EXPECT_TRUE (pumpUntil ([&]
                            { return screenPixel (box) == juce::Colours::black; },
                            10000));
    v.emitEventIfBrowserIsVisible ("echo", object ({ { "seq", 1 } }));

    v.setVisible (true);
    EXPECT_TRUE (pumpUntil ([&]
                            { return screenPixel (box) == juce::Colour (0xffff3d7f); },
                            10000));
    v.emitEventIfBrowserIsVisible ("echo", object ({ { "seq", 2 } }));
    ASSERT_TRUE (pumpUntil ([&]
                            { return v.recorder->count ("echoed") > 0; }));
    EXPECT_EQ (v.recorder->count ("echoed"), 1);
    EXPECT_EQ ((int) v.recorder->last ("echoed")["seq"], 2);
    EXPECT_EQ (v.recorder->count ("ready"), 1);
}

// The page's window is as large as the component, never as large as the page's content: GTK asks
// for a toplevel's natural size, and WebKit's natural size is the content's, so a window that
// followed it would fight every size the component gives it (and a page that fits itself to its
// window would settle at whatever size came last).
TEST_F (WebViewTest, PageWindowTakesTheComponentsSizeNotItsContentsSize)
{
    auto& v = addView ({ 0, 0, 700, 500 });
    v.goToURL (velmora::WebView::getResourceProviderRoot() + "large.html");
    ASSERT_TRUE (pumpUntil ([&]
                            { return v.recorder->count ("ready") > 0 && v.loads > 0 && embeddedPageWindow (window) != 0; }))
        << v.describe();

    WindowSizeWatch watch (embeddedPageWindow (window));

    for (auto size : { juce::Point<int>{ 520, 310 }, { 760, 560 }, { 300, 200 } })
    {
        v.setSize (size.x, size.y);
        EXPECT_TRUE (pumpUntil ([&]
                                { return pageSize (v) == juce::String (size.x) + "x" + juce::String (size.y); },
                                10000))
            << "page at " << pageSize (v) << ", component " << size.toString();
        for (auto taken : watch.sizes())
            EXPECT_EQ (taken, size) << "the page's window took " << taken.toString() << " while the component was "
                                    << size.toString();
    }
}

TEST_F (WebViewTest, HostCanTakeKeyboardFocusBackFromThePage)
{
    auto& v = addReadyView();
    ASSERT_EQ (v.getNumChildComponents(), 1);
    auto& embedded = *v.getChildComponent (0);

    auto pageHasFocus = [&]
    {
        std::optional<bool> focused;
        v.evaluateJavascript ("document.hasFocus()", [&] (velmora::WebView::EvaluationResult result)
                              { focused = result.getResult() != nullptr && (bool) *result.getResult(); });
        pumpUntil ([&]
                   { return focused.has_value(); });
        return focused.value_or (false);
    };

    window.toFront (true);
    embedded.grabKeyboardFocus();
    EXPECT_TRUE (pumpUntil (pageHasFocus, 10000)) << "the page never got the keyboard";

    window.grabKeyboardFocus();
    EXPECT_TRUE (pumpUntil ([&]
                            { return !pageHasFocus(); },
                            10000))
        << "the page kept the keyboard";
    EXPECT_TRUE (window.hasKeyboardFocus (false));
}

// The helper's repaint totals (VELMORA_WEBVIEW_PAINT_STATS), rewritten every second.
struct PaintStats
{
    PaintStats() { setenv ("VELMORA_WEBVIEW_PAINT_STATS", file.getFullPathName().toRawUTF8(), 1); }
    ~PaintStats() { file.deleteFile(); }

    // Only helpers started until then count.
    void stopCountingNewHelpers() { unsetenv ("VELMORA_WEBVIEW_PAINT_STATS"); }

    // Repaints so far, once a total written after this call is in: -1 if none came.
    juce::int64 repaintsNow()
    {
        const auto asked = juce::Time::getMillisecondCounterHiRes() / 1000.0;
        juce::int64 repaints = -1;
        pumpUntil ([&]
                   {
                       const auto fields = juce::StringArray::fromTokens (file.loadFileAsString(), " ", "");
                       if (fields.size() < 2 || fields[0].getDoubleValue() < asked + 0.05)
                           return false;
                       repaints = fields[1].getLargeIntValue();
                       return true; },
                   5000);
        return repaints;
    }

    juce::File file = temporaryHome.getNonexistentChildFile ("paint-stats", ".txt", false);
};

// A reading the page already has reaches neither WebKit nor the page: no repaint, however many
// times the plug-in pushes it. The first one that differs is shown.
TEST_F (WebViewTest, UnchangedReadingsCostNoRepaint)
{
    PaintStats stats;
    auto& v = addReadyView();
    stats.stopCountingNewHelpers();
    auto push = [&] (int seq)
    { v.emitJsonEventIfBrowserIsVisible ("meters", "{\"seq\":" + std::to_string (seq) + ",\"show\":true}"); };

    push (1);
    ASSERT_TRUE (pumpUntil ([&]
                            { return ackedSeqs (v).size() == 1; }));
    pumpFor (500); // the reading's own repaint lands
    const auto before = stats.repaintsNow();
    ASSERT_GE (before, 1) << "no repaint figures from the helper";

    for (int i = 0; i < 30; ++i)
    {
        push (1);
        pumpFor (33);
    }
    EXPECT_EQ (stats.repaintsNow(), before) << "an unchanged reading repainted the page";
    EXPECT_EQ (ackedSeqs (v).size(), 1u);

    push (2);
    ASSERT_TRUE (pumpUntil ([&]
                            { return ackedSeqs (v).size() == 2; }));
    pumpFor (500);
    EXPECT_GT (stats.repaintsNow(), before) << "a new reading was not shown";
}

// A host that hides its window with the editor still inside it (unmapping a top-level window of
// its own, our view staying its descendant) must leave the page hidden as a minimised window's
// is, and shown again once the window is mapped again: a page left running behind a hidden
// window costs a tenth of a core for as long as the session stays open.
TEST_F (WebViewTest, PageIsHiddenWhileTheHostHidesTheWindowHoldingIt)
{
    auto* x = juce::X11Symbols::getInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    // The host's top-level window and, inside it, the editor's own window, as a host embeds one.
    TestWindow host;
    juce::Component editor;
    editor.setOpaque (true);
    editor.setBounds (0, 0, 800, 600);
    editor.addToDesktop (0, host.getPeer()->getNativeHandle());
    editor.setVisible (true);
    auto& v = addView();
    editor.addAndMakeVisible (v);
    v.goToURL (velmora::WebView::getResourceProviderRoot());
    ASSERT_TRUE (pumpUntil ([&]
                            { return v.recorder->count ("ready") > 0 && v.loads > 0; }))
        << v.describe();

    auto ask = [&] (const juce::String& script)
    { return answerOf (v, script); };
    auto visibility = [&]
    { return ask ("document.visibilityState"); };
    const auto hostWindow = (::Window) (uintptr_t) host.getPeer()->getNativeHandle();

    ASSERT_TRUE (pumpUntil ([&]
                            { return visibility() == "visible"; },
                            10000));
    ask ("window.frameCount = 0; (function count() { ++window.frameCount; requestAnimationFrame(count); })(); 0");

    x->xUnmapWindow (display, hostWindow);
    x->xSync (display, False);
    EXPECT_TRUE (editor.isShowing()); // JUCE knows nothing of it, as in a host
    EXPECT_TRUE (pumpUntil ([&]
                            { return visibility() == "hidden"; },
                            10000))
        << "the page did not learn that its window was hidden";

    // Hidden: no animation frames, and readings wait.
    pumpFor (300);
    const auto framesHidden = ask ("window.frameCount").getIntValue();
    v.emitJsonEventIfBrowserIsVisible ("meters", "{\"seq\":7}");
    pumpFor (700);
    EXPECT_LE (ask ("window.frameCount").getIntValue() - framesHidden, 1) << "animation frames ran while hidden";
    EXPECT_TRUE (ackedSeqs (v).empty());

    x->xMapRaised (display, hostWindow);
    x->xSync (display, False);
    EXPECT_TRUE (pumpUntil ([&]
                            { return visibility() == "visible"; },
                            10000))
        << "the page stayed hidden after its window was shown again";
    EXPECT_TRUE (pumpUntil ([&]
                            { return ackedSeqs (v) == std::vector<int>{ 7 }; },
                            10000))
        << "the reading that waited never came";
    const auto framesShown = ask ("window.frameCount").getIntValue();
    pumpFor (300);
    EXPECT_GT (ask ("window.frameCount").getIntValue(), framesShown) << "no animation frames once shown";

    editor.removeChildComponent (&v);
}

} // namespace
