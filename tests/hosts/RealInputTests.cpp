// The page in a host's window on a real X display, worked by real input: pointer and key events
// go into the X server (XTEST) and travel as a hand's do, through the window under the pointer,
// the window system's keyboard focus and the web view's own process. What the page cannot see
// in a browser is seen here: the keyboard handed to the host after a click, the window's size on
// its screen, and the page's layout as the real web engine draws it. Script in the page only
// reads what happened; it never makes anything happen.

#include <gtest/gtest.h>

#include "../native/MessagePump.h"
#include "../native/PageScript.h"
#include "../native/SkipOutsideCi.h"
#include "EditorTestSupport.h"
#include "RealInput.h"
#include "editor/PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <numeric>

using namespace velmora;
using namespace velmora::test;

namespace
{
// The host's window: holds the editor and follows its size, as a host's plug-in window does.
struct HostWindow : juce::Component, private juce::ComponentListener
{
    explicit HostWindow (VelmoraAudioProcessor& processor)
    {
        setOpaque (true);
        editor = std::make_unique<VelmoraAudioProcessorEditor> (processor);
        addAndMakeVisible (*editor);
        editor->addComponentListener (this);
        setBounds (0, 0, editor->getWidth(), editor->getHeight());
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
        toFront (true);
        for (auto* child : editor->getChildren())
            if (auto* view = dynamic_cast<WebView*> (child))
                webView = view;
    }

    ~HostWindow() override
    {
        editor->removeComponentListener (this);
        editor.reset();
        removeFromDesktop();
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    // Keys the editor passes on reach the host's window: what a host's shortcuts see.
    bool keyPressed (const juce::KeyPress&) override
    {
        ++hostKeys;
        return true;
    }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
        {
            ++editorResizes;
            setSize (editor->getWidth(), editor->getHeight());
        }
    }

    std::unique_ptr<VelmoraAudioProcessorEditor> editor;
    WebView* webView = nullptr;
    int editorResizes = 0;
    int hostKeys = 0;
};

struct RealInputInTheWindow : ::testing::Test
{
    RealInputInTheWindow()
    {
        // A check done just now: no network request from the editor.
        auto state = UpdateCheck::readState ("Velmora Delay");
        state->setAttribute ("lastCheck", juce::String (juce::Time::currentTimeMillis()));
        UpdateCheck::writeState ("Velmora Delay", *state);
    }

    void SetUp() override
    {
        if (!input.isAvailable())
            VELMORA_SKIP_OUTSIDE_CI ("no X display with the XTEST extension");
    }

    void TearDown() override { window.reset(); }

