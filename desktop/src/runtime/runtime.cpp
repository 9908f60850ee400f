/*
 * Builds the shared Herald object, starts its background threads and provides the helpers they use
 * to reach the server and save settings. The start runs in a fixed order: the settings help choose
 * the server address, the address names the credential entry, and that entry yields the device
 * token. The state is filled before the first worker starts, so no worker sees it half built. A
 * stored token then leads to on_paired, a missing one to start_pairing. Afterwards the threads
 * share the state through its lock, and the helpers copy what they need out of it.
 */
#include "runtime.hpp"

#include "herald/core/clipboard_listener.hpp"
#include "herald/core/log.hpp"
#include "herald/core/pairing.hpp"
#include "herald/core/text.hpp"
#include "windows.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace herald::desktop {

namespace {

    constexpr std::string_view kLogTarget = "emberlane_herald_lib::runtime";

    // The value is copied because a later change to the environment can invalidate the pointer. A
    // variable set to nothing stays distinct from one that is not set.
    std::optional<std::string> process_getenv(const char* name)
    {
        const char* value = std::getenv(name);
        if (!value)
            return std::nullopt;
        return std::string(value);
    }

    // Reads queue.jsonl; a missing or unreadable file gives an empty queue.
    core::EventQueue load_event_queue(const std::filesystem::path& path) { return core::load_queue(path); }

} // namespace

// The wait doubles with each failure in a row up to the cap. With a base of 1 s and a cap of 60 s,
// failures 1, 2 and 3 give 1, 2 and 4 s, and failure 7 gives 60 instead of 64.
std::chrono::milliseconds uploader_wait(std::uint32_t failures, const Timings& timings)
{
    if (failures == 0)
        return timings.uploader_idle;
    // Zero failures returned above, so the subtraction cannot wrap. The limit of 16 keeps the
    // shift defined and the factor at 65536 or less, however long the failures go on.
    auto shift = std::min<std::uint32_t>(failures - 1, 16);
    auto wait = timings.backoff_base * (std::int64_t {1} << shift);
    return std::min(wait, timings.backoff_cap);
}

std::string_view pairing_phase_name(PairingPhaseKind kind)
{
    switch (kind) {
    case PairingPhaseKind::Starting:
        return "starting";
    case PairingPhaseKind::Pairing:
        return "pairing";
    case PairingPhaseKind::Ready:
        return "ready";
    }
    return "starting";
}

