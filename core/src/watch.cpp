/*
 * Reports PNG files that appear or change in one folder once their size has settled, and lists
 * those already there. A background thread polls an inotify descriptor and a wake-up eventfd,
 * turns notifications into a queue of events and, at each tick, hands those past the delay to a
 * handler. For a folder watch that handler picks the PNG paths and starts a detached thread for
 * each, which sends the path when the size holds still. Once the delivery thread runs, it alone
 * touches the queue, so there is no lock.
 */
#include "herald/core/watch.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace herald::core {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

    // Owns one file descriptor.
    class Fd {
    public:
        Fd() = default;
        explicit Fd(int fd)
            : m_fd(fd)
        {
        }
        Fd(const Fd&) = delete;
        Fd& operator=(const Fd&) = delete;
        Fd(Fd&& other) noexcept
            : m_fd(std::exchange(other.m_fd, -1))
        {
        }
        Fd& operator=(Fd&& other) noexcept
        {
            // Assigning to itself must not reach reset(), which would close the descriptor that is
            // meant to be kept.
            if (this != &other) {
                reset();
                m_fd = std::exchange(other.m_fd, -1);
            }
            return *this;
        }
        ~Fd() { reset(); }
        int get() const { return m_fd; }
        // Descriptor 0 is valid, so only negative values count as empty.
        explicit operator bool() const { return m_fd >= 0; }

    private:
        void reset()
        {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = -1;
        }
        int m_fd = -1;
    };

    std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

    constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM
        | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

    // Whether the first pending event of a path is its arrival (created, or renamed to this name). While
    // it is, the path's further creations and non-rename changes add nothing and are dropped.
    bool drops_while_arrival(const WatchEvent& event)
    {
        if (event.kind == WatchEventKind::Create)
            return true;
        // Renames, removals and accesses are queued even then, because they say something the
        // arrival does not.
        return event.kind == WatchEventKind::Modify && event.modify != ModifyKind::Name;
    }

} // namespace

// Everything the delivery thread touches. The thread holds it by shared pointer, so it stays valid even
// when the thread has to be detached (a handler that drops its own watcher).
struct WatcherState {
    fs::path folder;
    WatchTiming timing;
    std::function<void(const WatchBatch&)> handler;
    Fd inotify;
    Fd wake;
    // Notifications for another watch descriptor are skipped in read_events().
    int root_wd = -1;

    struct Pending {
        WatchEvent event;
        std::uint32_t cookie = 0; // of an unpaired rename's first half, else 0
    };
    std::deque<Pending> pending;
    // Per path, one flag per pending event that carries the path, oldest first: true when that event is
    // the path's arrival.
    std::map<fs::path, std::deque<bool>> per_path;
    // Collected between ticks and delivered as a batch of their own, after the events.
    std::vector<WatchError> errors;

    void run();
    void read_events();
    void add(WatchEvent event, std::uint32_t cookie = 0);
    void pair_rename(std::uint32_t cookie, const fs::path& to, Clock::time_point now);
    void deliver_due(Clock::time_point now);

    // inotify gives no name when the notification is about the watched folder itself, so the
    // folder is the path then.
    fs::path path_of(const inotify_event& event) const
    {
        if (event.len == 0 || event.name[0] == '\0')
            return folder;
        return folder / event.name;
    }
};

struct Watcher::Impl {
    std::shared_ptr<WatcherState> state;
    std::thread thread;

