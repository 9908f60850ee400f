// The shell with real WebKitGTK windows under Xvfb: the page served from app://, the bridge in both
// directions, the content security policy, and the windows' behaviour.

#include "shell/assets.hpp"
#include "shell/dialog.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/pages.hpp"
#include "shell/tray.hpp"

#include <gtk/gtk.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace herald::desktop::shell {
// Defined in another translation unit. The page it holds sets window.__fixture, through which the
// tests below read readiness, view name, event count and policy violations.
std::span<const EmbeddedAsset> fixture_assets();
}

using namespace herald::desktop;
using namespace herald::desktop::shell;
using nlohmann::json;

namespace {

// Runs the GTK main loop on this thread until the predicate holds; false means time ran out. The
// predicate is asked before the first iteration, so a condition that already holds handles no
// events. It may pump the loop itself, as wait_ready does through run_js; the deadline is looked
// at between two calls of it.
template <class Predicate>
bool pump_until(Predicate done, int timeout_ms = 10000)
{
    // Milliseconds to microseconds: 10000 becomes 10,000,000. Widening before the multiplication
    // keeps long timeouts from overflowing an int.
    const gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    while (!done()) {
        if (g_get_monotonic_time() > deadline) {
            return false;
        }
        // Does not block, so the deadline is checked even while no event arrives.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(500);
    }
    return true;
}

// Runs an async function body in the page and gives its JSON-encoded result; a thrown error becomes
// {"thrown": message}.
json run_js(WebKitWebView* view, const std::string& body)
{
    struct Out {
        bool done = false;
        std::string text;
    } out;
    const std::string wrapped = "try { return JSON.stringify(await (async () => {" + body
        + "})()) ?? 'null'; } catch (e) { return JSON.stringify({thrown: String(e && e.message)}); }";
    // The script text ends at its null byte (-1), and no world name means the page's own world,
    // where window.__HERALD__ and window.__fixture live.
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* o = static_cast<Out*>(data);
            GError* error = nullptr;
            // The finish call hands over either a value, which is released here, or an error. The
            // JSC string is a separate allocation with its own g_free.
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                char* s = jsc_value_to_string(value);
                o->text = s;
                g_free(s);
                g_object_unref(value);
            } else {
                o->text = json({{"jsError", error ? error->message : "?"}}).dump();
                g_clear_error(&error);
            }
            o->done = true;
        },
        &out);
    EXPECT_TRUE(pump_until([&] { return out.done; }));
    // With exceptions off, text that is not JSON gives a discarded value. It equals none of the
    // expected results, so the caller's check fails instead of the test being thrown out of.
    return json::parse(out.text, nullptr, false);
}

// Each test gets a fresh shell whose commands end in handle(), which notes their names in calls.
// SetUp leaves the main window hidden with its page loaded, unless a derived fixture has hidden
// pages unloaded.
class ShellWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (Xvfb)"; }

    // Asked twice by SetUp: for the configuration, and to decide whether there is a page to wait
    // for. An empty value leaves the pages of hidden windows loaded.
    virtual std::optional<std::chrono::milliseconds> unload_after() const { return std::nullopt; }

    void SetUp() override
    {
        auto config = default_shell_config(fixture_assets(), {"herald"});
        config.unload_hidden_after = unload_after();
        // The views linked into this test, in place of the program's module beside its library.
        config.pages = make_page_host;
        auto created = GtkShell::create(std::move(config));
        ASSERT_TRUE(created) << created.error().message;
        shell = *created;
        shell->set_command_handler([this](const std::string& cmd, const std::string& args,
                                       std::function<void(CommandReply)> settle) { return handle(cmd, args, settle); });
        // With unloading on, the main window starts hidden and without a page, so waiting for it
        // would run into the timeout.
        if (!unload_after()) {
            ASSERT_TRUE(wait_ready("main"));
        }
    }

    bool wait_ready(std::string_view label)
    {
        // The view is looked up on each turn because a window without its page may have none. The
        // order of the conditions matters: no script is run in a missing view or in one that is
        // still loading.
        return pump_until([&] {
            auto* view = shell->web_view(label);
            return view && !webkit_web_view_is_loading(view)
                && run_js(view, "return window.__fixture && window.__fixture.ready === true;") == json(true);
        });
    }

    // Returning false tells the shell that the command is unknown, and the page then gets an
    // "unknown command" error. True means that settle has been called, will be called later, or
    // was let go.
    bool handle(const std::string& cmd, const std::string& args, std::function<void(CommandReply)>& settle)
    {
        // Noted before the name is looked at, so unknown commands are recorded too; a call the
        // shell refuses by itself is not.
        calls.push_back(cmd);
        if (cmd == "echo") {
            settle({true, args});
        } else if (cmd == "fail") {
            settle({false, "noHunt"});
        } else if (cmd == "later") {
            // As the save commands do: answered from a pool thread after the dispatcher returned.
            std::thread([settle] {
                // The thread holds its own copy of settle, so it can answer after handle() has
                // returned, and it does so from outside the GTK thread.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                settle({true, "\"late\""});
            }).detach();
        } else if (cmd == "drop") {
            // A command that loses its settle must not leave the page waiting forever.
        } else {
            return false;
        }
        return true;
    }

    WebKitWebView* main_view() { return shell->web_view("main"); }

    std::shared_ptr<GtkShell> shell;
    std::vector<std::string> calls;
};

