// The command dispatcher of the web interface, the state object and the hunt offer.

#include "commands.hpp"

#include "herald/core/text.hpp"
#include "windows.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <thread>

namespace herald::desktop {

namespace {

    using Json = nlohmann::ordered_json;

    // Writes compact JSON and leaves non-ASCII text unescaped. With the library's default handler,
    // invalid UTF-8 would throw and the page would get no reply.
    std::string dump(const Json& value)
    {
        // Invalid UTF-8 (a folder name that does not convert) is written with replacement characters.
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }

    // None becomes null, so the key stays in the object; an empty string stays an empty string.
    Json opt_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

    Json time_json(const std::optional<core::EventTime>& time)
    {
        return time ? Json(core::format_event_time(*time)) : Json(nullptr);
    }

    // Used for both the account and the hunt offer, so a party has the same shape in either reply.
    Json party_json(const core::Party& party)
    {
        Json out = Json::object();
        out["id"] = party.id;
        out["name"] = party.name;
        out["memberCount"] = party.memberCount;
        return out;
    }

    Json account_json(const core::Account& account)
    {
        // Created as arrays from the start, because a default Json is null and an account without
        // characters or parties should give [].
        Json characters = Json::array();
        for (const auto& c : account.characters) {
            Json ch = Json::object();
            ch["name"] = c.name;
            ch["world"] = c.world;
            ch["vocation"] = opt_text(c.vocation);
            ch["level"] = c.level;
            characters.push_back(std::move(ch));
        }
        Json parties = Json::array();
        for (const auto& p : account.parties)
            parties.push_back(party_json(p));
        Json out = Json::object();
        out["characters"] = std::move(characters);
        out["parties"] = std::move(parties);
        return out;
    }

    // --- Argument reading. Every argument is read before a command changes anything.

    struct ArgError {
        std::string message;
    };

    // Holds either the value or the error text. The commands test it and return before they touch
    // any state.
    template <class T>
    using Arg = tl::expected<T, ArgError>;

