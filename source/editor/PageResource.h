#pragma once

// The web view's resource provider. The page inlines its fonts and picture, so the page itself is
// the only resource there is.

#include "webview/WebView.h"

#include <optional>

namespace velmora
{

// A fresh copy of the embedded page (MIME type "text/html") for the root ("/", or an empty path)
// and "/index.html"; nothing for any other path, which the web view then treats as not found.
std::optional<WebResource> servePage (const juce::String& path);

} // namespace velmora
