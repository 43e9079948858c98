#include "HelperConnection.h"

#include "../../helper/HelperFrames.h"
#include "../../helper/HelperProtocol.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::webview
{

namespace
{
// Beyond this much unsent data the helper is not keeping up; droppable frames (events pushed
// to the page) are then discarded rather than letting memory grow without bound.
constexpr size_t maxBacklog = 16u * 1024u * 1024u;

//==============================================================================================
// Collects ended helpers without ever waiting on the message thread. One background thread
// runs only while there is something to collect; the static instance joins it when the
// plug-in library is unloaded, so no thread outlives our code.
class Reaper
{
public:
    static Reaper& get()
    {
        static Reaper instance;
        return instance;
    }

    void adopt (pid_t pid)
    {
        std::lock_guard<std::mutex> l (lock);
        children.push_back ({ pid, Clock::now(), false });

        if (!running)
        {
            if (worker.joinable())
                worker.join();

            running = true;
            worker = std::thread ([this]
                                  { run(); });
        }

        wakeUp.notify_all();
    }

    ~Reaper()
    {
        {
            std::lock_guard<std::mutex> l (lock);
            shuttingDown = true;
            wakeUp.notify_all();
        }

        if (worker.joinable())
            worker.join();
    }

private:
    using Clock = std::chrono::steady_clock;

    struct Child
    {
        pid_t pid;
        Clock::time_point handedOver;
        bool terminated;
    };

    void run()
    {
        std::unique_lock<std::mutex> l (lock);

        while (!children.empty())
        {
            const auto now = Clock::now();

            for (auto it = children.begin(); it != children.end();)
            {
                int status = 0;
                const auto r = waitpid (it->pid, &status, WNOHANG);

                // Collected, or not ours to collect any more (the host reaps children itself).
                if (r == it->pid || (r < 0 && errno == ECHILD))
                {
                    it = children.erase (it);
                    continue;
                }

                const auto age = now - it->handedOver;

                // At unload nobody is left to wait for a polite exit.
                if (shuttingDown || age > std::chrono::seconds (6))
                {
                    const auto pid = it->pid;
                    kill (pid, SIGKILL);
                    l.unlock();
                    waitpid (pid, &status, 0);
                    l.lock();

                    // adopt() may have added to the list meanwhile, moving what it holds: find
                    // the child again, and go on from the start.
                    children.erase (std::find_if (children.begin(), children.end(), [pid] (const Child& c)
                                                  { return c.pid == pid; }));
                    it = children.begin();
                    continue;
                }

                if (!it->terminated && age > std::chrono::seconds (3))
                {
                    kill (it->pid, SIGTERM);
                    it->terminated = true;
                }

                ++it;
            }

            if (!children.empty())
                wakeUp.wait_for (l, std::chrono::milliseconds (20));
        }

        running = false;
    }

    std::mutex lock;
    std::condition_variable wakeUp;
    std::vector<Child> children;
    std::thread worker;
    bool running = false;
    bool shuttingDown = false;
};

// The helpers serving this process's views, one per executable and arguments (in practice one).
// Constructed after the reaper (which it touches first), so at unload it is destroyed before it:
// ending a helper hands its process to a reaper that still exists.
class SharedHelpers
{
public:
    static SharedHelpers& get()
    {
        static SharedHelpers instance;
        return instance;
    }

    struct Helper
    {
        std::unique_ptr<HelperConnection> control;
        juce::File executable;
        juce::StringArray arguments;
        int openViews = 0;
    };

    // The helper for these, started when none runs (or the one that ran has ended), and counted
    // as serving one more view.
    std::shared_ptr<Helper> join (const juce::File& exe, const juce::StringArray& args, bool& joinedRunning)
    {
        std::unique_ptr<HelperConnection> ended; // destroyed outside the lock
        std::lock_guard<std::mutex> l (lock);
        joinedRunning = false;

        for (auto it = helpers.begin(); it != helpers.end(); ++it)
        {
            auto& h = *it;
            if (h->executable != exe || h->arguments != args)
                continue;

            // The expiry is called off first: after that the helper cannot end by itself.
            h->control->keepAlive();

            if (!h->control->hasEnded())
            {
                ++h->openViews;
                joinedRunning = true;
                return h;
            }

            ended = std::move (h->control);
            helpers.erase (it);
            break;
        }

        auto control = HelperConnection::start (exe, args, nullptr);
        if (control == nullptr)
            return nullptr;

        auto h = std::make_shared<Helper>();
        h->control = std::move (control);
        h->executable = exe;
        h->arguments = args;
        h->openViews = 1;
        helpers.push_back (h);
        return h;
    }

    // A view of `h` closed (or never opened): the last one ends the helper, at once or warm later.
    void leave (const std::shared_ptr<Helper>& h, bool keepWarm)
    {
        std::unique_ptr<HelperConnection> ending;
        {
            std::lock_guard<std::mutex> l (lock);
            if (--h->openViews > 0 || h->control == nullptr)
                return;

            if (keepWarm && !h->control->hasEnded())
            {
                h->control->endAfter (std::chrono::milliseconds (lifetimeMs.load()));
                return;
            }

            ending = remove (h);
        }
    }

    // Ends a helper that no longer takes views, whoever still counts as using it.
    void discard (const std::shared_ptr<Helper>& h)
    {
        std::unique_ptr<HelperConnection> ending;
        std::lock_guard<std::mutex> l (lock);
        ending = remove (h);
    }

    // Ends the helpers no view uses.
    void endUnused()
    {
        std::vector<std::unique_ptr<HelperConnection>> ending;
        std::lock_guard<std::mutex> l (lock);

        for (auto& h : std::vector<std::shared_ptr<Helper>> (helpers))
            if (h->openViews == 0)
                ending.push_back (remove (h));
    }

    std::atomic<long long> lifetimeMs{ std::chrono::milliseconds (HelperConnection::defaultSpareLifetime).count() };

private:
    SharedHelpers() { Reaper::get(); }

    // Under the lock. The caller destroys what it returns, which ends the process.
    std::unique_ptr<HelperConnection> remove (const std::shared_ptr<Helper>& h)
    {
        helpers.erase (std::remove (helpers.begin(), helpers.end(), h), helpers.end());
        return std::move (h->control);
    }

    std::mutex lock;
    std::vector<std::shared_ptr<Helper>> helpers;
};
} // namespace

//==================================================================================================
std::unique_ptr<HelperConnection> HelperConnection::openView (const juce::File& exe, const juce::StringArray& args,
                                                              bool keepWarm, std::function<void()> onActivity,
                                                              bool& joinedRunning)
{
    // A helper that died unnoticed refuses the descriptor at once; a fresh one is tried then.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        auto helper = SharedHelpers::get().join (exe, args, joinedRunning);

        if (helper == nullptr)
            return nullptr;

        auto warm = std::make_shared<std::atomic<bool>> (keepWarm);
        std::shared_ptr<void> slot (nullptr, [helper, warm] (void*)
                                    { SharedHelpers::get().leave (helper, *warm); });

        int sockets[2];
        if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
            return nullptr;

        const bool sent = helper->control->sendWithDescriptor (velmoraOpenView, sockets[1]);
        close (sockets[1]); // the helper has its own copy now, or never will

        if (!sent)
        {
            close (sockets[0]);
            SharedHelpers::get().discard (helper); // so that the next join starts a new one
            continue;
        }

        fcntl (sockets[0], F_SETFL, fcntl (sockets[0], F_GETFL) | O_NONBLOCK);
        auto connection = connect (helper->control->getProcessId(), false, sockets[0], std::move (onActivity));

        if (connection != nullptr)
        {
            connection->viewSlot = std::move (slot);
            connection->keepsHelperWarm = std::move (warm);
        }

        return connection;
    }

    return nullptr;
}