    // Opens the editor and waits until the page is up with its fonts and has reported its height.
    void open()
    {
        // The page scales its stage to fill the window's width or height: true once it has
        // done so for the window it is in now.
        const char* const fittedToTheWindow = R"JS((() => {
          const r = document.getElementById('stage').getBoundingClientRect();
          return Math.abs(r.width - window.innerWidth) < 1.5 || Math.abs(r.height - window.innerHeight) < 1.5;
        })())JS";
        window = std::make_unique<HostWindow> (processor);
        // A reopened editor shows the page its last window had: it is up at once, and is sent
        // the state on the tick after it says ready.
        ASSERT_TRUE (pumpUntil ([&]
                                { return window->editor->getBridge().hasSentState(); },
                                30000))
            << "the page never said ready";
        ASSERT_TRUE (pumpUntil ([&]
                                { return processor.uiSkin.load() >= 0; },
                                10000));
        ASSERT_TRUE (pumpUntil ([&]
                                { return js ("document.fonts.status === 'loaded' && performance.now() > 500 && !!document.getElementById('k-fb')") == "true"; },
                                10000));
        // The page's height report has gone out and been answered, and the page has the window's
        // final size (a reopened editor's page was laid out in the last window, and may have to
        // fit a new size or a taller skin).
        ASSERT_TRUE (pumpUntil ([&]
                                { return std::abs (window->editor->getWindowSizer().getBaseHeight() - js ("document.getElementById('stage').offsetHeight").getIntValue()) <= 1
                                         && js ("window.innerWidth + 'x' + window.innerHeight") == juce::String (window->editor->getWidth()) + "x" + juce::String (window->editor->getHeight())
                                         && js (fittedToTheWindow) == "true"; },
                                5000))
            << "page " << js ("window.innerWidth + 'x' + window.innerHeight") << ", editor " << window->editor->getWidth() << "x" << window->editor->getHeight();
        settle();
        // Once per page: a reopened editor shows the page its last window had.
        js (R"JS((() => {
          window.__realInput = { ups: 0, settled: 0 };
          if (!window.__realInputCounts) {
            window.__realInputCounts = true;
            document.addEventListener('pointerup', () => {
              __realInput.ups++;
              setTimeout(() => { __realInput.settled++; }, 0);
            }, true);
          }
          return true; })())JS");
    }

    // Runs script in the page; the value of its last expression as text (empty on failure).
    juce::String js (const juce::String& expression)
    {
        return runPageScript (*window->webView, expression);
    }

    // Screen position of a point given in the page's coordinates by a script ("x,y").
    juce::Point<int> onScreen (const juce::String& pointScript)
    {
        const auto xy = juce::StringArray::fromTokens (js (pointScript), ",", "");
        return window->editor->getScreenPosition() + juce::Point<int> (juce::roundToInt (xy[0].getDoubleValue()), juce::roundToInt (xy[1].getDoubleValue()));
    }

    // The centre of the element a script expression yields.
    juce::Point<int> centreOf (const juce::String& element)
    {
        return onScreen ("(() => { const r = (" + element + ").getBoundingClientRect(); return `${r.left + r.width / 2},${r.top + r.height / 2}`; })()");
    }

    // Everything the page and the native side do in answer to the input so far is done: the
    // page's handlers of the last release (and the zero-delay work they leave) have run, the
    // messages they sent have been handled, and the X server has applied any focus change.
    void settle()
    {
        pumpUntil ([&]
                   { return js ("!window.__realInput || __realInput.settled === __realInput.ups") == "true"; },
                   3000);
        js ("true");
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        input.sync();
    }

    void click (juce::Point<int> p)
    {
        input.click (p.x, p.y);
        settle();
    }

    // A key no part of the page uses reaches the host's window.
    bool hostGetsKeys()
    {
        // The web view lets go of the keyboard on its own time, after the page has asked: a key
        // pressed before that still goes to the page.
        pumpUntil ([&]
                   { return js ("document.hasFocus()") == "false"; },
                   3000);
        const auto before = window->hostKeys;
        input.tapKey ("F9");
        return pumpUntil ([&]
                          { return window->hostKeys > before; },
                          2000);
    }

    // Waits until the page has been laid out for the window's present size (until then its grip
    // is still where the old size put it).
    void pageFollowsWindow()
    {
        pumpUntil ([&]
                   { return js ("`${innerWidth}x${innerHeight}`") == juce::String (window->editor->getWidth()) + "x" + juce::String (window->editor->getHeight()); },
                   3000);
    }

    bool pageSays (const juce::String& condition, int timeoutMs = 3000)
    {
        return pumpUntil ([&]
                          { return js (condition) == "true"; },
                          timeoutMs);
    }

    float value (const char* id) const
    {
        auto* p = processor.parameters.getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    }

    void setValue (const char* id, float v)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }

    ScopedTempHome home;
    VelmoraAudioProcessor processor;
    RealInput input;
    std::unique_ptr<HostWindow> window;
};

const char* const fbText = "document.getElementById('k-fb').parentElement.querySelector('.kval')";

