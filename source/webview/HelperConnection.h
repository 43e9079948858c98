#pragma once

// The plug-in's end of the connections to the velmora-webview helper process: starting it (a real
// executable, never a fork of the host), framing messages over socket pairs, and making sure an
// ended helper never lingers as a zombie.
//
// One helper serves every view of this process (with the same executable and arguments): the
// process is started with a control socket, and each view opened in it gets a socket of its own,
// passed over the control socket (HelperProtocol.h), with its own connection and I/O thread here.
//
// What must stay true:
// - Nothing here blocks the message thread on the helper. Writes are queued and done by the I/O
//   thread; reads are parsed there and handed over through takeIncoming().
// - Destroying a view's connection closes that view's socket (the helper closes that view only).
//   When the last view of a helper has gone, the helper ends, at once or after the spare lifetime:
//   its control connection closes (the helper exits on end of file) and the process goes to a
//   reaper that collects it in the background, escalating to SIGTERM/SIGKILL if it does not go.

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace velmora::webview
{

struct HelperFrame
{
    char type = 0;
    std::vector<std::string> fields;

    const std::string& field (size_t i) const
    {
        static const std::string empty;
        return i < fields.size() ? fields[i] : empty;
    }
};

// The helper's wire format (HelperProtocol.h), through the codec the helper itself uses.
// Appends one frame to `out`.
void encodeFrame (std::string& out, char type, std::initializer_list<std::string_view> fields);

// Splits complete frames off the front of `buffer`. Returns false on a malformed stream (the frames
// before the fault are still added).
bool decodeFrames (std::string& buffer, std::vector<HelperFrame>& frames);

class HelperConnection
{
public:
    // Opens a view in the helper that serves this process's views started with `executable` and
    // `arguments`, starting that helper when none runs. `onActivity` is called from the view's I/O
    // thread whenever frames arrived or the view ended. `joinedRunning` says whether the helper
    // ran already: it may then have died unnoticed, and the view may end before it says anything.
    // When the last open view of a helper closes, the helper ends at once, or with `keepWarm`
    // stays for the spare lifetime for the next view. Returns nullptr when no helper can start.
    static std::unique_ptr<HelperConnection> openView (const juce::File& executable,
                                                       const juce::StringArray& arguments, bool keepWarm,
                                                       std::function<void()> onActivity, bool& joinedRunning);

    // Starts `executable` with `arguments` and the socket on the helper's descriptor 3: the
    // helper's control connection. `onActivity` is called from the I/O thread whenever frames
    // arrived or the helper ended. Returns nullptr when the process cannot be started.
    static std::unique_ptr<HelperConnection> start (const juce::File& executable,
                                                    const juce::StringArray& arguments,
                                                    std::function<void()> onActivity);

    ~HelperConnection();

    // Sends a frame with a descriptor attached (SCM_RIGHTS), at once and without waiting: only for
    // the control connection, which sends nothing else. False when it could not be sent.
    bool sendWithDescriptor (char type, int descriptor);

    // Queues a frame. Returns false (and drops it) when the helper has ended or, for frames that
    // may be dropped, when it is so far behind that the backlog passed its limit.
    bool send (char type, std::initializer_list<std::string_view> fields, bool mayBeDropped = false);

    // Frames received since the last call, in order; `ended` becomes true once the helper closed
    // its end (exited, crashed or broke the protocol).
    std::vector<HelperFrame> takeIncoming (bool& ended);

    pid_t getProcessId() const { return pid; }
    bool hasEnded();

    //==============================================================================================
    // A helper whose views have all closed stays warm for the spare lifetime when the last of them
    // asked for it (openView's keepWarm), and the next view opened takes it instead of starting a
    // new process. It ends with endSpare(), when the last plug-in instance of the process ends
    // (instanceEnded), when the plug-in is unloaded, or by itself once the spare lifetime has
    // passed: tens of seconds, long enough for a quick reopen, short enough that a session that
    // opened the editor once does not keep a web engine idle.
    static void endSpare();
    static void setSpareLifetime (std::chrono::milliseconds);
    static std::chrono::milliseconds getSpareLifetime();
    static constexpr std::chrono::seconds defaultSpareLifetime{ 30 };

    // Whether this view's helper stays warm when this view closes last (openView's keepWarm).
    void setKeepsHelperWarm (bool keep);

    // Ends the helper by itself once `lifetime` has passed: the I/O thread closes its end of the
    // socket (the helper exits on end of file), collects the process and then reports the
    // connection ended. keepAlive() calls it off. Both may be called from any thread.
    void endAfter (std::chrono::milliseconds lifetime);
    void keepAlive();

private:
    HelperConnection (pid_t, bool ownsProcess, int socketFd, int wakeFd, std::function<void()>);
    static std::unique_ptr<HelperConnection> connect (pid_t, bool ownsProcess, int socketFd, std::function<void()>);
    void run();
    void wake();
    void notifyActivity();
    void endExpired();

    const pid_t pid;
    const bool ownsProcess;         // the control connection; a view's only names its helper's process
    std::shared_ptr<void> viewSlot; // a view's: counts it open in its helper until it is destroyed
    std::shared_ptr<std::atomic<bool>> keepsHelperWarm; // a view's: read as its slot goes
    const int socketFd;
    const int wakeFd;
    std::function<void()> onActivity; // set before the I/O thread starts, never replaced

    std::mutex lock;
    std::string outgoing;
    std::vector<HelperFrame> incoming;
    bool ended = false;
    std::optional<std::chrono::steady_clock::time_point> expiry;
    bool reaped = false; // the I/O thread collected the process itself (see endExpired)

    std::atomic<bool> stopping{ false };
    std::thread ioThread;

    JUCE_DECLARE_NON_COPYABLE (HelperConnection)
};

// Called by every plug-in instance as it starts and as it ends. Helpers exist for the editors of
// the instances alive in this process: when the last one ends, the warm helper ends at once, so a
// host that goes on running after our plug-in was deleted keeps none of our processes (hosts may
// keep the library loaded for the rest of the session).
void instanceStarted();
void instanceEnded();

} // namespace velmora::webview