    // The write makes the wake descriptor readable, so run() returns at its next poll and leaves
    // undelivered events behind. Joining waits for a handler that is still running; inside that
    // handler the thread would be joining itself, hence the detach. If the thread could not be
    // started, it is not joinable and there is nothing to wait for.
    ~Impl()
    {
        std::uint64_t one = 1;
        // The wake-up can only fail when the counter is full, which a single writer never reaches.
        [[maybe_unused]] auto written = ::write(state->wake.get(), &one, sizeof one);
        if (!thread.joinable())
            return;
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
};

Watcher::Watcher() = default;
Watcher::Watcher(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}
Watcher::Watcher(Watcher&&) noexcept = default;
// Assigning over a running watcher destroys its Impl and so ends the old delivery thread.
Watcher& Watcher::operator=(Watcher&&) noexcept = default;
// Defaulted here, where Impl is a complete type, because destroying it through the unique_ptr
// needs that.
Watcher::~Watcher() = default;

// Queues an event and pushes one flag for each of its paths. deliver_due() takes one flag per path
// off again, so whoever adds a path to a pending event must add a flag too.
void WatcherState::add(WatchEvent event, std::uint32_t cookie)
{
    bool arrival = event.kind == WatchEventKind::Create
        || (event.kind == WatchEventKind::Modify && event.modify == ModifyKind::Name && event.rename == RenameMode::To);
    if (drops_while_arrival(event)) {
        // Events that can be dropped carry a single path, so the first one is enough. A Create
        // followed by three data changes of the same file leaves just the Create pending.
        auto it = per_path.find(event.paths.front());
        if (it != per_path.end() && !it->second.empty() && it->second.front())
            return;
    }
    for (const auto& path : event.paths)
        per_path[path].push_back(arrival);
    pending.push_back(Pending {std::move(event), cookie});
}

void WatcherState::pair_rename(std::uint32_t cookie, const fs::path& to, Clock::time_point now)
{
    // The kernel queues the two halves of a rename next to each other, so the first half is still
    // pending; when it is not (it left the folder long ago), the second half stands alone.
    auto it = std::find_if(pending.rbegin(), pending.rend(), [&](const Pending& p) { return p.cookie == cookie; });
    // Ordinary events carry cookie 0 as well, so without this test a cookie of 0 would match the
    // newest of them.
    if (cookie == 0 || it == pending.rend()) {
        add(WatchEvent {WatchEventKind::Modify, CreateKind::Any, ModifyKind::Name, RenameMode::To, {to}, now});
        return;
    }
    // With the cookie cleared, no later half can match this finished pair. The event keeps the
    // time of its first half and falls due by it, and its paths are now the old name, then the new
    // one.
    it->cookie = 0;
    it->event.rename = RenameMode::Both;
    it->event.paths.push_back(to);
    per_path[to].push_back(true);
}

// Reads until the descriptor has nothing left, so one wake-up of poll handles everything that is
// waiting. Failures are stored as errors and reach the handler at the next tick.
void WatcherState::read_events()
{
    // Records are read in place, so the buffer needs their alignment. It must also hold at least
    // one whole record with its name, or inotify refuses the read.
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    for (;;) {
        ssize_t length = ::read(inotify.get(), buffer.data(), buffer.size());
        if (length < 0) {
            if (errno == EINTR)
                continue;
            // The descriptor is non-blocking, so EAGAIN just means the queue is empty and is the
            // usual way out.
            if (errno != EAGAIN)
                errors.push_back(
                    WatchError {fmt::format("could not read change notifications: {}", os_error(errno)), {folder}});
            return;
        }
        if (length == 0)
            return;
        // One time serves the whole read, and later reads get later times. Pending events
        // therefore stay in order of observation, which deliver_due() relies on.
        auto now = Clock::now();
        for (ssize_t offset = 0; offset < length;) {
            const auto& event = *reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            // Records vary in length, as len counts the name with its padding: a 16-byte header
            // with len 16 moves on by 32. Advancing before the checks below lets each of them
            // simply continue.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            std::uint32_t mask = event.mask;
            // The overflow record belongs to no watch and has descriptor -1, so it has to be
            // tested before the comparison with root_wd.
            if (mask & IN_Q_OVERFLOW) {
                errors.push_back(WatchError {"too many changes at once: some were lost", {folder}});
                continue;
            }
            if (event.wd != root_wd)
                continue;
            if (mask & IN_UNMOUNT) {
                errors.push_back(WatchError {"the watched folder's file system was unmounted", {folder}});
                continue;
            }
            // The kernel sends this when the watch itself is gone, for instance after the folder's
            // deletion, which has its own notification.
            if (mask & IN_IGNORED)
                continue;
            fs::path path = path_of(event);
            bool is_dir = (mask & IN_ISDIR) != 0;
            auto make = [&](WatchEventKind kind) {
                WatchEvent e;
                e.kind = kind;
                e.paths.push_back(path);
                e.observed = now;
                return e;
            };
            if (mask & IN_CREATE) {
                auto e = make(WatchEventKind::Create);
                e.create = is_dir ? CreateKind::Folder : CreateKind::File;
                add(std::move(e));
            }
            if (mask & IN_MODIFY) {
                auto e = make(WatchEventKind::Modify);
                e.modify = ModifyKind::Data;
                add(std::move(e));
            }
            if (mask & IN_ATTRIB) {
                auto e = make(WatchEventKind::Modify);
                e.modify = ModifyKind::Metadata;
                add(std::move(e));
            }
            // handle_debounced_events() ignores Access, so closing a written file does not by
            // itself cause a path to be sent.
            if (mask & IN_CLOSE_WRITE)
                add(make(WatchEventKind::Access));
            // The cookie lets the second half find this event. If none follows, because the file
            // left the folder, it stays a From event.
            if (mask & IN_MOVED_FROM) {
                auto e = make(WatchEventKind::Modify);
                e.modify = ModifyKind::Name;
                e.rename = RenameMode::From;
                add(std::move(e), event.cookie);
            }
            if (mask & IN_MOVED_TO)
                pair_rename(event.cookie, path, now);
            if (mask & (IN_DELETE | IN_DELETE_SELF))
                add(make(WatchEventKind::Remove));
            // The folder itself was renamed. The notification does not tell the new name, so the
            // event keeps the old path.
            if (mask & IN_MOVE_SELF) {
                auto e = make(WatchEventKind::Modify);
                e.modify = ModifyKind::Name;
                add(std::move(e));
            }
        }
    }
}

// Delivers due events in one batch and collected errors in another, on the delivery thread. With a
// delay of 2 s, an event observed at 10.0 s goes out at the first tick from 12.0 s on.
void WatcherState::deliver_due(Clock::time_point now)
{
    std::vector<WatchEvent> due;
    // The oldest event is in front, so the first one that is too young ends the search.
    while (!pending.empty() && pending.front().event.observed + timing.delay <= now) {
        WatchEvent event = std::move(pending.front().event);
        pending.pop_front();
        for (const auto& path : event.paths) {
            auto it = per_path.find(path);
            if (it == per_path.end())
                continue;
            if (!it->second.empty())
                it->second.pop_front();
            // Dropping empty entries keeps the map from growing with every name ever seen. Once a
            // path's arrival is delivered, its next change is queued again.
            if (it->second.empty())
                per_path.erase(it);
        }
        due.push_back(std::move(event));
    }
    if (!due.empty())
        handler(WatchBatch {std::move(due)});
    // The exchange empties the list before the handler runs, so each error is reported once.
    if (!errors.empty())
        handler(WatchBatch {std::exchange(errors, {})});
}

void WatcherState::run()
{
    auto next_check = Clock::now() + timing.tick;
    for (;;) {
        auto now = Clock::now();
        int timeout_ms = 0;
        // Rounded up, because 0.4 ms rounded down would be a timeout of 0 and the loop would spin
        // until the tick.
        if (next_check > now)
            timeout_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next_check - now).count());
        std::array<pollfd, 2> fds {pollfd {wake.get(), POLLIN, 0}, pollfd {inotify.get(), POLLIN, 0}};
        int ready = ::poll(fds.data(), fds.size(), timeout_ms);
        // An interrupted poll is no failure: the descriptors are skipped this time and the tick is
        // still checked.
        if (ready < 0 && errno != EINTR) {
            errors.push_back(WatchError {fmt::format("could not wait for changes: {}", os_error(errno)), {folder}});
            // Without a working poll there is nothing left to watch; report what was collected and end.
            deliver_due(Clock::time_point::max());
            return;
        }
        // Tested first, so a request to stop wins over changes that are waiting to be read.
        if (ready > 0 && (fds[0].revents & POLLIN))
            return;
        if (ready > 0 && (fds[1].revents & POLLIN))
            read_events();
        now = Clock::now();
        if (now >= next_check) {
            deliver_due(now);
            // Counted from the end of the delivery, so a slow handler postpones the next tick
            // instead of causing a burst of them.
            next_check = Clock::now() + timing.tick;
        }
    }
}

