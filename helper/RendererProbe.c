#define _GNU_SOURCE /* pipe2, close_range */

#include "RendererProbe.h"

#include "RenderPolicy.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <X11/Xlib.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* libglvnd, which dispatches EGL to a driver, reads the drivers it may load from this variable
 * once in a process's life, at its first EGL call. */
#define VELMORA_EGL_VENDORS_ENV "__EGL_VENDOR_LIBRARY_FILENAMES"

/* How long the probe may take before the page is drawn in software without its answer: loading
 * a driver takes a tenth of a second or more, a driver that hangs must not hold the editor. */
#define VELMORA_PROBE_PATIENCE_MS 4000

struct RendererProbe
{
    pid_t child;
    int answer; /* read end of the pipe the child writes the renderer's name into */
};

/* The value the variable had when the process started (NULL: unset), put back for the processes
 * WebKit starts; `held` while it is replaced. */
static char* startingVendors;
static gboolean vendorsHeld;

/* The GL_RENDERER of an OpenGL ES context on the display, through EGL as WebKit itself uses it;
 * NULL when none can be made. */
static char* probeGlRenderer (Display* x)
{
    char* renderer = NULL;
    EGLDisplay display = eglGetDisplay ((EGLNativeDisplayType) x);
    EGLint major = 0, minor = 0;

    if (display != EGL_NO_DISPLAY && eglInitialize (display, &major, &minor))
    {
        static const EGLint configAttributes[] = { EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                                   EGL_OPENGL_ES2_BIT, EGL_NONE };
        static const EGLint contextAttributes[] = { EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE };
        static const EGLint surfaceAttributes[] = { EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE };
        EGLConfig config;
        EGLint configs = 0;

        if (eglBindAPI (EGL_OPENGL_ES_API) && eglChooseConfig (display, configAttributes, &config, 1, &configs)
            && configs > 0)
        {
            EGLContext context = eglCreateContext (display, config, EGL_NO_CONTEXT, contextAttributes);
            EGLSurface surface = eglCreatePbufferSurface (display, config, surfaceAttributes);

            if (context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE
                && eglMakeCurrent (display, surface, surface, context))
            {
                const char* name = (const char*) glGetString (GL_RENDERER);
                renderer = name != NULL ? strdup (name) : NULL;
                eglMakeCurrent (display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }

            if (surface != EGL_NO_SURFACE)
                eglDestroySurface (display, surface);
            if (context != EGL_NO_CONTEXT)
                eglDestroyContext (display, context);
        }

        eglTerminate (display);
    }

    return renderer;
}

/* The child: asks on a display connection of its own, writes the name (nothing when there is
 * none) and ends without running the parent's exit handlers. The driver it loads (Mesa's software
 * one brings LLVM: some 40 MB) ends with it instead of staying in the helper for good. */
static void runProbeChild (int out, pid_t parent)
{
    /* Ends with the helper, even one that died before this line. */
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit (0);

    /* Holds none of the parent's descriptors (the plug-in's socket above all) open. */
    if (out > 3)
        close_range (3, (unsigned) out - 1, 0);
    close_range ((unsigned) out + 1, ~0U, 0);

    Display* x = XOpenDisplay (NULL);
    char* renderer = x != NULL ? probeGlRenderer (x) : NULL;

    /* One write: a renderer's name is far shorter than what a pipe takes whole. */
    if (renderer != NULL && write (out, renderer, MIN (strlen (renderer), PIPE_BUF)) < 0)
        _exit (1);

    _exit (0);
}

RendererProbe* startRendererProbe (void)
{
    /* The renderer is looked at only when the user left the choice to us. */
    const char* override = g_getenv (VELMORA_ACCELERATION_ENV);
    RendererProbe* probe = NULL;

    if (velmoraRenderingDependsOnRenderer (override))
    {
        int ends[2];
        if (pipe2 (ends, O_CLOEXEC) == 0)
        {
            const pid_t parent = getpid();
            const pid_t child = fork();
            if (child == 0)
                runProbeChild (ends[1], parent);

            close (ends[1]);
            if (child > 0)
            {
                probe = g_new0 (RendererProbe, 1);
                probe->child = child;
                probe->answer = ends[0];
            }
            else
                close (ends[0]);
        }
    }

    /* Replaced while the process has one thread: setting a variable that is not there yet grows
     * the environment, which other threads must not be reading meanwhile. Putting it back later
     * changes an entry in place or removes it, which is safe beside them. */
    const char* vendors = g_getenv (VELMORA_EGL_VENDORS_ENV);
    startingVendors = vendors != NULL ? g_strdup (vendors) : NULL;
    vendorsHeld = setenv (VELMORA_EGL_VENDORS_ENV, "/nonexistent/no-egl-driver.json", 1) == 0;
    return probe;
}

static gint64 nowMs (void)
{
    return g_get_monotonic_time() / 1000;
}

/* The renderer's name the child wrote, NULL for none or when it took too long (then it is ended). */
static char* readAnswer (RendererProbe* probe)
{
    GString* name = g_string_new (NULL);
    const gint64 deadline = nowMs() + VELMORA_PROBE_PATIENCE_MS;
    gboolean complete = FALSE;

    for (;;)
    {
        const gint64 left = deadline - nowMs();
        struct pollfd p = { probe->answer, POLLIN, 0 };
        const int ready = left > 0 ? poll (&p, 1, (int) left) : 0;

        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;

        char chunk[256];
        const ssize_t n = read (probe->answer, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            complete = n == 0;
            break;
        }
        g_string_append_len (name, chunk, n);
    }

    if (! complete)
        kill (probe->child, SIGKILL);
    while (waitpid (probe->child, NULL, 0) < 0 && errno == EINTR)
        ;
    close (probe->answer);
    g_free (probe);
    if (complete && name->len > 0)
        return g_string_free (name, FALSE);
    g_string_free (name, TRUE);
    return NULL;
}

gboolean drawsInSoftware (RendererProbe* probe)
{
    char* renderer = probe != NULL ? readAnswer (probe) : NULL;
    const gboolean software = velmoraChooseRendering (renderer, g_getenv (VELMORA_ACCELERATION_ENV)) == velmoraRenderSoftware;
    g_free (renderer);
    return software;
}

void keepOpenGlOutIf (gboolean drawnInSoftware)
{
    if (! vendorsHeld)
        return;

    /* Any EGL call has libglvnd read its list of drivers: none, for the rest of this process. */
    if (drawnInSoftware)
        eglQueryString (EGL_NO_DISPLAY, EGL_EXTENSIONS);

    if (startingVendors != NULL)
        setenv (VELMORA_EGL_VENDORS_ENV, startingVendors, 1);
    else
        unsetenv (VELMORA_EGL_VENDORS_ENV);
    g_clear_pointer (&startingVendors, g_free);
    vendorsHeld = FALSE;
}
