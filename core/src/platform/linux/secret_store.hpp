#pragma once

// A generic credential on the Secret Service: one item per target name, found by the target name and the
// credential type, holding the secret as bytes. The layer under the device-token entry; GLib stays in
// secret_store.cpp.

#include "herald/core/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace herald::core::platform {

struct GenericCredential {
    std::string target_name;
    std::string user_name;
    std::string comment; // the item's label
};

// Writes the credential, replacing an item of the same target name. The error text never holds the secret.
Result<void> write_credential(const GenericCredential& credential, std::string_view secret);

// The secret of the item of `target_name`, or the error of the read (NotFound when there is none).
Result<std::string> read_credential(std::string_view target_name);

// Deletes the item of `target_name`; NotFound when there was none.
Result<void> delete_credential(std::string_view target_name);

} // namespace herald::core::platform
