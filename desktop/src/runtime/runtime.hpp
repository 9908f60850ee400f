#pragma once

// The process-wide runtime state of Emberlane Herald and the operations that every worker shares.
//
// One Herald exists per process, shared by reference counting between the shell (as managed state) and the
// detached worker threads. What never changes after construction is plain const data; everything else lives
// under a lock of its own:
//   - `state` guards RuntimeState (settings and live status),
//   - `event_queue` guards the EventQueue,
//   - the uploader's wake-up channel, the folder watcher and the watcher's path sender each have their own.
// The only nesting anywhere is the queue lock first, then the state lock: the uploader after an upload and
// enqueue_events publish the queue's length while they still hold the queue. No code takes the queue lock
// while it holds the state lock. No lock is held while "state-changed" is
// emitted, while settings.json is written or while the service is called, except the uploader's queue lock.

#include "herald/core/api.hpp"
#include "herald/core/clipboard.hpp"
#include "herald/core/filename.hpp"
#include "herald/core/ocr.hpp"
#include "herald/core/queue.hpp"
#include "herald/core/watch.hpp"
#include "settings.hpp"
#include "shell_interface.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace herald::desktop {

// The service's built-in address and the application identifier (also the credential service name when
// the built-in address is used).
inline constexpr std::string_view kDefaultServerUrl = "https://emberlane.app";
inline constexpr std::string_view kAppIdentifier = "app.emberlane.herald";

// A value under a mutex of its own: `auto st = herald.state.lock(); st->settings.paused = true;`.
// `herald.state.lock()->field` holds the lock only until the end of that expression: to loop over a list,
// name the access first (`auto st = ...lock(); for (auto& e : st->recent)`), since a range-for releases the
// temporary before its body runs.
template <class T>
class Guarded {
public:
    class Access {
    public:
        Access(std::mutex& mutex, T& value)
            : m_lock(mutex)
            , m_value(&value)
        {
        }
        T* operator->() const { return m_value; }
        T& operator*() const { return *m_value; }

    private:
        std::unique_lock<std::mutex> m_lock;
        T* m_value;
    };

    Guarded() = default;
    explicit Guarded(T value)
        : m_value(std::move(value))
    {
    }

    [[nodiscard]] Access lock() { return Access(m_mutex, m_value); }

private:
    std::mutex m_mutex;
    T m_value {};
};

