/*
 * Tests drive the program through the functions implemented here, and most of them rest on polling
 * with wait_for(). The ProgramSession constructor lays out the folders and starts the service,
 * start() brings up the driver and opens a WebDriver session through it, and the destructor takes
 * these down again. Page access goes through wd(), which needs the port and session id that
 * start() stored. Tray access looks the program up on the session bus anew at each call and
 * recognises it by the runtime folder in its process environment. Lookups that fail give an empty,
 * null or false result for the test to judge.
 */
#include "program_support.hpp"

#include "herald/core/pairing.hpp"

#include <gio/gio.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace herald::e2e {

// The condition is tried before the clock is read, so it runs at least once even with a zero
// timeout, and once more after the last sleep. The timeout does not interrupt a condition that
// itself takes long.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout)
{
    std::optional<int> code;
    wait_for([&] {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            // A signal is reported the way a shell does it: a child ended by SIGKILL (9) gives 128
            // + 9 = 137.
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // The child is reaped now and its pid may be reused, so forgetting it keeps a later
            // kill_now() from hitting another process.
            pid = -1;
            return true;
        }
        // An error, such as no child with this pid, ends the wait at once and leaves the code
        // empty. Zero means the child still runs, so polling goes on.
        return r < 0;
    }, timeout);
    return code;
}

void Child::kill_now()
{
    // The guard matters because kill() with -1 addresses every process the user may signal, and
    // with 0 the caller's own group. The waitpid() after it reaps the child, so no zombie stays
    // behind.
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const fs::path& output)
{
    std::vector<char*> args;
    for (const auto& a : argv) {
        // posix_spawnp() takes non-const pointers but does not change the strings, which belong to
        // argv and outlive the call.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) {
        env_text.push_back(k + "=" + v);
    }
    std::vector<char*> envp;
    // The pointers are taken only after env_text is complete, since a push_back that reallocates
    // would move the strings and leave earlier pointers dangling.
    for (auto& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Appending lets several children started with the same path share one log. The actions run in
    // the order they are added, so descriptor 1 is the file by the time it is copied to 2.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    Child child;
    if (posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        // The pid is unspecified after a failed spawn, so -1 is put back as the mark that callers
        // and kill_now() test for.
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

std::vector<std::string> environment_differences(
    const std::map<std::string, std::string>& seen, const std::map<std::string, std::string>& expected)
{
    // Two passes build the list: added and changed names first, then the missing ones, each pass
    // sorted by the maps. Seen {A=1, C=3} against expected {A=2, B=5} gives "A=1 instead of 2",
    // "C=3 added", "B missing".
    std::vector<std::string> differences;
    for (const auto& [name, value] : seen) {
        auto given = expected.find(name);
        if (given == expected.end()) {
            differences.push_back(name + "=" + value + " added");
        } else if (given->second != value) {
            differences.push_back(name + "=" + value + " instead of " + given->second);
        }
    }
    for (const auto& [name, value] : expected) {
        if (!seen.count(name)) {
            differences.push_back(name + " missing");
        }
    }
    return differences;
}

namespace {

// The port in the address stays 0, which makes the kernel pick an unused one at bind();
// getsockname() then reads back which it chose.
int free_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string window_title(Display* display, Window window)
{
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    // The length is counted in 32-bit units, so 1024 reads up to 4096 bytes of title. A window
    // without the property leaves data null and gives an empty title.
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data)
            == Success
        && data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

} // namespace

// Only direct children of the root window are looked at, so the positions are screen positions.
// The title must match exactly, and several windows may share it.
std::vector<XWindow> find_windows(const std::string& title)
{
    std::vector<XWindow> found;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return found;
    }
    // A window listed here may be gone by the time it is asked about (the program builds and destroys
    // windows of its own while it starts and closes them): that is no error of the test's, and Xlib's
    // default handler would end the process for it.
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            if (window_title(display, children[i]) != title) {
                continue;
            }
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, children[i], &attributes)) {
                continue;
            }
            XWindow w;
            w.id = children[i];
            w.x = attributes.x;
            w.y = attributes.y;
            w.width = static_cast<unsigned>(attributes.width);
            w.height = static_cast<unsigned>(attributes.height);
            w.viewable = attributes.map_state == IsViewable;
            found.push_back(w);
        }
        XFree(children);
    }
    // Errors arrive asynchronously, so the round trip brings in those still pending while the
    // ignoring handler is in place. The handler is global to the process and has to be put back
    // afterwards.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return found;
}