// After any click inside a dialog the page hands the keyboard back to the host; Escape must
// still close the dialog.
TEST_F (RealInputInTheWindow, EscapeClosesTheDialogAfterAClickInsideIt)
{
    struct Dialog
    {
        const char* name;
        const char* opener;
        const char* inside;
        const char* isOpen;
        const char* close;
    };
    const Dialog dialogs[] = {
        { "skin window", "document.getElementById('skinBtn')", "document.getElementById('swTitle')",
          "!document.getElementById('swin').hidden", "document.getElementById('swClose').click()" },
        { "preset window", "document.getElementById('psOpen')", "document.getElementById('pwTitle')",
          "!document.getElementById('pwin').hidden", "document.getElementById('pwClose').click()" },
        { "More drawer", "document.getElementById('moreSum')", "document.querySelector('.morehead h2')",
          "document.getElementById('more').open", "document.getElementById('moreClose').click()" },
    };

    open();
    for (const auto& d : dialogs)
    {
        click (centreOf (d.opener));
        ASSERT_TRUE (pageSays (d.isOpen)) << d.name << " did not open";
        click (centreOf (d.inside));
        // Wait until the page has handed the keyboard back, as it does after any click: the
        // editor holds it and the page's document has lost it. (Either one alone is also true
        // while the keyboard is still on its way, and an Escape then can reach neither.)
        pumpUntil ([&]
                   { return window->editor->hasKeyboardFocus (true) && js ("document.hasFocus()") == "false"; },
                   3000);

        input.tapKey ("Escape");
        EXPECT_TRUE (pageSays ("!(" + juce::String (d.isOpen) + ")")) << "Escape did not close the " << d.name;
        if (js (d.isOpen) == "true")
            js (d.close);
        settle();
    }
}

// A value typed into a knob's entry is applied when the pointer goes down anywhere else, and the
// keyboard then goes back to the host.
TEST_F (RealInputInTheWindow, ValueEntryIsAppliedOnAPressElsewhere)
{
    struct Elsewhere
    {
        const char* name;
        const char* point; // script giving the page point ("x,y")
    };
    const Elsewhere places[] = {
        // Left of the Time knob: the panel itself, no control.
        { "empty panel space", "(() => { const p = document.querySelector('.unit').getBoundingClientRect(); const c = document.querySelector('.centre').getBoundingClientRect(); return `${p.left + 30 * p.width / 672},${c.top + c.height / 2}`; })()" },
        { "the echo map", "(() => { const r = document.getElementById('map').getBoundingClientRect(); return `${r.left + r.width / 3},${r.top + r.height / 2}`; })()" },
        { "the readout row", "(() => { const r = document.getElementById('rTime').getBoundingClientRect(); return `${r.left + r.width / 2},${r.top + r.height / 2}`; })()" },
        { "another knob", "(() => { const r = document.getElementById('k-mix').getBoundingClientRect(); return `${r.left + r.width / 2},${r.top + r.height / 2}`; })()" },
    };

    open();
    int typed = 30;
    for (const auto& place : places)
    {
        setValue ("fb", 0.2f);
        ASSERT_TRUE (pageSays (juce::String (fbText) + ".textContent === '20%'")) << place.name;

        click (centreOf (fbText));
        ASSERT_TRUE (pageSays ("document.activeElement && document.activeElement.classList.contains('kin')")) << place.name << ": no value entry";
        input.type (juce::String (typed).toStdString());
        ASSERT_TRUE (pageSays ("document.activeElement.value === '" + juce::String (typed) + "'")) << place.name << ": the typing did not reach the entry";

        click (onScreen (place.point));
        EXPECT_TRUE (pumpUntil ([&]
                                { return std::abs (value ("fb") - (float) typed / 100.0f) < 0.001f; },
                                3000))
            << place.name << ": the typed value was not applied (Feedback " << value ("fb") << ")";
        EXPECT_TRUE (pageSays ("!document.querySelector('.kin')")) << place.name << ": the entry stayed open";
        EXPECT_TRUE (hostGetsKeys()) << place.name << ": the host did not get its keys back";

        if (js ("!!document.querySelector('.kin')") == "true")
            input.tapKey ("Escape");
        settle();
        typed += 7;
    }
}

// After a click on a page button the keyboard goes back to the host: its shortcuts work.
TEST_F (RealInputInTheWindow, HostGetsTheKeysAfterAClickOnAButton)
{
    open();
    click (centreOf ("document.getElementById('bypass')"));
    ASSERT_TRUE (pumpUntil ([&]
                            { return value ("bypass") > 0.5f; },
                            3000));
    EXPECT_TRUE (hostGetsKeys());
}