// The durations of the program. The defaults are the program's own; tests inject shorter ones.
struct Timings {
    std::chrono::milliseconds pairing_poll {3'000}; // between two claims of one code
    std::chrono::milliseconds pairing_retry {10'000}; // after a failed pairing start
    std::chrono::milliseconds uploader_idle {30'000}; // the uploader's wait without failures
    std::chrono::milliseconds backoff_base {5'000}; // first wait after a failed upload, doubled per failure
    std::chrono::milliseconds backoff_cap {300'000}; // the longest wait after failed uploads
    std::chrono::milliseconds account_refresh {600'000}; // the uploader refreshes the account after this
    std::chrono::milliseconds no_screenshots_hint {1'800'000}; // watching this long without a screenshot: hint
    // The folder watcher's and the settling threads' timings.
    core::WatchTiming watch;
    core::SettleTiming settle;
    std::chrono::milliseconds api_timeout = core::kApiTimeout; // the service client's limit per request
};

// The uploader's wait after `failures` consecutive failed uploads: idle when none, else
// min(base * 2^min(failures - 1, 16), cap).
std::chrono::milliseconds uploader_wait(std::uint32_t failures, const Timings& timings);

// What a test or the program can choose when the Herald is built. Every default is the program's.
struct HeraldOptions {
    Timings timings;
    // Reads an environment variable; the default reads the process environment.
    std::function<std::optional<std::string>(const char* name)> getenv;
    // The OCR engines to use instead of building the two real ones (tests give fakes or none).
    std::optional<core::OcrEngineList> ocr_engines;
    // The zone of the screenshot names' wall clock; the machine's when none.
    std::optional<core::LocalZone> zone;
    // Whether Herald::create starts the clipboard-listener thread (tests that feed reports directly skip it).
    bool start_clipboard_listener = true;
    // The monotonic clock read by the hint rule; the real one when none.
    std::function<std::chrono::steady_clock::time_point()> steady_now;
    // Called by the uploader with every timeout it is about to wait for (tests record the back-off).
    std::function<void(std::chrono::milliseconds)> on_uploader_wait;
};

// --- Records of the runtime state.

enum class PairingPhaseKind {
    Starting,
    Pairing,
    Ready,
};

// The pairing phase: Pairing holds the start whose code is shown.
struct PairingPhase {
    PairingPhaseKind kind = PairingPhaseKind::Starting;
    std::optional<core::PairingStart> start; // set only while kind is Pairing
};

std::string_view pairing_phase_name(PairingPhaseKind kind); // "starting", "pairing", "ready"

// One row of the main window's event list.
struct RecentEntry {
    std::string character;
    core::EventKind type = core::EventKind::Achievement;
    std::optional<std::string> name;
    core::EventTime occurred_at;
    std::string status; // "queued", "sent" or "rejected"
    std::optional<std::string> reason;
};

inline constexpr std::size_t kRecentLimit = 30;

// One character's line of the one-time import offer.
struct BackfillSummary {
    std::string name;
    bool verified = false;
    std::uint64_t total = 0;
    std::uint64_t achievements = 0;
    std::uint64_t bestiary = 0;
    std::uint64_t bosses = 0;

    bool operator==(const BackfillSummary&) const = default;
};

// One old screenshot to import.
struct BackfillFile {
    std::filesystem::path path;
    core::ParsedScreenshot parsed;
};

// The copied hunt report that waits for the user. `serial` tells two reports apart, so that a save clears
// only the report it sent.
struct PendingCapture {
    std::string text;
    core::CaptureKind kind = core::CaptureKind::PartySession;
    std::uint64_t serial = 0;
};

// Settings and live status, all under the one `state` lock of Herald.
struct RuntimeState {
    Settings settings;
    std::optional<std::string> device_token;
    std::optional<core::Account> account;
    PairingPhase phase;
    std::optional<std::filesystem::path> folder;
    bool watching = false;
    std::optional<std::chrono::steady_clock::time_point> watch_started;
    std::optional<core::EventTime> last_screenshot_at;
    std::uint64_t queue_len = 0;
    bool offline = false;
    std::deque<RecentEntry> recent; // newest first, at most kRecentLimit
    std::vector<std::string> ocr_engine_names;
    std::vector<std::string> unverified;
    std::optional<std::vector<BackfillSummary>> backfill_offer;
    std::vector<BackfillFile> backfill_files;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> backfill_progress; // (done, total)
    std::optional<PendingCapture> pending_capture;

    // Bookkeeping of overlapping account refreshes: the ticket of the last refresh started and of the last
    // successful answer applied, so that an older answer never replaces a newer one.
    std::uint64_t refresh_started = 0;
    std::uint64_t refresh_applied = 0;
    // The serial of the last accepted hunt report.
    std::uint64_t capture_serial = 0;
};

class Herald : public std::enable_shared_from_this<Herald> {
public:
    // Builds the runtime state and starts the uploader, the clipboard listener and either the after-pairing
    // thread (a token is stored) or the pairing thread. Never fails: every failure has a fallback.
    static std::shared_ptr<Herald> create(std::shared_ptr<Shell> shell, HeraldOptions options = {});

    ~Herald();
    Herald(const Herald&) = delete;
    Herald& operator=(const Herald&) = delete;

    Shell& shell() const { return *m_shell; }
    const std::shared_ptr<Shell>& shell_ptr() const { return m_shell; }
    const std::filesystem::path& data_dir() const { return m_data_dir; }
    const std::filesystem::path& settings_path() const { return m_settings_path; }
    const std::string& server_url() const { return m_server_url; }
    const std::string& version() const { return m_version; }
    const std::string& credential_service() const { return m_credential_service; }
    const core::OcrEngineList& ocr_engines() const { return m_ocr_engines; }
    const Timings& timings() const { return m_options.timings; }
    const HeraldOptions& options() const { return m_options; }
    const core::LocalZone& zone() const;
    std::chrono::steady_clock::time_point steady_now() const;

    // Copied hunt reports are wanted; shared with the clipboard-listener thread.
    const std::shared_ptr<std::atomic<bool>>& clipboard_enabled() const { return m_clipboard_enabled; }

    Guarded<RuntimeState> state;
    Guarded<core::EventQueue> event_queue;
    // The sending end of the uploader's wake-up channel; the uploader thread owns the receiving end.
    Guarded<core::Sender<core::Wake>> uploader_wake;
    // The running folder watcher and the runtime's sender of the path channel; none while not watching.
    Guarded<std::optional<core::Watcher>> watcher;
    Guarded<std::optional<core::PathSender>> watch_sender;
    std::atomic<bool> pairing_running {false};

    // Serialises writes of settings.json so that the file always ends as the newest complete copy.
    std::mutex& settings_write_mutex() { return m_settings_write; }

private:
    Herald() = default;

    std::shared_ptr<Shell> m_shell;
    HeraldOptions m_options;
    std::filesystem::path m_data_dir;
    std::filesystem::path m_settings_path;
    std::string m_server_url;
    std::string m_version;
    std::string m_credential_service;
    core::OcrEngineList m_ocr_engines;
    std::shared_ptr<std::atomic<bool>> m_clipboard_enabled;
    std::mutex m_settings_write;
};

// --- Construction rules, pure so that they can be checked on their own.

// The effective server address: the environment's value when set (even empty), else the setting, else the
// built-in address; every trailing "/" removed.
std::string resolve_server_url(const std::optional<std::string>& env_value, const std::optional<std::string>& setting);
// The credential service name: the identifier alone for the built-in address, else "identifier:url".
std::string credential_service_for(std::string_view server_url);
// $XDG_DATA_HOME/app.emberlane.herald, else ~/.local/share/app.emberlane.herald; none without either.
std::optional<std::filesystem::path> default_data_dir(
    const std::function<std::optional<std::string>(const char*)>& getenv);

// The OCR engines in order of use: the neural engine from "models" in the resource folder, then the
// platform's; each only when it can be built (a failure of the neural engine is logged as a warning).
core::OcrEngineList build_ocr_engines(const std::filesystem::path& resource_dir);

// --- Operations shared by the workers, the tray and the commands.

// Emits "state-changed" without data to every window; takes no lock; failures are ignored.
void emit_state_changed(const Herald& app);
// A new service client for the configured server carrying the stored device token (or none).
core::ApiClient api_context(Herald& app);
// Writes settings.json from the current settings; a failure is logged, never returned.
void save_settings(Herald& app);

// Folder watch and screenshot pipeline.
void start_watcher(const std::shared_ptr<Herald>& app);
void stop_watcher(Herald& app);
void enqueue_events(Herald& app, std::vector<core::QueuedEvent> events);
void wake_uploader(Herald& app);
// Handles one settled screenshot path as the pipeline thread does (exposed for tests).
void handle_screenshot(Herald& app, const std::filesystem::path& path);
// The event's name read from the screenshot by the runtime's engines (`ocr_event_name`); afterwards what the
// read allocated and freed goes back to the system, so the program between reads is as small as before.
std::optional<std::string> read_event_name(const Herald& app, const std::filesystem::path& path, core::EventKind kind);

// Uploader.
void uploader_loop(std::shared_ptr<Herald> app, core::Receiver<core::Wake> wake);
// Finds the newest recent entry of the event and replaces its status and reason.
void set_recent_status(std::deque<RecentEntry>& recent, const core::QueuedEvent& event, std::string status,
    std::optional<std::string> reason);

// Pairing.
void start_pairing(const std::shared_ptr<Herald>& app);
void on_paired(const std::shared_ptr<Herald>& app);
void forget_device(const std::shared_ptr<Herald>& app);
// Forgets the device only while `used_token` is still the stored token, and gives whether it did. A 401
// answers the token its call carried: when the user has disconnected and paired again while the call ran,
// the answer says nothing about the device paired since then, whose token must stay.
bool forget_device_if_current(const std::shared_ptr<Herald>& app, const std::optional<std::string>& used_token);

// Account refresh and the import offer.
void refresh_account(const std::shared_ptr<Herald>& app);
// Builds the import offer from the folder's screenshots (exposed for tests); groups in offer order and the
// files of verified characters in path order.
std::pair<std::vector<BackfillSummary>, std::vector<BackfillFile>> build_backfill_offer(
    const std::filesystem::path& folder, const core::Account& account, const core::LocalZone& zone);

// Unicode lower case of UTF-8 text, as the import offer compares character names.
std::string unicode_lower(std::string_view text);

// Backfill import: the body of the import thread.
void backfill_worker(std::shared_ptr<Herald> app, std::vector<BackfillFile> files);

// Hunt saves: the blocking bodies of save_hunt and save_profit. Give "saved"/"duplicate" or an error key
// ("noHunt", "unauthorized", "invalid", "forbidden", "priceUnavailable", "offline").
using SaveResult = tl::expected<std::string, std::string>;
SaveResult upload_hunt_session(const std::shared_ptr<Herald>& app, const std::string& party_id,
    const std::optional<std::string>& hunt_name, bool preferred);
SaveResult upload_profit_entry(const std::shared_ptr<Herald>& app, const std::string& character,
    const std::optional<std::string>& hunt_name, std::uint32_t prey_wildcards, std::uint32_t boost_coins,
    bool preferred);
// What a save sent: the token its request carried and the serial of the report, so that its failure acts
// only on the device and the report it concerned.
struct SentSave {
    std::optional<std::string> token;
    std::uint64_t capture_serial = 0;
};
// The error key of a failed save call. A 401 clears the report that was sent (not a newer one copied while
// the save ran) and forgets the device while the token the save carried is still the stored one.
std::string api_error_key(const std::shared_ptr<Herald>& app, const core::ApiError& error, const SentSave& sent);

} // namespace herald::desktop
