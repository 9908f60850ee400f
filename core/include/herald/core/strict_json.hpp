#pragma once

// A small JSON tree for decoding the service's answers strictly. Unlike nlohmann::json it keeps every
// key of an object in arrival order, duplicates included, and keeps the exact number kind, so a decoder
// can refuse a declared key given twice while still skipping undeclared keys whatever they hold, and can
// tell 12 from 12.0 or 1e3. Built through nlohmann-json's SAX interface.
//
// Nesting is limited while parsing: no record of the service, the queue file or the settings file comes
// near kMaxDepth levels, and refusing deeper text before its tree is built keeps both the building and
// the destruction of a tree (which recurses once per level) within a small, fixed stack depth.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace herald::core::json {

// The deepest nesting of arrays and objects that parse() accepts; the outermost container is level 1.
inline constexpr std::size_t kMaxDepth = 32;

struct Member;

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
    std::vector<Member> object; // arrival order, duplicates kept
};

// One member of an object. A struct of its own rather than a pair, because a pair cannot hold the
// incomplete Value inside Value's own definition with every standard library.
struct Member {
    std::string key;
    Value value;
};

// Parses exactly one JSON value with optional white space around it; anything else (a syntax error,
// text after the value, invalid UTF-8, a leading byte-order mark, nesting deeper than kMaxDepth) gives
// none.
std::optional<Value> parse(std::string_view text);

// The one member of `object` called `key`: none when it is missing, and `duplicate` set when it occurs
// more than once (the caller treats that as a failure).
struct Lookup {
    const Value* value = nullptr;
    bool duplicate = false;
};
Lookup find(const Value& object, std::string_view key);

} // namespace herald::core::json