bool request_close(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. A true result says only that the event was sent; whether the window closes is up to
    // the program.
    bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}

// mkdtemp() gives each session a folder of its own, which also serves later to tell its program
// from others on the bus. Captures go to output_dir, outside that folder, so they survive the
// destructor.
ProgramSession::ProgramSession(const std::string& name)
    : test_name(name)
{
    char pattern[] = "/tmp/herald-e2e-XXXXXX";
    root = ::mkdtemp(pattern);
    home = root / "home";
    shots = root / "shots";
    data_dir = home / ".local/share/app.emberlane.herald";
    fs::create_directories(home);
    fs::create_directories(shots);
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all);
    output_dir = fs::path(HERALD_SOURCE_DIR) / "test-output" / "e2e";
    fs::create_directories(output_dir);
    service.start();
}

ProgramSession::~ProgramSession()
{
    // The session is deleted while the driver still runs, because the request goes through it. The
    // id is empty if start() never got that far.
    if (!m_session.empty()) {
        wd("DELETE", "/session/" + m_session);
    }
    m_driver.kill_now();
    core::delete_device_token("app.emberlane.herald:" + server_url());
    service.stop();
    // With an error code remove_all() reports failure without throwing, which in a destructor
    // would end the test process.
    std::error_code ec;
    fs::remove_all(root, ec);
}

// Later layers win: the inherited variables, then the session's own, then extra_environment. A
// test that overrides XDG_RUNTIME_DIR there breaks the tray functions, as owned_by_session() looks
// for the session's value.
std::map<std::string, std::string> ProgramSession::environment() const
{
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // The split is at the first equals sign, so "A=b=c" becomes A with the value "b=c".
        auto eq = entry.find('=');
        env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["HOME"] = home.string();
    env["XDG_RUNTIME_DIR"] = (root / "runtime").string();
    env["XDG_DATA_HOME"] = (home / ".local/share").string();
    env["XDG_CONFIG_HOME"] = (home / ".config").string();
    env["XDG_STATE_HOME"] = (home / ".local/state").string();
    env["XDG_CACHE_HOME"] = (home / ".cache").string();
    env["EMBERLANE_SERVER_URL"] = server_url();
    env["HERALD_AUTOMATION"] = "1";
    // A closed loopback port: a test that runs past the first update check never reaches the real feed.
    env["EMBERLANE_UPDATE_URL"] = "http://127.0.0.1:9/herald/latest.json";
    for (const auto& [key, value] : extra_environment) {
        env[key] = value;
    }
    return env;
}

void ProgramSession::write_settings(const json& settings)
{
    // The constructor creates only the home folder. The temporary stream closes at the end of its
    // statement, so the file is complete on return, and a second call replaces it.
    fs::create_directories(data_dir);
    std::ofstream(data_dir / "settings.json") << settings.dump();
}

void ProgramSession::pair_in_advance(const std::string& token)
{
    // Service and program side must hold the same token. The storage key contains the server URL
    // and has to stay equal to the one the destructor deletes.
    service.set_token(token);
    core::store_device_token("app.emberlane.herald:" + server_url(), token);
}

