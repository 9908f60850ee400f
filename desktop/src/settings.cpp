/*
 * Converts the settings between their in-memory form and a JSON file, and replaces that file in
 * one step. Reading goes from the file's bytes through a UTF-8 check and a strict parse to a fresh
 * Settings, and a failure on the way gives the complete defaults instead of a partly filled
 * result. Writing builds the whole text first, puts it into a temporary file, flushes it and
 * renames it over the target. Both directions depend on one key order, held in a table that the
 * reader's switch and the writer's value list must follow.
 */
#include "settings.hpp"

#include <fcntl.h>
#include <herald/core/posix_file.hpp>
#include <herald/core/strict_json.hpp>
#include <herald/core/text.hpp>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace herald::desktop {

using core::posix::system_error_text;
using core::posix::write_all;

namespace {

    namespace json = herald::core::json;

    // A key's position here is its index in read_key, its place in the array form and its slot in
    // the values of settings_to_json_text. A key that is added or moved must change in all of them
    // together.
    constexpr std::size_t kKeyCount = 10;
    constexpr std::string_view kKeys[kKeyCount]
        = {"screenshotsDir", "clipboardEnabled", "paused", "backfillOffered", "autostartInitialized", "lastPartyId",
            "lastCharacter", "preferredPartyHuntName", "preferredSoloHuntName", "serverUrl"};

    bool read_bool(const json::Value& value, bool& out)
    {
        if (value.type != json::Value::Type::Boolean)
            return false;
        out = value.boolean;
        return true;
    }

    // Null is a valid value and clears the setting, whereas read_bool rejects null. On a wrong
    // type `out` keeps its old value.
    bool read_text(const json::Value& value, std::optional<std::string>& out)
    {
        if (value.type == json::Value::Type::Null) {
            out.reset();
            return true;
        }
        if (value.type != json::Value::Type::String)
            return false;
        out = value.string;
        return true;
    }

    // Reads the value of key number `index` into `settings`; false when it has the wrong type.
    bool read_key(std::size_t index, const json::Value& value, Settings& settings)
    {
        switch (index) {
        case 0: {
            // Read as text first, so that null leaves the folder unset while a string becomes a
            // path.
            std::optional<std::string> dir;
            if (!read_text(value, dir))
                return false;
            settings.screenshotsDir = dir ? std::optional<std::filesystem::path>(*dir) : std::nullopt;
            return true;
        }
        case 1:
            return read_bool(value, settings.clipboardEnabled);
        case 2:
            return read_bool(value, settings.paused);
        case 3:
            return read_bool(value, settings.backfillOffered);
        case 4:
            return read_bool(value, settings.autostartInitialized);
        case 5:
            return read_text(value, settings.lastPartyId);
        case 6:
            return read_text(value, settings.lastCharacter);
        case 7:
            return read_text(value, settings.preferredPartyHuntName);
        case 8:
            return read_text(value, settings.preferredSoloHuntName);
        case 9:
            return read_text(value, settings.serverUrl);
        default:
            return false;
        }
    }

    // Gives either a completely read Settings or nothing. Values go into a local copy, so one bad
    // value discards those read before it.
    std::optional<Settings> try_read(std::string_view text)
    {
        // A byte-order mark is not JSON white space; such a file reads as invalid.
        if (text.starts_with("\xEF\xBB\xBF"))
            return std::nullopt;
        auto const value = json::parse(text);
        if (!value)
            return std::nullopt;
        Settings settings;
        if (value->type == json::Value::Type::Object) {
            // Looks up the known keys instead of walking the object, which is why unknown keys
            // pass unnoticed. A known key given twice, as in {"paused": true, "paused": false},
            // makes the whole text invalid.
            for (std::size_t i = 0; i < kKeyCount; ++i) {
                auto const found = json::find(*value, kKeys[i]);
                if (found.duplicate)
                    return std::nullopt;
                if (found.value && !read_key(i, *found.value, settings))
                    return std::nullopt;
            }
            return settings;
        }
        if (value->type == json::Value::Type::Array) {
            // A shorter array is fine: [null, false] leaves the folder unset, turns
            // clipboardEnabled off and keeps the other eight at their defaults. An eleventh value
            // has no key, so the array is refused.
            if (value->array.size() > kKeyCount)
                return std::nullopt;
            for (std::size_t i = 0; i < value->array.size(); ++i) {
                if (!read_key(i, value->array[i], settings))
                    return std::nullopt;
            }
            return settings;
        }
        return std::nullopt;
    }