// The grip in the page's corner resizes the window with the aspect ratio kept, within 0.6 to 1.8.
TEST_F (RealInputInTheWindow, GripDragResizesTheWindowWithinItsLimits)
{
    processor.uiScale.store (1.0f);
    open();
    ASSERT_EQ (window->editor->getWidth(), 750);
    const auto pageHeight = window->editor->getWindowSizer().getBaseHeight();
    ASSERT_TRUE (pageSays ("getComputedStyle(document.getElementById('grip')).display !== 'none'")) << "the grip is hidden";

    const auto drag = [&] (int dx)
    {
        pageFollowsWindow();
        const auto from = centreOf ("document.getElementById('grip')");
        input.moveTo (from.x, from.y);
        input.press();
        for (int step = 1; step <= 10; ++step)
        {
            input.moveTo (from.x + dx * step / 10, from.y + dx * step / 10);
            // Each step waits for the window to follow, as a hand does.
            pumpUntil ([&]
                       { return js ("true") == "true"; },
                       1000);
        }
        input.release();
        settle();
    };
    const auto expectSize = [&] (int width, const char* what)
    {
        EXPECT_TRUE (pumpUntil ([&]
                                { return window->editor->getWidth() == width; },
                                3000))
            << what << ": " << window->editor->getWidth() << " wide";
        EXPECT_TRUE (pumpUntil ([&]
                                { return window->editor->getHeight() == juce::roundToInt (width / 750.0 * pageHeight); },
                                3000))
            << what << ": " << window->editor->getHeight() << " high for " << width << " wide";
    };

    drag (75);
    expectSize (825, "75 px out");
    drag (-1000);
    expectSize (450, "dragged far in");
    drag (1500);
    expectSize (juce::roundToInt (window->editor->getWindowSizer().largestScale() * 750), "dragged far out");
    EXPECT_FLOAT_EQ (window->editor->getWindowSizer().largestScale(), 1.8f) << "this check wants a screen with room for the largest window";
}

// On a screen smaller than the remembered window, the window opens within the screen's work area
// and stays there when the grip asks for more; the aspect ratio is kept.
TEST_F (RealInputInTheWindow, WindowStaysWithinASmallerScreen)
{
    const auto room = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    ASSERT_LT (room.getHeight(), juce::roundToInt (1.8 * 908)) << "this check wants a screen smaller than the largest window";
    settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VelmoraDelaySettings windowScale2=\"1.8\" screenHeight=\"1023\"/>\n");

    open();
    const auto within = [&] (const char* what)
    {
        auto& editor = *window->editor;
        EXPECT_LE (editor.getWidth(), room.getWidth()) << what;
        EXPECT_LE (editor.getHeight(), room.getHeight()) << what;
        EXPECT_NEAR (editor.getHeight(), editor.getWidth() / 750.0 * editor.getWindowSizer().getBaseHeight(), 2.0) << what;
    };
    within ("opened");

    pageFollowsWindow();
    const auto from = centreOf ("document.getElementById('grip')");
    input.moveTo (from.x, from.y);
    input.press();
    input.moveTo (from.x + 1000, from.y + 1000);
    pumpUntil ([&]
               { return js ("true") == "true"; },
               1000);
    input.release();
    settle();
    pumpUntil ([&]
               { return js ("true") == "true"; },
               1000);
    within ("after the grip asked for more");
}

// The page is scaled as a whole and never reflows: the endless sign in the readout row (from
// whatever font has it) moves nothing.
TEST_F (RealInputInTheWindow, EndlessRepeatsMoveNothing)
{
    const char* const layout = R"JS((() => {
      const ids = ['.readouts', '#kMain', '#more', '.sollanrow', '#stage'];
      return ids.map((s) => { const r = document.querySelector(s).getBoundingClientRect(); return `${s} ${r.top.toFixed(2)} ${r.height.toFixed(2)}`; }).join('; ');
    })())JS";

    for (const auto skin : { 0, 1 })
    {
        processor.uiSkin.store (skin);
        setValue ("fb", 0.5f);
        open();
        ASSERT_TRUE (pageSays ("document.getElementById('rRep').textContent !== '\\u221e'"));
        const auto before = js (layout);

        setValue ("fb", 1.1f);
        ASSERT_TRUE (pageSays ("document.getElementById('rRep').textContent === '\\u221e'"));
        EXPECT_EQ (js (layout), before) << "skin " << skin;
        window.reset();
    }
}

