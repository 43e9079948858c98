// The web view's helper process from start to end: started only on screen, shared by every view
// of the process (each keeping its own page and messages), ended with its last view (all its
// processes with it), kept warm for the next view and replaced when it died, killed when it hangs,
// and a view whose helper is missing, failed or killed paints its background.

// GoogleTest first: the X11 headers pulled in by the support file define macros it uses as names.
#include <gtest/gtest.h>

#include "WebViewFixture.h"
#include "webview/HelperConnection.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

using namespace velmora::test;

namespace
{
TEST_F (WebViewTest, DestroyingTheViewEndsTheHelperAndItsProcesses)
{
    auto& v = addReadyView();
    const auto helper = v.getHelperProcessId();
    ASSERT_GT (helper, 0);

    auto family = descendantsOf (helper);
    family.push_back (helper);

    views.clear();

    EXPECT_TRUE (pumpUntil ([&]
                            {
                                for (auto pid : family)
                                    if (processExists (pid))
                                        return false;
                                return true; },
                            45000));
    EXPECT_TRUE (pumpUntil ([]
                            { return webViewChildren().empty(); },
                            45000));
}

TEST_F (WebViewTest, OpeningAndClosingManyTimesLeavesNoProcess)
{
    for (int i = 0; i < 6; ++i)
    {
        auto& v = addView();
        v.goToURL (velmora::WebView::getResourceProviderRoot());

        // Half the views close before their page is up, half after.
        if (i % 2 == 1)
        {
            ASSERT_TRUE (pumpUntil ([&]
                                    { return v.recorder->count ("ready") > 0; }))
                << v.describe();
        }

        views.clear();
    }

    EXPECT_TRUE (pumpUntil ([]
                            { return webViewChildren().empty(); },
                            60000));
}

//==============================================================================
// A view kept warm leaves its helper for the next one: that one opens a page of its own, in a
// web process of its own (a page shown leaves memory behind in its web process that no collection
// gives back, so the last page's process ends with it), and nothing the closed page still had on
// its way reaches it.
TEST_F (WebViewTest, WarmHelperShowsTheNextViewAFreshPageAndNothingOfTheClosedOne)
{
    auto& first = addReadyView ({ 0, 0, 800, 600 }, true);
    const auto helper = first.getHelperProcessId();
    const auto firstInstance = (double) first.recorder->last ("ready")["instance"];
    const auto webProcesses = [helper]
    {
        std::vector<int> out;
        for (auto pid : descendantsOf (helper))
            if (processName (pid).startsWith ("WebKitWebProc"))
                out.push_back (pid);
        return out;
    };
    const auto firstPageProcesses = webProcesses();
    ASSERT_EQ (firstPageProcesses.size(), 1u);

    // Messages the closed page is still sending, and a script result still on its way.
    first.emitEventIfBrowserIsVisible ("burst", object ({ { "count", 500 } }));
    first.evaluateJavascript ("new Promise(r => setTimeout(() => r(1), 200))");
    views.pop_back();

    auto& second = addReadyView ({ 0, 0, 800, 600 }, true);
    EXPECT_EQ (second.getHelperProcessId(), helper) << "the warm helper was not reused";
    EXPECT_NE ((double) second.recorder->last ("ready")["instance"], firstInstance);
    EXPECT_EQ (second.recorder->count ("ready"), 1);
    EXPECT_EQ (second.loads, 1);
    EXPECT_TRUE (pumpUntil ([&]
                            { return !processExists (firstPageProcesses[0]); },
                            10000))
        << "the closed page's web process still runs";
    EXPECT_EQ (webProcesses().size(), 1u);

    std::optional<juce::var> result;
    second.evaluateJavascript ("40 + 2", [&] (velmora::WebView::EvaluationResult r)
                               { result = r.getResult() != nullptr ? *r.getResult() : juce::var ("failed"); });
    second.emitEventIfBrowserIsVisible ("echo", object ({ { "seq", 3 } }));
    ASSERT_TRUE (pumpUntil ([&]
                            { return result.has_value() && second.recorder->count ("echoed") == 1; }));
    EXPECT_EQ ((int) *result, 42);
    pumpFor (300);
    EXPECT_EQ (second.recorder->count ("burstItem"), 0) << "the closed page's messages reached the next view";
    EXPECT_EQ (second.getNumChildComponents(), 1) << "the page is not embedded";
}

TEST_F (WebViewTest, ViewsShareOneWarmHelperAndEndingItLeavesNoProcess)
{
    auto& a = addReadyView ({ 0, 0, 400, 600 }, true);
    auto& b = addReadyView ({ 400, 0, 400, 600 }, true);
    EXPECT_EQ (a.getHelperProcessId(), b.getHelperProcessId());

    views.clear();
    EXPECT_TRUE (pumpUntil ([]
                            { return webViewChildren().size() == 1; },
                            45000))
        << "expected exactly the one warm helper";

    velmora::WebView::endWarmHelper();
    EXPECT_TRUE (pumpUntil ([]
                            { return webViewChildren().empty(); },
                            45000));
}

//==============================================================================
// Views sharing one helper: one GTK, one web engine and one web process serve the editors of a host
// process, and still each view has its own page, its own bridge and its own requests. Both are
// driven at once, so that a message of one reaching the other would show.

std::vector<int> webProcessesOf (int helper)
{
    std::vector<int> out;
    for (auto pid : descendantsOf (helper))
        if (processName (pid).startsWith ("WebKitWebProc"))
            out.push_back (pid);
    return out;
}

TEST_F (WebViewTest, ViewsSharingOneHelperEachKeepTheirOwnPageAndMessages)
{
    auto& a = addReadyView ({ 0, 0, 400, 600 }, true);
    auto& b = addReadyView ({ 400, 0, 400, 600 }, true);
    const auto helper = a.getHelperProcessId();
    ASSERT_EQ (b.getHelperProcessId(), helper) << "the second view started a helper of its own";
    EXPECT_EQ (webViewChildren().size(), 1u);
    EXPECT_EQ (webProcessesOf (helper).size(), 1u) << "the views do not share one web process";
    EXPECT_NE (a.recorder->last ("ready")["instance"], b.recorder->last ("ready")["instance"]);

    // Each page keeps its own script state.
    a.evaluateJavascript ("window.mine = 'a'");
    b.evaluateJavascript ("window.mine = 'b'");

    constexpr int n = 60;
    for (int i = 0; i < n; ++i)
    {
        a.emitEventIfBrowserIsVisible ("echo", object ({ { "seq", i }, { "to", "a" } }));
        b.emitEventIfBrowserIsVisible ("echo", object ({ { "seq", i }, { "to", "b" } }));
    }
    a.emitEventIfBrowserIsVisible ("burst", object ({ { "count", 200 } }));

    std::optional<juce::var> mineA, mineB;
    a.evaluateJavascript ("window.mine", [&] (velmora::WebView::EvaluationResult r)
                          { mineA = r.getResult() != nullptr ? *r.getResult() : juce::var ("failed"); });
    b.evaluateJavascript ("window.mine", [&] (velmora::WebView::EvaluationResult r)
                          { mineB = r.getResult() != nullptr ? *r.getResult() : juce::var ("failed"); });

    ASSERT_TRUE (pumpUntil ([&]
                            { return a.recorder->count ("echoed") == n && b.recorder->count ("echoed") == n && a.recorder->count ("burstItem") == 200 && mineA.has_value() && mineB.has_value(); }))
        << a.describe() << "\n"
        << b.describe();
    pumpFor (300);

    for (auto* v : { &a, &b })
    {
        const juce::String own (v == &a ? "a" : "b");
        const auto echoes = v->recorder->payloads ("echoed");
        ASSERT_EQ ((int) echoes.size(), n) << own;
        for (int i = 0; i < n; ++i)
        {
            EXPECT_EQ (echoes[(size_t) i]["to"].toString(), own);
            EXPECT_EQ ((int) echoes[(size_t) i]["seq"], i);
        }
        EXPECT_EQ (v->recorder->count ("ready"), 1);
        EXPECT_EQ (v->getNumChildComponents(), 1) << own << ": the page is not embedded";
    }

    EXPECT_EQ (b.recorder->count ("burstItem"), 0) << "a message of one page reached the other view";
    EXPECT_EQ (*mineA, juce::var ("a"));
    EXPECT_EQ (*mineB, juce::var ("b"));
    EXPECT_EQ (a.recorder->requestedPaths, b.recorder->requestedPaths) << "each page asks its own view for its files";
}

TEST_F (WebViewTest, ViewClosedWhileAnotherSharesItsHelperLeavesTheOtherWorking)
{
    addReadyView ({ 0, 0, 400, 600 }, true);
    auto& b = addReadyView ({ 400, 0, 400, 600 }, true);
    const auto helper = b.getHelperProcessId();

    // Closed while it still has messages and a script on their way.
    views.front()->emitEventIfBrowserIsVisible ("burst", object ({ { "count", 300 } }));
    views.front()->evaluateJavascript ("new Promise(r => setTimeout(() => r(1), 200))");
    views.erase (views.begin());

    std::optional<juce::var> result;
    b.evaluateJavascript ("40 + 2", [&] (velmora::WebView::EvaluationResult r)
                          { result = r.getResult() != nullptr ? *r.getResult() : juce::var ("failed"); });
    b.emitEventIfBrowserIsVisible ("echo", object ({ { "seq", 7 } }));
    ASSERT_TRUE (pumpUntil ([&]
                            { return result.has_value() && b.recorder->count ("echoed") == 1; }))
        << b.describe();
    EXPECT_EQ ((int) *result, 42);
    pumpFor (300);
    EXPECT_EQ (b.recorder->count ("burstItem"), 0);
    EXPECT_FALSE (b.ended);
    EXPECT_EQ (b.getHelperProcessId(), helper);
    EXPECT_EQ (b.getNumChildComponents(), 1) << "the page is not embedded";

    // And a view opened now joins the same helper.
    auto& c = addReadyView ({ 0, 0, 400, 600 }, true);
    EXPECT_EQ (c.getHelperProcessId(), helper);
}

// The web process the views share dies: every page goes, and each view ends as a view whose helper
// died does (its background painted, its evaluations failed), leaving no process behind; the next
// view opens its page as usual.
TEST_F (WebViewTest, SharedWebProcessKilledEndsEveryViewAndTheNextOneWorks)
{
    auto& a = addReadyView ({ 0, 0, 400, 600 }, true);
    auto& b = addReadyView ({ 400, 0, 400, 600 }, true);
    const auto webProcesses = webProcessesOf (a.getHelperProcessId());
    ASSERT_EQ (webProcesses.size(), 1u);

    kill (webProcesses[0], SIGKILL);
    ASSERT_TRUE (pumpUntil ([&]
                            { return a.ended && b.ended; }))
        << a.describe() << "\n"
        << b.describe();

    for (auto* v : { &a, &b })
    {
        EXPECT_FALSE (v->isHelperRunning());
        EXPECT_EQ (v->getNumChildComponents(), 0);
        EXPECT_TRUE (paintsOnlyBackground (*v));
    }

    bool failed = false;
    a.evaluateJavascript ("1", [&] (velmora::WebView::EvaluationResult r)
                          { failed = r.getResult() == nullptr; });
    ASSERT_TRUE (pumpUntil ([&]
                            { return failed; }));

    auto& next = addReadyView ({ 0, 0, 400, 600 }, true);
    EXPECT_TRUE (next.isHelperRunning());
    EXPECT_EQ (next.getNumChildComponents(), 1) << "the page is not embedded";
    EXPECT_FALSE (processExists (webProcesses[0]));
}

// The helper itself dies with two views open: both end as a single one does, and a view opened
// afterwards starts a new helper.
TEST_F (WebViewTest, SharedHelperKilledEndsEveryViewAndTheNextOneStartsANewOne)
{
    auto& a = addReadyView ({ 0, 0, 400, 600 }, true);
    auto& b = addReadyView ({ 400, 0, 400, 600 }, true);
    const auto helper = a.getHelperProcessId();

    kill (helper, SIGKILL);
    ASSERT_TRUE (pumpUntil ([&]
                            { return a.ended && b.ended; }));
    EXPECT_TRUE (paintsOnlyBackground (a));
    EXPECT_TRUE (paintsOnlyBackground (b));

    auto& next = addReadyView ({ 0, 0, 400, 600 }, true);
    EXPECT_NE (next.getHelperProcessId(), helper);
    EXPECT_TRUE (pumpUntil ([&]
                            { return !processExists (helper); },
                            15000))
        << "the killed helper left a zombie";
}

// A parked helper can die at any moment before the next view has its page up: just before it is
// taken (its connection may not have noticed yet), after it was taken but before it answered the
// new view, or after answering it, at the next page's first request. The view then shows its page
// as a fresh start would, from a new helper that is given what was asked of the dead one.
TEST_F (WebViewTest, WarmHelperThatDiedIsReplacedByANewOne)
{
    enum class Death
    {
        justBeforeItIsTaken,
        afterItIsTakenBeforeItAnswers,
        atTheNextPagesFirstRequest
    };

    for (auto death : { Death::justBeforeItIsTaken, Death::afterItIsTakenBeforeItAnswers, Death::atTheNextPagesFirstRequest })
    {
        SCOPED_TRACE ("death " + std::to_string ((int) death));
        const auto spare = addReadyView ({ 0, 0, 800, 600 }, true).getHelperProcessId();

        // Stopped, the spare is alive when taken but answers nothing, whatever the machine's load.
        if (death == Death::afterItIsTakenBeforeItAnswers)
            kill (spare, SIGSTOP);

        views.clear();

        if (death == Death::justBeforeItIsTaken)
            kill (spare, SIGKILL);

        auto& next = addView ({ 0, 0, 800, 600 }, true, true);
        ASSERT_TRUE (next.hasStarted());

        if (death != Death::justBeforeItIsTaken)
        {
            ASSERT_EQ (next.getHelperProcessId(), spare) << "the spare was not taken";
        }

        if (death == Death::atTheNextPagesFirstRequest)
        {
            next.recorder->onRequest = [spare, killed = false] (const juce::String&) mutable
            {
                if (!std::exchange (killed, true))
                    kill (spare, SIGKILL);
            };
        }

        std::optional<juce::var> result;
        next.goToURL (velmora::WebView::getResourceProviderRoot());
        next.evaluateJavascript ("40 + 2", [&] (velmora::WebView::EvaluationResult r)
                                 { result = r.getResult() != nullptr ? *r.getResult() : juce::var ("failed"); });

        if (death == Death::afterItIsTakenBeforeItAnswers)
            kill (spare, SIGKILL);

        ASSERT_TRUE (pumpUntil ([&]
                                { return next.recorder->count ("ready") > 0 && next.loads > 0 && result.has_value(); }))
            << "the page never came: " << next.describe();
        EXPECT_TRUE (next.isHelperRunning());
        EXPECT_NE (next.getHelperProcessId(), spare);
        EXPECT_FALSE (next.ended);
        EXPECT_EQ (next.loads, 1);
        EXPECT_EQ (next.recorder->count ("ready"), 1);
        EXPECT_EQ (*result, juce::var (42));
        EXPECT_EQ (next.getNumChildComponents(), 1) << "the page is not embedded";

        views.clear();
        velmora::WebView::endWarmHelper();
        ASSERT_TRUE (pumpUntil ([]
                                { return webViewChildren().empty(); },
                                15000));
    }
}

// A session that opened the editor once must not keep a web engine idle for good: a parked helper
// nobody takes ends by itself, leaving no process (not even a zombie), and the next view starts a
// new one.
TEST_F (WebViewTest, WarmHelperNobodyTakesEndsAfterItsLifetime)
{
    velmora::WebView::setWarmHelperLifetime (juce::RelativeTime::milliseconds (300));
    const auto helper = addReadyView ({ 0, 0, 800, 600 }, true).getHelperProcessId();
    views.clear();

    EXPECT_TRUE (pumpUntil ([]
                            { return webViewChildren().empty(); },
                            15000))
        << "the parked helper outlived its lifetime";
    EXPECT_FALSE (processExists (helper));

    auto& next = addReadyView ({ 0, 0, 800, 600 }, true);
    EXPECT_TRUE (next.isHelperRunning());
    EXPECT_NE (next.getHelperProcessId(), helper);
}

// Hosts keep the plug-in's library loaded after its instances are deleted: the warm helper serves
// the editors of the instances alive in the process, and ends at once with the last of them
// (not after its lifetime). Even unused, it lives tens of seconds, not the session.
TEST_F (WebViewTest, WarmHelperEndsAtOnceWithTheLastPluginInstance)
{
    const auto lifetime = velmora::WebView::getDefaultWarmHelperLifetime().inSeconds();
    EXPECT_GE (lifetime, 10.0);
    EXPECT_LE (lifetime, 60.0);

    velmora::webview::instanceStarted();
    velmora::webview::instanceStarted();
    const auto helper = addReadyView ({ 0, 0, 800, 600 }, true).getHelperProcessId();
    views.clear();

    velmora::webview::instanceEnded();
    pumpFor (500);
    EXPECT_TRUE (processExists (helper)) << "the warm helper ended while an instance was left";

    velmora::webview::instanceEnded();
    EXPECT_TRUE (pumpUntil ([]
                            { return webViewChildren().empty(); },
                            8000))
        << "the warm helper outlived the last instance";
}

TEST_F (WebViewTest, KilledHelperLeavesTheViewPaintingItsBackground)
{
    auto& v = addReadyView();
    const auto helper = v.getHelperProcessId();
    EXPECT_EQ (v.getNumChildComponents(), 1); // the embedded page

    kill (helper, SIGKILL);
    ASSERT_TRUE (pumpUntil ([&]
                            { return v.ended; }));

    EXPECT_FALSE (v.isHelperRunning());
    EXPECT_EQ (v.getNumChildComponents(), 0);
    EXPECT_TRUE (paintsOnlyBackground (v));

    // Still usable: messages go nowhere, evaluations fail, nothing throws or blocks.
    bool failed = false;
    v.emitEventIfBrowserIsVisible ("echo", object ({ { "seq", 1 } }));
    v.goToURL (velmora::WebView::getResourceProviderRoot());
    v.evaluateJavascript ("1", [&] (velmora::WebView::EvaluationResult result)
                          { failed = result.getResult() == nullptr; });
    ASSERT_TRUE (pumpUntil ([&]
                            { return failed; }));

    EXPECT_TRUE (pumpUntil ([&]
                            { return !processExists (helper); },
                            15000))
        << "killed helper left a zombie";
}

TEST_F (WebViewTest, ViewNotOnScreenStartsNoHelperAndShownRunsWhatWasAsked)
{
    views.push_back (std::make_unique<RecordingView> (std::make_shared<Recorder>()));
    auto& v = *views.back();
    v.setBounds (0, 0, 800, 600);
    v.goToURL (velmora::WebView::getResourceProviderRoot());
    std::optional<juce::var> answer;
    v.evaluateJavascript ("6 * 7", [&] (velmora::WebView::EvaluationResult r)
                          { answer = r.getResult() != nullptr ? *r.getResult() : juce::var ("failed"); });

    // Visible but in no window, then in a window that is hidden: nothing starts.
    juce::Component hidden;
    hidden.setBounds (0, 0, 800, 600);
    hidden.addToDesktop (0);
    pumpFor (300);
    hidden.addAndMakeVisible (v);
    pumpFor (300);
    EXPECT_FALSE (v.hasStarted());
    EXPECT_FALSE (v.isHelperRunning());
    EXPECT_TRUE (webViewChildren().empty());
    EXPECT_FALSE (answer.has_value());

    // On screen: the page asked for earlier loads and the script asked for earlier runs in it.
    window.addAndMakeVisible (v);
    EXPECT_TRUE (v.hasStarted());
    ASSERT_TRUE (pumpUntil ([&]
                            { return v.recorder->count ("ready") > 0 && answer.has_value(); }))
        << v.describe();
    EXPECT_EQ (*answer, juce::var (42));
}

TEST_F (WebViewTest, MissingHelperPaintsTheBackground)
{
    velmora::WebView::setHelperExecutable (temporaryHome.getChildFile ("no-such-helper"));
    auto& v = addView();
    v.goToURL (velmora::WebView::getResourceProviderRoot());

    EXPECT_FALSE (v.isHelperRunning());
    EXPECT_TRUE (paintsOnlyBackground (v));
    ASSERT_TRUE (pumpUntil ([&]
                            { return v.ended; }));
    EXPECT_TRUE (paintsOnlyBackground (v));
}

TEST_F (WebViewTest, HelperThatFailsToStartPaintsTheBackground)
{
    // An executable that exits at once, as the helper does when WebKitGTK cannot be loaded. Its
    // lines end in a bare line feed: with JUCE's default "\r\n" the first line would name an
    // interpreter "/bin/sh\r" that does not exist, and nothing would start at all.
    auto fake = temporaryHome.getChildFile ("failing-helper");
    fake.replaceWithText ("#!/bin/sh\nexit 127\n", false, false, "\n");
    fake.setExecutePermission (true);
    velmora::WebView::setHelperExecutable (fake);

    auto& v = addView();
    EXPECT_TRUE (v.isHelperRunning()) << "the executable did not start";
    v.goToURL (velmora::WebView::getResourceProviderRoot());
    ASSERT_TRUE (pumpUntil ([&]
                            { return v.ended; }));
    EXPECT_TRUE (paintsOnlyBackground (v));
}

// A helper that hangs (ignoring both the end of its connection and SIGTERM) is killed once the
// polite ways have had their time, also while other closed views' helpers are handed over for
// collecting at the same moment.
TEST_F (WebViewTest, HungHelpersAreKilledAndCollected)
{
    auto fake = temporaryHome.getChildFile ("hung-helper");
    fake.replaceWithText ("#!/bin/sh\ntrap '' TERM\nexec sleep 600\n", false, false, "\n");
    fake.setExecutePermission (true);
    velmora::WebView::setHelperExecutable (fake);

    // Closed one after another, so that the first are being killed while the later ones arrive.
    for (int i = 0; i < 10; ++i)
    {
        auto& v = addView();
        ASSERT_TRUE (v.isHelperRunning());
        views.clear();
        pumpFor (i < 5 ? 100 : 1200);
    }

    EXPECT_TRUE (pumpUntil ([]
                            { return webViewChildren().empty(); },
                            30000))
        << "a hung helper was left";
}

// GTK grabs the X server while it opens its display and then asks for Xlib's process-wide lock,
// which XOpenDisplay holds while it waits for the server to take a new connection: a helper that
// opened a connection on another thread at that moment would wait for good, and with it every
// program on the display. So every connection the helper opens is opened on its main thread.
TEST_F (WebViewTest, HelperOpensItsXConnectionsOnItsMainThread)
{
    const auto log = temporaryHome.getChildFile ("x-connections.txt");
    log.deleteFile();
    const juce::String acceleration (std::getenv ("VELMORA_WEBVIEW_ACCELERATION"));

    // The renderer probe runs only when the acceleration is left to the helper.
    unsetenv ("VELMORA_WEBVIEW_ACCELERATION");
    setenv ("VELMORA_X_CONNECTION_LOG", log.getFullPathName().toRawUTF8(), 1);
    setenv ("LD_PRELOAD", VELMORA_X_CONNECTION_LOG_LIBRARY, 1);
    const auto helper = addReadyView().getHelperProcessId();
    unsetenv ("LD_PRELOAD");
    unsetenv ("VELMORA_X_CONNECTION_LOG");
    if (acceleration.isNotEmpty())
        setenv ("VELMORA_WEBVIEW_ACCELERATION", acceleration.toRawUTF8(), 1);

    // The probe asks in a child process of its own, which has ended by now.
    juce::StringArray helpersThreads, othersThreads;
    for (auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
    {
        const auto pid = line.upToFirstOccurrenceOf (" ", false, false).getIntValue();
        const auto thread = line.fromFirstOccurrenceOf (" ", false, false);
        if (pid == helper)
            helpersThreads.add (thread);
        else if (pid > 0 && ! processExists (pid))
            othersThreads.add (thread);
    }

    EXPECT_GE (helpersThreads.size(), 1) << "GTK's connection";
    EXPECT_GE (othersThreads.size(), 1) << "the renderer probe's";
    EXPECT_FALSE (helpersThreads.contains ("other")) << helpersThreads.joinIntoString (" ");
}

// Where the page is drawn in software the helper only shows the bitmaps the web process paints,
// so no OpenGL driver is loaded into it (Mesa's software one brings LLVM: tens of megabytes for
// the helper's life). The web process needs an EGL display all the same, and gets the EGL
// environment the helper was started with, set or not. It also gets the allocator thresholds that
// hand its large blocks back to the system, unless the user chose the allocator's settings, and
// runs its scripts without the optimising compiler.
TEST_F (WebViewTest, HelperDrawingInSoftwareLoadsNoOpenGlDriverAndHandsItsEnvironmentOn)
{
    static constexpr const char* vendors = "__EGL_VENDOR_LIBRARY_FILENAMES";
    static constexpr const char* tunables = "GLIBC_TUNABLES";
    const juce::String ours ("glibc.malloc.mmap_threshold=524288:glibc.malloc.trim_threshold=1048576");
    const juce::String acceleration (std::getenv ("VELMORA_WEBVIEW_ACCELERATION"));
    unsetenv ("VELMORA_WEBVIEW_ACCELERATION"); // the renderer probe decides, as for users

    const auto setOrUnset = [] (const char* name, const juce::String& value)
    { value.isEmpty() ? unsetenv (name) : setenv (name, value.toRawUTF8(), 1); };

    struct Case
    {
        juce::String vendors, tunables, webProcessTunables;
    };
    const Case cases[] = {
        { {}, {}, ours },
        { "/usr/share/glvnd/egl_vendor.d/50_mesa.json", "glibc.pthread.rseq=0", ours + ":glibc.pthread.rseq=0" },
        { {}, "glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("vendors '" + c.vendors + "', tunables '" + c.tunables + "'");
        setOrUnset (vendors, c.vendors);
        setOrUnset (tunables, c.tunables);

        auto& v = addReadyView ({ 20, 30, 700, 500 });
        const auto box = v.getScreenPosition() + juce::Point<int>{ 200, 150 };
        EXPECT_TRUE (pumpUntil ([&]
                                { return screenPixel (box) == juce::Colour (0xffff3d7f); },
                                5000))
            << "the page was not drawn: " << v.describe();

        const auto helper = v.getHelperProcessId();
        const auto maps = juce::File ("/proc/" + juce::String (helper) + "/maps").loadFileAsString();
        ASSERT_TRUE (maps.contains ("libwebkit2gtk"));
        for (auto* driver : { "/dri/", "libLLVM", "libEGL_mesa" })
            EXPECT_FALSE (maps.contains (driver)) << "the helper loaded " << driver;

        const auto web = webProcessesOf (helper);
        ASSERT_EQ (web.size(), 1u);
        juce::MemoryBlock raw;
        juce::FileInputStream ("/proc/" + juce::String (web[0]) + "/environ").readIntoMemoryBlock (raw);
        juce::StringArray environment;
        for (const char *entry = (const char*) raw.getData(), *end = entry + raw.getSize(); entry < end; entry += strlen (entry) + 1)
            environment.add (entry);
        ASSERT_TRUE (environment.contains ("DISPLAY=" + juce::String (std::getenv ("DISPLAY"))));
        if (c.vendors.isEmpty())
            EXPECT_FALSE (environment.joinIntoString (" ").contains (vendors)) << "the web process was kept from its driver";
        else
            EXPECT_TRUE (environment.contains (juce::String (vendors) + "=" + c.vendors));
        // glibc, reading the variable as the process starts, ends it at its first ':' where the
        // process's environment shows it, so its first setting is what can be seen there.
        const auto firstSetting = [] (const juce::String& s)
        { return s.upToFirstOccurrenceOf (":", false, false); };
        EXPECT_TRUE (std::any_of (environment.begin(), environment.end(), [&] (const juce::String& e)
                                  { return e == juce::String (tunables) + "=" + firstSetting (c.webProcessTunables); }))
            << environment.joinIntoString (" ");
        EXPECT_TRUE (environment.contains ("JSC_useDFGJIT=false"));

        views.clear();
        ASSERT_TRUE (pumpUntil ([]
                                { return webViewChildren().empty(); },
                                45000));
    }

    unsetenv (vendors);
    unsetenv (tunables);
    if (acceleration.isNotEmpty())
        setenv ("VELMORA_WEBVIEW_ACCELERATION", acceleration.toRawUTF8(), 1);
}

} // namespace

//==============================================================================
// A view with an owner keeps its page loaded when it closes; the owner's next view shows that
// very page at once (no load, its script's state intact, drawn and visible), other owners get
// pages of their own, and the kept page ends when its owner releases it or its lifetime passes,
// taking its helper with it.
TEST_F (WebViewTest, OwnersNextViewShowsTheKeptPageAtOnce)
{
    const int owner = 0, otherOwner = 0;
    auto& first = addReadyView ({ 20, 30, 700, 500 }, true, &owner);
    const auto helper = first.getHelperProcessId();
    const auto instance = (double) first.recorder->last ("ready")["instance"];
    answerOf (first, "window.mark = 'kept'; 0");
    views.clear();

    // Closed: the page rests, hidden.
    pumpFor (300);

    auto& second = addView ({ 20, 30, 700, 500 }, true, true, &owner);
    second.goToURL (velmora::WebView::getResourceProviderRoot());
    const auto box = second.getScreenPosition() + juce::Point<int>{ 200, 150 };
    ASSERT_TRUE (pumpUntil ([&]
                            { return second.reopens == 1 && screenPixel (box) == juce::Colour (0xffff3d7f); },
                            5000))
        << "the kept page was not shown: " << second.describe() << ", pixel " << screenPixel (box).toDisplayString (false);
    EXPECT_EQ (second.getHelperProcessId(), helper);
    EXPECT_EQ (second.loads, 0) << "the kept page was loaded again";
    EXPECT_EQ (answerOf (second, "window.mark"), "kept");
    EXPECT_EQ (answerOf (second, "document.visibilityState"), "visible");
    EXPECT_EQ (second.recorder->requestedPaths.size(), 0);

    // It works for its new view, both ways.
    second.emitEventIfBrowserIsVisible ("ping", object ({}));
    ASSERT_TRUE (pumpUntil ([&]
                            { return second.recorder->count ("pong") == 1; }));
    EXPECT_EQ ((double) second.recorder->last ("pong")["instance"], instance);

    // Another owner's view gets a page of its own.
    auto& other = addReadyView ({ 20, 30, 700, 500 }, true, &otherOwner);
    EXPECT_EQ (other.loads, 1);
    EXPECT_EQ (other.reopens, 0);
    EXPECT_NE ((double) other.recorder->last ("ready")["instance"], instance);

    // Released by its owner, the kept page ends, and with the last page the helper.
    views.clear();
    velmora::WebView::releaseKeptPage (&owner);
    pumpFor (300);
    EXPECT_TRUE (processExists (helper)) << "the other owner's kept page went with the first's";
    velmora::WebView::releaseKeptPage (&otherOwner);
    EXPECT_TRUE (pumpUntil ([]
                            { return webViewChildren().empty(); },
                            15000))
        << "the helper outlived the kept pages";

    auto& fresh = addReadyView ({ 20, 30, 700, 500 });
    EXPECT_EQ (fresh.reopens, 0);
    EXPECT_EQ (fresh.loads, 1);
}

TEST_F (WebViewTest, KeptPageEndsAfterItsLifetimeWithItsHelper)
{
    velmora::WebView::setWarmHelperLifetime (juce::RelativeTime::milliseconds (400));
    const int owner = 0;
    const auto helper = addReadyView ({ 0, 0, 800, 600 }, true, &owner).getHelperProcessId();
    views.clear();

    // Gone within the lifetime and the helper's own ending; not kept warm for another lifetime.
    EXPECT_TRUE (pumpUntil ([]
                            { return webViewChildren().empty(); },
                            8000))
        << "the kept page or its helper outlived the lifetime";
    EXPECT_FALSE (processExists (helper));

    auto& next = addReadyView ({ 0, 0, 800, 600 }, true, &owner);
    EXPECT_EQ (next.loads, 1);
    EXPECT_EQ (next.reopens, 0);
}

// The kept page's helper dies while no view shows it: the owner's next view loads a page of its
// own in a new helper, whether or not the death was noticed before it opened.
TEST_F (WebViewTest, KeptPageWhoseHelperDiedGivesWayToAFreshPage)
{
    const int owner = 0;
    for (const bool noticedFirst : { false, true })
    {
        const auto helper = addReadyView ({ 0, 0, 800, 600 }, true, &owner).getHelperProcessId();
        views.clear();

        kill (helper, SIGKILL);
        if (noticedFirst)
            pumpFor (500);

        auto& next = addView ({ 0, 0, 800, 600 }, true, true, &owner);
        next.goToURL (velmora::WebView::getResourceProviderRoot());
        ASSERT_TRUE (pumpUntil ([&]
                                { return next.recorder->count ("ready") > 0 && next.loads == 1; },
                                15000))
            << (noticedFirst ? "noticed: " : "unnoticed: ") << next.describe();
        EXPECT_NE (next.getHelperProcessId(), helper);
        EXPECT_FALSE (next.ended);
        EXPECT_EQ (next.getNumChildComponents(), 1) << "the page is not embedded";
        views.clear();
        velmora::WebView::releaseKeptPage (&owner);
    }
}

//==============================================================================
// A view let go of just before JUCE shuts down, the window it was in gone with it and its
// embedding's deletion still waiting in the message queue, must not make the program fail on its
// way out (in a host, an X error there may end the host's process). Run on its own, as the last
// thing its program does: the test program's main shuts JUCE down right after it.
TEST (WebViewAtShutdown, ViewLetGoJustBeforeShutdownLeavesTheProgramEndingCleanly)
{
    auto window = std::make_unique<TestWindow>();
    auto recorder = std::make_shared<Recorder>();
    auto view = std::make_unique<RecordingView> (recorder);
    view->setBounds (0, 0, 800, 600);
    window->addAndMakeVisible (*view);
    view->goToURL (velmora::WebView::getResourceProviderRoot());
    ASSERT_TRUE (pumpUntil ([&]
                            { return recorder->count ("ready") > 0 && view->getNumChildComponents() == 1; }))
        << view->describe();

    // No message is handled between these and the end of the program.
    view.reset();
    window.reset();
}
