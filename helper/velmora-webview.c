/* velmora-webview: the process that runs the interface page in WebKitGTK 4.1.
 *
 * The plug-in never links GTK or WebKit (a host may already have another GTK/WebKit in its
 * process, and WebKitGTK 4.0 and 4.1 cannot share one). It starts this program instead, hands it
 * one end of a socket pair as file descriptor 3, and embeds our GtkPlug with XEmbed.
 *
 * What must stay true here:
 * - Only addresses under juce://juce.backend/ are ever shown. Every other navigation, every new
 *   window and every download is refused, and every served response carries a content security
 *   policy that keeps remote (http, https, ws) content from loading.
 * - The bridge script and the page -> native channel exist only for our own origin.
 * - The GLib main loop is never blocked: socket reads and writes are non-blocking and resource
 *   requests are answered asynchronously when the plug-in replies.
 * - One process serves every view of the plug-in in its host process. The control socket (fd 3)
 *   opens views, each with a socket of its own passed along, so what a page says reaches its own
 *   view only. A view's socket closing closes that view alone; the control socket closing (the
 *   plug-in ended us, or the host died) ends the program.
 * - The views are related (webkit_web_view_new_with_related_view's relation): they share one web
 *   process, but each has its own content manager, bridge, readings and pending requests.
 *
 * This file holds the process's state, the views and their plug windows, the commands from the
 * plug-in and the start-up. The rest is in units of their own: HelperFrames.c (the wire codec,
 * shared with the plug-in), PluginSocket.c (the socket), PageBridge.c (the bridge and readings),
 * Navigation.c (navigation safety and resource serving), RendererProbe.c with RenderPolicy.c (the
 * OpenGL renderer and the drawing it allows) and Diagnostics.c (trace and repaint figures). */

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "Diagnostics.h"
#include "HelperApp.h"
#include "HelperProtocol.h"
#include "Navigation.h"
#include "PageBridge.h"
#include "PluginSocket.h"
#include "RendererProbe.h"

HelperApp app;

void quitApp (void)
{
    trace ("quit");
    if (! app.quitting)
    {
        app.quitting = TRUE;
        if (gtk_main_level() > 0)
            gtk_main_quit();
    }
}

/* ------------------------------------------------------------------------------------------ */
/* The frame between the plug and the view.
 *
 * WebKit gives the view the page's content size as its natural size, and a GTK toplevel asks for
 * its child's natural size whenever that changes, resizing its own window. Our page fits itself to
 * its window, so its content shrinks with the window: a plug holding the view directly takes the
 * size of the page it showed in its small window before it was embedded (0.3 of the design size),
 * resizes itself back to that after every size the plug-in gives it, and the page drawn at that
 * size fits that size exactly, so whichever resize came last held the page small in a corner. The
 * plug-in alone decides the window's size: the frame asks for none and gives the view all of it. */

typedef struct
{
    GtkBin parent;
} VelmoraFrame;

typedef struct
{
    GtkBinClass parent;
} VelmoraFrameClass;

G_DEFINE_TYPE (VelmoraFrame, velmora_frame, GTK_TYPE_BIN)

static void frameAsksForNoSize (GtkWidget* w, gint* minimum, gint* natural)
{
    (void) w;
    *minimum = *natural = 1;
}

static GtkSizeRequestMode frameRequestMode (GtkWidget* w)
{
    (void) w;
    return GTK_SIZE_REQUEST_CONSTANT_SIZE;
}

static void frameAllocate (GtkWidget* w, GtkAllocation* allocation)
{
    gtk_widget_set_allocation (w, allocation);
    GtkWidget* child = gtk_bin_get_child (GTK_BIN (w));

    if (child != NULL && gtk_widget_get_visible (child))
    {
        /* The child's own request is asked for first, as GTK requires, and then ignored. */
        GtkRequisition unused;
        gtk_widget_get_preferred_size (child, &unused, NULL);
        gtk_widget_size_allocate (child, allocation);
    }
}

