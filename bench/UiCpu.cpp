// velmora-ui-cpu: what the open editor costs while audio plays (figures, not a test). Run under
// xvfb-run (scripts/measure-ui-cpu.sh does).
//
// A small host: the real processor, fed a plucked stereo signal in 512-frame blocks at the pace of
// 48 kHz by an audio thread of its own, and the real editor in a window. It prints
//  - the time from creating the editor to the page's `ready` (cold, then warm reopens, then
//    reopens with fresh processes),
//  - over the measuring time (default 20 s): CPU of the web view's helper with its WebKit
//    processes, and of this process without its audio thread (the editor's timer, the bridge and
//    the window), both as a percentage of one core, from /proc/<pid>/stat deltas;
//  - then, as long again, this process's CPU with a plain component in the window instead of the
//    editor: JUCE's own window cost, so that the editor's share can be told from it.
//
//   velmora-ui-cpu [seconds] [scale]      (defaults: 20 s, scale 1 = 750 x 843)
//   velmora-ui-cpu --opens                 only the open times, to `ready` and to the page on screen
//   velmora-ui-cpu --cycles N [--check]    N editor open/close cycles while audio plays: threads,
//                                          descriptors, processes and memory before and after
//                                          (--check: exit 1 when the targets are missed)

#include "PluginProcessor.h"
#include "ScreenProbe.h"
#include "editor/PluginEditor.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <set>
#include <signal.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
double ticksToSeconds (long long t)
{
    return (double) t / (double) sysconf (_SC_CLK_TCK);
}

// utime + stime (seconds) from a /proc stat file; 0 when it is gone.
double statCpu (const juce::String& path)
{
    const auto stat = juce::File (path).loadFileAsString();
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
    if (fields.size() < 13)
        return 0.0;
    return ticksToSeconds (fields[11].getLargeIntValue() + fields[12].getLargeIntValue());
}

int parentOf (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
    return fields.size() > 2 ? fields[1].getIntValue() : -1;
}

std::vector<int> descendantsOf (int root)
{
    std::vector<int> all, pids;
    for (const auto& d : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        if (const auto pid = d.getFileName().getIntValue(); pid > 0)
            pids.push_back (pid);
    std::vector<int> frontier{ root };
    while (!frontier.empty())
    {
        const auto p = frontier.back();
        frontier.pop_back();
        for (auto pid : pids)
            if (parentOf (pid) == p)
            {
                all.push_back (pid);
                frontier.push_back (pid);
            }
    }
    return all;
}

// CPU of every descendant of this process (the helper, WebKit's web and network processes).
// The set is taken once at the start and once at the end; processes are not expected to come
// and go while the editor stays open.
double childrenCpu (const std::vector<int>& pids)
{
    double total = 0.0;
    for (auto pid : pids)
        total += statCpu ("/proc/" + juce::String (pid) + "/stat");
    return total;
}

// Runs the message loop as a host does, sleeping until the next event (the editor's 33 ms timer
// wakes it at the latest), until `done` or the timeout.
template <typename Fn>
bool pumpUntil (Fn&& done, double timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (!done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::dispatchNextMessageOnSystemQueue (false);
    }
    return true;
}

// A bare program, not a JUCE application: Xlib's default error handler would end it on the
// harmless errors JUCE's window set-up causes on an X server without a window manager.
// JUCE loads Xlib at run time, so the handler is set through the same library.
void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW))
        if (auto* set = reinterpret_cast<Handler (*) (Handler)> (dlsym (x11, "XSetErrorHandler")))
            set ([] (void*, void*)
                 { return 0; });
}

void pumpFor (double ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    pumpUntil ([end]
               { return juce::Time::getMillisecondCounterHiRes() >= end; },
               ms + 1000.0);
}

// Plays the processor in real time: 512 frames every 10.7 ms, plucked notes twice a second.
class AudioThread
{
public:
    explicit AudioThread (VelmoraAudioProcessor& p)
        : proc (p)
    {
        proc.setPlayConfigDetails (2, 2, rate, block);
        proc.prepareToPlay (rate, block);
        thread = std::thread ([this]
                              { run(); });
    }

