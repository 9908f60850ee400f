#pragma once

// A small JSON tree for decoding the service's answers strictly. Unlike nlohmann::json it keeps every
// key of an object in arrival order, duplicates included, and keeps the exact number kind, so a decoder
// can refuse a declared key given twice while still skipping undeclared keys whatever they hold, and can
// tell 12 from 12.0 or 1e3. Built through nlohmann-json's SAX interface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace herald::core::json {

struct Value {
    enum class Type {
        Null,
        Boolean,
        Integer,  // a number without fraction or exponent within the signed 64-bit range
        Unsigned, // a number without fraction or exponent above the signed 64-bit range
        Float,    // a number with a fraction or an exponent
        String,
        Array,
        Object,
    };

    Type type = Type::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    std::string string;
    std::vector<Value> array;
    std::vector<std::pair<std::string, Value>> object; // arrival order, duplicates kept
};

// Parses exactly one JSON value with optional white space around it; anything else (a syntax error,
// text after the value, invalid UTF-8, a leading byte-order mark) gives none.
std::optional<Value> parse(std::string_view text);

// The one member of `object` called `key`: none when it is missing, and `duplicate` set when it occurs
// more than once (the caller treats that as a failure).
struct Lookup {
    const Value* value = nullptr;
    bool duplicate = false;
};
Lookup find(const Value& object, std::string_view key);

} // namespace herald::core::json