bool HelperConnection::sendWithDescriptor (char type, int descriptor)
{
    std::string frame;
    encodeFrame (frame, type, {});

    union
    {
        cmsghdr header;
        char space[CMSG_SPACE (sizeof (int))];
    } control{};
    iovec io{ frame.data(), frame.size() };
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control.space;
    message.msg_controllen = sizeof control.space;
    auto* c = CMSG_FIRSTHDR (&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN (sizeof (int));
    std::memcpy (CMSG_DATA (c), &descriptor, sizeof descriptor);

    std::lock_guard<std::mutex> l (lock);
    return !ended && ::sendmsg (socketFd, &message, MSG_NOSIGNAL | MSG_DONTWAIT) == (ssize_t) frame.size();
}

void HelperConnection::endSpare()
{
    SharedHelpers::get().endUnused();
}

namespace
{
std::atomic<int> liveInstances{ 0 };
}

void instanceStarted()
{
    ++liveInstances;
}

void instanceEnded()
{
    if (--liveInstances == 0)
        HelperConnection::endSpare();
}

void HelperConnection::setSpareLifetime (std::chrono::milliseconds lifetime)
{
    SharedHelpers::get().lifetimeMs = std::max<long long> (0, lifetime.count());
}

std::chrono::milliseconds HelperConnection::getSpareLifetime()
{
    return std::chrono::milliseconds (SharedHelpers::get().lifetimeMs.load());
}

void HelperConnection::setKeepsHelperWarm (bool keep)
{
    if (keepsHelperWarm != nullptr)
        *keepsHelperWarm = keep;
}

void HelperConnection::endAfter (std::chrono::milliseconds lifetime)
{
    {
        std::lock_guard<std::mutex> l (lock);
        expiry = std::chrono::steady_clock::now() + lifetime;
    }

    wake(); // the I/O thread sets its poll timeout from the expiry
}

void HelperConnection::keepAlive()
{
    std::lock_guard<std::mutex> l (lock);
    expiry.reset();
}

// I/O thread, once the expiry has passed (`ended` is already set): end of file for the helper,
// then wait for it the way the reaper would, so that an expired spare leaves no process, not even
// a zombie, while it waits to be destroyed. Gives up at once when the connection is destroyed
// meanwhile; the destructor then hands the process to the reaper as usual.
void HelperConnection::endExpired()
{
    ::shutdown (socketFd, SHUT_RDWR);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    bool terminated = false;

    while (!stopping)
    {
        int status = 0;
        const auto r = waitpid (pid, &status, WNOHANG);
        const auto age = Clock::now() - start;

        if (r == pid || (r < 0 && errno == ECHILD) || age > std::chrono::seconds (6))
        {
            if (r == 0)
            {
                kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
            }

            std::lock_guard<std::mutex> l (lock);
            reaped = true;
            return;
        }

        if (!terminated && age > std::chrono::seconds (3))
        {
            kill (pid, SIGTERM);
            terminated = true;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

void HelperConnection::notifyActivity()
{
    if (onActivity)
        onActivity();
}

bool HelperConnection::hasEnded()
{
    std::lock_guard<std::mutex> l (lock);
    return ended;
}

//==================================================================================================
void encodeFrame (std::string& out, char type, std::initializer_list<std::string_view> fields)
{
    // More fields than the receiver accepts would end the connection there.
    jassert (fields.size() <= VELMORA_MAX_FIELDS);
    std::array<VelmoraField, VELMORA_MAX_FIELDS> wire{};
    int n = 0;
    for (auto f : fields)
        if (n < VELMORA_MAX_FIELDS)
            wire[(size_t) n++] = { reinterpret_cast<const unsigned char*> (f.data()), f.size() };

    const auto at = out.size();
    out.resize (at + velmoraEncodedFrameSize (n, wire.data()));
    velmoraEncodeFrame (reinterpret_cast<unsigned char*> (out.data() + at), type, n, wire.data());
}

bool decodeFrames (std::string& buffer, std::vector<HelperFrame>& frames)
{
    size_t offset = 0;
    VelmoraFrameStatus status = velmoraFrameIncomplete;

    for (;;)
    {
        VelmoraWireFrame wire;
        size_t consumed = 0;
        status = velmoraDecodeFrame (reinterpret_cast<const unsigned char*> (buffer.data()) + offset,
                                     buffer.size() - offset, &wire, &consumed);
        if (status != velmoraFrameDecoded)
            break;

        HelperFrame frame;
        frame.type = wire.type;
        for (int i = 0; i < wire.numFields; ++i)
            frame.fields.emplace_back (reinterpret_cast<const char*> (wire.fields[i].data), wire.fields[i].size);

        frames.push_back (std::move (frame));
        offset += consumed;
    }

    buffer.erase (0, offset);
    return status != velmoraFrameMalformed;
}

//==================================================================================================
std::unique_ptr<HelperConnection> HelperConnection::start (const juce::File& executable,
                                                           const juce::StringArray& arguments,
                                                           std::function<void()> onActivity)
{
    if (!executable.existsAsFile())
        return nullptr;

    int sockets[2];
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return nullptr;

    // The helper's end must land on its descriptor 3; keep it off that number beforehand so the
    // dup2 below really clears close-on-exec.
    int childEnd = sockets[1];
    if (childEnd == VELMORA_HELPER_FD)
    {
        childEnd = fcntl (sockets[1], F_DUPFD_CLOEXEC, VELMORA_HELPER_FD + 1);
        close (sockets[1]);
    }

    if (childEnd < 0)
    {
        close (sockets[0]);
        return nullptr;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, childEnd, VELMORA_HELPER_FD);
    // Nothing else of the host's leaks into the helper (audio devices, sockets, files).
    posix_spawn_file_actions_addclosefrom_np (&actions, VELMORA_HELPER_FD + 1);

    // Hosts often block or ignore signals; the helper starts with the usual dispositions.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t noSignals, defaults;
    sigemptyset (&noSignals);
    sigemptyset (&defaults);
    for (int s : { SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM })
        sigaddset (&defaults, s);
    posix_spawnattr_setsigmask (&attributes, &noSignals);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const auto path = executable.getFullPathName().toStdString();
    std::vector<std::string> argStrings{ path };
    for (auto& a : arguments)
        argStrings.push_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& a : argStrings)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    pid_t pid = 0;
    const auto result = posix_spawn (&pid, path.c_str(), &actions, &attributes, argv.data(), environ);

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    close (childEnd);

    if (result != 0)
    {
        close (sockets[0]);
        return nullptr;
    }

    fcntl (sockets[0], F_SETFL, fcntl (sockets[0], F_GETFL) | O_NONBLOCK);
    return connect (pid, true, sockets[0], std::move (onActivity));
}

std::unique_ptr<HelperConnection> HelperConnection::connect (pid_t pid, bool ownsProcess, int socketFd,
                                                             std::function<void()> onActivity)
{
    const int wakeFd = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);

    if (wakeFd < 0)
    {
        close (socketFd);
        if (ownsProcess)
            Reaper::get().adopt (pid);
        return nullptr;
    }

    return std::unique_ptr<HelperConnection> (
        new HelperConnection (pid, ownsProcess, socketFd, wakeFd, std::move (onActivity)));
}

HelperConnection::HelperConnection (pid_t p, bool owns, int s, int w, std::function<void()> activity)
    : pid (p), ownsProcess (owns), socketFd (s), wakeFd (w), onActivity (std::move (activity))
{
    ioThread = std::thread ([this]
                            { run(); });
}

HelperConnection::~HelperConnection()
{
    stopping = true;
    wake();

    if (ioThread.joinable())
        ioThread.join();

    // Best effort: a polite quit, then end of file, which the helper treats the same way.
    std::string quit;
    encodeFrame (quit, velmoraQuit, {});
    ::send (socketFd, quit.data(), quit.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close (socketFd);
    close (wakeFd);

    if (ownsProcess && !reaped) // the I/O thread has been joined: no lock needed
        Reaper::get().adopt (pid);

    viewSlot.reset(); // after the close: the helper may end once its last view has gone
}

bool HelperConnection::send (char type, std::initializer_list<std::string_view> fields, bool mayBeDropped)
{
    {
        std::lock_guard<std::mutex> l (lock);

        if (ended || (mayBeDropped && outgoing.size() > maxBacklog))
            return false;

        encodeFrame (outgoing, type, fields);
    }

    wake();
    return true;
}

std::vector<HelperFrame> HelperConnection::takeIncoming (bool& hasEnded)
{
    std::lock_guard<std::mutex> l (lock);
    hasEnded = ended;
    return std::exchange (incoming, {});
}

void HelperConnection::wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] auto r = ::write (wakeFd, &one, sizeof one);
}

void HelperConnection::run()
{
    std::string inBuffer, outBuffer;
    char chunk[65536];
    bool alive = true;

    while (alive && !stopping)
    {
        int timeoutMs = -1;
        bool expired = false;
        {
            std::lock_guard<std::mutex> l (lock);
            if (outBuffer.empty())
                outBuffer.swap (outgoing);
            else if (!outgoing.empty())
            {
                outBuffer += outgoing;
                outgoing.clear();
            }

            // Decided under the lock, so keepAlive() either comes first or finds it ended.
            if (expiry.has_value())
            {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (
                                      *expiry - std::chrono::steady_clock::now())
                                      .count();
                expired = left <= 0;
                ended = ended || expired;
                timeoutMs = (int) std::min<long long> (left + 1, 60000);
            }
        }

        if (expired)
            return endExpired();

        pollfd fds[2] = { { socketFd, (short) (POLLIN | (outBuffer.empty() ? 0 : POLLOUT)), 0 },
                          { wakeFd, POLLIN, 0 } };

        if (poll (fds, 2, timeoutMs) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }

        if (fds[1].revents & POLLIN)
        {
            uint64_t counter;
            [[maybe_unused]] auto r = ::read (wakeFd, &counter, sizeof counter);
        }

        if ((fds[0].revents & POLLOUT) && !outBuffer.empty())
        {
            const auto n = ::send (socketFd, outBuffer.data(), outBuffer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);

            if (n > 0)
                outBuffer.erase (0, (size_t) n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                alive = false;
        }

        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
        {
            std::vector<HelperFrame> frames;

            for (;;)
            {
                const auto n = ::recv (socketFd, chunk, sizeof chunk, MSG_DONTWAIT);

                if (n > 0)
                {
                    inBuffer.append (chunk, (size_t) n);
                    continue;
                }

                if (n < 0 && errno == EINTR)
                    continue;

                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    alive = false;

                break;
            }

            if (!decodeFrames (inBuffer, frames))
                alive = false;

            if (!frames.empty() || !alive)
            {
                {
                    std::lock_guard<std::mutex> l (lock);
                    for (auto& f : frames)
                        incoming.push_back (std::move (f));
                    ended = ended || !alive;
                }

                notifyActivity();
            }
        }
    }

    if (!alive)
    {
        bool wasEnded;
        {
            std::lock_guard<std::mutex> l (lock);
            wasEnded = std::exchange (ended, true);
        }

        if (!wasEnded)
            notifyActivity();
    }
}

} // namespace velmora::webview