// The environment value wins over the setting even when it is empty. Trailing slashes go, so
// "host//" and "host" give the same address; credential_service_for compares and embeds the exact
// text and would otherwise treat them as two servers.
std::string resolve_server_url(const std::optional<std::string>& env_value, const std::optional<std::string>& setting)
{
    std::string url;
    if (env_value)
        url = *env_value;
    else if (setting)
        url = *setting;
    else
        url = std::string(kDefaultServerUrl);
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

// Each server other than the default gets an entry of its own, so a token paired with one is not
// looked up for another. Changing this format would leave stored tokens unfound.
std::string credential_service_for(std::string_view server_url)
{
    if (server_url == kDefaultServerUrl)
        return std::string(kAppIdentifier);
    return std::string(kAppIdentifier) + ":" + std::string(server_url);
}

std::optional<std::filesystem::path> default_data_dir(
    const std::function<std::optional<std::string>(const char*)>& getenv)
{
    // An empty function stands for the real environment of the process.
    auto read = getenv ? getenv : process_getenv;
    // A relative XDG_DATA_HOME is ignored, as is an empty one, and HOME is tried next; without
    // either the caller gets no folder.
    if (auto xdg = read("XDG_DATA_HOME"); xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute())
        return std::filesystem::path(*xdg) / kAppIdentifier;
    if (auto home = read("HOME"); home && !home->empty())
        return std::filesystem::path(*home) / ".local" / "share" / kAppIdentifier;
    return std::nullopt;
}

Herald::~Herald() = default;

// The reference may point into this object's options, so it must not outlive the object.
const core::LocalZone& Herald::zone() const
{
    if (m_options.zone)
        return *m_options.zone;
    return core::LocalZone::machine();
}

std::chrono::steady_clock::time_point Herald::steady_now() const
{
    if (m_options.steady_now)
        return m_options.steady_now();
    return std::chrono::steady_clock::now();
}

// The detached workers hold shared pointers of their own, so the object can outlive the pointer
// returned here.
std::shared_ptr<Herald> Herald::create(std::shared_ptr<Shell> shell, HeraldOptions options)
{
    auto log = herald::log::get(kLogTarget);
    std::shared_ptr<Herald> app(new Herald());
    app->m_shell = std::move(shell);
    // Filled in before the first lookup below, because calling an empty function would throw.
    if (!options.getenv)
        options.getenv = process_getenv;
    app->m_options = std::move(options);
    auto& opts = app->m_options;

    // 1. The data folder; it is created by the first write.
    auto data_dir = app->m_shell->app_data_dir();
    app->m_data_dir = data_dir ? *data_dir : std::filesystem::temp_directory_path() / "emberlane-herald";

    // 2. Settings.
    app->m_settings_path = app->m_data_dir / "settings.json";
    Settings settings = read_settings_file(app->m_settings_path);

    // 3. Server address and 4. the credential service name.
    std::optional<std::string> env_url = opts.getenv("EMBERLANE_SERVER_URL");
    // A value that is not valid UTF-8 counts as not set, so the setting or the default address
    // applies.
    if (env_url && !core::text::is_valid_utf8(*env_url))
        env_url.reset();
    app->m_server_url = resolve_server_url(env_url, settings.serverUrl);
    app->m_credential_service = credential_service_for(app->m_server_url);

    // 5. OCR engines: the neural engine first, then the platform's.
    if (opts.ocr_engines) {
        app->m_ocr_engines = std::move(*opts.ocr_engines);
        // The engines now belong to the object; the reset keeps a moved-from list from lingering
        // in the options.
        opts.ocr_engines.reset();
    } else {
        app->m_ocr_engines = build_ocr_engines(app->m_shell->resource_dir());
    }

    // 6. The queue.
    core::EventQueue queue = load_event_queue(app->m_data_dir / "queue.jsonl");
    // Counted before the queue is moved away below.
    const auto queue_len = static_cast<std::uint64_t>(queue.events.size());
    {
        auto q = app->event_queue.lock();
        *q = std::move(queue);
    }

    // 7. The uploader's channel.
    auto [wake_sender, wake_receiver] = core::make_channel<core::Wake>();
    *app->uploader_wake.lock() = std::move(wake_sender);

    // 8. The effective screenshot folder.
    std::optional<std::filesystem::path> folder;
    // A folder from the settings wins. With neither source the folder stays unset, and
    // start_watcher then watches nothing.
    if (settings.screenshotsDir)
        folder = *settings.screenshotsDir;
    else if (auto local = opts.getenv("LOCALAPPDATA"))
        folder = std::filesystem::path(*local) / "Zorva/packages/Zorva/screenshots";

    // 9. The device token.
    std::optional<std::string> token = core::read_device_token(app->m_credential_service);

    // 10.-12. Engine names, the clipboard flag, the version and the state.
    app->m_clipboard_enabled = std::make_shared<std::atomic<bool>>(settings.clipboardEnabled);
    app->m_version = app->m_shell->version();
    {
        auto st = app->state.lock();
        // Moved only now, after the address, the folder and the clipboard flag have been read from
        // the settings.
        st->settings = std::move(settings);
        st->device_token = std::move(token);
        st->folder = std::move(folder);
        st->queue_len = queue_len;
        for (const auto& engine : app->m_ocr_engines)
            st->ocr_engine_names.emplace_back(engine->name());
    }

    // 13. The workers, each detached.
    std::thread(uploader_loop, app, std::move(wake_receiver)).detach();
    if (opts.start_clipboard_listener) {
        // The listener shares the flag but gets it as const: it sees later changes and cannot make
        // any.
        std::shared_ptr<const std::atomic<bool>> flag = app->m_clipboard_enabled;
        std::thread([flag, app]() mutable {
            core::run_clipboard_listener(
                flag, [app](std::string text, core::CaptureKind kind) { accept_capture(app, std::move(text), kind); });
        }).detach();
    }
    // on_paired waits for the network in refresh_account, so it gets a thread and does not hold up
    // the start; start_pairing makes its own.
    bool has_token = app->state.lock()->device_token.has_value();
    if (has_token)
        std::thread([app] { on_paired(app); }).detach();
    else
        start_pairing(app);
    return app;
}

void emit_state_changed(const Herald& app) { app.shell().emit_to_all("state-changed"); }

// The client keeps the token stored at this moment. The upload functions hand that token to
// api_error_key, so a rejection is held against the token that was sent, even if another has been
// stored since.
core::ApiClient api_context(Herald& app)
{
    core::ApiClient client(app.server_url(), app.version());
    client.set_timeout(app.timings().api_timeout);
    client.set_token(app.state.lock()->device_token);
    return client;
}

void save_settings(Herald& app)
{
    // Writes are serialised and each takes its copy after the previous write ended, so the file always
    // ends as the newest complete copy even when two threads save at once.
    std::lock_guard write_lock(app.settings_write_mutex());
    // The state is locked only for the copy, not during the file write. A caller must not hold
    // that lock itself.
    Settings copy = app.state.lock()->settings;
    auto written = write_settings_file(app.settings_path(), copy);
    if (!written)
        herald::log::get(kLogTarget)->warn("could not save settings: {}", written.error().message);
}

} // namespace herald::desktop