    ~AudioThread()
    {
        quit = true;
        thread.join();
        proc.releaseResources();
    }

    double cpuSeconds() const
    {
        return tid > 0 ? statCpu ("/proc/self/task/" + juce::String (tid.load()) + "/stat") : 0.0;
    }

private:
    void run()
    {
        tid = (int) syscall (SYS_gettid);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        const double notes[] = { 220.0, 261.6, 329.6, 440.0, 196.0, 246.9, 293.7, 392.0 };
        long long n = 0;
        auto due = std::chrono::steady_clock::now();
        while (!quit)
        {
            for (int i = 0; i < block; ++i, ++n)
            {
                const auto note = (n / (rate / 2)) % 8;
                const auto t = (double) (n % (rate / 2)) / rate;
                const auto env = std::exp (-t * 9.0) * 0.4;
                buffer.setSample (0, i, (float) (env * std::sin (2.0 * juce::MathConstants<double>::pi * notes[note] * t)));
                buffer.setSample (1, i, (float) (env * std::sin (2.0 * juce::MathConstants<double>::pi * notes[(note + 3) % 8] * 1.5 * t)));
            }
            proc.processBlock (buffer, midi);
            due += std::chrono::microseconds ((long long) (1.0e6 * block / rate));
            std::this_thread::sleep_until (due);
        }
    }

    static constexpr int rate = 48000, block = 512;
    VelmoraAudioProcessor& proc;
    std::thread thread;
    std::atomic<bool> quit{ false };
    std::atomic<int> tid{ 0 };
};

struct HostWindow : juce::DocumentWindow
{
    HostWindow()
        : juce::DocumentWindow ("Velmora Delay", juce::Colours::black, 0) { setUsingNativeTitleBar (true); }
    void closeButtonPressed() override {}
};

// Opens the editor in the window and returns the milliseconds until the page said `ready`
// (-1 when it never did).
double openEditor (VelmoraAudioProcessor& proc, HostWindow& window)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto* editor = dynamic_cast<VelmoraAudioProcessorEditor*> (proc.createEditorIfNeeded());
    if (editor == nullptr)
        return -1.0;
    window.setContentNonOwned (editor, true);
    window.setVisible (true);
    const bool ok = pumpUntil ([editor]
                               { return editor->getBridge().isPageReady(); },
                               30000);
    return ok ? juce::Time::getMillisecondCounterHiRes() - start : -1.0;
}

struct OpenTimes
{
    double started = -1, ready = -1, shown = -1;
};

velmora::WebView* webViewOf (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* view = dynamic_cast<velmora::WebView*> (child))
            return view;
    return nullptr;
}

// Where a first open's time goes: the helper's own steps from its trace file
// (VELMORA_WEBVIEW_TRACE: milliseconds since the helper's start), placed on the editor's clock by
// the page's `ready`, which the helper passes on at once.
void printFirstOpenSteps (const juce::File& trace, const OpenTimes& open)
{
    juce::StringArray lines;
    lines.addLines (trace.loadFileAsString());
    lines.trim();
    lines.removeEmptyStrings();
    if (lines.isEmpty() || open.ready < 0)
        return;

    const auto pidOf = [] (const juce::String& line)
    { return juce::StringArray::fromTokens (line, " ", "")[1]; };
    const auto helper = pidOf (lines[0]);
    std::vector<std::pair<double, juce::String>> steps; // helper's clock, step
    for (auto& line : lines)
        if (pidOf (line) == helper)
            steps.emplace_back (line.upToFirstOccurrenceOf (" ", false, false).getDoubleValue(),
                                line.fromFirstOccurrenceOf (helper + " ", false, false).trim());

    const auto find = [&] (const char* prefix)
    {
        for (auto& [ms, step] : steps)
            if (step.startsWith (prefix) && !step.contains ("(parking)"))
                return ms;
        return -1.0;
    };
    const auto ready = find ("page message {\"eventId\":\"ready\"");
    if (ready < 0)
        return;

    const auto offset = open.ready - ready;
    std::printf ("  first open, where the time goes (ms after the editor was created): helper started %.0f,", open.started);
    for (auto [label, prefix] : { std::pair{ "helper's main", "start" }, { "display open", "display open" }, { "web view made", "view made" }, { "window mapped", "plug mapped" }, { "page load started (web process up)", "load started" }, { "committed", "load committed" } })
        if (const auto ms = find (prefix); ms >= 0)
            std::printf (" %s %.0f,", label, ms + offset);
    std::printf (" ready %.0f, on screen %.0f\n", open.ready, open.shown);
}