WindowProps hunt_spec()
{
    WindowProps props;
    props.label = "hunt";
    // Both windows load the same page; the query tells it which view to show, and the fixture
    // reports that as window.__fixture.view.
    props.page = "index.html?view=hunt";
    props.title = "Emberlane Herald";
    props.width = 380;
    props.height = 500;
    props.resizable = props.minimizable = props.maximizable = false;
    props.always_on_top = true;
    props.skip_taskbar = true;
    // Built hidden, so that a test can place the window before it appears and has to show it
    // itself.
    props.visible = false;
    return props;
}

} // namespace

TEST_F(ShellWindows, MainWindowStartsHiddenWithItsConfiguredSize)
{
    GtkWidget* window = shell->gtk_window("main");
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(window));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Emberlane Herald");
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(window)));
    ASSERT_TRUE(shell->show_window("main"));
    pump_until([&] { return gtk_widget_get_mapped(window); });
    // Measured inside the page, so 440 by 660 is the area left for the content, without any frame
    // around the window.
    EXPECT_EQ(run_js(main_view(), "return [innerWidth, innerHeight];"), json({440, 660}));
    EXPECT_EQ(run_js(main_view(), "return window.__fixture.view;"), json("main"));
}

TEST_F(ShellWindows, InvokeResolvesRejectsAndReachesOnlyKnownCommands)
{
    auto view = main_view();
    EXPECT_EQ(run_js(view, "return await window.__HERALD__.invoke('echo', {paused: true, n: [1]});"),
        json({{"paused", true}, {"n", {1}}}));
    // An invoke without arguments reaches the handler as an empty object.
    EXPECT_EQ(run_js(view, "return await window.__HERALD__.invoke('echo');"), json::object());
    EXPECT_EQ(run_js(view, "return await window.__HERALD__.invoke('fail', {});"), json({{"thrown", "noHunt"}}));
    EXPECT_EQ(run_js(view, "return await window.__HERALD__.invoke('later', {});"), json("late"));
    // The trailing space is part of the name: commands are compared exactly, and the error repeats
    // the name unchanged.
    EXPECT_EQ(run_js(view, "return await window.__HERALD__.invoke('get_state ', {});"),
        json({{"thrown", "unknown command: get_state "}}));
    // The handler said it knew the command and then destroyed settle without calling it. That has
    // to reject the promise.
    auto dropped = run_js(view, "return await window.__HERALD__.invoke('drop', {});");
    EXPECT_TRUE(dropped.contains("thrown")) << dropped;
    // Arguments have to be an object. The array is turned down before the handler, which is why
    // calls ends with "drop".
    auto bad_args = run_js(view, "return await window.__HERALD__.invoke('echo', [1, 2]);");
    EXPECT_TRUE(bad_args.contains("thrown")) << bad_args;
    // The malformed call never reached the program.
    EXPECT_EQ(calls, (std::vector<std::string> {"echo", "echo", "fail", "later", "get_state ", "drop"}));
}

