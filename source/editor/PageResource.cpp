/*
 * Serves the page compiled into BinaryData by copying exactly index_htmlSize bytes per request,
 * without touching the disk or keeping state between calls.
 */
#include "PageResource.h"

#include <BinaryData.h>

namespace velmora
{

std::optional<WebResource> servePage (const juce::String& path)
{
    if (path.isNotEmpty() && path != "/" && path != "/index.html")
        return std::nullopt;

    const auto* bytes = reinterpret_cast<const std::byte*> (BinaryData::index_html);
    WebResource page;
    page.data.assign (bytes, bytes + BinaryData::index_htmlSize);
    page.mimeType = "text/html";
    return page;
}

} // namespace velmora