// Opens the editor and returns the milliseconds until the page said `ready` and until it covered
// most of the window on screen (the Late Night panel fills it; the background only shows at the
// edges), -1 for either that never came.
OpenTimes openEditorUntilShown (VelmoraAudioProcessor& proc, HostWindow& window)
{
    OpenTimes t;
    double lastLook = -1.0e9;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto* editor = dynamic_cast<VelmoraAudioProcessorEditor*> (proc.createEditorIfNeeded());
    if (editor == nullptr)
        return t;
    window.setContentNonOwned (editor, true);
    window.setVisible (true);
    pumpUntil ([&]
               {
                   const auto now = juce::Time::getMillisecondCounterHiRes() - start;
                   if (t.started < 0)
                       if (auto* view = webViewOf (*editor); view != nullptr && view->hasStarted())
                           t.started = now;
                   if (t.ready < 0 && editor->getBridge().isPageReady())
                       t.ready = now;
                   // The screen is looked at every 10 ms at most: the loop turns for every
                   // message, hundreds a second while the page loads.
                   if (t.shown < 0 && now - lastLook >= 10.0)
                   {
                       lastLook = now;
                       if (velmora::bench::paintedShare (editor->getScreenBounds(), VelmoraAudioProcessorEditor::backgroundColour) > 0.5)
                           t.shown = now;
                   }
                   return t.ready >= 0 && t.shown >= 0; },
               30000);
    return t;
}

// Unmaps the host's window with the X server alone, as a host hides its own window, waits 2 s,
// maps it again and returns the milliseconds until the page covers the editor again (-1: never).
double hideAndShowHostWindow (HostWindow& window)
{
    auto* native = window.getPeer()->getNativeHandle();
    auto* editor = window.getContentComponent();
    velmora::bench::setMappedBehindJuce (native, false);
    pumpFor (2000);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    velmora::bench::setMappedBehindJuce (native, true);
    double shown = -1;
    pumpUntil ([&]
               {
                   if (velmora::bench::paintedShare (editor->getScreenBounds(), VelmoraAudioProcessorEditor::backgroundColour) > 0.5)
                       shown = juce::Time::getMillisecondCounterHiRes() - start;
                   return shown >= 0; },
               10000);
    return shown;
}

void closeEditor (VelmoraAudioProcessor& proc, HostWindow& window)
{
    auto* editor = proc.getActiveEditor();
    window.clearContentComponent();
    window.setVisible (false);
    delete editor;
    pumpFor (300);
}

// Ends the helper the closed editor left warm, and waits for all its processes to go.
void endWarmHelper()
{
    velmora::WebView::endWarmHelper();
    pumpUntil ([]
               { return descendantsOf (getpid()).empty(); },
               15000);
}
// What one process holds: threads, open descriptors and memory (kB, from smaps_rollup).
struct ProcessFigures
{
    int pid = 0;
    juce::String name;
    int threads = 0, fds = 0;
    long long pssKb = 0, rssKb = 0;
};

int countEntries (const juce::String& folder)
{
    int n = 0;
    if (auto* d = opendir (folder.toRawUTF8()))
    {
        while (auto* e = readdir (d))
            n += e->d_name[0] != '.';
        closedir (d);
    }
    return n;
}