    // For key "paused" of "set_paused" with a number in it, the result reads: invalid args
    // `paused` for command `set_paused`: expected a boolean.
    ArgError arg_error(std::string_view command, std::string_view key, std::string_view what)
    {
        return ArgError {
            "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(what)};
    }

    // The parsed arguments of one command, with typed readers that check presence and type. The
    // command name is kept for the error texts alone. If the text was valid JSON but no object,
    // find() gives nothing, so the required keys report themselves as missing.
    class Args {
    public:
        Args(std::string_view command, const std::string& text)
            : m_command(command)
        {
            // The false turns off exceptions: text that cannot be parsed comes back as a discarded
            // value. That and null are both taken as an empty object, so a command without
            // arguments may be sent with no text at all. Something like [1] or 5 is kept as it is
            // and leaves m_ok false.
            m_value = Json::parse(text, nullptr, false);
            if (m_value.is_discarded() || m_value.is_null())
                m_value = Json::object();
            m_ok = m_value.is_object();
        }

        bool is_object() const { return m_ok; }

        Arg<bool> boolean(std::string_view key) const
        {
            const Json* v = find(key);
            if (!v)
                return tl::unexpected(arg_error(m_command, key, "missing required key " + std::string(key)));
            // Strict: 0, 1 and "true" are refused, not converted.
            if (!v->is_boolean())
                return tl::unexpected(arg_error(m_command, key, "expected a boolean"));
            return v->get<bool>();
        }

        Arg<std::string> text(std::string_view key) const
        {
            const Json* v = find(key);
            if (!v)
                return tl::unexpected(arg_error(m_command, key, "missing required key " + std::string(key)));
            // An empty string passes, null does not; a key that may be null is read with
            // optional_text.
            if (!v->is_string())
                return tl::unexpected(arg_error(m_command, key, "expected a string"));
            return v->get<std::string>();
        }

        // A string, null or missing (the last two give none).
        Arg<std::optional<std::string>> optional_text(std::string_view key) const
        {
            const Json* v = find(key);
            if (!v || v->is_null())
                return std::optional<std::string>();
            if (!v->is_string())
                return tl::unexpected(arg_error(m_command, key, "expected a string or null"));
            return std::optional<std::string>(v->get<std::string>());
        }

        Arg<std::uint32_t> u32(std::string_view key) const
        {
            const Json* v = find(key);
            if (!v)
                return tl::unexpected(arg_error(m_command, key, "missing required key " + std::string(key)));
            // The unsigned test comes first because the library also counts unsigned numbers as
            // integers. 4294967296 enters this branch, fails the range check and falls through to
            // the shared error at the end. -1 is parsed as signed and fails the check for n >= 0.
            // 3.0 is a floating-point number and matches neither branch.
            if (v->is_number_unsigned()) {
                auto n = v->get<std::uint64_t>();
                if (n <= UINT32_MAX)
                    return static_cast<std::uint32_t>(n);
            } else if (v->is_number_integer()) {
                auto n = v->get<std::int64_t>();
                if (n >= 0 && n <= static_cast<std::int64_t>(UINT32_MAX))
                    return static_cast<std::uint32_t>(n);
            }
            return tl::unexpected(arg_error(m_command, key, "expected an integer from 0 to 4294967295"));
        }

    private:
        // The pointer leads into m_value, so it is good for as long as this object lives. Null
        // stands for a missing key as well as for arguments that are no object; a key holding null
        // gives a valid pointer.
        const Json* find(std::string_view key) const
        {
            if (!m_ok)
                return nullptr;
            auto it = m_value.find(std::string(key));
            return it == m_value.end() ? nullptr : &*it;
        }

        std::string m_command;
        Json m_value;
        bool m_ok = false;
    };

    // For a value still to be serialised; ok_raw takes text that must already be JSON.
    CommandResult ok_json(const Json& value) { return CommandResult {true, dump(value)}; }
    CommandResult ok_raw(std::string json) { return CommandResult {true, std::move(json)}; }
    // The message goes out as plain text, not as JSON, so whoever receives the result has to look
    // at the success flag first.
    CommandResult error(std::string message) { return CommandResult {false, std::move(message)}; }

    // Takes the state lock by itself through state_snapshot, so the commands release theirs before
    // calling it.
    std::string state_json(Herald& app) { return write_state_json(state_snapshot(app)); }

    // --- The synchronous commands.

    CommandResult cmd_set_paused(const std::shared_ptr<Herald>& app, const Args& args)
    {
        auto paused = args.boolean("paused");
        if (!paused)
            return error(paused.error().message);
        // The lock is a temporary that ends with this statement, so saving and announcing run
        // without it. The change comes first, so that the file, the event and the reply all show
        // the new value.
        app->state.lock()->settings.paused = *paused;
        save_settings(*app);
        emit_state_changed(*app);
        return ok_raw(state_json(*app));
    }

    CommandResult cmd_set_clipboard(const std::shared_ptr<Herald>& app, const Args& args)
    {
        auto enabled = args.boolean("enabled");
        if (!enabled)
            return error(enabled.error().message);
        // The setting lives in two places, the saved settings and the shared flag behind
        // clipboard_enabled(). Both have to change, or the saved choice and the running one would
        // differ until they were next brought together.
        app->state.lock()->settings.clipboardEnabled = *enabled;
        app->clipboard_enabled()->store(*enabled);
        save_settings(*app);
        emit_state_changed(*app);
        return ok_raw(state_json(*app));
    }

    CommandResult cmd_choose_folder(const std::shared_ptr<Herald>& app)
    {
        // Asked without the lock, since the user may take any time to answer. A cancelled dialog
        // changes nothing and still replies with the current state.
        auto picked = app->shell().pick_folder();
        if (picked) {
            {
                // Both copies of the folder change under one lock, so no reader sees the new
                // folder next to the old setting.
                auto st = app->state.lock();
                st->folder = *picked;
                st->settings.screenshotsDir = *picked;
            }
            save_settings(*app);
            // Watching begins just for a paired device, recognised by its token; otherwise the
            // folder is merely remembered.
            bool paired = app->state.lock()->device_token.has_value();
            if (paired)
                start_watcher(app);
        }
        return ok_raw(state_json(*app));
    }

    CommandResult cmd_open_folder(const std::shared_ptr<Herald>& app)
    {
        // Copied out, so the lock is free again while the shell opens the folder. The reply is
        // null whether or not there was a folder to open.
        std::optional<std::filesystem::path> folder = app->state.lock()->folder;
        if (folder)
            (void)app->shell().open_path(*folder);
        return ok_json(nullptr);
    }

    CommandResult cmd_open_site(const std::shared_ptr<Herald>& app, const Args& args)
    {
        auto path = args.text("path");
        if (!path)
            return error(path.error().message);
        // Makes sure of the leading slash before the server address is put in front: "hunts"
        // becomes "/hunts", and an empty path becomes "/".
        std::string p = *path;
        if (p.empty() || p.front() != '/')
            p.insert(p.begin(), '/');
        (void)app->shell().open_url(app->server_url() + p);
        return ok_json(nullptr);
    }

    CommandResult cmd_get_autostart(const std::shared_ptr<Herald>& app)
    {
        auto enabled = app->shell().autostart_enabled();
        // If the shell cannot tell, the answer is false.
        return ok_json(enabled && *enabled);
    }

    CommandResult cmd_set_autostart(const std::shared_ptr<Herald>& app, const Args& args)
    {
        auto enabled = args.boolean("enabled");
        if (!enabled)
            return error(enabled.error().message);
        if (*enabled)
            (void)app->shell().enable_autostart();
        else
            (void)app->shell().disable_autostart();
        // Asked again after the change, whose own result is ignored. The reply is therefore the
        // setting as it now stands: a refused change shows up as the old value.
        auto now = app->shell().autostart_enabled();
        return ok_json(now && *now);
    }

    CommandResult cmd_answer_backfill(const std::shared_ptr<Herald>& app, const Args& args)
    {
        auto import = args.boolean("import");
        if (!import)
            return error(import.error().message);
        std::vector<BackfillFile> files;
        {
            // Taken in one step under the lock. Yes and no both count as answered and withdraw the
            // offer, and the swap leaves the stored list empty, so a second answer finds no files
            // and starts no second import.
            auto st = app->state.lock();
            st->settings.backfillOffered = true;
            st->backfill_offer.reset();
            files.swap(st->backfill_files);
        }
        save_settings(*app);
        emit_state_changed(*app);
        // The detached thread gets its own copy of the shared pointer, which keeps the application
        // object alive until the import ends. It starts after the state is saved and announced.
        // With a no, the list is simply dropped here.
        if (*import && !files.empty())
            std::thread(backfill_worker, app, std::move(files)).detach();
        return ok_raw(state_json(*app));
    }

    CommandResult cmd_disconnect(const std::shared_ptr<Herald>& app)
    {
        forget_device(app);
        return ok_raw(state_json(*app));
    }

    CommandResult cmd_dismiss_hunt(const std::shared_ptr<Herald>& app)
    {
        // The capture is cleared before the window closes, so a hunt offer built from then on has
        // no text from it.
        app->state.lock()->pending_capture.reset();
        close_hunt_window(app->shell());
        return ok_json(nullptr);
    }

    // --- The two saves, on the shell's pool.

    CommandResult settle_save(const std::shared_ptr<Herald>& app, const SaveResult& result)
    {
        // After a failure the hunt window stays open with the message, so the user can try again;
        // it is closed just on success.
        if (!result)
            return error(result.error());
        close_hunt_window(app->shell());
        return ok_json(*result);
    }

    CommandResult run_save_hunt(const std::shared_ptr<Herald>& app, const Args& args)
    {
        // Arguments are read in a fixed order and the first bad one ends the command, so one error
        // is reported at a time and no upload starts with part of them.
        auto party_id = args.text("partyId");
        if (!party_id)
            return error(party_id.error().message);
        auto hunt_name = args.optional_text("huntName");
        if (!hunt_name)
            return error(hunt_name.error().message);
        auto preferred = args.boolean("preferred");
        if (!preferred)
            return error(preferred.error().message);
        return settle_save(app, upload_hunt_session(app, *party_id, *hunt_name, *preferred));
    }

    CommandResult run_save_profit(const std::shared_ptr<Herald>& app, const Args& args)
    {
        auto character = args.text("character");
        if (!character)
            return error(character.error().message);
        auto hunt_name = args.optional_text("huntName");
        if (!hunt_name)
            return error(hunt_name.error().message);
        // The two amounts are read as u32, so negative, fractional or oversized numbers are
        // refused before the upload.
        auto prey = args.u32("preyWildcards");
        if (!prey)
            return error(prey.error().message);
        auto boost = args.u32("boostZorvaCoins");
        if (!boost)
            return error(boost.error().message);
        auto preferred = args.boolean("preferred");
        if (!preferred)
            return error(preferred.error().message);
        std::optional<std::string> name = *hunt_name;
        // A name made up of white space counts as no name. Trimming serves this test alone: a name
        // with visible text is passed on exactly as typed, outer spaces included.
        if (name && core::text::trim_white_space(*name).empty())
            name.reset();
        return settle_save(app, upload_profit_entry(app, *character, name, *prey, *boost, *preferred));
    }

    // Runs one save on the shell's pool and hands its result to settle there, so the caller does
    // not wait for the upload. The body is run_save_hunt or run_save_profit, which have the same
    // signature.
    void spawn_save(const std::shared_ptr<Herald>& app, std::string command, std::string args_json,
        std::function<void(CommandResult)> settle, CommandResult (*body)(const std::shared_ptr<Herald>&, const Args&))
    {
        app->shell().spawn_blocking(
            [app, command = std::move(command), args_json = std::move(args_json), settle = std::move(settle), body] {
                CommandResult result;
                try {
                    Args args(command, args_json);
                    result = body(app, args);
                } catch (...) {
                    // A save that did not complete is reported as the service being unreachable.
                    result = error("offline");
                }
                // Stands outside the try block: an exception from settle itself must not lead to a
                // second result for the same call.
                settle(std::move(result));
            });
    }

} // namespace

// Copies the state into a plain struct under one lock, so the fields belong to the same moment.
// Turning it into JSON happens later, without the lock.
StateSnapshot state_snapshot(Herald& app)
{
    StateSnapshot snap;
    auto st = app.state.lock();
    snap.phase = st->phase.kind;
    // The code and its expiry are filled just while pairing is under way and has produced a start;
    // otherwise they stay empty and reach the page as null.
    if (st->phase.kind == PairingPhaseKind::Pairing && st->phase.start) {
        snap.pairing_code = st->phase.start->code;
        snap.pairing_expires_at = st->phase.start->expiresAt;
    }
    snap.account = st->account;
    if (st->folder) {
        snap.folder = st->folder->string();
        std::error_code ec;
        // With an error code the check does not throw: a folder that is gone or cannot be examined
        // counts as not existing.
        snap.folder_exists = std::filesystem::is_directory(*st->folder, ec);
    }
    snap.paused = st->settings.paused;
    // Narrower than the stored flag: a running watcher on a paused application is reported as not
    // watching.
    snap.watching = st->watching && !st->settings.paused;
    snap.clipboard_enabled = st->settings.clipboardEnabled;
    snap.queue_len = st->queue_len;
    snap.last_screenshot_at = st->last_screenshot_at;
    snap.recent.assign(st->recent.begin(), st->recent.end());
    snap.ocr_engines = st->ocr_engine_names;
    snap.backfill = st->backfill_offer;
    snap.backfill_progress = st->backfill_progress;
    snap.unverified = st->unverified;
    // One hint at most, in order of urgency: with the folder missing and the service offline, the
    // page sees "noFolder". "noScreenshots" needs a watcher that has run longer than the
    // configured time without any screenshot so far. It is measured on the steady clock, so
    // setting the system time does not trigger it.
    if (!snap.folder_exists)
        snap.hint = "noFolder";
    else if (!st->last_screenshot_at && st->watch_started
        && app.steady_now() - *st->watch_started > app.timings().no_screenshots_hint)
        snap.hint = "noScreenshots";
    else if (st->offline)
        snap.hint = "offline";
    snap.version = app.version();
    snap.server_url = app.server_url();
    return snap;
}

std::string write_state_json(const StateSnapshot& snap)
{
    // Each key is written on every call, with null where there is no value, so the page need not
    // tell missing from empty. The ordered Json type keeps the keys in the order they are set
    // here.
    Json out = Json::object();
    out["phase"] = std::string(pairing_phase_name(snap.phase));
    out["pairingCode"] = opt_text(snap.pairing_code);
    out["pairingExpiresAt"] = opt_text(snap.pairing_expires_at);
    out["account"] = snap.account ? account_json(*snap.account) : Json(nullptr);
    out["folder"] = opt_text(snap.folder);
    out["folderExists"] = snap.folder_exists;
    out["watching"] = snap.watching;
    out["paused"] = snap.paused;
    out["clipboardEnabled"] = snap.clipboard_enabled;
    out["queueLen"] = snap.queue_len;
    out["lastScreenshotAt"] = time_json(snap.last_screenshot_at);
    Json recent = Json::array();
    // The entries keep the order they have in the state; nothing is sorted here.
    for (const auto& e : snap.recent) {
        Json entry = Json::object();
        entry["character"] = e.character;
        entry["type"] = std::string(core::event_kind_wire_name(e.type));
        entry["name"] = opt_text(e.name);
        entry["occurredAt"] = core::format_event_time(e.occurred_at);
        entry["status"] = e.status;
        entry["reason"] = opt_text(e.reason);
        recent.push_back(std::move(entry));
    }
    out["recent"] = std::move(recent);
    out["ocrEngines"] = snap.ocr_engines;
    // Null means there is no offer, while an empty array would be an offer without lines; the two
    // stay distinct.
    if (snap.backfill) {
        Json lines = Json::array();
        for (const auto& b : *snap.backfill) {
            Json line = Json::object();
            line["name"] = b.name;
            line["verified"] = b.verified;
            line["total"] = b.total;
            line["achievements"] = b.achievements;
            line["bestiary"] = b.bestiary;
            line["bosses"] = b.bosses;
            lines.push_back(std::move(line));
        }
        out["backfill"] = std::move(lines);
    } else {
        out["backfill"] = nullptr;
    }
    // The pair becomes an array of two: 3 and 10 are written as [3,10].
    out["backfillProgress"] = snap.backfill_progress
        ? Json::array({snap.backfill_progress->first, snap.backfill_progress->second})
        : Json(nullptr);
    out["unverified"] = snap.unverified;
    out["hint"] = opt_text(snap.hint);
    out["version"] = snap.version;
    out["serverUrl"] = snap.server_url;
    return dump(out);
}

// Gathers what the hunt window needs, under one lock: the captured text, the parties and
// characters to choose from, and a preselection. Without an account both lists are empty and
// neither default is set.
HuntOffer hunt_offer(Herald& app)
{
    HuntOffer offer;
    auto st = app.state.lock();
    if (st->account) {
        offer.parties = st->account->parties;
        for (const auto& c : st->account->characters)
            offer.characters.push_back(c.name);
    }
    // Text and kind are set together or not at all.
    if (st->pending_capture) {
        offer.raw = st->pending_capture->text;
        offer.kind = st->pending_capture->kind;
    }
    const auto& s = st->settings;
    if (!offer.parties.empty()) {
        // The first party is the fallback, and the last one used replaces it if it is still in the
        // list. With parties A and B, a remembered B selects B, while a remembered C, since left,
        // selects A.
        offer.default_party_id = offer.parties.front().id;
        if (s.lastPartyId)
            for (const auto& p : offer.parties)
                if (p.id == *s.lastPartyId)
                    offer.default_party_id = p.id;
    }
    // The same rule by name, compared exactly, so a character that has been renamed falls back to
    // the first one.
    if (!offer.characters.empty()) {
        offer.default_character = offer.characters.front();
        if (s.lastCharacter)
            for (const auto& c : offer.characters)
                if (c == *s.lastCharacter)
                    offer.default_character = c;
    }
    offer.preferred_party_hunt_name = s.preferredPartyHuntName;
    offer.preferred_solo_hunt_name = s.preferredSoloHuntName;
    return offer;
}

std::string write_hunt_offer_json(const HuntOffer& offer)
{
    Json out = Json::object();
    out["raw"] = opt_text(offer.raw);
    // Null exactly when no capture is waiting, as is the raw text above.
    out["kind"] = offer.kind ? Json(std::string(core::capture_kind_name(*offer.kind))) : Json(nullptr);
    Json parties = Json::array();
    for (const auto& p : offer.parties)
        parties.push_back(party_json(p));
    out["parties"] = std::move(parties);
    out["characters"] = offer.characters;
    out["defaultPartyId"] = opt_text(offer.default_party_id);
    out["defaultCharacter"] = opt_text(offer.default_character);
    out["preferredPartyHuntName"] = opt_text(offer.preferred_party_hunt_name);
    out["preferredSoloHuntName"] = opt_text(offer.preferred_solo_hunt_name);
    return dump(out);
}

// Entry point for the commands of the page. An unknown name returns false without calling settle;
// a known one returns true, and its result goes to settle. The two saves settle later from the
// pool, and the other commands settle on the calling thread before this returns, so settle has to
// cope with both.
bool invoke_dispatcher(const std::shared_ptr<Herald>& app, const std::string& command, const std::string& args_json,
    std::function<void(CommandResult)> settle)
{
    // A new command needs an entry here as well as a branch below. With the entry alone, it would
    // settle with an untouched CommandResult; with the branch alone, it would be refused as
    // unknown.
    static constexpr std::array<std::string_view, 14> kCommands {"get_state", "get_hunt", "set_paused", "set_clipboard",
        "choose_folder", "open_folder", "open_site", "get_autostart", "set_autostart", "answer_backfill", "disconnect",
        "dismiss_hunt", "save_hunt", "save_profit"};
    if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end())
        return false;