// Tails, Freeze, Time change and Start side, clicked in each skin as a hand clicks, switch their
// parameters; two taps on Tap set the echo time to the interval the page saw, with Sync off; and
// the real web engine lays every skin out exactly as it does without the new controls.
TEST_F (RealInputInTheWindow, EchoControlsAndTapInEverySkin)
{
    // Empty when every element but the new controls keeps its box once they are taken out, else
    // the first one that moved.
    const char* const movedByNewControls = R"JS((() => {
      const news = ['#tap', '#tails', '#freeze', '#timeChangeLabel', '[aria-labelledby="timeChangeLabel"]',
        '#pingSideLabel', '[aria-labelledby="pingSideLabel"]'].map((s) => document.querySelector(s));
      const keep = [...document.querySelectorAll('.unit *')].filter((e) => !news.some((g) => g.contains(e)));
      const boxes = () => keep.map((e) => { const r = e.getBoundingClientRect(); return `${e.id || e.className || e.tagName} ${r.x.toFixed(2)} ${r.y.toFixed(2)} ${r.width.toFixed(2)} ${r.height.toFixed(2)}`; });
      const withThem = boxes();
      const marks = news.map((g) => [g, g.parentNode, g.nextSibling]);
      for (const g of news) g.remove();
      const without = boxes();
      for (const [g, parent, next] of marks.reverse()) parent.insertBefore(g, next);
      const i = withThem.findIndex((b, k) => b !== without[k]);
      return i < 0 ? '' : `${withThem[i]} (without them: ${without[i]})`;
    })())JS";
    struct Control
    {
        const char* element;
        const char* parameter;
    };
    const Control controls[] = {
        { "tails", "tails" },
        { "freeze", "freeze" },
        { "tcJump", "timeChange" },
        { "pingRight", "pingSide" },
    };

    for (const auto skin : { 0, 1, 2 })
    {
        for (const auto& c : controls)
            setValue (c.parameter, 0.0f);
        setValue ("sync", 1.0f);
        processor.uiSkin.store (skin);
        open();
        EXPECT_EQ (js (movedByNewControls), "") << "skin " << skin << ", More shut";

        // The page does not hold the keyboard in a host's window: T is the host's key there, and
        // taps nothing.
        if (skin == 0)
        {
            const auto before = window->hostKeys;
            const auto time = value ("time");
            for (int i = 0; i < 2; ++i)
            {
                input.tapKey ("t");
                pumpFor (150);
            }
            EXPECT_TRUE (pumpUntil ([&]
                                    { return window->hostKeys == before + 2; },
                                    2000))
                << "the host got " << window->hostKeys - before << " of two T keys";
            EXPECT_EQ (value ("time"), time);
        }

        click (centreOf ("document.getElementById('moreSum')"));
        ASSERT_TRUE (pageSays ("document.getElementById('more').open && getComputedStyle(document.querySelector('.morebody')).opacity === '1'")) << "skin " << skin;
        EXPECT_EQ (js (movedByNewControls), "") << "skin " << skin << ", More open";
        for (const auto& c : controls)
        {
            click (centreOf (juce::String ("document.getElementById('") + c.element + "')"));
            EXPECT_TRUE (pumpUntil ([&]
                                    { return value (c.parameter) > 0.5f; },
                                    3000))
                << "skin " << skin << ": " << c.element << " did not switch " << c.parameter;
        }
        EXPECT_TRUE (pageSays ("document.getElementById('rRep').textContent === '\\u221e'")) << "skin " << skin << ": frozen, the repeats are not endless (Freeze " << value ("freeze") << ")";
        EXPECT_TRUE (hostGetsKeys()) << "skin " << skin;
        click (centreOf ("document.getElementById('moreClose')"));
        ASSERT_TRUE (pageSays ("!document.getElementById('more').open"));

        // The page's own record of the presses (read, never acted on): when each happened.
        js ("(window.__taps = [], window.__tapsSeen || document.addEventListener('pointerdown', (e) => { if (e.target.closest('#tap')) __taps.push(e.timeStamp); }, true), window.__tapsSeen = true)");
        const auto tap = centreOf ("document.getElementById('tap')");
        click (tap);
        pumpFor (400);
        click (tap);
        const auto interval = js ("__taps.length === 2 ? String(__taps[1] - __taps[0]) : ''");
        ASSERT_TRUE (interval.isNotEmpty()) << "skin " << skin << ": the taps did not reach the button";
        EXPECT_TRUE (pumpUntil ([&]
                                { return std::abs (value ("time") - interval.getFloatValue()) < 0.05f; },
                                3000))
            << "skin " << skin << ": time " << value ("time") << " ms after taps " << interval << " ms apart";
        EXPECT_LT (value ("sync"), 0.5f) << "skin " << skin << ": a tapped time leaves Sync on";
        EXPECT_TRUE (hostGetsKeys()) << "skin " << skin << ": after Tap";
        window.reset();
    }
}

