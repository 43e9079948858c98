#pragma once

// Our own web-view layer. JUCE 7 has a web browser component but no native integration
// (resource provider, event bridge, script evaluation), so this layer supplies those with the
// same names and shapes. On Linux the page runs in a helper process (WebKitGTK) whose window is
// embedded into this component; the plug-in binary itself links no GTK and no WebKit.

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora
{

// One served file: the bytes and their MIME type.
struct WebResource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

// Result of evaluateJavascript: either a value or an error message.
class WebEvaluationResult
{
public:
    WebEvaluationResult() = default;
    explicit WebEvaluationResult (juce::var value)
        : result (std::move (value)), ok (true) {}
    static WebEvaluationResult failure (juce::String message)
    {
        WebEvaluationResult r;
        r.error = std::move (message);
        return r;
    }

    // Null when the script failed.
    const juce::var* getResult() const { return ok ? &result : nullptr; }
    const juce::String& getError() const { return error; }

private:
    juce::var result;
    juce::String error;
    bool ok = false;
};

class WebViewOptions
{
public:
    enum class Backend
    {
        defaultBackend,
        webview2
    };

    // Kept so the editor reads the same on every platform. Of these, only the background colour
    // is used on Linux: it paints the native surfaces and the helper's window under the page.
    struct WinWebView2
    {
        WinWebView2 withBackgroundColour (juce::Colour c) const
        {
            auto copy = *this;
            copy.backgroundColour = c;
            return copy;
        }
        WinWebView2 withUserDataFolder (juce::File f) const
        {
            auto copy = *this;
            copy.userDataFolder = f;
            return copy;
        }
        WinWebView2 withStatusBarDisabled() const
        {
            auto copy = *this;
            copy.statusBarDisabled = true;
            return copy;
        }
        juce::Colour backgroundColour;
        juce::File userDataFolder;
        bool statusBarDisabled = false;
    };

    using NativeEventListener = std::function<void (const juce::var&)>;
    using ResourceProvider = std::function<std::optional<WebResource> (const juce::String& path)>;

    WebViewOptions withBackend (Backend b) const;
    WebViewOptions withWinWebView2Options (const WinWebView2& o) const;
    WebViewOptions withNativeIntegrationEnabled (bool enabled = true) const;
    WebViewOptions withKeepPageLoadedWhenBrowserIsHidden() const;
    WebViewOptions withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const;
    WebViewOptions withResourceProvider (ResourceProvider provider) const;
    // Every view of the plug-in process with the same options shares one helper process (one GTK,
    // one web engine, one web process), each with its own page. When the last of them closes with
    // this set, the helper is kept warm for the next view, which then opens without starting one.
    WebViewOptions withHelperKeptWarm (bool keep = true) const;
    // When the view closes with its page up, the page stays loaded, hidden and at rest, for the
    // warm helper's lifetime, and the next view with the same owner (an instance's editor opened
    // again) shows that page at once instead of loading one: no web process to start, nothing to
    // load, never a blank window. WebView::pageReopened() then tells the new view. The owner is
    // only compared, never used; it releases its page with WebView::releaseKeptPage when it ends.
    WebViewOptions withPageKeptFor (const void* owner) const;

    Backend backend = Backend::defaultBackend;
    WinWebView2 winWebView2;
    bool nativeIntegration = false;
    bool keepPageLoadedWhenHidden = false;
    std::vector<std::pair<juce::Identifier, NativeEventListener>> eventListeners;
    ResourceProvider resourceProvider;
    bool keepHelperWarm = false;
    const void* pageOwner = nullptr;
};

// The component that shows the page. Paints the dark background until the page is up, and keeps
// painting it if the helper cannot start or dies; audio never depends on it.
class WebView : public juce::Component
{
public:
    using Options = WebViewOptions;
    using Resource = WebResource;
    using EvaluationResult = WebEvaluationResult;
    using EvaluationCallback = std::function<void (EvaluationResult)>;

    explicit WebView (const Options& options);
    ~WebView() override;

    // Only addresses under getResourceProviderRoot() are shown; anything else is refused.
    void goToURL (const juce::String& url);

    // Sends an event to the page's window.__JUCE__.backend listeners, in order, as JSON. Dropped
    // while this component is hidden (setVisible (false)), when native integration is off, and
    // before the page's bridge exists (send after the page has said it is ready).
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload);

    // The same for a reading sent many times a second, already written as JSON text (no
    // juce::var, no JSON writer). The text goes into the page as it is: it must be one JSON value
    // that this program wrote itself, never text from outside. A reading equal to the last one
    // of its event that the page got never reaches it (it would change nothing there).
    void emitJsonEventIfBrowserIsVisible (const juce::Identifier& eventId, std::string_view json);

    void evaluateJavascript (const juce::String& script, EvaluationCallback callback = nullptr);

    // "juce://juce.backend/" on Linux.
    static juce::String getResourceProviderRoot();

    void paint (juce::Graphics&) override;
    void resized() override;

    // Hooks for subclasses, called on the message thread.
    // pageLoaded: a page under the resource root finished loading.
    // navigationRefused: the page tried to leave its root or open a window, and was stopped.
    // helperEnded: the page's process is gone (closed, crashed or never started); from now on the
    // component only paints its background.
    virtual void pageLoaded() {}
    virtual void navigationRefused (const juce::String& url) { juce::ignoreUnused (url); }
    virtual void helperEnded() {}
    // pageReopened: this view shows the page kept by the last view of its owner
    // (Options::withPageKeptFor) instead of loading one; the page is up, and no pageLoaded follows.
    virtual void pageReopened() {}

    // True while the page's process runs (Linux: the velmora-webview helper).
    bool isHelperRunning() const;

    // The helper starts only once the view is on screen (its window mapped and visible); until
    // then the view paints its background, and goToURL and evaluateJavascript wait for it.
    bool hasStarted() const;

    // Process id of the helper (shared with the process's other views), or 0 when none runs. For
    // diagnostics and tests.
    int getHelperProcessId() const;

    // The helper is looked for next to our own binary (the plug-in library inside its bundle, or
    // the standalone executable). Tests and tools that live elsewhere point at it here; an empty
    // file restores the default. Affects views created afterwards.
    static void setHelperExecutable (const juce::File& helper);
    static juce::File getHelperExecutable();

    // Ends the pages kept by closed views (Options::withPageKeptFor; message thread only) and the
    // helper kept warm by a closed view (Options::withHelperKeptWarm), if any. The helper also
    // ends by itself when the last plug-in instance of the process goes, when the plug-in is
    // unloaded, or when no view took it within its lifetime (getDefaultWarmHelperLifetime()
    // unless set here; a new lifetime counts for helpers parked after the call).
    static void endWarmHelper();
    // Ends the page kept for `owner`, if any (message thread, or posted to it).
    static void releaseKeptPage (const void* owner);
    static void setWarmHelperLifetime (juce::RelativeTime lifetime);
    static juce::RelativeTime getDefaultWarmHelperLifetime();

    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebView)
};

} // namespace velmora
