// Every answer decoder of the service client, on the same body: none accepts a declared key given twice,
// and a decoded account, encoded again, decodes the same.

#include "harness.hpp"
#include "json_checks.hpp"

#include <herald/core/api.hpp>
#include <herald/core/queue.hpp>
#include <herald/core/strict_json.hpp>

#include <nlohmann/json.hpp>

namespace herald::fuzz {

namespace {

    using core::json::Value;

    // The members of the list `key` of `object`, or none when it is no list of objects.
    const std::vector<Value>* list_of(const Value& object, std::string_view key)
    {
        // An absent key leaves `found.value` null, so it is tested before its type is read.
        auto const found = core::json::find(object, key);
        return found.value && found.value->type == Value::Type::Array ? &found.value->array : nullptr;
    }

    // Looks at the top level and at each character and party, but only for the keys named here; a
    // repeated key of another name does not count.
    bool account_has_duplicate(const Value& tree)
    {
        if (has_duplicate_key(tree, {"characters", "parties"}))
            return true;
        // `has_duplicate_key` also says false for a tree that is no object, so the type still has
        // to be tested before members are looked up.
        if (tree.type != Value::Type::Object)
            return false;
        if (const auto* characters = list_of(tree, "characters")) {
            for (const Value& character : *characters) {
                if (has_duplicate_key(character, {"name", "world", "vocation", "level"}))
                    return true;
            }
        }
        if (const auto* parties = list_of(tree, "parties")) {
            for (const Value& party : *parties) {
                if (has_duplicate_key(party, {"id", "name", "memberCount"}))
                    return true;
            }
        }
        return false;
    }

    bool events_answer_has_duplicate(const Value& tree)
    {
        if (has_duplicate_key(tree, {"results"}))
            return true;
        // The list comes in two shapes: an object {"results": [...]}, or an array whose single
        // element is the list, [[...]]. An array of two elements, or of one that is no array,
        // gives null and so no duplicate to report.
        const std::vector<Value>* results = tree.type == Value::Type::Object ? list_of(tree, "results")
            : tree.type == Value::Type::Array && tree.array.size() == 1 && tree.array[0].type == Value::Type::Array
            ? &tree.array[0].array
            : nullptr;
        if (!results)
            return false;
        for (const Value& result : *results) {
            if (has_duplicate_key(result, {"status", "reason"}))
                return true;
        }
        return false;
    }

    // Writes an account in the key names that `account_has_duplicate` looks for. A character
    // without a vocation gets an explicit null rather than no key, so the round trip also covers
    // how the decoder reads null.
    nlohmann::json encode(const core::Account& account)
    {
        nlohmann::json characters = nlohmann::json::array();
        for (const core::Character& c : account.characters) {
            characters.push_back({{"name", c.name}, {"world", c.world},
                {"vocation", c.vocation ? nlohmann::json(*c.vocation) : nlohmann::json(nullptr)}, {"level", c.level}});
        }
        nlohmann::json parties = nlohmann::json::array();
        for (const core::Party& p : account.parties)
            parties.push_back({{"id", p.id}, {"name", p.name}, {"memberCount", p.memberCount}});
        return {{"characters", characters}, {"parties", parties}};
    }

} // namespace

void service_answers(Bytes data)
{
    std::string_view const body = as_text(data);
    // The tree is parsed apart from the decoders, as the witness of what the body holds. Each
    // check below also demands `tree`, so a decoder that accepts a body the strict parser refuses
    // fails too.
    auto const tree = core::json::parse(body);

    if (auto const account = core::decode_account(body)) {
        check(tree && !account_has_duplicate(*tree), "the account decoder refuses a declared key twice");
        // Compact output; the strict handler throws on text that is not valid UTF-8 instead of
        // replacing bytes, which would change the account unnoticed.
        std::string const again = encode(*account).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        check(core::decode_account(again) == account, "an account, encoded again, decodes the same");
    }
    // Only acceptance matters here: a body this decoder refuses is no failure, and the next
    // decoder still gets its turn.
    if (core::parse_events_answer(body)) {
        check(tree && !events_answer_has_duplicate(*tree), "the events answer decoder refuses a declared key twice");
    }
    if (core::decode_pairing_start(body)) {
        check(tree && !has_duplicate_key(*tree, {"deviceId", "code", "claimSecret", "expiresAt"}),
            "the pairing start decoder refuses a declared key twice");
    }
    if (core::decode_claim_token(body)) {
        check(tree && !has_duplicate_key(*tree, {"token"}), "the claim decoder refuses a declared key twice");
    }
    if (core::decode_save_status(body)) {
        check(tree && !has_duplicate_key(*tree, {"status"}), "the save decoder refuses a declared key twice");
    }
}

} // namespace herald::fuzz