TEST_F(ShellWindows, StateChangedReachesEveryWindowFromAnyThread)
{
    ASSERT_TRUE(shell->build_window(hunt_spec()));
    ASSERT_TRUE(wait_ready("hunt"));
    EXPECT_EQ(run_js(shell->web_view("hunt"), "return window.__fixture.view;"), json("hunt"));

    // While this thread waits in join it handles no events, so emit_to_all must queue its work and
    // return; waiting for the main loop would hang here.
    std::thread([this] { shell->emit_to_all("state-changed"); }).join();
    shell->emit_to_all("state-changed");
    shell->emit_to_all("other-event");
    // Two state-changed events were sent and one other-event. The count has to be 2 and not 3, so
    // the page hears just the name it listens for.
    for (auto label : {"main", "hunt"}) {
        EXPECT_TRUE(pump_until([&] { return run_js(shell->web_view(label), "return window.__fixture.events;") == json(2); }))
            << label;
    }
    // An unlistened callback hears nothing more.
    run_js(main_view(), "window.__un = window.__HERALD__.listen('state-changed', () => { window.__extra = 1; }); window.__un();");
    shell->emit_to_all("state-changed");
    // The page's own listener reaching 3 shows that the event has arrived. Without that wait, a
    // missing __extra would prove nothing.
    pump_until([&] { return run_js(main_view(), "return window.__fixture.events;") == json(3); });
    EXPECT_EQ(run_js(main_view(), "return window.__extra ?? 0;"), json(0));
}

TEST_F(ShellWindows, PolicyBlocksInlineScriptsAndForeignConnections)
{
    httplib::Server server;
    std::atomic<int> hits {0};
    server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        // Runs on the server's thread while the test reads the counter, hence the atomic. The
        // pattern matches every path, so any GET that gets through is counted.
        ++hits;
        // Allows the page's origin, so that a refused fetch is due to the policy and not to the
        // cross-origin rules.
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content("{}", "application/json");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until stop() is called. The port is already bound by then, so the
    // page can be given its number.
    std::thread serving([&] { server.listen_after_bind(); });

    auto view = main_view();
    EXPECT_EQ(run_js(view, "return window.__inlineRan === true;"), json(false));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api";
    auto foreign = run_js(view, "try { await fetch('" + url + "'); return 'fetched'; } catch (e) { return 'blocked'; }");
    EXPECT_EQ(foreign, json("blocked"));
    // A refused socket may show as an exception from the constructor or as an error event, so both
    // count as blocked.
    auto socket = run_js(view, "return await new Promise(r => { try { const w = new WebSocket('ws://127.0.0.1:"
            + std::to_string(port) + "/'); w.onerror = () => r('blocked'); w.onopen = () => r('open'); } catch (e) { r('blocked'); } });");
    EXPECT_EQ(socket, json("blocked"));
    EXPECT_EQ(run_js(view, "const r = await fetch('/assets/style.css'); return [r.status, r.headers.get('content-type')];"),
        json({200, "text/css; charset=utf-8"}));
    EXPECT_EQ(run_js(view, "const r = await fetch('/assets/missing.js'); return r.status;"), json(404));
    auto violations = run_js(view, "return window.__fixture.violations;");
    EXPECT_NE(std::find(violations.begin(), violations.end(), json("connect-src")), violations.end()) << violations;
    // Nothing arrived at the server, so the connections were stopped inside the browser and were
    // not merely kept from reading the reply.
    EXPECT_EQ(hits.load(), 0);
    // Ends listen_after_bind; without it the join below would wait forever.
    server.stop();
    serving.join();
}

TEST_F(ShellWindows, ClosingFollowsTheWindowHandler)
{
    // For the main window the handler cancels the close and hides it instead. It leaves the event
    // alone for the hunt window, which is therefore destroyed.
    shell->set_window_event_handler([this](std::string_view label, WindowEvent& event) {
        if (label == "main") {
            event.prevent_default = true;
            (void)shell->hide_window("main");
        }
    });
    ASSERT_TRUE(shell->show_window("main"));
    ASSERT_TRUE(shell->build_window(hunt_spec()));
    ASSERT_TRUE(shell->show_window("hunt"));
    pump_until([&] { return gtk_widget_get_mapped(shell->gtk_window("hunt")); });

    ASSERT_TRUE(shell->close_window("main"));
    // The close is carried out by the main loop, so the test pumps before it looks. The result is
    // ignored here because the checks below repeat the condition.
    pump_until([&] { return !gtk_widget_get_visible(shell->gtk_window("main")); });
    EXPECT_TRUE(shell->has_window("main"));
    EXPECT_FALSE(gtk_widget_get_visible(shell->gtk_window("main")));

    // From another thread, as a save closes the hunt window.
    std::thread([this] { (void)shell->close_window("hunt"); }).join();
    // The thread has already been joined, yet the window goes away while this loop runs: a close
    // from another thread is handed to the GTK thread.
    EXPECT_TRUE(pump_until([&] { return !shell->has_window("hunt"); }));
    EXPECT_FALSE(shell->close_window("hunt")) << "closing a missing window reports it";
    EXPECT_FALSE(shell->show_window("hunt"));
}

