// The clipboard listener on X11. XFixes tells the listener of every new owner of the CLIPBOARD selection,
// which is when a program has copied something; the listener then asks the owner for the text as
// UTF8_STRING on a window of its own and display connection of its own, so nothing here touches the
// shell's connection or its event loop.

#include "herald/core/clipboard_listener.hpp"
#include "herald/core/log.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace herald::core {

namespace {

    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;

    constexpr const char* kLogTarget = "emberlane_herald_core::clipboard";
    constexpr const char* kFailedToStart = "clipboard listener failed to start: {}";

    // How often the text is asked for before the update is given up, and the pause between tries. An
    // owner that has not answered one request within the wait counts as busy.
    constexpr int kReadAttempts = 6;
    constexpr auto kRetryPause = 5ms;
    constexpr auto kAnswerWait = 100ms;
    // An owner that sends its text in pieces must keep them coming at least this often.
    constexpr auto kPieceWait = 1000ms;
    // The text of a hunt report is a few kilobytes; a bound keeps a huge copy from filling memory.
    constexpr std::size_t kMaxTextBytes = 16u * 1024 * 1024;

    // Xlib's default reaction to a broken connection is to end the process. For the listener's own
    // connection a lost X server must only end the listener, so a process-wide handler (installed once,
    // in front of whatever was there, such as the shell's) returns quietly for the listener's displays
    // and hands every other display on to the handler before it.
    struct IoErrorRouting {
        std::mutex mutex;
        std::set<Display*> ours;
        XIOErrorHandler previous = nullptr;
    };

    IoErrorRouting& io_routing()
    {
        static IoErrorRouting routing;
        return routing;
    }

    int route_io_error(Display* display)
    {
        auto& routing = io_routing();
        XIOErrorHandler previous = nullptr;
        {
            std::lock_guard lock(routing.mutex);
            if (routing.ours.count(display))
                return 0;
            previous = routing.previous;
        }
        return previous ? previous(display) : 0;
    }

    void adopt_display(Display* display)
    {
        static std::once_flag installed;
        std::call_once(installed, [] { io_routing().previous = XSetIOErrorHandler(route_io_error); });
        std::lock_guard lock(io_routing().mutex);
        io_routing().ours.insert(display);
    }

    // Set by the display's I/O-error exit handler. Xlib does not end the process when that handler
    // returns; it marks the connection dead, and the listener notices and ends.
    struct ConnectionHealth {
        bool lost = false;
    };

    void on_io_error(Display*, void* user_data) { static_cast<ConnectionHealth*>(user_data)->lost = true; }

    // The listener's display connection.
    class Connection {
    public:
        Connection()
            : m_display(XOpenDisplay(nullptr))
        {
            if (!m_display)
                return;
            adopt_display(m_display);
            XSetIOErrorExitHandler(m_display, on_io_error, m_health.get());
        }
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        ~Connection()
        {
            if (!m_display)
                return;
            // Closing a dead connection makes Xlib report the error again and then release its display
            // lock twice. The listener ends only once per process, so a lost connection is left as it
            // is: still ours for the I/O-error routing, never touched again, its health kept with it.
            if (m_health->lost) {
                [[maybe_unused]] auto* kept = m_health.release();
                return;
            }
            XCloseDisplay(m_display);
            std::lock_guard lock(io_routing().mutex);
            io_routing().ours.erase(m_display);
        }

        Display* get() const { return m_display; }
        ConnectionHealth& health() { return *m_health; }

    private:
        Display* m_display;
        std::unique_ptr<ConnectionHealth> m_health = std::make_unique<ConnectionHealth>();
    };

    class EventFd {
    public:
        EventFd()
            : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
        {
        }
        EventFd(const EventFd&) = delete;
        EventFd& operator=(const EventFd&) = delete;
        ~EventFd()
        {
            if (m_fd >= 0)
                ::close(m_fd);
        }
        int get() const { return m_fd; }
        void signal() const
        {
            std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(m_fd, &one, sizeof one);
        }