static void velmora_frame_class_init (VelmoraFrameClass* c)
{
    GtkWidgetClass* widget = GTK_WIDGET_CLASS (c);
    widget->get_preferred_width = frameAsksForNoSize;
    widget->get_preferred_height = frameAsksForNoSize;
    widget->get_request_mode = frameRequestMode;
    widget->size_allocate = frameAllocate;
}

static void velmora_frame_init (VelmoraFrame* f)
{
    gtk_widget_set_has_window (GTK_WIDGET (f), FALSE);
}

/* ------------------------------------------------------------------------------------------ */
/* The views: each in a plug of its own, the window the plug-in embeds. */

static void onPlugDestroyed (GtkWidget* w, gpointer view)
{
    (void) w;
    HelperView* v = view;
    v->plug = NULL;
    closeView (v);
}

/* The plug-in unembeds the plug when its view closes, and GTK answers that with a delete event
 * that would destroy the plug and the page in it. A view ends through its socket instead. */
static gboolean onPlugDeleted (GtkWidget* w, GdkEvent* e, gpointer u)
{
    (void) w;
    (void) e;
    (void) u;
    return TRUE;
}

/* Whether the plug can be seen: mapped (the plug-in's window is open and not minimised), not
 * wholly covered by other windows, and not inside a window the host has hidden. Readings wait
 * while it cannot. */
static void updateHidden (HelperView* v)
{
    setHidden (v, v->plugHidden || v->hostHidden);
}

static gboolean onPlugMapChanged (GtkWidget* w, GdkEvent* e, gpointer view)
{
    (void) w;
    HelperView* v = view;
    trace ("plug %s", e->type == GDK_UNMAP ? "unmapped" : "mapped");
    v->plugHidden = e->type == GDK_UNMAP;
    updateHidden (v);
    return FALSE;
}

static gboolean onPlugVisibility (GtkWidget* w, GdkEventVisibility* e, gpointer view)
{
    (void) w;
    HelperView* v = view;
    v->plugHidden = e->state == GDK_VISIBILITY_FULLY_OBSCURED;
    updateHidden (v);
    return FALSE;
}

/* The host hid the window holding ours, or showed it again. The plug stays mapped inside an
 * unmapped ancestor, so neither GTK nor WebKit can tell: WebKit keeps drawing and running the
 * page's animations for a window nobody sees. Hiding the frame unmaps the view, which WebKit
 * treats as a hidden page (document.visibilityState "hidden", no animation frames, no repaints);
 * showing it maps the view again and the page draws what it missed. Each view is hidden on its
 * own: the other views of the process keep running. */
static void setShownByHost (HelperView* v, gboolean shown)
{
    if (v->hostHidden == ! shown)
        return;
    v->hostHidden = ! shown;
    trace ("host window %s", shown ? "shown" : "hidden");

    GtkWidget* frame = v->view != NULL ? gtk_widget_get_parent (GTK_WIDGET (v->view)) : NULL;
    if (frame != NULL)
    {
        gtk_widget_set_visible (frame, shown);
        if (shown)
            gtk_widget_grab_focus (GTK_WIDGET (v->view));
    }

    updateHidden (v);
}