// On a first launch (no settings yet) the window opens at the size the page then asks for: it
// does not visibly grow once the page has measured itself.
TEST_F (RealInputInTheWindow, FirstLaunchOpensAtItsFinalSize)
{
    ASSERT_FALSE (settingsFile().existsAsFile());
    open();
    EXPECT_EQ (window->editorResizes, 0) << "the window changed size to " << window->editor->getWidth() << " x " << window->editor->getHeight()
                                         << " for a page " << window->editor->getWindowSizer().getBaseHeight() << " high";
}

// Letters of a one-line text as the real window shows them: where the layout puts each one (its
// left edge, screen pixels from the editor's corner) and where its ink is (the centre of what is
// drawn in its advance).
struct ShownLetters
{
    std::vector<double> left, ink;
    double width() const { return left.empty() ? 0.0 : left.back() - left.front(); }
};

ShownLetters showLetters (RealInputInTheWindow& t, const juce::String& element)
{
    const auto boxes = juce::StringArray::fromTokens (t.js ("(() => { const t = [...(" + element + ").childNodes].find((n) => n.nodeType === 3); const out = []; for (let i = 0; i < t.length; ++i) { const r = document.createRange(); r.setStart(t, i); r.setEnd(t, i + 1); const b = r.getBoundingClientRect(); out.push(`${b.left} ${b.right} ${b.top} ${b.bottom}`); } return out.join(';'); })()"), ";", "");
    ShownLetters shown;
    std::vector<juce::Range<double>> cells;
    juce::Rectangle<double> area;
    for (const auto& box : boxes)
    {
        const auto v = juce::StringArray::fromTokens (box, " ", "");
        const auto r = juce::Rectangle<double>::leftTopRightBottom (v[0].getDoubleValue(), v[2].getDoubleValue(), v[1].getDoubleValue(), v[3].getDoubleValue());
        cells.push_back ({ r.getX(), r.getRight() });
        area = cells.size() == 1 ? r : area.getUnion (r);
    }
    if (cells.empty())
        return shown;

    // The text's lines of pixels, a little wider than its layout so no ink is cut off.
    const auto pixels = area.getSmallestIntegerContainer().expanded (2, 0);
    const auto origin = t.window->editor->getScreenPosition();
    const auto image = t.input.grab (origin.x + pixels.getX(), origin.y + pixels.getY(), pixels.getWidth(), pixels.getHeight());
    if (image.size() != (size_t) (pixels.getWidth() * pixels.getHeight()))
        return shown;

    // Ink per column: how much lighter than its row's background each pixel is (the text is
    // light on every skin's dark panel; the panel's scan lines change from row to row).
    std::vector<double> ink ((size_t) pixels.getWidth(), 0.0);
    std::vector<double> row ((size_t) pixels.getWidth());
    for (int y = 0; y < pixels.getHeight(); ++y)
    {
        for (int x = 0; x < pixels.getWidth(); ++x)
        {
            const auto c = image[(size_t) (y * pixels.getWidth() + x)];
            row[(size_t) x] = 0.299 * ((c >> 16) & 255) + 0.587 * ((c >> 8) & 255) + 0.114 * (c & 255);
        }
        auto sorted = row;
        std::nth_element (sorted.begin(), sorted.begin() + (long) sorted.size() / 2, sorted.end());
        const auto background = sorted[sorted.size() / 2];
        for (size_t x = 0; x < row.size(); ++x)
            ink[x] += std::max (0.0, row[x] - background - 4.0);
    }

    for (const auto cell : cells)
    {
        double sum = 0.0, moment = 0.0;
        for (int x = 0; x < pixels.getWidth(); ++x)
        {
            const auto column = juce::Range<double> ((double) (pixels.getX() + x), (double) (pixels.getX() + x + 1));
            const auto share = cell.getIntersectionWith (column).getLength();
            sum += ink[(size_t) x] * share;
            moment += ink[(size_t) x] * share * (column.getStart() + 0.5);
        }
        shown.left.push_back (cell.getStart());
        shown.ink.push_back (sum > 0.0 ? moment / sum : cell.getStart());
    }
    return shown;
}