// Fills the state completely before the thread starts, since nothing guards it afterwards. On an
// early return the Fd members close whatever was opened. The handler is called on the delivery
// thread, not on the caller's.
Result<Watcher> start_debounced_watcher(
    const fs::path& folder, WatchTiming timing, std::function<void(const WatchBatch&)> handler)
{
    auto state = std::make_shared<WatcherState>();
    state->folder = folder;
    state->timing = timing;
    state->handler = std::move(handler);
    state->inotify = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!state->inotify)
        return fail(ErrorCode::Io, fmt::format("could not start change notifications: {}", os_error(errno)));
    state->wake = Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!state->wake)
        return fail(ErrorCode::Io, fmt::format("could not start change notifications: {}", os_error(errno)));
    // Only the folder itself is watched: its sub-folders and their contents are left alone.
    state->root_wd = ::inotify_add_watch(state->inotify.get(), folder.c_str(), kWatchMask);
    if (state->root_wd < 0) {
        // Saved at once, because building the message could change errno.
        int code = errno;
        return fail(code == ENOENT ? ErrorCode::NotFound : ErrorCode::Io,
            fmt::format("could not watch {}: {}", folder.string(), os_error(code)));
    }
    auto impl = std::make_unique<Watcher::Impl>();
    impl->state = state;
    try {
        impl->thread = std::thread([state] { state->run(); });
    } catch (const std::system_error& error) {
        return fail(ErrorCode::Internal, fmt::format("could not start the watcher's thread: {}", error.what()));
    }
    return Watcher(std::move(impl));
}

Result<Watcher> watch_folder(const fs::path& folder, PathSender sender)
{
    return watch_folder(folder, std::move(sender), WatchTiming {}, SettleTiming {});
}

Result<Watcher> watch_folder(const fs::path& folder, PathSender sender, WatchTiming timing, SettleTiming settle)
{
    // The lambda owns the sender, as it is called long after this function has returned.
    return start_debounced_watcher(folder, timing, [sender = std::move(sender), settle](const WatchBatch& batch) {
        handle_debounced_events(batch, sender, settle);
    });
}

