// The X11 declarations of JUCE's window system, for trapping errors around the embedding.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WebView.h"

#include "../../helper/HelperProtocol.h"
#include "ForeignNumbers.h"
#include "HelperConnection.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace velmora
{

//==================================================================================================
WebViewOptions WebViewOptions::withBackend (Backend b) const
{
    auto copy = *this;
    copy.backend = b;
    return copy;
}

WebViewOptions WebViewOptions::withWinWebView2Options (const WinWebView2& o) const
{
    auto copy = *this;
    copy.winWebView2 = o;
    return copy;
}

WebViewOptions WebViewOptions::withNativeIntegrationEnabled (bool enabled) const
{
    auto copy = *this;
    copy.nativeIntegration = enabled;
    return copy;
}

WebViewOptions WebViewOptions::withKeepPageLoadedWhenBrowserIsHidden() const
{
    auto copy = *this;
    copy.keepPageLoadedWhenHidden = true;
    return copy;
}

WebViewOptions WebViewOptions::withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const
{
    auto copy = *this;
    copy.eventListeners.emplace_back (eventId, std::move (listener));
    return copy;
}

WebViewOptions WebViewOptions::withResourceProvider (ResourceProvider provider) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    return copy;
}

WebViewOptions WebViewOptions::withHelperKeptWarm (bool keep) const
{
    auto copy = *this;
    copy.keepHelperWarm = keep;
    return copy;
}

WebViewOptions WebViewOptions::withPageKeptFor (const void* owner) const
{
    auto copy = *this;
    copy.pageOwner = owner;
    return copy;
}

//==================================================================================================
namespace
{
juce::File& helperOverride()
{
    static juce::File f;
    return f;
}

// The binary our code was loaded from: the plug-in library inside its bundle, or the
// executable for the standalone app and for tools that link the shared code.
juce::File ownBinary()
{
    Dl_info info{};

    if (dladdr (reinterpret_cast<const void*> (&ownBinary), &info) != 0 && info.dli_fname != nullptr)
    {
        const auto path = juce::String (juce::CharPointer_UTF8 (info.dli_fname));

        if (juce::File::isAbsolutePath (path))
            return juce::File (path);
    }

    // The executable is named as it was started: a program found on the PATH (the installed app,
    // started from a desktop entry or a shell) has a bare name, which JUCE would take as a file in
    // the current folder. The kernel knows the file itself, every link resolved.
    const juce::File self ("/proc/self/exe");

    if (self.isSymbolicLink())
        return self.getLinkedTarget();

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

std::string_view view (const juce::String& s)
{
    return { s.toRawUTF8(), s.getNumBytesAsUTF8() };
}

juce::String text (const std::string& s)
{
    return juce::String::fromUTF8 (s.data(), (int) s.size());
}

// JUCE installs no X error handler inside a plug-in, and a host's may treat any error as fatal.
// Talking to the helper's window can fail harmlessly when the helper has just died (the window
// went with it), so such calls run with errors trapped and ignored.
class ScopedXErrorTrap
{
public:
    ScopedXErrorTrap()
    {
        display = juce::XWindowSystem::getInstance()->getDisplay();
        if (display != nullptr)
            previous = juce::X11Symbols::getInstance()->xSetErrorHandler (ignore);
    }

    ~ScopedXErrorTrap()
    {
        if (display != nullptr)
        {
            juce::X11Symbols::getInstance()->xSync (display, False);
            juce::X11Symbols::getInstance()->xSetErrorHandler (previous);
        }
    }

private:
    static int ignore (::Display*, XErrorEvent*) { return 0; }

    ::Display* display = nullptr;
    XErrorHandler previous = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ScopedXErrorTrap)
};

// Embeddings a view has let go of, waiting to be deleted (Impl::releaseEmbedding says why the
// deletion waits). What is still here when JUCE shuts down is deleted then, with X errors trapped:
// JUCE's objects that go at shutdown are deleted in the reverse order of their making, and this
// list is made with the first release, after the window system, so it goes first. A deletion left
// in the message queue would run after the window system had gone, and an embedding's deletion
// asks for it: JUCE would make a new one on a new connection to the X server, where the window
// it then destroys is unknown, an error that a host's handler (or Xlib's default one) may end the
// process for.
class ReleasedEmbeddings : public juce::DeletedAtShutdown
{
public:
    static void keep (std::unique_ptr<juce::XEmbedComponent> page)
    {
        auto* p = page.get();
        get().pages.push_back (std::move (page));
        juce::MessageManager::callAsync ([p]
                                         {
                                             if (instance != nullptr)
                                                 instance->drop (p); });
    }