// Text at any window scale is the text at scale 1, shrunk or grown evenly: every letter's ink sits
// where the scaled layout puts it. Glyphs fitted to whole pixels at the drawn size throw single
// letters up to a pixel off ("Byp ass" at the default scale of 0.663).
TEST_F (RealInputInTheWindow, TextKeepsEvenLetterSpacingAtEveryScale)
{
    const juce::String words[] = { "document.getElementById('mNormal')", "document.getElementById('mPP')",
                                   "document.getElementById('bypass')", "document.getElementById('negBtn')",
                                   "document.getElementById('skinBtn')" };
    // The window scales a new user sees first and the ends of the grip's range around it.
    const double scales[] = { 0.6, WindowSizer::defaultScale, 0.8, 1.2, WindowSizer::maxScale };

    processor.uiScale.store (1.0f);
    open();
    // Waits until the window shows the strip of words at the present size and has stopped
    // drawing it.
    const auto shownSettled = [&]
    {
        pageFollowsWindow();
        std::vector<unsigned> last;
        pumpUntil ([&]
                   {
                       const auto corner = onScreen ("(() => { const r = document.querySelector('.tctl').getBoundingClientRect(); return `${r.left},${r.top}`; })()");
                       const auto size = juce::StringArray::fromTokens (js ("(() => { const r = document.querySelector('.tctl').getBoundingClientRect(); return `${r.width} ${r.height}`; })()"), " ", "");
                       auto now = input.grab (corner.x, corner.y, size[0].getIntValue(), size[1].getIntValue());
                       const auto same = !now.empty() && now == last;
                       last = std::move (now);
                       juce::Thread::sleep (100);
                       return same; },
                   5000);
    };
    shownSettled();
    std::vector<ShownLetters> atOne;
    for (const auto& word : words)
    {
        atOne.push_back (showLetters (*this, word));
        ASSERT_GE (atOne.back().left.size(), 4u) << word;
    }

    // How far each letter's ink is off from where the evenly scaled text would have it, less the
    // word's common offset: a root mean square over all letters, and the worst letter per scale.
    double sumOfSquares = 0.0;
    int letters = 0;
    juce::String perScale;
    for (const auto s : scales)
    {
        window->editor->getWindowSizer().handleResize (juce::JSON::parse ("{\"s\": " + juce::String (s) + "}"));
        shownSettled();
        ASSERT_EQ (window->editor->getWidth(), juce::roundToInt (s * WindowSizer::designWidth));
        double worst = 0.0;
        for (size_t w = 0; w < std::size (words); ++w)
        {
            const auto shown = showLetters (*this, words[w]);
            const auto& one = atOne[w];
            ASSERT_EQ (shown.left.size(), one.left.size()) << words[w];
            const auto k = shown.width() / one.width();
            std::vector<double> off;
            for (size_t i = 0; i < one.left.size(); ++i)
                off.push_back ((shown.ink[i] - shown.left[i]) - k * (one.ink[i] - one.left[i]));
            const auto mean = std::accumulate (off.begin(), off.end(), 0.0) / (double) off.size();
            for (const auto o : off)
            {
                sumOfSquares += (o - mean) * (o - mean);
                ++letters;
                worst = std::max (worst, std::abs (o - mean));
            }
        }
        perScale << "at " << juce::String (s) << " a letter up to " << juce::String (worst, 2) << " px off; ";
    }
    const auto rms = std::sqrt (sumOfSquares / letters);
    // Evenly drawn text measures about 0.2 px here (antialiasing and the slight vertical hinting
    // shift ink a little); glyphs fitted to whole pixels measure 0.4 px.
    EXPECT_LT (rms, 0.3) << "letters are " << rms << " px off on average: " << perScale;
    std::cout << "letter placement: " << juce::String (rms, 3) << " px on average; " << perScale << std::endl;
}
} // namespace
