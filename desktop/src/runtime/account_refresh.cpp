// The account refresh and the one-time import offer built from the screenshot folder.

#include "herald/core/log.hpp"
#include "runtime.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <map>

namespace herald::desktop {

namespace {

    constexpr std::string_view kLogTarget = "emberlane_herald_lib::runtime";

    // The locale is built on the first call and kept for the life of the process. It is handed to
    // towlower_l explicitly, so the result does not depend on the process's own locale setting.
    // Where C.UTF-8 is not installed, the plain C locale stands in, and it maps only ASCII
    // letters.
    locale_t utf8_ctype()
    {
        static locale_t loc = [] {
            locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
            return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
        }();
        return loc;
    }

    // The size of the code point picks one to four bytes; the lead byte takes the top bits and
    // every further byte six more. U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    void append_utf8(std::string& out, char32_t cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

} // namespace

// Unicode lower case of UTF-8 text, code point by code point (bytes that do not decode are kept as they are).
std::string unicode_lower(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the length of the sequence. Zero marks a byte that
        // cannot start one; it is copied alone, as is a lead byte whose sequence would run past
        // the end of the text.
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > text.size()) {
            out += text[i++];
            continue;
        }
        // Masks off the length bits; the loop then appends six bits per continuation byte. C3 89
        // starts as 3 and becomes (3 << 6) | 9 = 0xC9, which is lowered to 0xE9.
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            // Only the lead byte is copied, because the byte that broke the sequence may itself
            // start a valid character and has to be looked at afresh.
            out += text[i++];
            continue;
        }
        if (cp == 0x130) {
            // The one full mapping that is longer than a code point: capital I with dot above.
            out += "i\xCC\x87";
        } else if (cp < 0x80) {
            out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
        } else {
            append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8_ctype())));
        }
        // Steps by the bytes read, not by those written, since the lower case can differ in
        // length: the Kelvin sign takes three bytes and its lower case k one.
        i += len;
    }
    return out;
}

// One pass yields both halves of the offer. The summaries cover each character found in the file
// names, the file list only characters of the account, so a filled offer can come with an empty
// file list.
std::pair<std::vector<BackfillSummary>, std::vector<BackfillFile>> build_backfill_offer(
    const std::filesystem::path& folder, const core::Account& account, const core::LocalZone& zone)
{
    auto paths = core::png_files_in(folder);
    // Sorting fixes the order of the import list and decides which file comes first for a
    // character, and with it the spelling shown.
    std::stable_sort(paths.begin(), paths.end());

    std::vector<std::string> known;
    known.reserve(account.characters.size());
    for (const auto& character : account.characters)
        known.push_back(unicode_lower(character.name));

    std::map<std::string, BackfillSummary> groups; // ordered by the bytes of the lower-cased name
    std::vector<BackfillFile> files;
    for (const auto& path : paths) {
        if (!path.has_filename())
            continue;
        auto parsed = core::parse_screenshot_name(path.filename().string(), zone);
        if (!parsed)
            continue;
        std::string key = unicode_lower(parsed->character);
        bool verified = std::find(known.begin(), known.end(), key) != known.end();
        // Spellings that differ only in case share a group: files for "Ada" and "ADA" both land
        // under "ada". The first one sets the name and the verified flag, later ones are only
        // counted.
        auto [it, inserted] = groups.try_emplace(key);
        if (inserted) {
            it->second.name = parsed->character;
            it->second.verified = verified;
        }
        auto& group = it->second;
        // The total also counts kinds that have no counter below, so it can exceed the sum of the
        // three.
        ++group.total;
        switch (parsed->kind) {
        case core::EventKind::Achievement:
            ++group.achievements;
            break;
        case core::EventKind::BestiaryUnlocked:
        case core::EventKind::BestiaryCompleted:
            ++group.bestiary;
            break;
        case core::EventKind::BossDefeated:
            ++group.bosses;
            break;
        default:
            break;
        }
        // The parsed name is moved away here, so anything that reads it has to come earlier in the
        // loop.
        if (verified)
            files.push_back(BackfillFile {path, std::move(*parsed)});
    }

    std::vector<BackfillSummary> offer;
    offer.reserve(groups.size());
    for (auto& [key, group] : groups)
        offer.push_back(std::move(group));
    // Characters of the account come first, then larger totals. Verified 3, unverified 10 and
    // verified 7 come out as 7, 3, 10; ties keep the name order of the map.
    std::stable_sort(offer.begin(), offer.end(), [](const BackfillSummary& a, const BackfillSummary& b) {
        if (a.verified != b.verified)
            return a.verified;
        return a.total > b.total;
    });
    return {std::move(offer), std::move(files)};
}

void refresh_account(const std::shared_ptr<Herald>& app)
{
    // The token and the ticket of this call, taken together: the answer is applied only while the same
    // token is stored, and an answer never replaces the account of a call that started later.
    std::optional<std::string> token;
    std::uint64_t ticket = 0;
    {
        auto st = app->state.lock();
        token = st->device_token;
        ticket = ++st->refresh_started;
    }
    // The request runs without the state lock, so pairing, forgetting or another refresh can
    // change the state before the answer arrives.
    core::ApiClient client(app->server_url(), app->version());
    client.set_timeout(app->timings().api_timeout);
    client.set_token(token);
    auto answer = client.fetch_account();

    if (!answer) {
        if (answer.error().kind() == core::ApiError::Kind::Unauthorized) {
            forget_device_if_current(app, token);
        } else {
            herald::log::get(kLogTarget)->warn("account refresh failed: {}", answer.error().message());
            auto st = app->state.lock();
            // A failure that belongs to a replaced token says nothing about the current pairing,
            // so it does not mark it offline.
            if (st->device_token == token)
                st->offline = true;
        }
        emit_state_changed(*app);
        return;
    }

    bool save = false;
    bool same_device = false;
    {
        auto st = app->state.lock();
        same_device = st->device_token == token;
        if (same_device) {
            // If calls 1 and 2 overlap and 2 is applied first, refresh_applied is 2 and the late
            // answer of call 1 is dropped.
            if (ticket > st->refresh_applied) {
                st->account = std::move(*answer);
                st->refresh_applied = ticket;
            }
            // Even an answer too old to apply shows that the server was reached with the current
            // token.
            st->offline = false;
        }
    }
    if (same_device) {
        // The whole scan happens in one hold of the lock, so at most one offer is ever built.
        auto st = app->state.lock();
        // The account is checked again because the lock was released since it was stored, and
        // forget_device may have cleared it.
        if (st->folder && !st->backfill_offer && !st->settings.backfillOffered && st->account) {
            auto [offer, files] = build_backfill_offer(*st->folder, *st->account, app->zone());
            if (offer.empty()) {
                // With nothing to offer, the setting is marked so that later refreshes do not scan
                // the folder again.
                st->settings.backfillOffered = true;
                st->backfill_files.clear();
                save = true;
            } else {
                st->backfill_offer = std::move(offer);
                st->backfill_files = std::move(files);
            }
        }
    }
    // save_settings takes the state lock itself, so it runs only after the hold above has ended.
    if (save)
        save_settings(*app);
    emit_state_changed(*app);
}

} // namespace herald::desktop