static void newPlug (HelperView* v)
{
    /* An unembedded plug stays unmapped; the plug-in maps it into its own window. */
    v->plug = gtk_plug_new (0);
    v->hidden = TRUE;
    v->plugHidden = TRUE;
    v->hostHidden = FALSE; /* each view starts shown; its plug-in says otherwise */
    GtkWidget* frame = g_object_new (velmora_frame_get_type(), NULL);
    gtk_container_add (GTK_CONTAINER (frame), GTK_WIDGET (v->view));
    gtk_container_add (GTK_CONTAINER (v->plug), frame);
    g_signal_connect (v->plug, "destroy", G_CALLBACK (onPlugDestroyed), v);
    g_signal_connect (v->plug, "delete-event", G_CALLBACK (onPlugDeleted), v);
    gtk_widget_add_events (v->plug, GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK);
    g_signal_connect (v->plug, "map-event", G_CALLBACK (onPlugMapChanged), v);
    g_signal_connect (v->plug, "unmap-event", G_CALLBACK (onPlugMapChanged), v);
    g_signal_connect (v->plug, "visibility-notify-event", G_CALLBACK (onPlugVisibility), v);
    gtk_widget_show_all (v->plug);
    /* The view is the plug's focus widget, so the page has the keyboard whenever the plug-in
     * gives the plug focus (and loses it when the plug-in takes it back). */
    gtk_widget_set_can_focus (GTK_WIDGET (v->view), TRUE);
    gtk_widget_grab_focus (GTK_WIDGET (v->view));

    /* The plug-in may embed the window as soon as it hears of it, so the X server must know it
     * by then: GTK's requests creating it may still wait in Xlib's queue. */
    char xid[32];
    snprintf (xid, sizeof xid, "%lu", (unsigned long) gtk_plug_get_id (GTK_PLUG (v->plug)));
    trace ("plug %s", xid);
    gdk_display_sync (gtk_widget_get_display (v->plug));
    sendText (v->socket, velmoraHello, xid, NULL, NULL);
}

static void handleViewCommand (void* view, const VelmoraWireFrame* frame);
static void onViewSocketClosed (void* view);

/* A view of its own on `fd`: its page in the web process the open views share (a related view),
 * its own content manager (so its page's messages reach this view's socket only), its plug. */
static void openView (int fd)
{
    HelperView* v = g_new0 (HelperView, 1);
    v->socket = openPluginSocket (fd, handleViewCommand, onViewSocketClosed, v);
    v->pendingResources = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, g_object_unref);
    v->readings = createReadingTable();

    WebKitUserContentManager* content = createContentManager (v);
    WebKitWebView* related = app.views != NULL ? ((HelperView*) g_list_last (app.views)->data)->view : NULL;

    if (related != NULL)
        v->view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", app.settings,
                                                 "user-content-manager", content, NULL));
    else
        v->view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", app.context, "settings",
                                                 app.settings, "user-content-manager", content, NULL));
    g_object_unref (content);
    trace ("view made on %d%s", fd, related != NULL ? " (related)" : "");

    GdkRGBA background;
    gdk_rgba_parse (&background, app.background);
    webkit_web_view_set_background_color (v->view, &background);

    app.views = g_list_append (app.views, v);
    guardView (v);
    startPaintStats (GTK_WIDGET (v->view));
    newPlug (v);
}

void closeView (HelperView* v)
{
    GList* link = g_list_find (app.views, v);
    if (link == NULL)
        return;

    trace ("view closed");
    app.views = g_list_delete_link (app.views, link);
    failPendingResources (v);
    releaseContentManager (v);
    releaseView (v);
    g_hash_table_destroy (v->readings);
    g_hash_table_destroy (v->pendingResources);
    closePluginSocket (v->socket);

    if (v->plug != NULL)
    {
        g_signal_handlers_disconnect_by_data (v->plug, v);
        gtk_widget_destroy (v->plug); /* and the web view in it */
    }

    g_free (v);
}

static void onViewSocketClosed (void* view)
{
    closeView (view);
}

/* ------------------------------------------------------------------------------------------ */
/* Commands from the plug-in: for one view on its socket, and for the process on the control one */

static void handleViewCommand (void* view, const VelmoraWireFrame* frame)
{
    HelperView* v = view;
    const VelmoraField* fields = frame->fields;
    const int n = frame->numFields;

    switch (frame->type)
    {
        case velmoraLoad:
            if (n >= 1)
            {
                char* url = fieldString (&fields[0]);
                loadOurs (v, url);
                g_free (url);
            }
            break;

        case velmoraEmit:
            if (n >= 2)
                emitToPage (v, &fields[0], &fields[1]);
            break;

        case velmoraEmitReading:
            if (n >= 2)
                emitReadingToPage (v, &fields[0], &fields[1]);
            break;

        case velmoraEvaluate:
            trace ("evaluate %.*s", n >= 1 ? (int) fields[0].size : 0, n >= 1 ? (const char*) fields[0].data : "");
            if (n >= 2)
                evaluate (v, (const char*) fields[1].data, fields[1].size, fieldString (&fields[0]));
            break;

        case velmoraResourceReply:
            if (n >= 4)
                onResourceReply (v, fields);
            break;

        case velmoraShown:
            if (n >= 1)
                setShownByHost (v, fields[0].size == 1 && fields[0].data[0] == '1');
            break;

        case velmoraQuit:
            closeView (v);
            break;

        default:
            break; /* unknown frames are skipped so either side can grow the protocol */
    }
}

