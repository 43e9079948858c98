// The page is served from memory at the root and as index.html, and nothing else is.

#include "editor/PageResource.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Checks that servePage returns the embedded page byte for byte for three spellings of the root,
// and no value for other paths.
TEST (PageResource, RootAndIndexServeTheWholePage)
{
    for (const auto* path : { "/", "/index.html", "" })
    {
        const auto page = velmora::servePage (path);
        ASSERT_TRUE (page.has_value()) << path;
        EXPECT_EQ (page->mimeType, "text/html");
        // The size has to match first, as memcmp below reads that many bytes from the embedded
        // array.
        ASSERT_EQ (page->data.size(), (size_t) BinaryData::index_htmlSize);
        EXPECT_EQ (std::memcmp (page->data.data(), BinaryData::index_html, page->data.size()), 0);
    }
}

TEST (PageResource, AnythingElseIsNotFound)
{
    // Matching is exact: case, a doubled slash or a query string is enough to miss.
    for (const auto* path : { "/index.htm", "/Index.html", "/a/index.html", "a/index.html", "index.htm", "/style.css",
                              "//index.html", "/index.html?x=1", "/../index.html", "index.html" })
        EXPECT_FALSE (velmora::servePage (path).has_value()) << path;
}
} // namespace