    private:
        int m_fd;
    };

    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
    bool is_valid_utf8(std::string_view text)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        std::size_t i = 0;
        const std::size_t n = text.size();
        while (i < n) {
            unsigned char c = bytes[i];
            if (c < 0x80) {
                ++i;
                continue;
            }
            std::size_t length = 0;
            unsigned char low = 0x80, high = 0xBF;
            if (c >= 0xC2 && c <= 0xDF) {
                length = 2;
            } else if (c >= 0xE0 && c <= 0xEF) {
                length = 3;
                if (c == 0xE0)
                    low = 0xA0;
                if (c == 0xED)
                    high = 0x9F;
            } else if (c >= 0xF0 && c <= 0xF4) {
                length = 4;
                if (c == 0xF0)
                    low = 0x90;
                if (c == 0xF4)
                    high = 0x8F;
            } else {
                return false;
            }
            if (n - i < length)
                return false;
            if (bytes[i + 1] < low || bytes[i + 1] > high)
                return false;
            for (std::size_t k = 2; k < length; ++k) {
                if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF)
                    return false;
            }
            i += length;
        }
        return true;
    }

    class Listener {
    public:
        Listener(Display* display, Window window, ConnectionHealth& health, const EventFd& stop_signal)
            : m_display(display)
            , m_window(window)
            , m_health(health)
            , m_stop_signal(stop_signal)
        {
            m_clipboard = XInternAtom(display, "CLIPBOARD", False);
            m_utf8 = XInternAtom(display, "UTF8_STRING", False);
            m_incr = XInternAtom(display, "INCR", False);
            m_property = XInternAtom(display, "EMBERLANE_HERALD_CLIPBOARD", False);
        }

        Atom clipboard() const { return m_clipboard; }

        // The text the current owner offers as UTF8_STRING, or none when it offers none, does not answer
        // or the connection fails. `timestamp` is the time the owner took the selection, so an answer
        // about a later owner's content is refused by the server rather than mistaken for this one.
        std::optional<std::string> read_text(Time timestamp)
        {
            XEvent stale;
            while (XCheckTypedWindowEvent(m_display, m_window, SelectionNotify, &stale)) { }
            for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
                XDeleteProperty(m_display, m_window, m_property);
                XConvertSelection(m_display, m_clipboard, m_utf8, m_property, m_window, timestamp);
                XFlush(m_display);
                auto answer = wait_for_selection(timestamp);
                if (answer) {
                    if (answer->property == None)
                        return std::nullopt;
                    return take_property();
                }
                if (m_health.lost || stop_requested())
                    return std::nullopt;
                if (attempt + 1 < kReadAttempts)
                    std::this_thread::sleep_for(kRetryPause);
            }
            return std::nullopt;
        }

        bool stop_requested() const
        {
            pollfd fd {m_stop_signal.get(), POLLIN, 0};
            return ::poll(&fd, 1, 0) > 0;
        }

    private:
        // Waits until `deadline` for an event that `match` picks from this window's events; other
        // events stay queued for the main loop.
        template <class Match>
        bool wait_for_event(XEvent& event, Clock::time_point deadline, Match match)
        {
            for (;;) {
                if (XCheckIfEvent(m_display, &event, &Listener::predicate<Match>, reinterpret_cast<XPointer>(&match)))
                    return true;
                if (m_health.lost)
                    return false;
                auto now = Clock::now();
                if (now >= deadline)
                    return false;
                auto slice = std::min<Clock::duration>(deadline - now, 10ms);
                pollfd fd {ConnectionNumber(m_display), POLLIN, 0};
                ::poll(&fd, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
            }
        }

        template <class Match>
        static Bool predicate(Display*, XEvent* event, XPointer arg)
        {
            return (*reinterpret_cast<Match*>(arg))(*event) ? True : False;
        }

        std::optional<XSelectionEvent> wait_for_selection(Time timestamp)
        {
            XEvent event;
            bool got = wait_for_event(event, Clock::now() + kAnswerWait, [&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == m_window
                    && e.xselection.selection == m_clipboard && e.xselection.time == timestamp;
            });
            if (!got)
                return std::nullopt;
            return event.xselection;
        }

        struct Property {
            Atom type = None;
            int format = 0;
            std::string bytes;
        };

        // Reads and deletes the listener's property.
        std::optional<Property> read_property()
        {
            Property result;
            unsigned long items = 0, remaining = 0;
            unsigned char* data = nullptr;
            int status = XGetWindowProperty(m_display, m_window, m_property, 0, LONG_MAX / 4, True, AnyPropertyType,
                &result.type, &result.format, &items, &remaining, &data);
            if (status != Success)
                return std::nullopt;
            if (data) {
                if (result.format == 8)
                    result.bytes.assign(reinterpret_cast<const char*>(data), items);
                XFree(data);
            }
            return result;
        }

        std::optional<std::string> take_property()
        {
            auto first = read_property();
            if (!first || first->type == None)
                return std::nullopt;
            if (first->type != m_incr)
                return first->format == 8 ? std::optional(std::move(first->bytes)) : std::nullopt;
            // A large text comes in pieces: each new value of the property is the next piece, and an
            // empty one ends the text. Deleting the property asks for the next.
            std::string text;
            for (;;) {
                XEvent event;
                bool got = wait_for_event(event, Clock::now() + kPieceWait, [&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == m_window && e.xproperty.atom == m_property
                        && e.xproperty.state == PropertyNewValue;
                });
                if (!got)
                    return std::nullopt;
                auto piece = read_property();
                if (!piece)
                    return std::nullopt;
                // The notice of the INCR value itself may still be queued; the property is gone by now.
                if (piece->type == None)
                    continue;
                if (piece->format != 8)
                    return std::nullopt;
                if (piece->bytes.empty())
                    return text;
                if (text.size() + piece->bytes.size() > kMaxTextBytes)
                    return std::nullopt;
                text += piece->bytes;
            }
        }

        Display* m_display;
        Window m_window;
        ConnectionHealth& m_health;
        const EventFd& m_stop_signal;
        Atom m_clipboard = None;
        Atom m_utf8 = None;
        Atom m_incr = None;
        Atom m_property = None;
    };

    void handle_update(
        Listener& listener, const std::atomic<bool>& enabled, const ReportHandler& handler, Time timestamp)
    {
        // The flag comes first: while saving is off the owner is not even asked.
        if (!enabled.load())
            return;
        auto text = listener.read_text(timestamp);
        if (!text)
            return;
        if (auto zero = text->find('\0'); zero != std::string::npos)
            text->resize(zero);
        if (!is_valid_utf8(*text))
            return;
        auto kind = hunt_report_kind(*text);
        if (!kind)
            return;
        try {
            handler(std::move(*text), *kind);
        } catch (const std::exception&) {
            // A failing handler must not end the listener; the next copy is handled normally.
        }
    }

} // namespace