bool ProgramSession::start(std::vector<std::string> args)
{
    m_driver_port = free_port();
    // The driver gets the session's environment because the program it launches inherits it from
    // there.
    m_driver = spawn({"WebKitWebDriver", "--port=" + std::to_string(m_driver_port)}, environment(), root / "driver.log");
    if (m_driver.pid < 0) {
        return false;
    }
    // The driver needs a moment before it listens, so its status is polled until it answers.
    if (!wait_for([&] { return wd("GET", "/status").has_value(); }, std::chrono::seconds(10))) {
        return false;
    }
    args.insert(args.begin(), "--automation");
    json capabilities = {{"capabilities",
        {{"alwaysMatch",
            {{"webkitgtk:browserOptions", {{"binary", program.string()}, {"args", args}}}}}}}};
    auto created = wd("POST", "/session", capabilities);
    if (!created || !created->contains("sessionId")) {
        return false;
    }
    m_session = (*created)["sessionId"].get<std::string>();
    // A session can exist before the page has drawn anything. A failed script gives null, which
    // differs from true, so polling simply continues.
    return wait_for([&] {
        auto ready = script("return document.readyState === 'complete' && document.body.innerText.length > 0;");
        return ready == json(true);
    });
}

// The caller owns the returned child and must wait for it or kill it, as Child has no destructor.
// Unlike start(), this adds no "--automation".
Child ProgramSession::launch(std::vector<std::string> args) const
{
    args.insert(args.begin(), program.string());
    return spawn(args, environment(), root / "second-launch.log");
}

std::optional<json> ProgramSession::wd(const std::string& method, const std::string& path, const json& body)
{
    httplib::Client client("127.0.0.1", m_driver_port);
    client.set_read_timeout(60, 0);
    auto result = [&] {
        if (method == "GET") {
            return client.Get(path);
        }
        if (method == "DELETE") {
            return client.Delete(path);
        }
        // WebDriver expects a JSON object as the body of a POST, even for commands without
        // parameters.
        return client.Post(path, body.is_null() ? "{}" : body.dump(), "application/json");
    }();
    if (!result || result->status != 200) {
        return std::nullopt;
    }
    auto parsed = json::parse(result->body, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("value")) {
        return std::nullopt;
    }
    // The value may itself be JSON null, as for a script that returns nothing. That is a success,
    // distinct from the nullopt of a failed request.
    return parsed["value"];
}

json ProgramSession::script(const std::string& body)
{
    auto value = wd("POST", "/session/" + m_session + "/execute/sync", json {{"script", body}, {"args", json::array()}});
    return value ? *value : json();
}

json ProgramSession::state()
{
    // The script call returns before the promise resolves, so the result is parked in a window
    // variable and polled for. Clearing it first keeps the state of an earlier call from being
    // taken for the new one.
    script("window.__state = null; window.__HERALD__.invoke('get_state', {}).then(s => { window.__state = s; });");
    json state;
    wait_for([&] {
        state = script("return window.__state;");
        return !state.is_null();
    }, std::chrono::seconds(10));
    return state;
}

std::string ProgramSession::body_text()
{
    auto text = script("return document.body ? document.body.innerText : '';");
    return text.is_string() ? text.get<std::string>() : std::string();
}

bool ProgramSession::wait_text(const std::string& needle, std::chrono::milliseconds timeout)
{
    return wait_for([&] { return body_text().find(needle) != std::string::npos; }, timeout);
}

std::vector<std::string> ProgramSession::window_handles()
{
    auto value = wd("GET", "/session/" + m_session + "/window/handles");
    std::vector<std::string> handles;
    if (value && value->is_array()) {
        for (const auto& h : *value) {
            handles.push_back(h.get<std::string>());
        }
    }
    return handles;
}

// Later scripts run in the window chosen here, until the next switch.
bool ProgramSession::switch_to(const std::string& handle)
{
    return wd("POST", "/session/" + m_session + "/window", json {{"handle", handle}}).has_value();
}

void ProgramSession::capture(const std::string& name) const
{
    // The DOM can hold the text a moment before the window shows it.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto file = output_dir / (test_name + "-" + name + ".png");
    // The capture is of the whole screen, not one window. Its exit status is ignored, so a missing
    // import tool does not fail a test.
    std::string command = "import -window root '" + file.string() + "' 2>/dev/null";
    (void)std::system(command.c_str());
}

