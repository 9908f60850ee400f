#include "lib.hpp"

#include "commands.hpp"
#include "herald/core/log.hpp"
#include "runtime/runtime.hpp"
#include "shell/launcher.hpp"
#include "updates.hpp"
#include "windows.hpp"

#include <curl/curl.h>

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace herald::desktop::shell {
std::span<const EmbeddedAsset> program_assets();
}

namespace herald::desktop {

namespace {

auto lib_log() { return herald::log::get("emberlane_herald_lib"); }

// The managed state: the Herald that set-up registered, reached by the commands and the tray.
std::shared_ptr<Herald>& managed_state()
{
    static std::shared_ptr<Herald> app;
    return app;
}

// The end-to-end tests cannot wait a minute for the first update check, so a test build lets the environment
// shorten the first wait and the wait while a copied report is pending. A normal build never reads it.
void apply_test_update_timings([[maybe_unused]] UpdateTimings& timings)
{
#ifdef HERALD_TEST_BUILD
    const char* text = std::getenv("EMBERLANE_TEST_UPDATE_DELAY_MS");
    if (text == nullptr) {
        return;
    }
    const std::string_view value(text);
    long long milliseconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), milliseconds);
    if (error != std::errc() || end != value.data() + value.size() || milliseconds < 0) {
        lib_log()->warn("ignoring EMBERLANE_TEST_UPDATE_DELAY_MS={}: not a number of milliseconds", value);
        return;
    }
    timings.initial_delay = std::chrono::milliseconds(milliseconds);
    timings.capture_recheck = std::chrono::milliseconds(milliseconds);
#endif
}

} // namespace

void start_program(int argc, char** argv) { run(argc, argv); }

void run(int argc, char** argv, std::optional<shell::PriorClaim> prior)
{
    shell::ProgramHooks hooks;
    hooks.assets = shell::program_assets();
    hooks.setup = [](const std::shared_ptr<shell::GtkShell>& gtk) {
        // Here rather than at the very start: a second launch hands over and exits before it reads any
        // file, and curl's set-up reads the TLS configuration.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return setup_app(gtk, managed_state());
    };
    hooks.window_event = on_main_window_event;
    hooks.commands = [](const std::string& command, const std::string& args, std::function<void(shell::CommandReply)> settle) {
        const auto& app = managed_state();
        if (!app) {
            return false;
        }
        return invoke_dispatcher(app, command, args, [settle = std::move(settle)](CommandResult result) {
            settle(shell::CommandReply {result.ok, std::move(result.payload)});
        });
    };
    hooks.second_instance = [](Shell& shell, const shell::Handover& handover) {
        on_second_instance(shell, handover.arguments, handover.working_directory);
    };
    shell::launch_program(argc, argv, std::move(hooks), std::move(prior));
}

Result<void> setup_app(const std::shared_ptr<Shell>& shell, std::shared_ptr<Herald>& managed, HeraldOptions options)
{
    // 1. The runtime state and its first workers.
    auto app = Herald::create(shell, std::move(options));

    // 2. Autostart is turned on once, at the first start; a later start never repeats a failed attempt
    // and never overrides the user's choice.
    bool initialized = false;
    {
        auto st = app->state.lock();
        initialized = st->settings.autostartInitialized;
        st->settings.autostartInitialized = true;
    }
    if (!initialized) {
        if (auto enabled = shell->enable_autostart(); !enabled) {
            lib_log()->warn("could not turn on autostart: {}", enabled.error().message);
        }
        save_settings(*app);
    }

    // 3. Whether the device is paired decides below whether "--minimized" keeps the window hidden.
    bool paired = false;
    {
        auto st = app->state.lock();
        paired = st->device_token.has_value();
    }

    // 4. Managed state.
    managed = app;

    // 5. Tray.
    std::weak_ptr<Herald> weak = app;
    auto tray = shell->set_tray(
        "Emberlane Herald", tray_menu_items(),
        [weak](const std::string& id) {
            if (auto strong = weak.lock()) {
                on_tray_menu_event(strong, id);
            }
        },
        [raw = shell.get()](TrayIconEvent event) { on_tray_icon_event(*raw, event); });
    if (!tray) {
        return tl::unexpected(tray.error());
    }

    // 6. Update thread.
    UpdateLoopOptions updates;
    updates.capture_pending = [weak] {
        auto strong = weak.lock();
        return strong && strong->state.lock()->pending_capture.has_value();
    };
    apply_test_update_timings(updates.timings);
    std::thread([shell, updates = std::move(updates)]() mutable { update_loop(*shell, std::move(updates)); }).detach();

    // 7. The main window.
    if (has_minimized_flag(shell->arguments()) && paired) {
        return {};
    }
    show_main_window(*shell);
    return {};
}

bool has_minimized_flag(const std::vector<std::string>& arguments)
{
    for (const auto& argument : arguments) {
        if (argument == "--minimized") {
            return true;
        }
    }
    return false;
}

void on_main_window_event(Shell& shell, std::string_view label, shell::WindowEvent& event)
{
    if (event.kind == shell::WindowEventKind::CloseRequested && label == kMainWindowLabel) {
        event.prevent_default = true;
        (void)shell.hide_window(kMainWindowLabel);
    }
}

void on_second_instance(Shell& shell, const std::vector<std::string>&, const std::string&) { show_main_window(shell); }

void show_main_window(Shell& shell)
{
    if (!shell.has_window(kMainWindowLabel)) {
        return;
    }
    (void)shell.unminimize_window(kMainWindowLabel);
    (void)shell.show_window(kMainWindowLabel);
    (void)shell.focus_window(kMainWindowLabel);
}

std::vector<MenuItem> tray_menu_items()
{
    return {
        {"open", "Abrir Herald", true},
        {"pause", "Pausar / retomar", true},
        {"profile", "Abrir meu perfil", true},
        {"folder", "Abrir pasta de screenshots", true},
        {"", "", true},
        {"quit", "Sair", true},
    };
}

void on_tray_menu_event(const std::shared_ptr<Herald>& app, const std::string& id)
{
    Shell& shell = app->shell();
    if (id == "open") {
        show_main_window(shell);
    } else if (id == "pause") {
        {
            auto st = app->state.lock();
            st->settings.paused = !st->settings.paused;
        }
        save_settings(*app);
        emit_state_changed(*app);
    } else if (id == "profile") {
        (void)shell.open_url(app->server_url() + "/dashboard/herald");
    } else if (id == "folder") {
        std::optional<std::filesystem::path> folder;
        {
            auto st = app->state.lock();
            folder = st->folder;
        }
        if (folder) {
            (void)shell.open_path(*folder);
        }
    } else if (id == "quit") {
        shell.exit(0);
    }
}

void on_tray_icon_event(Shell& shell, TrayIconEvent event)
{
    if (event == TrayIconEvent::LeftClick) {
        show_main_window(shell);
    }
}

} // namespace herald::desktop
