#pragma once

// The command bridge between the web interface and the program: the dispatcher of the 14 commands, the
// state object that most of them answer, and the hunt offer of the hunt window.

#include "runtime/runtime.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace herald::desktop {

// The settlement of one call. ok: `payload` is the answer as compact JSON text; not ok: the error text.
struct CommandResult {
    bool ok = false;
    std::string payload;
};

// Runs the command named `command` with the arguments `args_json` (a JSON object, "{}" when none).
// Returns false when the name is none of the 14 commands; `settle` is then not called and the shell rejects
// the call as an unknown command. Otherwise `settle` is called exactly once: before this returns, on the
// calling (main) thread, for the synchronous commands; on a pool thread of the shell for save_hunt and
// save_profit.
bool invoke_dispatcher(const std::shared_ptr<Herald>& app, const std::string& command, const std::string& args_json,
    std::function<void(CommandResult)> settle);

// The copy of the state that the state object is written from, taken under one hold of the state lock.
struct StateSnapshot {
    PairingPhaseKind phase = PairingPhaseKind::Starting;
    std::optional<std::string> pairing_code;
    std::optional<std::string> pairing_expires_at;
    std::optional<core::Account> account;
    std::optional<std::string> folder;
    bool folder_exists = false;
    bool watching = false;
    bool paused = false;
    bool clipboard_enabled = true;
    std::uint64_t queue_len = 0;
    std::optional<core::EventTime> last_screenshot_at;
    std::vector<RecentEntry> recent;
    std::vector<std::string> ocr_engines;
    std::optional<std::vector<BackfillSummary>> backfill;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> backfill_progress;
    std::vector<std::string> unverified;
    std::optional<std::string> hint; // "noFolder", "noScreenshots", "offline" or none
    std::string version;
    std::string server_url;
};

StateSnapshot state_snapshot(Herald& app);
std::string write_state_json(const StateSnapshot& snapshot);

// The answer of get_hunt.
struct HuntOffer {
    std::optional<std::string> raw;
    std::optional<core::CaptureKind> kind;
    std::vector<core::Party> parties;
    std::vector<std::string> characters;
    std::optional<std::string> default_party_id;
    std::optional<std::string> default_character;
    std::optional<std::string> preferred_party_hunt_name;
    std::optional<std::string> preferred_solo_hunt_name;
};

HuntOffer hunt_offer(Herald& app);
std::string write_hunt_offer_json(const HuntOffer& offer);

} // namespace herald::desktop
