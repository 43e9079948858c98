#pragma once

// The fixture of the web view tests: views in a test window, each recording what its page says,
// and after every test a check that each process it started has ended. Each test program runs
// with a temporary home folder of its own (WebViewTestMain.cpp), which `temporaryHome` names.

// GoogleTest first: the X11 headers pulled in by the support file define macros it uses as names.
#include <gtest/gtest.h>

#include "WebViewTestSupport.h"

#include <initializer_list>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmora::test
{
inline juce::File temporaryHome;

class WebViewTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        std::vector<int> webKitProcesses;
        for (auto& v : views)
            if (v->isHelperRunning())
                for (auto pid : descendantsOf (v->getHelperProcessId()))
                    webKitProcesses.push_back (pid);

        views.clear();
        velmora::WebView::endWarmHelper();
        velmora::WebView::setWarmHelperLifetime (velmora::WebView::getDefaultWarmHelperLifetime());
        velmora::WebView::setHelperExecutable ({});

        auto lingering = [&]
        {
            auto left = webViewChildren();
            for (auto pid : webKitProcesses)
                if (processExists (pid))
                    left.push_back (pid);
            return left;
        };

        // Every process a test started has ended before the next test starts. One that has not is
        // named: the next test's own checks of processes may fail because of it.
        if (!pumpUntil ([&]
                        { return lingering().empty(); },
                        15000))
            for (auto pid : lingering())
                std::cerr << "still running 15 s after the test: " << pid << " " << processName (pid) << "\n";
    }

    RecordingView& addView (juce::Rectangle<int> bounds = { 0, 0, 800, 600 }, bool nativeIntegration = true,
                            bool keepHelperWarm = false, const void* pageOwner = nullptr)
    {
        auto recorder = std::make_shared<Recorder>();
        views.push_back (std::make_unique<RecordingView> (recorder, nativeIntegration, keepHelperWarm, pageOwner));
        auto& v = *views.back();
        v.setBounds (bounds);
        window.addAndMakeVisible (v);
        return v;
    }

    RecordingView& addReadyView (juce::Rectangle<int> bounds = { 0, 0, 800, 600 }, bool keepHelperWarm = false,
                                 const void* pageOwner = nullptr)
    {
        auto& v = addView (bounds, true, keepHelperWarm, pageOwner);
        v.goToURL (velmora::WebView::getResourceProviderRoot());
        EXPECT_TRUE (pumpUntil ([&]
                                { return v.recorder->count ("ready") > 0 && v.loads > 0; }))
            << "page never said ready: " << v.describe();
        return v;
    }

    static juce::var object (std::initializer_list<std::pair<const char*, juce::var>> fields)
    {
        auto* o = new juce::DynamicObject();
        for (auto& [k, v] : fields)
            o->setProperty (k, v);
        return juce::var (o);
    }

    // The `seq` of every reading the page acknowledged, in order.
    static std::vector<int> ackedSeqs (RecordingView& v)
    {
        std::vector<int> out;
        for (auto& p : v.recorder->payloads ("ack"))
            out.push_back ((int) p["seq"]);
        return out;
    }

    // What a script run in the page gives, as text: "error …" when it failed, "no answer" when
    // none came within ten seconds.
    static juce::String answerOf (RecordingView& v, const juce::String& script)
    {
        std::optional<juce::String> answer;
        v.evaluateJavascript (script, [&] (velmora::WebView::EvaluationResult r)
                              { answer = r.getResult() != nullptr ? r.getResult()->toString() : "error " + r.getError(); });
        pumpUntil ([&]
                   { return answer.has_value(); },
                   10000);
        return answer.value_or ("no answer");
    }

    // The page's own idea of its window size, "<width>x<height>" (empty if it does not answer).
    static juce::String pageSize (RecordingView& v)
    {
        std::optional<juce::String> size;
        v.evaluateJavascript ("window.innerWidth + 'x' + window.innerHeight",
                              [&] (velmora::WebView::EvaluationResult r)
                              { size = r.getResult() != nullptr ? r.getResult()->toString() : juce::String(); });
        pumpUntil ([&]
                   { return size.has_value(); });
        return size.value_or ("");
    }

    // Every pixel of the component is the dark background.
    static bool paintsOnlyBackground (juce::Component& c)
    {
        const auto image = c.createComponentSnapshot (c.getLocalBounds(), false);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < image.getHeight(); y += 7)
            for (int x = 0; x < image.getWidth(); x += 7)
                if (pixels.getPixelColour (x, y).getARGB() != testBackground)
                    return false;

        return image.getWidth() > 0;
    }

    TestWindow window;
    std::vector<std::unique_ptr<RecordingView>> views;
};

} // namespace velmora::test
