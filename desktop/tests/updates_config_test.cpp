// Where the updater looks for updates and which key it trusts. This file is built twice: as
// updates_config_test with HERALD_TEST_BUILD, where the environment replaces the feed and the key for the
// end-to-end tests, and as updates_config_user_test without it, the program users get, which ignores them.

#include "updater/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace herald::desktop::updater;

namespace {

#ifdef HERALD_TEST_BUILD
constexpr bool kEnvironmentCounts = true;
#else
constexpr bool kEnvironmentCounts = false;
#endif

void set_or_unset(const char* variable, const std::optional<std::string>& value)
{
    if (value) {
        ::setenv(variable, value->c_str(), 1);
    } else {
        ::unsetenv(variable);
    }
}

} // namespace

TEST(UpdatesConfig, OnlyATestBuildTakesTheFeedAndKeyFromTheEnvironment)
{
    struct Case {
        const char* what;
        std::optional<std::string> url;
        std::optional<std::string> pubkey;
    };
    const Case cases[] = {
        {"neither set", std::nullopt, std::nullopt},
        {"both set", "http://127.0.0.1:9/herald/latest.json", "RWQ7rNo3cu+j9CmTestKeyLine"},
        // A variable that is set wins even when empty; the updater then reports the empty address.
        {"both set but empty", "", ""},
        {"only the feed", "http://127.0.0.1:9/herald/latest.json", std::nullopt},
    };
    for (const auto& c : cases) {
        set_or_unset("EMBERLANE_UPDATE_URL", c.url);
        set_or_unset("EMBERLANE_UPDATE_PUBKEY", c.pubkey);
        const auto settings = configured_update_settings();
        const std::string url = kEnvironmentCounts && c.url ? *c.url : std::string(kUpdateEndpoint);
        const std::string pubkey = kEnvironmentCounts && c.pubkey ? *c.pubkey : std::string(kUpdatePubkey);
        EXPECT_EQ(settings.endpoints, std::vector<std::string> {url}) << c.what;
        EXPECT_EQ(settings.pubkey, pubkey) << c.what;
        EXPECT_EQ(settings.install_mode, "passive") << c.what;
    }
    ::unsetenv("EMBERLANE_UPDATE_URL");
    ::unsetenv("EMBERLANE_UPDATE_PUBKEY");
}