TEST_F(ShellWindows, HuntWindowGoesWhereItIsPlacedOnTheMonitor)
{
    ASSERT_TRUE(shell->build_window(hunt_spec()));
    auto monitor = shell->window_monitor("hunt");
    // Two layers again: an error means there is no such window, an empty optional that it has no
    // monitor. The numbers below need a test display of 1920 by 1080.
    ASSERT_TRUE(monitor && monitor->has_value());
    EXPECT_EQ((*monitor)->width, 1920u);
    EXPECT_EQ((*monitor)->height, 1080u);
    EXPECT_EQ((*monitor)->scale, 1.0);

    // Placed before it is shown. At 380 by 500 the window ends at 1516 + 380 = 1896 and 508 + 500
    // = 1008, which leaves 24 pixels to the right and 72 below.
    ASSERT_TRUE(shell->set_window_position("hunt", 1516, 508));
    ASSERT_TRUE(shell->show_window("hunt"));
    GtkWidget* window = shell->gtk_window("hunt");
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
    int x = -1, y = -1;
    // The X server moves the window asynchronously, so the position is polled for up to three
    // seconds. x and y keep the last reading for the checks that follow.
    pump_until([&] {
        gdk_window_get_root_origin(gtk_widget_get_window(window), &x, &y);
        return x == 1516 && y == 508;
    }, 3000);
    EXPECT_EQ(x, 1516);
    EXPECT_EQ(y, 508);
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(window)));
    EXPECT_EQ(run_js(shell->web_view("hunt"), "return [innerWidth, innerHeight];"), json({380, 500}));
    EXPECT_FALSE(shell->has_window("other"));
    auto none = shell->window_monitor("other");
    EXPECT_FALSE(none);
}

class HiddenPages : public ShellWindows {
protected:
    // Short, to keep the tests quick. The fixed waits of 500 and 800 ms below have to stay longer
    // than this, or they would end before an unload could happen.
    std::optional<std::chrono::milliseconds> unload_after() const override { return std::chrono::milliseconds(300); }
};

// The live child processes of this one whose name is `name` as the kernel keeps it (15 characters).
int child_processes(std::string_view name)
{
    // /proc/<pid>/stat begins like "123 (name) S 100", with the name in parentheses. Including
    // them makes the comparison one of the whole name.
    const std::string wanted = "(" + std::string(name) + ")";
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Skips entries of /proc that are not processes, and processes that ended while the folder
        // was being listed.
        if (!std::getline(stat, line) || line.find(wanted) == std::string::npos) {
            continue;
        }
        // A name may itself hold spaces or parentheses, so the fields are counted from the last
        // ")". Two characters further on comes the state, followed by the parent's id.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        char state;
        int ppid = 0;
        fields >> state >> ppid;
        // A zombie has ended and just waits to be reaped, so it does not count. The comparison
        // adds 1 or 0.
        count += ppid == ::getpid() && state != 'Z';
    }
    return count;
}

// The kernel cuts names to 15 characters: WebKitWebProcess has 16 and loses its last letter, and
// WebKitNetworkProcess ends after "Pr".
int web_processes() { return child_processes("WebKitWebProces"); }
int network_processes() { return child_processes("WebKitNetworkPr"); }

