#pragma once

// Shared by the web view tests and the benchmark: a message loop that can be pumped until a
// condition holds, a test page served through the resource provider, and a view that records
// what the page sends.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "../MessagePump.h"
#include "../TemporaryFolder.h"
#include "webview/WebView.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::test
{

// The views' background and the test page's body: a colour of the tests' own, so a check that
// sees it knows the option reached every surface (the component, the helper's window, WebKit).
inline constexpr juce::uint32 testBackground = 0xff101828;

inline const char* testPageHtml()
{
    return R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>web view test</title>
<link rel="stylesheet" href="style.css"></head>
<body><h1 id="title">Web view test page</h1><p id="out"></p>
<div style="position: absolute; left: 100px; top: 100px; width: 200px; height: 100px;
            background: #ff3d7f; will-change: transform"></div>
<script src="app.js"></script></body></html>)html";
}

// A page whose content is larger than its window and follows the window's size, as the product's
// page (which fits itself to its window) does: WebKit offers a page's content size to GTK as the
// view's natural size, so every new window size gives the view a new one.
inline const char* largePageHtml()
{
    return R"html(<!doctype html>
<html><head><meta charset="utf-8"><link rel="stylesheet" href="style.css"></head>
<body><div style="width: calc(100vw + 400px); height: calc(100vh + 300px)"></div>
<script src="app.js"></script></body></html>)html";
}

inline const char* testPageScript()
{
    return R"(
(function () {
  const B = window.__JUCE__.backend;
  const instance = Math.random();
  const send = (name, payload) => B.emitEvent(name, payload);

  B.addEventListener('echo', p => send('echoed', p));
  B.addEventListener('burst', p => { for (let i = 0; i < p.count; ++i) send('burstItem', { seq: i }); });
  B.addEventListener('ping', () => send('pong', { instance, href: location.href }));
  B.addEventListener('store', p => { localStorage.setItem('velmora.test', p.value); send('stored', {}); });
  B.addEventListener('navigate', p => { location.href = p.url; });
  B.addEventListener('openWindow', p => { const w = window.open(p.url); send('opened', { isNull: w === null }); });
  B.addEventListener('loadRemote', p => {
    const img = new Image(); img.src = p.url + 'picture.png'; document.body.appendChild(img);
    fetch(p.url + 'data.json').then(() => send('remoteFetch', { loaded: true }),
                                    () => send('remoteFetch', { loaded: false }));
  });
  B.addEventListener('meters', p => {
    if (p.show) document.getElementById('out').textContent = 'reading ' + p.seq; // a repaint each
    send('ack', { seq: p.seq, at: performance.timeOrigin + performance.now() });
  });

  const token = B.addEventListener('once', () => { B.removeEventListener(token); send('onceSeen', {}); });

  Promise.all([fetch('data.json').then(r => r.text().then(t => ({ status: r.status, text: t }))),
               fetch('missing.txt').then(r => ({ status: r.status }), () => ({ status: -1 }))])
    .then(([named, missing]) => send('fetched', { named, missing }));

  let stored = null;
  try { stored = localStorage.getItem('velmora.test'); } catch (e) { stored = 'error ' + e; }
  send('ready', { stored, instance, href: location.href, background: getComputedStyle(document.body).backgroundColor });
})();
)";
}

inline std::optional<velmora::WebResource> makeResource (const char* text, const char* mime)
{
    velmora::WebResource r;
    const auto* p = reinterpret_cast<const std::byte*> (text);
    r.data.assign (p, p + std::strlen (text));
    r.mimeType = mime;
    return r;
}

// Everything the page sent, in arrival order, plus what the view reported.
struct Recorder
{
    struct Message
    {
        juce::String name;
        juce::var payload;
    };

    std::vector<Message> messages;
    juce::StringArray requestedPaths;
    std::function<void (const juce::String& path)> onRequest; // runs before each request is served

    int count (const juce::String& name) const
    {
        int n = 0;
        for (auto& m : messages)
            n += m.name == name ? 1 : 0;
        return n;
    }

    std::vector<juce::var> payloads (const juce::String& name) const
    {
        std::vector<juce::var> out;
        for (auto& m : messages)
            if (m.name == name)
                out.push_back (m.payload);
        return out;
    }

    juce::var last (const juce::String& name) const
    {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if (it->name == name)
                return it->payload;
        return {};
    }
};