ProcessFigures figuresOf (int pid)
{
    ProcessFigures f;
    const auto dir = "/proc/" + juce::String (pid);
    f.pid = pid;
    f.name = juce::File (dir + "/comm").loadFileAsString().trim();
    f.threads = countEntries (dir + "/task");
    // Reading our own folder opens one descriptor more.
    f.fds = countEntries (dir + "/fd") - (pid == getpid() ? 1 : 0);
    juce::StringArray lines;
    lines.addLines (juce::File (dir + "/smaps_rollup").loadFileAsString());
    for (auto& line : lines)
    {
        if (line.startsWith ("Pss:"))
            f.pssKb = line.fromFirstOccurrenceOf (":", false, false).getLargeIntValue();
        else if (line.startsWith ("Rss:"))
            f.rssKb = line.fromFirstOccurrenceOf (":", false, false).getLargeIntValue();
    }
    return f;
}

// Every process this one started, but gsettings and dconf: JUCE's window system starts them to
// read the desktop's settings, and may leave one uncollected.
std::vector<int> startedByTheEditor()
{
    std::vector<int> out;
    for (auto pid : descendantsOf (getpid()))
        if (const auto name = juce::File ("/proc/" + juce::String (pid) + "/comm").loadFileAsString().trim();
            name != "gsettings" && name != "dconf")
            out.push_back (pid);
    return out;
}

// This process (first) and every process it started.
struct Snapshot
{
    std::vector<ProcessFigures> processes;

    static Snapshot take()
    {
        Snapshot s;
        s.processes.push_back (figuresOf (getpid()));
        for (auto pid : startedByTheEditor())
            s.processes.push_back (figuresOf (pid));
        return s;
    }
    const ProcessFigures& host() const { return processes.front(); }
    int children() const { return (int) processes.size() - 1; }
    long long total (long long ProcessFigures::*field) const
    {
        long long sum = 0;
        for (auto& p : processes)
            sum += p.*field;
        return sum;
    }
    int childTotal (int ProcessFigures::*field) const
    {
        int sum = 0;
        for (size_t i = 1; i < processes.size(); ++i)
            sum += processes[i].*field;
        return sum;
    }
    void print (const char* label) const
    {
        std::printf ("  %-28s host: %3d threads, %3d descriptors, PSS %6.1f MB, RSS %6.1f MB; %d started processes"
                     " (%d threads, %d descriptors); total PSS %6.1f MB, RSS %6.1f MB\n",
                     label, host().threads, host().fds, host().pssKb / 1024.0, host().rssKb / 1024.0, children(),
                     childTotal (&ProcessFigures::threads), childTotal (&ProcessFigures::fds),
                     total (&ProcessFigures::pssKb) / 1024.0, total (&ProcessFigures::rssKb) / 1024.0);
        for (size_t i = 1; i < processes.size(); ++i)
            std::printf ("  %-28s   %s: %d threads, %d descriptors, PSS %.1f MB, RSS %.1f MB\n", "",
                         processes[i].name.toRawUTF8(), processes[i].threads, processes[i].fds,
                         processes[i].pssKb / 1024.0, processes[i].rssKb / 1024.0);
    }
};