TEST_F(HiddenPages, HiddenOnlyWindowLetsItsPageGoAndShowingBringsItBack)
{
    ASSERT_TRUE(pump_until([&] { return shell->page_unloaded("main"); }, 5000));
    // The network process waits for pages that are not there any more unless it goes too.
    EXPECT_TRUE(pump_until([] { return web_processes() == 0 && network_processes() == 0; }, 5000))
        << web_processes() << " web and " << network_processes() << " network processes left";
    // Events for an unloaded page do not start its processes again.
    shell->emit_to_all("state-changed");
    // A predicate that is never true makes this a plain wait of half a second with the loop
    // running, time enough for a wrongly started process to show up.
    pump_until([] { return false; }, 500);
    EXPECT_EQ(web_processes(), 0);
    EXPECT_EQ(network_processes(), 0);
    ASSERT_TRUE(shell->show_window("main"));
    // True as soon as show_window returns; the page itself still has to load, which wait_ready
    // waits for.
    EXPECT_FALSE(shell->page_unloaded("main"));
    ASSERT_TRUE(wait_ready("main"));
    EXPECT_EQ(run_js(main_view(), "return await window.__HERALD__.invoke('echo', {back: 1});"), json({{"back", 1}}));

    // While the hunt window shares the web process, hiding the main window keeps its page.
    ASSERT_TRUE(shell->build_window(hunt_spec()));
    ASSERT_TRUE(shell->show_window("hunt"));
    ASSERT_TRUE(shell->hide_window("main"));
    // Well past the 300 ms after which a hidden page would be let go, so a page still loaded here
    // was kept because of the other window.
    pump_until([] { return false; }, 800);
    EXPECT_FALSE(shell->page_unloaded("main"));
    ASSERT_TRUE(shell->close_window("hunt"));
    EXPECT_TRUE(pump_until([&] { return shell->page_unloaded("main"); }, 5000)) << "goes once it is the only window";

    // A copied hunt report opens the hunt window while the main window's page is gone.
    ASSERT_TRUE(shell->build_window(hunt_spec()));
    ASSERT_TRUE(shell->show_window("hunt"));
    ASSERT_TRUE(wait_ready("hunt"));
    EXPECT_EQ(run_js(shell->web_view("hunt"), "return await window.__HERALD__.invoke('echo', {hunt: 1});"),
        json({{"hunt", 1}}));
}

TEST_F(HiddenPages, HuntWindowClosedWhileTheMainWindowHasNoPageLetsWebKitGo)
{
    // The main window was built hidden and never shown, as when the program starts from autostart.
    ASSERT_TRUE(shell->page_unloaded("main"));
    ASSERT_TRUE(shell->build_window(hunt_spec()));
    ASSERT_TRUE(shell->show_window("hunt"));
    ASSERT_TRUE(wait_ready("hunt"));
    // The hunt window alone brings up one process of each kind; the hidden main window must not
    // get its page back along with it.
    EXPECT_TRUE(pump_until([] { return web_processes() == 1 && network_processes() == 1; }, 5000));
    ASSERT_TRUE(shell->close_window("hunt"));
    EXPECT_TRUE(pump_until([] { return web_processes() == 0 && network_processes() == 0; }, 5000))
        << web_processes() << " web and " << network_processes() << " network processes left";

    // The next report's window builds them anew.
    ASSERT_TRUE(shell->build_window(hunt_spec()));
    ASSERT_TRUE(shell->show_window("hunt"));
    ASSERT_TRUE(wait_ready("hunt"));
    EXPECT_EQ(run_js(shell->web_view("hunt"), "return await window.__HERALD__.invoke('echo', {again: 1});"),
        json({{"again", 1}}));
}

// WebKit or the module of the views is missing: no window may come up empty.
TEST(MissingPages, NoWindowIsShownWithoutItsPage)
{
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (Xvfb)";
    auto config = default_shell_config(fixture_assets(), {"herald"});
    // Stands in for a module that fails to load. The text is looked for in the error of
    // build_window below, so the cause has to reach the caller.
    config.pages = [](const PageHostOptions&) -> herald::Result<std::unique_ptr<PageHost>> {
        return herald::fail(herald::ErrorCode::NotFound, "libemberlane-herald-pages.so: cannot open shared object file");
    };
    auto created = GtkShell::create(std::move(config));
    // The shell itself still comes up; the missing pages show once a window needs one.
    ASSERT_TRUE(created) << created.error().message;
    auto shell = *created;

    // The hunt window is not built, so that its caller can say why.
    auto built = shell->build_window(hunt_spec());
    ASSERT_FALSE(built);
    EXPECT_NE(built.error().message.find("libemberlane-herald-pages.so"), std::string::npos) << built.error().message;
    EXPECT_FALSE(shell->has_window("hunt"));

    // The main window, as the tray's item and a second launch bring it forward, stays hidden.
    EXPECT_FALSE(shell->unminimize_window("main") && shell->show_window("main"));
    EXPECT_FALSE(shell->focus_window("main"));
    // A fixed wait, so that a window shown late from the main loop would be caught as well.
    pump_until([] { return false; }, 300);
    EXPECT_FALSE(gtk_widget_get_visible(shell->gtk_window("main")));
}