    ~ReleasedEmbeddings() override
    {
        ScopedXErrorTrap trap;
        pages.clear();
        instance = nullptr;
    }

private:
    static ReleasedEmbeddings& get()
    {
        if (instance == nullptr)
            instance = new ReleasedEmbeddings();
        return *instance;
    }

    void drop (juce::XEmbedComponent* page)
    {
        ScopedXErrorTrap trap;
        pages.erase (std::remove_if (pages.begin(), pages.end(), [page] (const auto& p)
                                     { return p.get() == page; }),
                     pages.end());
    }

    static inline ReleasedEmbeddings* instance = nullptr;
    std::vector<std::unique_ptr<juce::XEmbedComponent>> pages;
};

// The XEmbed window paints our background, not JUCE's light grey, in the moment before the
// helper's window covers it.
struct EmbeddedPage : public juce::XEmbedComponent
{
    EmbeddedPage (unsigned long windowId, juce::Colour c)
        : juce::XEmbedComponent (windowId, true, false), colour (c) {}
    void paint (juce::Graphics& g) override { g.fillAll (colour); }
    const juce::Colour colour;
};

// Where a view's I/O thread reports that frames arrived: the view, or the kept page holding its
// connection once the view has closed (both on the message thread). The target is swapped under
// the lock, so no report reaches an object that is being destroyed.
struct ActivitySink
{
    void report()
    {
        std::lock_guard<std::mutex> l (lock);
        if (target != nullptr)
            target->triggerAsyncUpdate();
    }

    void setTarget (juce::AsyncUpdater* t)
    {
        std::lock_guard<std::mutex> l (lock);
        target = t;
    }

private:
    std::mutex lock;
    juce::AsyncUpdater* target = nullptr;
};

// Answers the page's request for one of our files.
void serveResource (webview::HelperConnection& helper, const WebViewOptions::ResourceProvider& provider,
                    const std::string& requestId, const juce::String& path)
{
    std::optional<WebResource> resource;

    if (provider != nullptr)
        resource = provider (path);

    if (resource.has_value())
    {
        const std::string_view bytes (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());
        helper.send (velmoraResourceReply, { requestId, "200", view (resource->mimeType), bytes });
    }
    else
    {
        helper.send (velmoraResourceReply, { requestId, "404", "", "" });
    }
}

// A page whose view has closed, kept loaded for the next view of the same owner
// (Options::withPageKeptFor). The helper hides it and it is out of every window, so it rests;
// meanwhile it is served the files it asks for and everything else it says is dropped (no view
// is there to hear it). It ends after the warm helper's lifetime, with its owner, or with its
// helper; ending, it takes its helper with it unless another view uses that.
struct KeptPage : private juce::AsyncUpdater,
                  private juce::Timer
{
    KeptPage (std::unique_ptr<webview::HelperConnection> h, std::shared_ptr<ActivitySink> s, unsigned long window,
              juce::String loadedUrl, WebViewOptions::ResourceProvider provider)
        : helper (std::move (h)), sink (std::move (s)), plugWindow (window), url (std::move (loadedUrl)),
          resources (std::move (provider))
    {
        helper->setKeepsHelperWarm (false);
        sink->setTarget (this);
        startTimer ((int) std::max<long long> (1, webview::HelperConnection::getSpareLifetime().count()));
        triggerAsyncUpdate(); // what arrived while the view was closing
    }

    ~KeptPage() override
    {
        if (sink != nullptr)
            sink->setTarget (nullptr);
        cancelPendingUpdate();
    }

    // What the next view takes over; the kept page is then only an empty shell to destroy.
    std::unique_ptr<webview::HelperConnection> helper;
    std::shared_ptr<ActivitySink> sink;
    const unsigned long plugWindow;
    const juce::String url;

    static std::map<const void*, std::unique_ptr<KeptPage>>& all()
    {
        // The helpers' registry is made first, so that it outlives this list: pages still kept
        // when the library unloads end their views in it.
        (void) webview::HelperConnection::getSpareLifetime();
        static std::map<const void*, std::unique_ptr<KeptPage>> pages;
        return pages;
    }

    static void end (const void* owner) { all().erase (owner); }

    // The page kept for `owner`, taken out of the list; nullptr when none is kept, or its helper
    // is known to have ended.
    static std::unique_ptr<KeptPage> take (const void* owner)
    {
        auto& pages = all();
        const auto it = pages.find (owner);
        if (it == pages.end())
            return nullptr;

        auto page = std::move (it->second);
        pages.erase (it);
        if (page->helper->hasEnded())
            return nullptr;

        page->stopTimer();
        page->cancelPendingUpdate();
        page->sink->setTarget (nullptr);
        return page;
    }

private:
    void handleAsyncUpdate() override
    {
        bool ended = false;
        for (auto& frame : helper->takeIncoming (ended))
            if (frame.type == velmoraResourceRequest)
                serveResource (*helper, resources, frame.field (0), text (frame.field (1)));

        if (ended)
            endThis();
    }

    void timerCallback() override { endThis(); }

    void endThis()
    {
        for (auto& [owner, page] : all())
            if (page.get() == this)
            {
                all().erase (owner); // destroys this: nothing may follow
                return;
            }
    }

    const WebViewOptions::ResourceProvider resources;
};
} // namespace

