// The program's set-up hook and its callbacks against the recording shell and the loopback stand-in:
// first-run autostart, the "--minimized" rule, the tray's actions and the window events.

#include "lib.hpp"
#include "runtime_support.hpp"
#include "settings.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace herald::desktop;
using namespace herald::desktop::testing;

namespace {

// Parsing runs with exceptions off, so a missing or broken file gives a discarded value here. The
// .at() in the tests then throws on it, which still fails the test.
nlohmann::json settings_file(RuntimeEnv& env)
{
    return nlohmann::json::parse(read_file(env.dir.path() / "data" / "settings.json"), nullptr, false);
}

// Runs setup_app once for an env: it moves env.options out, so a second call would start from
// emptied options. The getenv put in place here knows one variable, so LOCALAPPDATA reads as unset
// whatever the machine has. The address is captured by value because the runtime keeps the
// function after this call returns.
herald::Result<void> set_up(RuntimeEnv& env)
{
    std::shared_ptr<Herald> managed;
    auto options = std::move(env.options);
    auto url = env.url();
    options.getenv = [url](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "EMBERLANE_SERVER_URL") {
            return url;
        }
        return std::nullopt;
    };
    env.shell->add_window("main");
    auto result = setup_app(env.shell, managed, std::move(options));
    env.app = managed;
    return result;
}

// Searches the shell's record of window operations, not the window's present state: a hide that
// came after the show would still give true.
bool main_shown(RuntimeEnv& env)
{
    auto ops = env.shell->window_ops();
    return std::find(ops.begin(), ops.end(), "show:main") != ops.end();
}

// Replaces nothing but the tray step, and drops the callbacks it is given, so that setup_app meets
// one failure at a known point.
class FailingTrayShell : public TestShell {
public:
    herald::Result<void> set_tray(const std::string&, const std::vector<MenuItem>&, std::function<void(const std::string&)>,
        std::function<void(TrayIconEvent)>) override
    {
        return herald::fail(herald::ErrorCode::Internal, "no tray");
    }
};

} // namespace

TEST(SetupApp, FirstStartTurnsAutostartOnOnceAndLaterStartsLeaveIt)
{
    // Declared outside the three blocks, so the settings file outlives each runtime, while every
    // block gets a new shell whose autostart flag starts off.
    TempDir data;
    {
        RuntimeEnv env;
        env.shell->data_dir = data.path();
        ASSERT_TRUE(set_up(env));
        EXPECT_TRUE(env.shell->rec().autostart);
        EXPECT_EQ(nlohmann::json::parse(read_file(data.path() / "settings.json")).at("autostartInitialized"), true);
    }
    {
        // The user turned autostart off in between: a later start does not turn it on again.
        RuntimeEnv env;
        env.shell->data_dir = data.path();
        ASSERT_TRUE(set_up(env));
        EXPECT_FALSE(env.shell->rec().autostart);
    }
    {
        // A lost settings file reads as a first start again.
        std::filesystem::remove(data.path() / "settings.json");
        RuntimeEnv env;
        env.shell->data_dir = data.path();
        ASSERT_TRUE(set_up(env));
        EXPECT_TRUE(env.shell->rec().autostart);
    }
}

TEST(SetupApp, AutostartFailureWarnsOnceAndIsNotRetried)
{
    auto log = capture_log();
    RuntimeEnv env;
    env.shell->autostart_fails = true;
    ASSERT_TRUE(set_up(env));
    EXPECT_TRUE(log->contains("[emberlane_herald_lib][warning] could not turn on autostart: ")) << log->lines().size();
    // The flag is saved although turning autostart on failed. It records that the attempt was
    // made, and that keeps a later start from trying again.
    EXPECT_EQ(settings_file(env).at("autostartInitialized"), true);
    EXPECT_TRUE(main_shown(env));
}

TEST(SetupApp, TrayFailureIsReturnedAndTheWindowStaysHidden)
{
    RuntimeEnv env;
    // The new shell knows nothing of the env's folders, so its data folder has to be set again
    // before set_up.
    env.shell = std::make_shared<FailingTrayShell>();
    env.shell->data_dir = env.dir.path() / "data";
    auto result = set_up(env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "no tray");
    EXPECT_FALSE(main_shown(env));
}

TEST(SetupApp, MinimizedFlagHidesTheWindowOnlyWhenPaired)
{
    struct Case {
        std::vector<std::string> args;
        bool paired;
        bool shown;
    };
    // The flag counts only as an exact match of a whole argument: another case, "=1", a trailing
    // space or a stray byte in front all leave the window shown. Without a stored token even the
    // exact flag does not hide it.
    const Case cases[] = {
        {{"emberlane-herald", "--minimized"}, true, false},
        {{"emberlane-herald", "--minimized"}, false, true},
        {{"emberlane-herald"}, true, true},
        {{"emberlane-herald", "--Minimized"}, true, true},
        {{"emberlane-herald", "--minimized=1"}, true, true},
        {{"emberlane-herald", "--minimized "}, true, true},
        {{"emberlane-herald", "\xff--minimized"}, true, true},
        {{"--minimized"}, true, false}, // the program path counts as an argument too
    };
    // Every case's runtime and stand-in service stay until the end: the workers of a runtime outlive it, and one
    // that reached a later case's service on a port freed and given again would find its token unknown there and
    // forget the later case's device.
    std::vector<std::unique_ptr<RuntimeEnv>> envs;
    for (const auto& c : cases) {
        // The vector holds pointers, so this reference stays good while later cases make the
        // vector grow.
        RuntimeEnv& env = *envs.emplace_back(std::make_unique<RuntimeEnv>());
        env.shell->args = c.args;
        if (c.paired) {
            // The token has to be stored before set_up, which decides there whether the window may
            // stay hidden.
            env.store_token("tok-minimized");
        }
        ASSERT_TRUE(set_up(env));
        EXPECT_EQ(main_shown(env), c.shown) << c.args.back() << " paired=" << c.paired;
    }
}