void run_clipboard_listener(
    std::shared_ptr<const std::atomic<bool>> clipboard_enabled, ReportHandler handler, std::stop_token stop)
{
    auto log = herald::log::get(kLogTarget);
    if (stop.stop_requested())
        return;

    Connection display;
    if (!display.get()) {
        const char* name = XDisplayName(nullptr);
        log->error(kFailedToStart, fmt::format("cannot open display \"{}\"", name ? name : ""));
        return;
    }
    ConnectionHealth& health = display.health();

    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(display.get(), &event_base, &error_base)) {
        log->error(kFailedToStart, "the X server has no XFIXES extension");
        return;
    }
    int major = 0, minor = 0;
    XFixesQueryVersion(display.get(), &major, &minor);

    EventFd stop_signal;
    if (stop_signal.get() < 0) {
        log->error(kFailedToStart, fmt::format("{} (os error {})", std::strerror(errno), errno));
        return;
    }
    std::stop_callback on_stop(stop, [&stop_signal] { stop_signal.signal(); });

    // An unmapped window of our own receives the owner notifications and the answers.
    Window window = XCreateSimpleWindow(display.get(), DefaultRootWindow(display.get()), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display.get(), window, PropertyChangeMask);
    Listener listener(display.get(), window, health, stop_signal);
    XFixesSelectSelectionInput(display.get(), window, listener.clipboard(), XFixesSetSelectionOwnerNotifyMask);
    XSync(display.get(), False);

    auto close_window = [&] {
        if (!health.lost) {
            XFixesSelectSelectionInput(display.get(), window, listener.clipboard(), 0);
            XDestroyWindow(display.get(), window);
            XSync(display.get(), False);
        }
    };

    for (;;) {
        while (!health.lost && XPending(display.get()) > 0) {
            XEvent event;
            XNextEvent(display.get(), &event);
            if (event.type != event_base + XFixesSelectionNotify)
                continue;
            const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            if (notify.subtype != XFixesSetSelectionOwnerNotify || notify.selection != listener.clipboard()
                || notify.owner == None)
                continue;
            handle_update(listener, *clipboard_enabled, handler, notify.selection_timestamp);
        }
        if (health.lost) {
            log->error(kFailedToStart, "the connection to the X server was lost");
            return;
        }
        std::array<pollfd, 2> fds {
            pollfd {stop_signal.get(), POLLIN, 0}, pollfd {ConnectionNumber(display.get()), POLLIN, 0}};
        int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            int code = errno;
            close_window();
            log->error(kFailedToStart, fmt::format("{} (os error {})", std::strerror(code), code));
            return;
        }
        if (fds[0].revents & POLLIN) {
            close_window();
            return;
        }
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            // The server went away; let Xlib notice it too so that nothing is written to a dead socket.
            health.lost = true;
            log->error(kFailedToStart, "the connection to the X server was lost");
            return;
        }
    }
}

} // namespace herald::core