inline velmora::WebView::Options makeTestOptions (std::shared_ptr<Recorder> recorder, bool nativeIntegration = true,
                                                  bool keepHelperWarm = false, const void* pageOwner = nullptr)
{
    auto options = velmora::WebView::Options{}.withNativeIntegrationEnabled (nativeIntegration).withHelperKeptWarm (keepHelperWarm).withPageKeptFor (pageOwner).withKeepPageLoadedWhenBrowserIsHidden().withWinWebView2Options (velmora::WebView::Options::WinWebView2{}.withBackgroundColour (juce::Colour (testBackground))).withResourceProvider ([recorder] (const juce::String& path) -> std::optional<velmora::WebResource>
                                                                                                                                                                                                                                                                                                                         {
                               recorder->requestedPaths.add (path);
                               if (recorder->onRequest)
                                   recorder->onRequest (path);

                               if (path == "/" || path == "/index.html")
                                   return makeResource (testPageHtml(), "text/html");
                               if (path == "/large.html")
                                   return makeResource (largePageHtml(), "text/html");
                               if (path == "/app.js")
                                   return makeResource (testPageScript(), "text/javascript");
                               if (path == "/style.css")
                                   return makeResource (("body { background: #" + juce::Colour (testBackground).toDisplayString (false) + "; color: #eee; }").toRawUTF8(), "text/css");
                               if (path == "/data.json")
                                   return makeResource ("{\"hello\":\"served\"}", "application/json");
                               return std::nullopt; });

    for (auto name : { "ready", "echoed", "burstItem", "pong", "stored", "opened", "remoteFetch", "fetched",
                       "ack", "onceSeen" })
    {
        options = options.withEventListener (name, [recorder, n = juce::String (name)] (const juce::var& payload)
                                             { recorder->messages.push_back ({ n, payload }); });
    }

    return options;
}

class RecordingView : public velmora::WebView
{
public:
    RecordingView (std::shared_ptr<Recorder> r, bool nativeIntegration = true, bool keepHelperWarm = false,
                   const void* pageOwner = nullptr)
        : velmora::WebView (makeTestOptions (r, nativeIntegration, keepHelperWarm, pageOwner)), recorder (std::move (r))
    {
    }

    void pageLoaded() override { ++loads; }
    void pageReopened() override { ++reopens; }

    // What the view went through, for a check that waited in vain.
    juce::String describe() const
    {
        const auto pid = getHelperProcessId();
        juce::StringArray said;
        for (auto& m : recorder->messages)
            said.add (m.name);
        return "helper " + juce::String (pid) + (pid > 0 && kill (pid, 0) == 0 ? " (running)" : " (gone)") + ", loads " + juce::String (loads) + (ended ? ", ended" : "") + ", asked for [" + recorder->requestedPaths.joinIntoString (" ") + "], said [" + said.joinIntoString (" ") + "]";
    }
    void navigationRefused (const juce::String& url) override { refused.add (url); }
    void helperEnded() override { ended = true; }

    std::shared_ptr<Recorder> recorder;
    int loads = 0;
    int reopens = 0;
    bool ended = false;
    juce::StringArray refused;
};

// A plain top-level window on the (virtual) screen holding the views under test.
struct TestWindow : public juce::Component
{
    TestWindow()
    {
        setOpaque (true);
        setWantsKeyboardFocus (true);
        setBounds (0, 0, 800, 600);
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
        toFront (true);
    }