TEST(TrayMenu, PauseOpenProfileFolderAndQuietIds)
{
    RuntimeEnv env;
    // Two slashes too many at the end of the address: the profile link expected below is the bare
    // base address plus "/dashboard/herald", so both must have been trimmed.
    env.server_url_env = env.service.base_url() + "//";
    env.use_screenshot_folder();
    // Only this thread's emissions count: the pairing thread emits on its own schedule.
    const auto me = std::this_thread::get_id();
    // Shared with the callback, which other threads may still call after this test's body has
    // ended.
    auto emitted_here = std::make_shared<std::atomic<int>>(0);
    env.shell->set_on_emit([emitted_here, me](std::string_view event) {
        if (event == "state-changed" && std::this_thread::get_id() == me) {
            ++*emitted_here;
        }
    });
    ASSERT_TRUE(set_up(env));
    *emitted_here = 0;

    // Each "pause" flips the setting, saves it and emits once: true, then false, hence two
    // emissions on this thread.
    on_tray_menu_event(env.app, "pause");
    EXPECT_EQ(env.app->state.lock()->settings.paused, true);
    EXPECT_EQ(settings_file(env).at("paused"), true);
    on_tray_menu_event(env.app, "pause");
    EXPECT_EQ(settings_file(env).at("paused"), false);
    EXPECT_EQ(emitted_here->load(), 2);

    on_tray_menu_event(env.app, "profile");
    on_tray_menu_event(env.app, "folder");
    // Ids are compared exactly: "Open" is not "open", and the separator's empty id does nothing.
    // Neither may add to the opened list below.
    on_tray_menu_event(env.app, "Open");
    on_tray_menu_event(env.app, "");
    {
        // The record is read under the shell's lock, and the block ends that lock before the next
        // tray event goes to the same shell.
        auto lock = env.shell->lock();
        EXPECT_EQ(env.shell->rec().opened,
            (std::vector<std::string> {env.service.base_url() + "/dashboard/herald", env.screenshots.string()}));
    }

    env.shell->rec().window_ops.clear();
    on_tray_menu_event(env.app, "open");
    EXPECT_EQ(env.shell->window_ops(), (std::vector<std::string> {"unminimize:main", "show:main", "focus:main"}));
}

TEST(TrayMenu, FolderWithoutAFolderOpensNothing)
{
    RuntimeEnv env;
    ASSERT_TRUE(set_up(env));
    // Clears whatever folder set-up chose. The lock lives only for this statement, so the tray
    // event below can take the state itself.
    env.app->state.lock()->folder.reset();
    on_tray_menu_event(env.app, "folder");
    auto lock = env.shell->lock();
    EXPECT_TRUE(env.shell->rec().opened.empty());
}

TEST(WindowEvents, ClosingMainHidesItAndOtherWindowsClose)
{
    TestShell shell;
    shell.add_window("main");
    shell::WindowEvent main_close;
    on_main_window_event(shell, "main", main_close);
    EXPECT_TRUE(main_close.prevent_default);
    shell::WindowEvent hunt_close;
    on_main_window_event(shell, "hunt", hunt_close);
    EXPECT_FALSE(hunt_close.prevent_default);
    EXPECT_EQ(shell.window_ops(), (std::vector<std::string> {"hide:main"}));

    // A second start brings the window up even with "--minimized": the flag matters only to the
    // first instance. The expected list is cumulative, one hide and then the same three steps
    // twice.
    on_second_instance(shell, {"emberlane-herald", "--minimized"}, "/");
    on_tray_icon_event(shell, TrayIconEvent::LeftClick);
    EXPECT_EQ(shell.window_ops(), (std::vector<std::string> {"hide:main", "unminimize:main", "show:main", "focus:main",
                                      "unminimize:main", "show:main", "focus:main"}));
}

TEST(TrayMenu, ItemsInOrderWithTheSeparator)
{
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& item : tray_menu_items()) {
        items.emplace_back(item.id, item.text);
        EXPECT_TRUE(item.enabled);
    }
    // The separator is the entry with an empty id and an empty text. It counts as enabled like the
    // others.
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>> {{"open", "Abrir Herald"},
                         {"pause", "Pausar / retomar"}, {"profile", "Abrir meu perfil"},
                         {"folder", "Abrir pasta de screenshots"}, {"", ""}, {"quit", "Sair"}}));
}