    std::string json_text(const std::optional<std::string>& text)
    {
        if (!text)
            return "null";
        return nlohmann::json(*text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    }

} // namespace

Settings settings_from_json_text(std::string_view text)
{
    if (!core::text::is_valid_utf8(text))
        return Settings {};
    return try_read(text).value_or(Settings {});
}

Result<std::string> settings_to_json_text(const Settings& settings)
{
    std::optional<std::string> dir;
    if (settings.screenshotsDir) {
        std::string native = settings.screenshotsDir->native();
        // Paths on Linux are plain bytes and need not be UTF-8. Checking here turns such a folder
        // into an error result before json_text would throw on it.
        if (!core::text::is_valid_utf8(native))
            return fail(ErrorCode::Invalid, "path contains invalid UTF-8 characters");
        dir = std::move(native);
    }
    auto const boolean = [](bool value) { return value ? "true" : "false"; };
    // The values are already JSON text, in the order of kKeys, because the loop below pairs the
    // two by index.
    std::string const values[kKeyCount] = {json_text(dir), boolean(settings.clipboardEnabled), boolean(settings.paused),
        boolean(settings.backfillOffered), boolean(settings.autostartInitialized), json_text(settings.lastPartyId),
        json_text(settings.lastCharacter), json_text(settings.preferredPartyHuntName),
        json_text(settings.preferredSoloHuntName), json_text(settings.serverUrl)};
    std::string out = "{\n";
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        out += "  \"";
        out += kKeys[i];
        out += "\": ";
        out += values[i];
        out += i + 1 < kKeyCount ? ",\n" : "\n";
    }
    out += "}";
    return out;
}

Settings read_settings_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Settings {};
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read error midway leaves only part of the text, which must not be parsed as if it were the
    // file.
    if (in.bad())
        return Settings {};
    return settings_from_json_text(text);
}

Result<void> write_settings_file(const std::filesystem::path& path, const Settings& settings)
{
    std::filesystem::path const folder = path.parent_path();
    // A bare file name has an empty parent, and there is no folder to create for it.
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return fail(ErrorCode::Io, "could not create " + folder.string() + ": " + ec.message());
    }
    // The text is made before any file is opened, so a failure here leaves the existing settings
    // file untouched and no temporary file behind.
    auto text = settings_to_json_text(settings);
    if (!text)
        return tl::unexpected(std::move(text.error()));

    // Each save writes a file of its own, so two saves at the same time can never interleave their bytes;
    // the rename then swaps in one complete copy.
    static std::atomic<unsigned> counter {0};
    // For settings.json in process 4242 the first name is settings.json.4242.0.tmp. The process id
    // separates processes and the counter separates saves within one. Staying in the same folder
    // keeps the rename within one file system, which it needs to be atomic.
    std::filesystem::path temporary = path;
    temporary += "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + ".tmp";

    int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(ErrorCode::Io, system_error_text("could not create", temporary, errno));
    // Callers build the message as the argument, so errno is read before close and unlink can
    // overwrite it.
    auto const discard = [&](std::string message) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return fail(ErrorCode::Io, std::move(message));
    };
    if (!write_all(fd, *text))
        return discard(system_error_text("could not write", temporary, errno));
    // The data must reach the disk before the rename does, or a power loss could leave the new
    // name on an empty or partial file.
    if (::fsync(fd) != 0)
        return discard(system_error_text("could not flush", temporary, errno));
    // Does not use discard, because the descriptor must not be closed a second time after a failed
    // close. errno is saved before unlink can change it.
    if (::close(fd) != 0) {
        int const error = errno;
        ::unlink(temporary.c_str());
        return fail(ErrorCode::Io, system_error_text("could not close", temporary, error));
    }
    // If the rename fails, the previous settings file is still in place and only the temporary
    // copy is removed.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int const error = errno;
        ::unlink(temporary.c_str());
        return fail(ErrorCode::Io, system_error_text("could not replace", path, error));
    }
    return {};
}

} // namespace herald::desktop
