// The shell's asset path check: a key names a plain path of the app origin and never climbs out of it.

#include "harness.hpp"

#include "shell/assets.hpp"

#include <string>

namespace herald::fuzz {

void asset_path(Bytes data)
{
    std::string_view const uri = as_text(data);
    auto const key = desktop::shell::asset_key_for_uri(uri);
    if (!key)
        return;
    check(uri.starts_with(desktop::shell::kAppOrigin), "only the app origin names assets");
    check(key->starts_with('/'), "a key is an absolute path");
    check(key->find("/.") == std::string::npos && key->find("//") == std::string::npos, "no dot segment, no empty one");
    check(key->find_first_of("%?#") == std::string::npos, "no escape, query or fragment");
    check(desktop::shell::asset_key_for_uri(std::string(desktop::shell::kAppOrigin) + *key) == key,
        "a key's own URI names the same key");
}

} // namespace herald::fuzz
