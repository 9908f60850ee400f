/*
 * Parses JSON text into a tree of Value nodes that keeps the order of members and repeated keys.
 * parse feeds nlohmann-json's events to TreeBuilder, where scalars go through put and containers
 * through open and close, and place hangs each value under the innermost open container. find then
 * looks up a member and tells whether its key occurs more than once.
 */
#include "herald/core/strict_json.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace herald::core::json {

namespace {

// Builds the tree from nlohmann-json's SAX events. Containers under construction live on a stack of
// pointers into the tree; a pointer stays valid because a container only grows while it is the innermost
// open one.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    Value root;
    bool has_root = false;

    bool null() override { return put(Value {}); }
    bool boolean(bool value) override
    {
        Value v = make(Value::Type::Boolean);
        v.boolean = value;
        return put(std::move(v));
    }
    bool number_integer(number_integer_t value) override
    {
        Value v = make(Value::Type::Integer);
        v.integer = value;
        return put(std::move(v));
    }
    bool number_unsigned(number_unsigned_t value) override
    {
        Value v;
        // Non-negative numbers arrive here, and those that fit are stored as Integer, like the
        // negative ones: 5 becomes Integer, while 9223372036854775808, one past the largest, stays
        // Unsigned.
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            v.type = Value::Type::Integer;
            v.integer = static_cast<std::int64_t>(value);
        } else {
            v.type = Value::Type::Unsigned;
            v.unsigned_integer = value;
        }
        return put(std::move(v));
    }
    bool number_float(number_float_t value, const string_t&) override
    {
        Value v = make(Value::Type::Float);
        v.floating = value;
        return put(std::move(v));
    }
    bool string(string_t& value) override
    {
        Value v = make(Value::Type::String);
        v.string = std::move(value);
        return put(std::move(v));
    }
    bool binary(binary_t&) override { return false; }
    // Refusing a container past the limit ends the parse at once, before anything deeper is built.
    bool start_object(std::size_t) override { return open(make(Value::Type::Object)); }
    bool key(string_t& value) override
    {
        // Held until the value of the member arrives; place then joins the two.
        m_pending_key = std::move(value);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(make(Value::Type::Array)); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    static Value make(Value::Type type)
    {
        Value v;
        v.type = type;
        return v;
    }
    // Returns where the value ended up in the tree, since open must keep a pointer to it there and
    // not to the moved-from argument.
    Value* place(Value value)
    {
        if (m_stack.empty()) {
            root = std::move(value);
            has_root = true;
            return &root;
        }
        Value* top = m_stack.back();
        if (top->type == Value::Type::Array) {
            top->array.push_back(std::move(value));
            return &top->array.back();
        }
        top->object.push_back(Member {std::move(m_pending_key), std::move(value)});
        m_pending_key.clear();
        return &top->object.back().value;
    }
    bool put(Value value) { return place(std::move(value)) != nullptr; }
    bool open(Value value)
    {
        // The stack holds the containers still open, so kMaxDepth of them may nest and one more
        // inside fails.
        if (m_stack.size() >= kMaxDepth)
            return false;
        m_stack.push_back(place(std::move(value)));
        return true;
    }
    bool close()
    {
        m_stack.pop_back();
        return true;
    }

    std::vector<Value*> m_stack;
    std::string m_pending_key;
};

} // namespace

std::optional<Value> parse(std::string_view text)
{
    // nlohmann-json would skip a leading byte-order mark, which is not JSON text.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        return std::nullopt;
    TreeBuilder builder;
    bool ok = false;
    try {
        // The last argument makes the parser refuse text behind the value, as in "{} x".
        ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok || !builder.has_root)
        return std::nullopt;
    return std::move(builder.root);
}

// The pointer leads into `object` and holds only while that lives unchanged. With a repeated key,
// as in {"a":1,"a":2}, `value` is the first one and `duplicate` is set; callers must check both.
Lookup find(const Value& object, std::string_view key)
{
    Lookup result;
    for (const auto& [name, value] : object.object) {
        if (name != key)
            continue;
        if (result.value) {
            result.duplicate = true;
            return result;
        }
        result.value = &value;
    }
    return result;
}

} // namespace herald::core::json