// Starts one settling thread for each distinct PNG path in the batch; a batch of errors is
// ignored. A later batch can start another thread for the same path.
void handle_debounced_events(const WatchBatch& batch, const PathSender& sender, SettleTiming settle)
{
    const auto* events = std::get_if<std::vector<WatchEvent>>(&batch);
    if (!events)
        return;
    std::vector<fs::path> kept;
    for (const auto& event : *events) {
        if (event.kind != WatchEventKind::Create && event.kind != WatchEventKind::Modify)
            continue;
        // A paired rename lists its old name too. Unless a new file takes that name, its thread
        // finds nothing to measure and sends nothing.
        for (const auto& path : event.paths) {
            if (is_png(path) && std::find(kept.begin(), kept.end(), path) == kept.end())
                kept.push_back(path);
        }
    }
    for (auto& path : kept) {
        try {
            // The thread owns its path and copies of the sender and timing, so it does not depend
            // on the batch. Being detached, it neither holds up delivery nor ends with the
            // watcher.
            std::thread(wait_until_stable, std::move(path), sender, settle).detach();
        } catch (const std::system_error&) {
            // The system refused another thread: this path is dropped like any other that never settles.
        }
    }
}

namespace {

    // The size of the regular file that `path` names, following symbolic links. Anything that is not a
    // regular file reads as a failure: a folder has a non-zero size here but is never a screenshot.
    std::optional<std::uintmax_t> regular_file_size(const fs::path& path)
    {
        struct stat info { };
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return std::nullopt;
        return static_cast<std::uintmax_t>(info.st_size);
    }

} // namespace

// Sends the path after three equal, non-zero sizes in a row. Reads of 0, 500, 900, 900, 900 leave
// agreeing at 0, 0, 0, 1, 2, so the fifth read settles it. A failed read starts the count over, so
// a file may still turn up late, and with max_reads below 3 nothing is ever sent.
void wait_until_stable(fs::path path, PathSender sender, SettleTiming settle)
{
    std::optional<std::uintmax_t> previous;
    int agreeing = 0;
    bool stable = false;
    for (int attempt = 0; attempt < settle.max_reads; ++attempt) {
        auto size = regular_file_size(path);
        if (size && previous && *size == *previous && *size != 0) {
            if (++agreeing == 2) {
                stable = true;
                break;
            }
        } else {
            agreeing = 0;
        }
        previous = size;
        std::this_thread::sleep_for(settle.pause);
    }
    if (!stable)
        return;
    // The file must open for reading now; a file held without read access is dropped, not retried.
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file)
        return;
    // Closes the descriptor before the path is handed on; it was opened only to prove that the
    // file can be read.
    file = Fd();
    sender.send(std::move(path));
}

namespace {

    // The last component of a path as a reader of the path would name it: trailing separators and
    // "." components say nothing about the name, so "shots/a.png/" and "shots/a.png/." end in "a.png".
    std::string_view last_component(std::string_view path)
    {
        for (;;) {
            while (path.size() > 1 && path.back() == '/')
                path.remove_suffix(1);
            // Cutting "/." can uncover another slash, hence the loop: "a.png/./" becomes "a.png/."
            // and then "a.png".
            if (path.size() >= 2 && path.ends_with("/."))
                path.remove_suffix(2);
            else
                break;
        }
        if (path == ".")
            return {};
        auto slash = path.rfind('/');
        return slash == std::string_view::npos ? path : path.substr(slash + 1);
    }

} // namespace

bool is_png(const fs::path& path)
{
    std::string_view name = last_component(path.native());
    if (name == "..")
        return false;
    auto dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension, so ".png" alone does not count.
    if (dot == std::string::npos || dot == 0)
        return false;
    // Only the part after the last dot counts: "shot.png.tmp" is refused and "a.b.PNG" accepted.
    std::string_view extension = name.substr(dot + 1);
    if (extension.size() != 3)
        return false;
    constexpr std::string_view kPng = "png";
    for (std::size_t i = 0; i < 3; ++i) {
        char c = extension[i];
        // Folds ASCII capitals by hand, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kPng[i])
            return false;
    }
    return true;
}

// Lists the folder's own entries without entering sub-folders, in whatever order the system gives
// them. A folder that cannot be opened gives an empty list, and an error on the way ends the list
// with what was found so far.
std::vector<fs::path> png_files_in(const fs::path& folder)
{
    std::vector<fs::path> found;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return found;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const fs::path& path = it->path();
        std::error_code status_error;
        // Follows symbolic links; an entry whose status cannot be read is left out.
        if (is_png(path) && fs::is_regular_file(path, status_error))
            found.push_back(path);
    }
    return found;
}

} // namespace herald::core