    ~TestWindow() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

// Child processes of `pid` (any state, zombies included).
inline std::vector<int> childrenOf (int pid)
{
    std::vector<int> out;

    if (auto* dir = opendir ("/proc"))
    {
        while (auto* e = readdir (dir))
        {
            const auto child = std::atoi (e->d_name);
            if (child <= 0)
                continue;

            const auto stat = juce::File ("/proc/" + juce::String (child) + "/stat").loadFileAsString();
            const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
            const auto fields = juce::StringArray::fromTokens (afterName, " ", "");

            if (fields.size() > 1 && fields[1].getIntValue() == pid)
                out.push_back (child);
        }

        closedir (dir);
    }

    return out;
}

// A process's name as the kernel keeps it (a zombie's too).
inline juce::String processName (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
}

// Child processes of this program that the web view started: its helpers, running or not yet
// collected. JUCE's window system starts programs of its own to read the desktop's scale and theme
// (gsettings, dconf) and, when one takes longer than 200 ms to answer (as on a loaded machine),
// leaves it uncollected for good; those are collected here once ended, and never counted.
inline std::vector<int> webViewChildren()
{
    std::vector<int> out;

    for (auto child : childrenOf (getpid()))
    {
        const auto name = processName (child);

        if (name == "gsettings" || name == "dconf")
            waitpid (child, nullptr, WNOHANG);
        else
            out.push_back (child);
    }

    return out;
}

inline std::vector<int> descendantsOf (int pid)
{
    std::vector<int> all;
    for (auto child : childrenOf (pid))
    {
        all.push_back (child);
        for (auto grandChild : descendantsOf (child))
            all.push_back (grandChild);
    }
    return all;
}

inline bool processExists (int pid)
{
    return juce::File ("/proc/" + juce::String (pid)).isDirectory();
}

// User CPU + system CPU of a process in seconds (0 when it is gone).
inline double cpuSeconds (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");

    if (fields.size() < 13)
        return 0.0;

    const auto ticks = (double) sysconf (_SC_CLK_TCK);
    return (fields[11].getLargeIntValue() + fields[12].getLargeIntValue()) / ticks;
}

// A test program is not a JUCE application, so JUCE leaves Xlib's default error handler in place,
// which ends the process on the first error; JUCE's own window set-up causes harmless ones on a
// bare X server without a window manager.
inline void ignoreXErrors()
{
    juce::XWindowSystem::getInstance(); // loads the X11 symbols
    juce::X11Symbols::getInstance()->xSetErrorHandler ([] (::Display*, XErrorEvent*)
                                                       { return 0; });
}

// What the X server shows at a point of the screen (the embedded page is another process's window,
// so JUCE's own snapshots cannot see it).
inline juce::Colour screenPixel (juce::Point<int> p)
{
    auto* x = juce::X11Symbols::getInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto root = x->xRootWindow (display, x->xDefaultScreen (display));
    auto* image = x->xGetImage (display, root, p.x, p.y, 1, 1, AllPlanes, ZPixmap);

    if (image == nullptr)
        return {};

    const auto pixel = XGetPixel (image, 0, 0);
    x->xDestroyImage (image);
    return juce::Colour ((juce::uint8) (pixel >> 16), (juce::uint8) (pixel >> 8), (juce::uint8) pixel);
}

// The embedded page's X window inside a top-level component holding one web view: the child of the
// embedding's own host window.
inline ::Window embeddedPageWindow (juce::Component& topLevel)
{
    auto* x = juce::X11Symbols::getInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto children = [&] (::Window w)
    {
        ::Window root = 0, parent = 0, *list = nullptr;
        unsigned int count = 0;
        std::vector<::Window> out;
        if (x->xQueryTree (display, w, &root, &parent, &list, &count) != 0 && list != nullptr)
        {
            out.assign (list, list + count);
            x->xFree (list);
        }
        return out;
    };

    if (auto* peer = topLevel.getPeer())
        for (auto host : children ((::Window) peer->getNativeHandle()))
            for (auto page : children (host))
                return page;
    return 0;
}

// Every size an X window takes, as its ConfigureNotify events tell them to a connection of our own
// (the plug-in's connection handles that window's events itself).
class WindowSizeWatch
{
public:
    explicit WindowSizeWatch (::Window w)
        : window (w)
    {
        x->xSelectInput (display, window, StructureNotifyMask);
        x->xSync (display, False);
    }
    ~WindowSizeWatch() { x->xCloseDisplay (display); }

    // The sizes reported since the last call, in order.
    std::vector<juce::Point<int>> sizes()
    {
        x->xSync (display, False);
        std::vector<juce::Point<int>> out;
        XEvent e;
        while (x->xCheckTypedWindowEvent (display, window, ConfigureNotify, &e))
            out.push_back ({ e.xconfigure.width, e.xconfigure.height });
        return out;
    }

private:
    juce::X11Symbols* x = juce::X11Symbols::getInstance();
    ::Display* display = x->xOpenDisplay (nullptr);
    ::Window window;
};

// Points HOME and the XDG folders at a fresh temporary folder, so the page's local storage and
// caches never touch the real user's.
inline juce::File useTemporaryHome()
{
    auto home = velmora::test::newTemporaryFolder ("velmora-webview-home");
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    return home;
}

} // namespace velmora::test
