#pragma once

// Checks over the strict JSON tree that several harnesses share.

#include <herald/core/strict_json.hpp>

#include <initializer_list>
#include <string_view>

namespace herald::fuzz {

// True when `value` is an object in which one of `keys` occurs more than once.
inline bool has_duplicate_key(const core::json::Value& value, std::initializer_list<std::string_view> keys)
{
    if (value.type != core::json::Value::Type::Object)
        return false;
    for (std::string_view key : keys) {
        if (core::json::find(value, key).duplicate)
            return true;
    }
    return false;
}

} // namespace herald::fuzz