    // The saves branch off before the arguments are parsed, as the pool job parses them from its
    // own copy of the text.
    if (command == "save_hunt") {
        spawn_save(app, command, args_json, std::move(settle), run_save_hunt);
        return true;
    }
    if (command == "save_profit") {
        spawn_save(app, command, args_json, std::move(settle), run_save_profit);
        return true;
    }

    Args args(command, args_json);
    // Applies to commands without arguments too: get_state sent with [1] is an error, while empty
    // text or null passes as an empty object.
    if (!args.is_object()) {
        settle(error("invalid args for command `" + command + "`: expected an object"));
        return true;
    }
    CommandResult result;
    if (command == "get_state")
        result = ok_raw(state_json(*app));
    else if (command == "get_hunt")
        result = ok_raw(write_hunt_offer_json(hunt_offer(*app)));
    else if (command == "set_paused")
        result = cmd_set_paused(app, args);
    else if (command == "set_clipboard")
        result = cmd_set_clipboard(app, args);
    else if (command == "choose_folder")
        result = cmd_choose_folder(app);
    else if (command == "open_folder")
        result = cmd_open_folder(app);
    else if (command == "open_site")
        result = cmd_open_site(app, args);
    else if (command == "get_autostart")
        result = cmd_get_autostart(app);
    else if (command == "set_autostart")
        result = cmd_set_autostart(app, args);
    else if (command == "answer_backfill")
        result = cmd_answer_backfill(app, args);
    else if (command == "disconnect")
        result = cmd_disconnect(app);
    else if (command == "dismiss_hunt")
        result = cmd_dismiss_hunt(app);
    settle(std::move(result));
    return true;
}

} // namespace herald::desktop
