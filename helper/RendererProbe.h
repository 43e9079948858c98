/* Which OpenGL renderer drives the display, asked for beside the helper's start-up, and from it
 * whether WebKit draws the page in software (RenderPolicy.h makes that choice; this unit gives it
 * the renderer). Where the page is drawn in software this process needs no OpenGL at all, and
 * this unit keeps the driver out of it. Needs EGL and Xlib, unlike the policy, which is tested on
 * its own. */
#ifndef VELMORA_HELPER_RENDERER_PROBE_H
#define VELMORA_HELPER_RENDERER_PROBE_H

#include <glib.h>

typedef struct RendererProbe RendererProbe;

/* First thing in main, while the process has one thread: starts the probe in a child process of
 * its own, and holds EGL's drivers back from this process until keepOpenGlOutIf says whether it
 * needs them. NULL when the user overruled the choice (nothing to probe) or no child could start. */
RendererProbe* startRendererProbe (void);

/* Waits for the probe (NULL: none ran) and tells whether the page must be drawn in software. */
gboolean drawsInSoftware (RendererProbe* probe);

/* Before WebKit starts: with `drawnInSoftware`, this process (which then only shows the bitmaps
 * the web process paints) never loads an EGL driver; without, it loads one as usual. Either way
 * the processes WebKit starts get the environment this one was started with. */
void keepOpenGlOutIf (gboolean drawnInSoftware);

#endif