/* What the plug-in did on the views' sockets before it asked for a new view happens first: the
 * sockets are read in no set order, and a view the plug-in closed just before must not be taken
 * for an open one (the new view would share the closed page's web process and its leftovers). */
static void catchUpWithOpenViews (void)
{
    GList* views = g_list_copy (app.views);
    for (GList* it = views; it != NULL; it = it->next)
        if (g_list_find (app.views, it->data) != NULL)
            readPluginSocketNow (((HelperView*) it->data)->socket);
    g_list_free (views);
}

static void handleControlCommand (void* unused, const VelmoraWireFrame* frame)
{
    (void) unused;

    switch (frame->type)
    {
        case velmoraOpenView:
        {
            const int fd = takeReceivedDescriptor (app.control);
            trace ("open view on %d", fd);
            catchUpWithOpenViews();
            if (fd >= 0)
                openView (fd);
            break;
        }

        case velmoraQuit:
            quitApp();
            break;

        default:
            break;
    }
}

static void onControlClosed (void* unused)
{
    (void) unused;
    quitApp(); /* the plug-in ended us, or its host has gone */
}

/* ------------------------------------------------------------------------------------------ */

static void applyDarkStyle (void)
{
    GtkCssProvider* css = gtk_css_provider_new();
    char* rule = g_strdup_printf ("plug, window { background-color: %s; }", app.background);
    gtk_css_provider_load_from_data (css, rule, -1, NULL);
    g_free (rule);
    gtk_style_context_add_provider_for_screen (gdk_screen_get_default(), GTK_STYLE_PROVIDER (css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref (css);
}

/* The page is laid out at its design size and scaled as a whole, so most text is drawn at a
 * fraction of the size its glyphs were measured at. With full or medium hinting (the default when
 * no desktop settings daemon says otherwise) the web engine fits each glyph's stems to whole
 * pixels at the drawn size, which spaces letters unevenly at any scale but 1 ("Byp ass"). Slight
 * hinting keeps the glyphs' horizontal shapes and places them at fractions of a pixel, so text
 * looks the same at every scale; antialiasing stays on because without it the engine falls back
 * to full hinting. Set for this process only: the desktop's own applications keep their settings. */
static void keepTextEvenWhenScaled (void)
{
    g_object_set (gtk_settings_get_default(), "gtk-xft-antialias", 1, "gtk-xft-hinting", 1, "gtk-xft-hintstyle", "hintslight", NULL);
}

static WebKitSettings* createSettings (gboolean software)
{
    WebKitSettings* s = webkit_settings_new();
    webkit_settings_set_enable_developer_extras (s, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically (s, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls (s, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls (s, FALSE);
    webkit_settings_set_enable_media_stream (s, FALSE);
    webkit_settings_set_enable_webrtc (s, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures (s, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout (s, FALSE);
    /* On software GL (no GPU: Xvfb, many virtual machines) accelerated compositing draws the same
     * page but runs the compositing in the software renderer, at many times the CPU of software
     * drawing (measured with scripts/measure-ui-cost.sh --paths), so the page is drawn in
     * software there. A real GPU keeps WebKit's default, which composites the page's layers on it. */
    if (software)
        webkit_settings_set_hardware_acceleration_policy (s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return s;
}

/* Takes "rrggbb" (six hex digits, as the plug-in passes it); anything else keeps black, so the
 * colour can never inject into the CSS and HTML it is written into. */
static void setBackground (const char* hex)
{
    if (strlen (hex) != 6)
        return;
    for (int i = 0; i < 6; ++i)
        if (! g_ascii_isxdigit (hex[i]))
            return;
    g_snprintf (app.background, sizeof app.background, "#%s", hex);
}

/* What the processes WebKit starts are told through the environment they inherit (they read it at
 * their start; this process has started and keeps its own behaviour, but for the second, which its
 * script engine reads too). Set while this process has one thread; what the user set wins.
 * - The allocator's thresholds. The web process takes blocks of megabytes now and then (canvas
 *   bitmaps and the blur of the panel's shade while the page starts) and frees them again.
 *   glibc's allocator, after freeing such a block, serves blocks up to its size from its heap from
 *   then on and lets the heap keep that much free memory, so those pages stay with the process for
 *   good: some 4 MB of the web process's. With fixed thresholds a block of half a megabyte or more
 *   goes back to the system when it is freed, and the heap returns free memory above a megabyte;
 *   the blocks of a repaint, a few hundred kilobytes at most, stay in the heap as before.
 * - The script engine's optimising compiler (the tiers above its baseline compiler) is not used.
 *   The page's scripts do little per frame; the compiler's code, profiles and compiled code cost
 *   the web process some 3 MB and bought no CPU that could be measured (scripts/measure-ui-cpu.sh,
 *   interleaved runs). */
static void tuneWebKitsProcesses (void)
{
    static const char* const thresholds = "glibc.malloc.mmap_threshold=524288:glibc.malloc.trim_threshold=1048576";
    const char* given = g_getenv ("GLIBC_TUNABLES");

    if (given == NULL || strstr (given, "glibc.malloc.") == NULL)
    {
        char* value = given != NULL && given[0] != 0 ? g_strconcat (thresholds, ":", given, NULL) : g_strdup (thresholds);
        setenv ("GLIBC_TUNABLES", value, 1);
        g_free (value);
    }

    setenv ("JSC_useDFGJIT", "false", 0);
}

int main (int argc, char** argv)
{
    RendererProbe* rendererProbe = startRendererProbe(); /* while this process has one thread */
    tuneWebKitsProcesses(); /* likewise */
    startTrace();
    trace ("start");
    int controlFd = VELMORA_HELPER_FD;
    g_strlcpy (app.background, "#000000", sizeof app.background);

    for (int i = 1; i < argc; ++i)
    {
        if (strcmp (argv[i], "--bridge") == 0)
            app.bridge = TRUE;
        else if (strncmp (argv[i], "--fd=", 5) == 0)
            controlFd = atoi (argv[i] + 5);
        else if (strncmp (argv[i], "--background=", 13) == 0)
            setBackground (argv[i] + 13);
    }

    if (fcntl (controlFd, F_GETFD) < 0)
    {
        fprintf (stderr, "velmora-webview: started without its connection to the plug-in\n");
        return 2;
    }

    fcntl (controlFd, F_SETFD, FD_CLOEXEC); /* web and network processes must not inherit it */
    signal (SIGPIPE, SIG_IGN);

    gdk_set_allowed_backends ("x11"); /* XEmbed is X11 only */

    if (! gtk_init_check (&argc, &argv))
    {
        fprintf (stderr, "velmora-webview: cannot open the display\n");
        return 3;
    }

    trace ("display open");
    applyDarkStyle();
    keepTextEvenWhenScaled();

    const gboolean software = drawsInSoftware (rendererProbe);
    keepOpenGlOutIf (software);
    trace ("drawing chosen (%s)", software ? "software" : "WebKit's default");

    app.context = createContext();
    app.settings = createSettings (software);
    app.control = openPluginSocket (controlFd, handleControlCommand, onControlClosed, NULL);

    if (! app.quitting)
        gtk_main();

    while (app.views != NULL)
        closeView (app.views->data);
    closePluginSocket (app.control);
    g_object_unref (app.settings);

    /* Releasing the context shuts its network process down cleanly, which writes local storage. */
    g_object_unref (app.context);

    trace ("end");
    return 0;
}
