#pragma once

// Script run in a web view's page from a test, for the suites that drive the real page.

#include "MessagePump.h"
#include "webview/WebView.h"

namespace velmora::test
{
// Runs script in the page; the value of its last expression as text ("true"/"false" for booleans),
// empty on failure or when no answer comes within five seconds.
inline juce::String runPageScript (WebView& view, const juce::String& expression)
{
    bool done = false;
    juce::String result;
    view.evaluateJavascript (expression,
                             [&] (WebView::EvaluationResult r)
                             {
                                 if (const auto* value = r.getResult())
                                     result = value->isBool() ? juce::String ((bool) *value ? "true" : "false") : value->toString();
                                 done = true;
                             });
    pumpUntil ([&]
               { return done; },
               5000);
    return result;
}
} // namespace velmora::test