//==================================================================================================
struct WebView::Impl : private juce::AsyncUpdater,
                       private juce::Timer
{
    Impl (WebView& o, const Options& opts)
        : owner (o), options (opts), executable (getHelperExecutable()),
          background (opts.winWebView2.backgroundColour.withAlpha (1.0f))
    {
        if (options.nativeIntegration)
            arguments.add ("--bridge");
        arguments.add ("--background=" + background.toDisplayString (false).toLowerCase());
        sink->setTarget (this);

        // No web engine for a view that never reaches the screen: a host may create an editor
        // only to ask its size, or keep one off screen for a long time. The helper starts once
        // the view is really shown (startWhenShown), checked at once on every change of its
        // visibility or hierarchy and, for a window the host maps later, polled until then.
        startTimer (50);
    }

    // A component counts as showing as soon as its window is visible to JUCE, even when the
    // host's window holding it is not mapped (an editor kept off screen); the X server knows.
    bool isReallyOnScreen() const
    {
        if (!owner.isShowing())
            return false;

        auto* peer = owner.getPeer();
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();

        if (peer == nullptr || display == nullptr)
            return false;

        ScopedXErrorTrap trap;
        XWindowAttributes attributes{};
        const auto window = (::Window) reinterpret_cast<uintptr_t> (peer->getNativeHandle());
        return juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    void startWhenShown()
    {
        if (started || !isReallyOnScreen())
            return;

        started = true;
        startTimer (shownPollMs);

        if (!reopenKeptPage())
            startHelper();

        // What was asked of the view before it was shown.
        for (auto& command : std::exchange (queued, {}))
            if (command.type != velmoraLoad || !keptPageIsAt (text (command.fields[0])))
                send (command);
    }

    // Takes over the page the last view of the same owner kept, when there is one: its
    // connection, its window embedded here at once, and its helper told it is shown again.
    bool reopenKeptPage()
    {
        if (options.pageOwner == nullptr)
            return false;

        auto kept = KeptPage::take (options.pageOwner);
        if (kept == nullptr)
            return false;

        helper = std::move (kept->helper);
        helper->setKeepsHelperWarm (options.keepHelperWarm);
        sink = std::move (kept->sink);
        sink->setTarget (this);
        plugWindow = kept->plugWindow;
        loadedUrl = kept->url;
        reopening = true;
        showsKeptPage = true;
        onUnprovenSpare = true; // its helper may have died unnoticed (replaceDeadSpare)
        shownToHelper = false;  // the kept page was hidden
        embed();
        tellHelperWhetherShown();
        triggerAsyncUpdate(); // pageReopened, from the message loop
        return true;
    }

    void timerCallback() override
    {
        if (started)
            tellHelperWhetherShown();
        else
            startWhenShown();
    }

    // A host may hide its window with our view inside it, the view still attached (a VST3 editor
    // closed with its window's close button in some hosts): JUCE hears nothing of it, since the
    // window is the host's, and neither does the helper's plug, which stays mapped inside an
    // unmapped ancestor. Only the X server knows that our window is no longer viewable, so it is
    // asked on every change JUCE sees and a few times a second, and the helper is told of each
    // change: its page then costs what a minimised one does. While hidden it is asked more often,
    // so that the page is back within a frame or two of the host showing its window again (one
    // round trip to the X server each time).
    static constexpr int shownPollMs = 250;
    static constexpr int hiddenPollMs = 40;

    void tellHelperWhetherShown()
    {
        if (!started || helper == nullptr)
            return;

        const bool shown = isReallyOnScreen();

        if (shown != shownToHelper && send (velmoraShown, { shown ? "1" : "0" }))
        {
            shownToHelper = shown;
            startTimer (shown ? shownPollMs : hiddenPollMs);
        }
    }

    void startHelper()
    {
        // Every view of this process opens in the one helper that serves them (started now if
        // none runs), in a page and over a socket of its own, and starts shown.
        bool joinedRunning = false;
        helper = webview::HelperConnection::openView (
            executable, arguments, options.keepHelperWarm, [s = sink]
            { s->report(); },
            joinedRunning);
        onUnprovenSpare = joinedRunning;
        shownToHelper = true;

        if (helper == nullptr)
            triggerAsyncUpdate(); // reports the missing helper from the message loop, not from here
        else
            tellHelperWhetherShown();
    }

    ~Impl() override
    {
        stopTimer();

        // Reports stop first: the I/O thread may still call in. The connection then goes, or
        // stays with the page kept for the owner's next view; its socket closing closes this
        // view's page in the helper, and the helper itself ends, or stays warm, once its last
        // view has gone.
        sink->setTarget (nullptr);
        cancelPendingUpdate();

        if (mayKeepPage())
        {
            send (velmoraShown, { "0" });
            releaseEmbedding();
            KeptPage::all()[options.pageOwner] = std::make_unique<KeptPage> (std::move (helper), sink, plugWindow,
                                                                               loadedUrl, options.resourceProvider);
            return;
        }

        helper.reset();
        releaseEmbedding();
    }

    // Only a page that is up, in a helper that still runs, is worth keeping.
    bool mayKeepPage()
    {
        return options.pageOwner != nullptr && helper != nullptr && !gone && !onUnprovenSpare && embedded != nullptr
               && loadedUrl.isNotEmpty() && !helper->hasEnded();
    }

    //==============================================================================================
    // A command for the page (load, evaluate): kept while it cannot be sent yet, or may have to be
    // sent again.
    struct Command
    {
        char type;
        std::vector<std::string> fields;
    };

    bool send (char type, std::initializer_list<std::string_view> fields, bool mayBeDropped = false)
    {
        if (onUnprovenSpare && (type == velmoraLoad || type == velmoraEvaluate))
            askedOfSpare.push_back ({ type, std::vector<std::string> (fields.begin(), fields.end()) });

        return helper != nullptr && helper->send (type, fields, mayBeDropped);
    }

    bool send (const Command& command)
    {
        const auto& f = command.fields;

        if (f.size() == 1)
            return send (command.type, { f[0] });
        if (f.size() == 2)
            return send (command.type, { f[0], f[1] });
        return false;
    }

    // Commands for the page (load, evaluate) given before the view was shown wait for the helper;
    // pushed events do not (no page is there to receive them).
    void sendOrQueue (char type, std::initializer_list<std::string_view> fields)
    {
        if (started)
            send (type, fields);
        else
            queued.push_back ({ type, std::vector<std::string> (fields.begin(), fields.end()) });
    }

    void goToURL (const juce::String& url)
    {
        if (!url.startsWith (getResourceProviderRoot()))
            return;

        if (started && keptPageIsAt (url))
            return;

        sendOrQueue (velmoraLoad, { view (url) });
    }

    // A kept page is already where its new view is first sent: it is loaded again only if its
    // helper turns out to be dead (replaceDeadSpare).
    bool keptPageIsAt (const juce::String& url)
    {
        if (!std::exchange (showsKeptPage, false) || url != loadedUrl)
            return false;

        askedOfSpare.push_back ({ velmoraLoad, { url.toStdString() } });
        return true;
    }

    void emit (const juce::Identifier& eventId, const juce::var& payload)
    {
        if (helper == nullptr || !options.nativeIntegration)
            return;

        emitJson (eventId, view (juce::JSON::toString (payload, true)), velmoraEmit);
    }

    void emitJson (const juce::Identifier& eventId, std::string_view json, char frameType)
    {
        if (helper == nullptr || !options.nativeIntegration)
            return;

        const auto name = juce::JSON::toString (juce::var (eventId.toString()), true);
        send (frameType, { view (name), json }, true);
    }

    void evaluate (const juce::String& script, EvaluationCallback callback)
    {
        // Numbered across views, so a result is never taken for another view's, whatever the
        // helper's state.
        static std::atomic<int64_t> nextEvaluation{ 1 };
        const auto id = nextEvaluation++;

        if (helper == nullptr && started)
        {
            if (callback != nullptr)
                juce::MessageManager::callAsync ([cb = std::move (callback)]
                                                 { cb (EvaluationResult::failure ("the web view is not running")); });
            return;
        }

        if (callback != nullptr)
            evaluations[id] = std::move (callback);

        sendOrQueue (velmoraEvaluate, { std::to_string (id), view (script) });
    }

    //==============================================================================================
    void handleAsyncUpdate() override
    {
        if (!started)
            return;

        if (helper == nullptr)
        {
            helperGone();
            return;
        }

        if (std::exchange (reopening, false))
        {
            juce::Component::SafePointer<WebView> alive (&owner);
            owner.pageReopened();
            if (alive == nullptr)
                return;
        }

        bool ended = false;
        auto frames = helper->takeIncoming (ended);
        juce::Component::SafePointer<WebView> alive (&owner);

        for (auto& frame : frames)
        {
            handleFrame (frame);

            // A listener may close the editor (and with it this view).
            if (alive == nullptr)
                return;
        }

        if (ended && !replaceDeadSpare())
            helperGone();
    }

    // A running helper (warm, or serving other views) is known to have died only once its
    // connection's I/O thread has run, so a view may open in one that is already gone, or one that
    // dies before this view's page is up. A fresh helper then takes its place and is asked what
    // the first was asked (events pushed to the page are not kept: the new page says it is ready,
    // and is sent its state then), so the view shows its page as if it had started a helper
    // itself. Once per view: a fresh helper that ends is reported as any other.
    bool replaceDeadSpare()
    {
        if (!onUnprovenSpare)
            return false;

        onUnprovenSpare = false;
        reopening = false;
        releaseEmbedding(); // the dead helper's window
        plugWindow = 0;
        loadedUrl = {};
        helper.reset();
        bool joinedRunning = false;
        helper = webview::HelperConnection::openView (
            executable, arguments, options.keepHelperWarm, [s = sink]
            { s->report(); },
            joinedRunning);

        if (helper == nullptr)
            return false;

        shownToHelper = true;
        for (auto& command : std::exchange (askedOfSpare, {}))
            send (command);
        tellHelperWhetherShown();

        return true;
    }

    void handleFrame (const webview::HelperFrame& frame)
    {
        switch (frame.type)
        {
            case velmoraHello:
                plugWindow = std::strtoul (frame.field (0).c_str(), nullptr, 10);
                break;

            case velmoraLoadFinished:
                if (isOurs (text (frame.field (0))))
                {
                    // A running helper that shows this view's page has proved itself alive.
                    onUnprovenSpare = false;
                    askedOfSpare.clear();
                    loadedUrl = text (frame.field (0));
                    embed();
                    owner.pageLoaded();
                }
                break;

            case velmoraPageMessage:
                // So has one whose kept page speaks.
                onUnprovenSpare = false;
                askedOfSpare.clear();
                dispatchPageMessage (text (frame.field (0)));
                break;

            case velmoraResourceRequest:
                serveResource (*helper, options.resourceProvider, frame.field (0), text (frame.field (1)));
                break;

            case velmoraEvaluateResult:
                finishEvaluation (frame);
                break;

            case velmoraRefused:
                owner.navigationRefused (text (frame.field (0)));
                break;

            default:
                break;
        }
    }

    static bool isOurs (const juce::String& url) { return url.startsWith (getResourceProviderRoot()); }

    void dispatchPageMessage (const juce::String& json)
    {
        const auto message = foreign::parseJson (json);
        const auto eventId = message.getProperty ("eventId", {}).toString();

        if (eventId.isEmpty())
            return;

        const auto payload = message.getProperty ("payload", {});
        juce::Component::SafePointer<WebView> alive (&owner);

        for (auto& [name, listener] : options.eventListeners)
        {
            if (name.toString() == eventId && listener != nullptr)
            {
                listener (payload);

                if (alive == nullptr)
                    return;
            }
        }
    }

    void finishEvaluation (const webview::HelperFrame& frame)
    {
        const auto id = (int64_t) std::strtoll (frame.field (0).c_str(), nullptr, 10);
        const auto it = evaluations.find (id);

        if (it == evaluations.end())
            return;

        auto callback = std::move (it->second);
        evaluations.erase (it);

        // Answered: a helper replacing a dead spare need not run it again.
        askedOfSpare.erase (std::remove_if (askedOfSpare.begin(), askedOfSpare.end(), [&] (const Command& c)
                                            { return c.type == velmoraEvaluate && c.fields[0] == frame.field (0); }),
                            askedOfSpare.end());

        if (frame.field (1) == "1")
            callback (EvaluationResult (foreign::jsonFromString (text (frame.field (2)))));
        else
            callback (EvaluationResult::failure (text (frame.field (2))));
    }

    void helperGone()
    {
        if (gone)
            return;

        gone = true;
        helper.reset(); // the reaper collects the process
        releaseEmbedding();
        owner.repaint();

        juce::Component::SafePointer<WebView> alive (&owner);

        for (auto& [id, callback] : std::exchange (evaluations, {}))
        {
            callback (EvaluationResult::failure ("the web view has ended"));

            if (alive == nullptr)
                return;
        }

        owner.helperEnded();
    }

    //==============================================================================================
    void embed()
    {
        if (embedded != nullptr || plugWindow == 0)
            return;

        ScopedXErrorTrap trap;
        embedded = std::make_unique<EmbeddedPage> (plugWindow, background);
        updateEmbedding();
    }

    // The X window follows its component only while that component sits in a window, so hiding
    // the view takes the embedded page out of the hierarchy (the page itself keeps running).
    void updateEmbedding()
    {
        if (embedded == nullptr)
            return;

        ScopedXErrorTrap trap;

        if (owner.isVisible())
        {
            if (embedded->getParentComponent() != &owner)
                owner.addAndMakeVisible (*embedded);

            embedded->setBounds (owner.getLocalBounds());
        }
        else if (embedded->getParentComponent() == &owner)
        {
            owner.removeChildComponent (embedded.get());
        }
    }

    void releaseEmbedding()
    {
        if (embedded == nullptr)
            return;

        ScopedXErrorTrap trap;
        embedded->removeClient();
        owner.removeChildComponent (embedded.get());

        // XEmbedComponent answers a ConfigureNotify with an asynchronous call into itself; posting
        // the deletion behind it keeps any such call from reaching a deleted object.
        ReleasedEmbeddings::keep (std::move (embedded));
    }

    WebView& owner;
    const Options options;
    std::shared_ptr<ActivitySink> sink = std::make_shared<ActivitySink>();
    std::unique_ptr<webview::HelperConnection> helper;
    std::unique_ptr<juce::XEmbedComponent> embedded;
    unsigned long plugWindow = 0;
    juce::String loadedUrl; // the address the page is at, once it has loaded there
    bool reopening = false; // showing a kept page: pageReopened is still to be called
    bool showsKeptPage = false; // and no address has been asked of it yet
    bool gone = false;
    std::map<int64_t, EvaluationCallback> evaluations;
    const juce::File executable;
    const juce::Colour background; // opaque: what shows before and under the page
    juce::StringArray arguments;
    bool started = false;
    std::vector<Command> queued;
    bool shownToHelper = true;         // what the helper was last told (it starts each view shown)
    bool onUnprovenSpare = false;      // opened in a running helper not yet known alive (replaceDeadSpare)
    std::vector<Command> askedOfSpare; // what was asked of it meanwhile
};

//==================================================================================================
WebView::WebView (const Options& options)
{
    setOpaque (true);
    impl = std::make_unique<Impl> (*this, options);
}

WebView::~WebView() = default;

void WebView::goToURL (const juce::String& url)
{
    impl->goToURL (url);
}

void WebView::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload)
{
    if (isVisible())
        impl->emit (eventId, payload);
}