// Opens and closes the editor `cycles` times while audio plays, each time until the page said
// `ready` and a moment on screen, and compares what the host and its processes hold. A closed
// editor leaves one warm helper (with its WebKit processes) for the next open, so the first cycle
// is the reference for the last; the warm helper's end (what unloading the plug-in does) is the
// reference for the state before any editor. Returns the number of targets missed.
int runCycles (int cycles)
{
    // The message loop only returns on a message: without an editor's timer, this one keeps it
    // turning, so that waits end on time.
    struct Ticker : juce::Timer
    {
        void timerCallback() override {}
    } ticker;
    ticker.startTimer (50);
    VelmoraAudioProcessorEditor::saveGlobalScale (1.0f, 843);
    // A closed editor's helper starts its next web process at once; compared figures wait until
    // that one has loaded its empty page.
    constexpr double settleMs = 5000.0;
    Snapshot before, afterFirst, afterLast, afterUnload;
    std::set<int> started;
    int neverReady = 0;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    {
        VelmoraAudioProcessor proc;
        AudioThread audio (proc);
        HostWindow window;
        pumpFor (1000);
        before = Snapshot::take();
        for (int i = 0; i < cycles; ++i)
        {
            if (openEditor (proc, window) < 0)
                ++neverReady;
            pumpFor (200); // on screen a moment after `ready`
            for (auto pid : startedByTheEditor())
                started.insert (pid);
            closeEditor (proc, window);
            if (i == 0)
            {
                pumpFor (settleMs);
                afterFirst = Snapshot::take();
            }
            if (i == 0 || ((i + 1) % 25 == 0 && i + 1 < cycles))
            {
                const auto now = Snapshot::take();
                std::printf ("  ... %d cycles, %.0f s: %d processes, host %d threads and %d descriptors, total PSS %.1f MB,"
                             " RSS %.1f MB\n", i + 1, (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0,
                             now.children(), now.host().threads, now.host().fds, now.total (&ProcessFigures::pssKb) / 1024.0,
                             now.total (&ProcessFigures::rssKb) / 1024.0);
            }
        }
        pumpFor (settleMs);
        afterLast = Snapshot::take();
    }
    // Unloading the plug-in ends the warm helper; this is the call its unload makes.
    // WebKit's processes are the helper's children: once it is gone they are nobody's below this
    // process, and are waited for by their ids.
    endWarmHelper();
    const auto lingering = [&started]
    {
        int n = 0;
        for (auto pid : started)
            n += kill (pid, 0) == 0;
        return n;
    };
    pumpUntil ([&]
               { return lingering() == 0; },
               15000);
    pumpFor (1000);
    afterUnload = Snapshot::take();

    std::printf ("%d editor open/close cycles with audio playing in %.0f s (page never ready: %d)\n", cycles,
                 (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0, neverReady);
    before.print ("before the first open");
    afterFirst.print ("after the first cycle");
    afterLast.print ("after the last cycle");
    afterUnload.print ("after the warm helper ended");

    const auto grownMb = (afterLast.total (&ProcessFigures::pssKb) - afterFirst.total (&ProcessFigures::pssKb)) / 1024.0;
    const auto grownRssMb = (afterLast.total (&ProcessFigures::rssKb) - afterFirst.total (&ProcessFigures::rssKb)) / 1024.0;
    const auto hostGrownMb = (afterLast.host().pssKb - afterFirst.host().pssKb) / 1024.0;
    std::printf ("last cycle against the first: processes %+d, host threads %+d, host descriptors %+d, started"
                 " processes' threads %+d and descriptors %+d; memory PSS %+.1f MB (host %+.1f), RSS %+.1f MB\n",
                 afterLast.children() - afterFirst.children(), afterLast.host().threads - afterFirst.host().threads,
                 afterLast.host().fds - afterFirst.host().fds,
                 afterLast.childTotal (&ProcessFigures::threads) - afterFirst.childTotal (&ProcessFigures::threads),
                 afterLast.childTotal (&ProcessFigures::fds) - afterFirst.childTotal (&ProcessFigures::fds), grownMb,
                 hostGrownMb, grownRssMb);
    std::printf ("after the warm helper ended against before the first open: processes %+d (%d of the %zu started"
                 " still there), host threads %+d, host descriptors %+d, host PSS %+.1f MB\n",
                 afterUnload.children() - before.children(), lingering(), started.size(),
                 afterUnload.host().threads - before.host().threads, afterUnload.host().fds - before.host().fds,
                 (afterUnload.host().pssKb - before.host().pssKb) / 1024.0);

    int missed = 0;
    const auto target = [&missed] (const char* what, bool met)
    {
        std::printf ("  %s: %s\n", what, met ? "met" : "NOT met");
        missed += !met;
    };
    std::printf ("targets:\n");
    target ("no extra process after the cycles", afterLast.children() <= afterFirst.children() && neverReady == 0);
    target ("no extra thread or descriptor in the host after the cycles",
            afterLast.host().threads <= afterFirst.host().threads && afterLast.host().fds <= afterFirst.host().fds);
    // By RSS: PSS moves with other programs that map the same libraries (another WebKit on the
    // machine coming or going shifts it by tens of MB), RSS does not.
    target ("memory (RSS of the host and its processes) within 10 MB of the first cycle", grownRssMb <= 10.0);
    target ("no process left, and no extra thread or descriptor in the host, once the warm helper ended",
            afterUnload.children() == 0 && lingering() == 0 && afterUnload.host().threads <= before.host().threads
                && afterUnload.host().fds <= before.host().fds);
    return missed;
}
} // namespace

int main (int argc, char** argv)
{
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    const double seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 20.0;
    const float scale = argc > 2 ? (float) std::atof (argv[2]) : 1.0f;
    juce::ScopedJuceInitialiser_GUI juce;
    ignoreXErrors();

    if (argc > 2 && juce::String (argv[1]) == "--cycles")
    {
        const auto missed = runCycles (std::max (1, std::atoi (argv[2])));
        return argc > 3 && juce::String (argv[3]) == "--check" && missed > 0 ? 1 : 0;
    }

    if (argc > 1 && juce::String (argv[1]) == "--opens")
    {
        VelmoraAudioProcessorEditor::saveGlobalScale (1.0f, 843);
        juce::TemporaryFile trace;
        const bool ownTrace = std::getenv ("VELMORA_WEBVIEW_TRACE") == nullptr; // else the user's, with older helpers in it
        if (ownTrace)
            setenv ("VELMORA_WEBVIEW_TRACE", trace.getFile().getFullPathName().toRawUTF8(), 1);
        VelmoraAudioProcessor proc;
        AudioThread audio (proc);
        HostWindow window;
        std::vector<OpenTimes> opens;
        for (int i = 0; i < 4; ++i)
        {
            opens.push_back (openEditorUntilShown (proc, window));
            pumpFor (1000);
            closeEditor (proc, window);
        }
        auto print = [&] (const char* what, double OpenTimes::*field)
        {
            std::printf ("  editor created -> %s (ms): first open %.0f, reopen", what, opens[0].*field);
            for (size_t i = 1; i < opens.size(); ++i)
                std::printf (" %.0f", opens[i].*field);
            std::printf ("\n");
        };
        print ("page ready", &OpenTimes::ready);
        print ("page on screen", &OpenTimes::shown);
        if (ownTrace)
            printFirstOpenSteps (trace.getFile(), opens[0]);

        // A host that hides its window with the editor still inside (a closed editor's window in
        // some hosts), behind JUCE's back, and shows it again 2 s later.
        std::printf ("  host window shown again -> page on screen (ms):");
        openEditorUntilShown (proc, window);
        for (int i = 0; i < 3; ++i)
            std::printf (" %.0f", hideAndShowHostWindow (window));
        std::printf ("\n");
        closeEditor (proc, window);
        endWarmHelper();
        return 0;
    }

    {
        // Every editor opens at the scale saved last (in this run's own home folder).
        VelmoraAudioProcessorEditor::saveGlobalScale (scale, 843);
        VelmoraAudioProcessor proc;
        AudioThread audio (proc);
        HostWindow window;

        // The first open starts the web view's processes; a reopen finds them warm (kept by the
        // closed editor); "fresh" is a reopen after the warm helper was ended.
        std::vector<double> opens, fresh;
        for (int i = 0; i < 6; ++i)
        {
            if (i >= 4)
                endWarmHelper();
            (i >= 4 ? fresh : opens).push_back (openEditor (proc, window));
            pumpFor (500);
            closeEditor (proc, window);
        }
        std::printf ("editor created -> page ready (ms): cold %.0f, warm", opens[0]);
        for (size_t i = 1; i < opens.size(); ++i)
            std::printf (" %.0f", opens[i]);
        std::printf (", fresh processes");
        for (auto t : fresh)
            std::printf (" %.0f", t);
        std::printf ("\n");

        openEditor (proc, window);
        // Diagnostics: a script run in the page before measuring (VELMORA_UICPU_SCRIPT), to see
        // what a change of the page would save without rebuilding it.
        if (auto* script = std::getenv ("VELMORA_UICPU_SCRIPT"))
            if (auto* editor = proc.getActiveEditor())
                for (auto* child : editor->getChildren())
                    if (auto* view = dynamic_cast<velmora::WebView*> (child))
                        view->evaluateJavascript (juce::String::fromUTF8 (script));
        pumpFor (3000); // let the page settle
        const auto helpers = descendantsOf (getpid());
        const auto children0 = childrenCpu (helpers);
        std::vector<double> perProcess0;
        for (auto pid : helpers)
            perProcess0.push_back (statCpu ("/proc/" + juce::String (pid) + "/stat"));
        const auto self0 = statCpu ("/proc/self/stat") - audio.cpuSeconds();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        pumpFor (seconds * 1000.0);
        const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        const auto children = childrenCpu (helpers) - children0;
        const auto self = statCpu ("/proc/self/stat") - audio.cpuSeconds() - self0;

        std::printf ("over %.1f s with audio playing (512-frame blocks at 48 kHz), editor at %dx%d:\n", elapsed,
                     window.getContentComponent() ? window.getContentComponent()->getWidth() : 0,
                     window.getContentComponent() ? window.getContentComponent()->getHeight() : 0);
        std::printf ("  web view (helper + %zu WebKit processes): %.2f s CPU = %.1f %% of a core\n",
                     helpers.empty() ? 0 : helpers.size() - 1, children, 100.0 * children / elapsed);
        std::printf ("  host process without its audio thread (timer, bridge, window): %.2f s CPU = %.2f %% of a core\n",
                     self, 100.0 * self / elapsed);
        std::printf ("  audio thread: %.2f s CPU = %.2f %% of a core\n", audio.cpuSeconds(), 100.0 * audio.cpuSeconds() / (elapsed + 6.0));
        for (size_t i = 0; i < helpers.size(); ++i)
            std::printf ("    %s: %.2f s\n",
                         juce::File ("/proc/" + juce::String (helpers[i]) + "/comm").loadFileAsString().trim().toRawUTF8(),
                         statCpu ("/proc/" + juce::String (helpers[i]) + "/stat") - perProcess0[i]);
        const auto editorSize = window.getContentComponent() != nullptr ? window.getContentComponent()->getBounds()
                                                                        : juce::Rectangle<int> (750, 843);
        closeEditor (proc, window);
        endWarmHelper();

        // The same window with a plain component of the editor's size in it, audio still playing:
        // what JUCE's own window costs the host (its repaint timer ticks at the display's rate,
        // 100 Hz on a virtual display that reports none), to tell it from what the editor adds.
        juce::Component plain;
        plain.setBounds (editorSize);
        window.setContentNonOwned (&plain, true);
        window.setVisible (true);
        pumpFor (1000);
        const auto bare0 = statCpu ("/proc/self/stat") - audio.cpuSeconds();
        const auto bareStart = juce::Time::getMillisecondCounterHiRes();
        pumpFor (seconds * 1000.0);
        const auto bareElapsed = (juce::Time::getMillisecondCounterHiRes() - bareStart) / 1000.0;
        const auto bare = statCpu ("/proc/self/stat") - audio.cpuSeconds() - bare0;
        std::printf ("  the same window with an empty component instead of the editor: %.2f %% of a core;"
                     " the editor's own share (timer, bridge, web view's embedding): %.2f %%\n",
                     100.0 * bare / bareElapsed, 100.0 * self / elapsed - 100.0 * bare / bareElapsed);
        window.clearContentComponent();
    }
    return 0;
}