TEST(TrayMenu, ItemsCarryTheirIdsToTheHandler)
{
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    std::vector<std::string> chosen;
    // The process id keeps test runs at the same time out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("herald-tray-" + std::to_string(::getpid()));
    auto tray = Tray::create("herald-test", dir, "Emberlane Herald",
        {{"open", "Abrir Herald"}, {"pause", "Pausar / retomar"}, {"", ""}, {"quit", "Sair"}},
        [&](const std::string& id) { chosen.push_back(id); }, [](TrayIconEvent) {});
    ASSERT_TRUE(tray) << tray.error().message;
    GList* children = gtk_container_get_children(GTK_CONTAINER((*tray)->menu()));
    std::vector<std::string> labels;
    for (GList* it = children; it; it = it->next) {
        GtkWidget* item = GTK_WIDGET(it->data);
        // Has to come first: a separator is a kind of menu item too and would otherwise be read
        // for a label and activated. The entry with empty id and label became this separator.
        if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
            labels.push_back("-");
            continue;
        }
        labels.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
        // Does what a click does; the handler has run by the time this returns.
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
    }
    // Frees the list alone; the items still belong to the menu.
    g_list_free(children);
    EXPECT_EQ(labels, (std::vector<std::string> {"Abrir Herald", "Pausar / retomar", "-", "Sair"}));
    EXPECT_EQ(chosen, (std::vector<std::string> {"open", "pause", "quit"}));
    EXPECT_TRUE(std::filesystem::exists(dir / "emberlane-herald.png"));
    std::filesystem::remove_all(dir);
}

TEST(FolderPicker, AnswersThePickedFolderOrNothing)
{
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto dir = std::filesystem::temp_directory_path() / ("herald-pick-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "shots");
    struct Step {
        std::filesystem::path folder;
        int response;
    };
    // The user's part, played from the main loop while the dialog runs its own.
    auto answer = [](gpointer data) -> gboolean {
        // pick_folder_dialog blocks in a loop of its own, so this timer acts from inside it. It
        // finds the dialog among the toplevel windows and tries again every 100 ms until one is
        // mapped. As a C callback the lambda cannot capture, so the step comes in through data.
        auto* step = static_cast<Step*>(data);
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* it = toplevels; it; it = it->next) {
            if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data))) {
                auto* chooser = GTK_FILE_CHOOSER(it->data);
                EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
                gtk_file_chooser_set_current_folder(chooser, step->folder.c_str());
                // The chooser reads the folder asynchronously; answer once it has.
                g_object_set_data(G_OBJECT(it->data), "herald-step", step);
                // The inner timer's one argument is the dialog, so the step travels as data
                // attached to it. The step is a local of the test and outlives the dialog, which
                // has closed before pick_folder_dialog returns.
                g_timeout_add(400, [](gpointer dialog) -> gboolean {
                    auto* s = static_cast<Step*>(g_object_get_data(G_OBJECT(dialog), "herald-step"));
                    gtk_dialog_response(GTK_DIALOG(dialog), s->response);
                    return G_SOURCE_REMOVE;
                }, it->data);
                g_list_free(toplevels);
                return G_SOURCE_REMOVE;
            }
        }
        g_list_free(toplevels);
        return G_SOURCE_CONTINUE;
    };
    Step accept {dir / "shots", GTK_RESPONSE_ACCEPT};
    // Set up before the call below, which does not return until the dialog has been answered.
    g_timeout_add(100, answer, &accept);
    EXPECT_EQ(pick_folder_dialog(nullptr), std::optional<std::filesystem::path>(dir / "shots"));

    // The folder is selected here too, so an empty answer shows that the response decides and not
    // the selection.
    Step cancel {dir / "shots", GTK_RESPONSE_CANCEL};
    g_timeout_add(100, answer, &cancel);
    EXPECT_EQ(pick_folder_dialog(nullptr), std::nullopt);
    std::filesystem::remove_all(dir);
}