void WebView::emitJsonEventIfBrowserIsVisible (const juce::Identifier& eventId, std::string_view json)
{
    if (isVisible())
        impl->emitJson (eventId, json, velmoraEmitReading);
}

void WebView::evaluateJavascript (const juce::String& script, EvaluationCallback callback)
{
    impl->evaluate (script, std::move (callback));
}

juce::String WebView::getResourceProviderRoot()
{
    return VELMORA_RESOURCE_ROOT;
}

void WebView::paint (juce::Graphics& g)
{
    g.fillAll (impl->background);
}

void WebView::resized()
{
    impl->updateEmbedding();
}

void WebView::visibilityChanged()
{
    impl->startWhenShown();
    impl->updateEmbedding();
    impl->tellHelperWhetherShown();
}

void WebView::parentHierarchyChanged()
{
    impl->startWhenShown();
    impl->updateEmbedding();
    impl->tellHelperWhetherShown();
}

bool WebView::hasStarted() const
{
    return impl->started;
}

bool WebView::isHelperRunning() const
{
    return impl->helper != nullptr;
}

int WebView::getHelperProcessId() const
{
    return impl->helper != nullptr ? (int) impl->helper->getProcessId() : 0;
}

void WebView::setHelperExecutable (const juce::File& helper)
{
    helperOverride() = helper;
}

void WebView::endWarmHelper()
{
    KeptPage::all().clear();
    webview::HelperConnection::endSpare();
}

void WebView::releaseKeptPage (const void* owner)
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
        KeptPage::end (owner);
    else
        juce::MessageManager::callAsync ([owner]
                                         { KeptPage::end (owner); });
}

void WebView::setWarmHelperLifetime (juce::RelativeTime lifetime)
{
    webview::HelperConnection::setSpareLifetime (std::chrono::milliseconds (lifetime.inMilliseconds()));
}

juce::RelativeTime WebView::getDefaultWarmHelperLifetime()
{
    return juce::RelativeTime::milliseconds (
        (juce::int64) std::chrono::milliseconds (webview::HelperConnection::defaultSpareLifetime).count());
}

juce::File WebView::getHelperExecutable()
{
    if (helperOverride() != juce::File())
        return helperOverride();

    const auto binary = ownBinary();
    const auto beside = binary.getSiblingFile ("velmora-webview");

    // A plug-in library reached through a symbolic link still finds the helper in its bundle.
    if (!beside.existsAsFile() && binary.isSymbolicLink())
        return binary.getLinkedTarget().getSiblingFile ("velmora-webview");

    return beside;
}

} // namespace velmora
