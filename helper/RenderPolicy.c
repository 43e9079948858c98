#include "RenderPolicy.h"

#include <ctype.h>
#include <stddef.h>
#include <string.h>

/* Case-insensitive search for `word` in `text`. */
static int contains (const char* text, const char* word)
{
    const size_t n = strlen (word);

    for (; *text != 0; ++text)
    {
        size_t i = 0;
        while (i < n && text[i] != 0 && tolower ((unsigned char) text[i]) == tolower ((unsigned char) word[i]))
            ++i;
        if (i == n)
            return 1;
    }

    return 0;
}

static int equalsIgnoringCase (const char* a, const char* b)
{
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (tolower ((unsigned char) *a) != tolower ((unsigned char) *b))
            return 0;
    return *a == *b;
}

int velmoraRenderingDependsOnRenderer (const char* override)
{
    return override == NULL || ! (equalsIgnoringCase (override, "on") || equalsIgnoringCase (override, "off"));
}

VelmoraRenderChoice velmoraChooseRendering (const char* glRenderer, const char* override)
{
    if (! velmoraRenderingDependsOnRenderer (override))
        return equalsIgnoringCase (override, "on") ? velmoraRenderWebKitDefault : velmoraRenderSoftware;

    /* No OpenGL at all: nothing to accelerate with. */
    if (glRenderer == NULL || glRenderer[0] == 0)
        return velmoraRenderSoftware;

    /* Mesa's software rasterisers (llvmpipe, softpipe, the classic swrast, which reports itself as
     * "Software Rasterizer"), and the generic names other drivers give software paths. */
    static const char* const software[] = { "llvmpipe", "softpipe", "swrast", "software rasterizer", "software renderer" };

    for (size_t i = 0; i < sizeof software / sizeof software[0]; ++i)
        if (contains (glRenderer, software[i]))
            return velmoraRenderSoftware;

    return velmoraRenderWebKitDefault;
}