// The path follows from the XDG_STATE_HOME that environment() sets. A log that does not exist yet
// reads as an empty string.
std::string ProgramSession::log_text() const
{
    std::ifstream in(home / ".local/state/app.emberlane.herald/logs/emberlane-herald.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

namespace {

GDBusConnection* session_bus()
{
    static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return bus;
}

// The result is null on an error or after five seconds; otherwise the caller must unref it. A
// floating args is consumed by the call, so callers build it inline and never free it.
GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args)
{
    return g_dbus_connection_call_sync(session_bus(), dest, path, iface, method, args, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

constexpr const char* kIndicatorPath = "/org/ayatana/NotificationItem/emberlane_herald";
constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/emberlane_herald/Menu";

} // namespace

bool ProgramSession::owned_by_session(const std::string& bus_name)
{
    GVariant* pid = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()));
    if (!pid) {
        return false;
    }
    guint32 value = 0;
    g_variant_get(pid, "(u)", &value);
    g_variant_unref(pid);
    // The entries in this file are separated by NUL bytes. They show the environment the process
    // was started with, and one that cannot be read counts as not owned.
    std::ifstream environ_file("/proc/" + std::to_string(value) + "/environ", std::ios::binary);
    std::string entry;
    const std::string wanted = "XDG_RUNTIME_DIR=" + (root / "runtime").string();
    while (std::getline(environ_file, entry, '\0')) {
        if (entry == wanted) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> ProgramSession::program_bus_name()
{
    GVariant* names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr);
    if (!names) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    GVariantIter* iter = nullptr;
    const char* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (!found && g_variant_iter_next(iter, "&s", &name)) {
        // Each connection has exactly one unique name, starting with a colon. Skipping the
        // well-known names avoids asking the same connection twice.
        if (name[0] != ':') {
            continue;
        }
        GVariant* xml = call(name, kIndicatorPath, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
        if (xml) {
            const char* text = nullptr;
            g_variant_get(xml, "(&s)", &text);
            // The program of this session, not one that an earlier test left behind on the same bus.
            if (std::strstr(text, "org.kde.StatusNotifierItem") && owned_by_session(name)) {
                // This copies the name, which points into the reply and is gone once names is
                // released.
                found = name;
            }
            g_variant_unref(xml);
        }
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return found;
}

std::optional<pid_t> ProgramSession::program_pid()
{
    auto name = program_bus_name();
    if (!name) {
        return std::nullopt;
    }
    GVariant* pid = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", name->c_str()));
    if (!pid) {
        return std::nullopt;
    }
    guint32 value = 0;
    g_variant_get(pid, "(u)", &value);
    g_variant_unref(pid);
    return static_cast<pid_t>(value);
}

std::map<int, std::string> ProgramSession::tray_items()
{
    std::map<int, std::string> items;
    auto name = program_bus_name();
    if (!name) {
        return items;
    }
    // Parent 0 is the menu's root, depth -1 asks for the whole tree, and an empty list of names
    // asks for all properties.
    GVariant* layout = call(name->c_str(), kMenuPath, "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!layout) {
        return items;
    }
    guint revision = 0;
    GVariant* top = nullptr;
    g_variant_get(layout, "(u@(ia{sv}av))", &revision, &top);
    // A node is a tuple of id, properties and children, so index 2 holds the children, each boxed
    // in a variant. Only this first level is read; submenu entries are left out.
    GVariant* children = g_variant_get_child_value(top, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* properties = nullptr;
        g_variant_get_child(child, 0, "i", &id);
        properties = g_variant_get_child_value(child, 1);
        const char* label = nullptr;
        if (g_variant_lookup(properties, "label", "&s", &label)) {
            items[id] = label;
        } else {
            // Separators carry no label, so an item without one is listed as "-".
            items[id] = "-";
        }
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(top);
    g_variant_unref(layout);
    return items;
}

// With duplicate labels the lowest id is clicked, since the map is ordered by id. True means an
// item with the label was found and the event was attempted, even if the call got no reply.
bool ProgramSession::tray_click(const std::string& label)
{
    auto name = program_bus_name();
    if (!name) {
        return false;
    }
    for (const auto& [id, text] : tray_items()) {
        if (text == label) {
            GVariant* done = call(name->c_str(), kMenuPath, "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
            if (done) {
                g_variant_unref(done);
            }
            return true;
        }
    }
    return false;
}

} // namespace herald::e2e
