// These tests talk to the real Secret Service: run them under scripts/with-test-session.sh.

#include "herald/core/pairing.hpp"

#include "herald/core/log.hpp"
#include "platform/linux/secret_store.hpp"

#include <glib.h>
#include <spdlog/sinks/ostream_sink.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace herald::core;

namespace {

// Captures what the code under test logs and gives the test two keyring entries to work on. SetUp
// points the log at m_log, so a test can check both which lines were written and that no token
// text got into them.
class DeviceTokenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        herald::log::set_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(m_log)});
        // Every test gets service names of its own, since the tests of one run share the keyring.
        m_service = std::string("org.emberlane.herald.test.")
            + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "." + std::to_string(::getpid());
        // This name begins with the whole of m_service, so a lookup that matched only the start of
        // a name would mix up the two entries.
        m_other = m_service + ":http://127.0.0.1:8080";
    }
    void TearDown() override
    {
        // Runs whether or not the test stored anything; deleting an absent entry is harmless, as
        // the first test below checks.
        delete_device_token(m_service);
        delete_device_token(m_other);
    }

    std::ostringstream m_log;
    std::string m_service;
    std::string m_other;
};

TEST_F(DeviceTokenTest, MissingTokenReadsAsNoneAndDeletesSilently)
{
    EXPECT_FALSE(read_device_token(m_service));
    delete_device_token(m_service);
    EXPECT_EQ(m_log.str(), "");
}

TEST_F(DeviceTokenTest, StoredTokenReadsBackByteForByteAndIsReplaced)
{
    // The leading blank, the trailing tab and the characters of two and three UTF-8 bytes would
    // expose trimming or re-encoding on the way.
    const std::string first = " tok\u00e9n \u2603 with spaces\t";
    ASSERT_TRUE(store_device_token(m_service, first));
    EXPECT_EQ(read_device_token(m_service), first);

    ASSERT_TRUE(store_device_token(m_service, "second"));
    EXPECT_EQ(read_device_token(m_service), "second");

    // One deletion has to be enough after two stores: had the second store added an entry beside
    // the first, the read could still find one.
    delete_device_token(m_service);
    EXPECT_FALSE(read_device_token(m_service));
    EXPECT_EQ(m_log.str().find("tok"), std::string::npos) << "the token must never be logged";
}

TEST_F(DeviceTokenTest, EachServiceNameHasItsOwnEntry)
{
    ASSERT_TRUE(store_device_token(m_service, "default-server"));
    EXPECT_FALSE(read_device_token(m_other));
    ASSERT_TRUE(store_device_token(m_other, "other-server"));
    delete_device_token(m_other);
    EXPECT_EQ(read_device_token(m_service), "default-server");
}

TEST_F(DeviceTokenTest, TokenLongerThan1280Utf16UnitsIsRefusedWithOneErrorLine)
{
    // Characters outside the basic plane take two UTF-16 units each.
    std::string at_limit;
    // Each character is one code point, two UTF-16 units and four UTF-8 bytes, so 640 of them make
    // exactly 1280 units but 2560 bytes. A limit counted in bytes would refuse this token.
    for (int i = 0; i < 640; ++i)
        at_limit += "\U0001F525";
    ASSERT_TRUE(store_device_token(m_service, at_limit));
    EXPECT_EQ(read_device_token(m_service), at_limit);

    // One more letter gives 1281 units but only 641 code points, so a limit counted in code points
    // would wrongly let it pass.
    EXPECT_FALSE(store_device_token(m_service, at_limit + "x"));
    EXPECT_FALSE(store_device_token(m_service, std::string(1281, 'a')));
    EXPECT_EQ(read_device_token(m_service), at_limit) << "a refused token leaves the stored one";

    std::string log = m_log.str();
    EXPECT_NE(log.find("[emberlane_herald_core::pairing][ERROR] could not store the device token\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("aaaa"), std::string::npos) << "the token must never be logged";
}

TEST_F(DeviceTokenTest, SecretThatIsNotTextReadsAsNone)
{
    auto entry = device_token_entry(m_service);
    ASSERT_TRUE(entry);
    // Writes through the platform layer under the entry's own names, since the bytes ff and fe
    // never occur in UTF-8 and the test needs them in the keyring as they are.
    ASSERT_TRUE(platform::write_credential({entry->target_name, entry->user_name, entry->comment}, "ab\xff\xfe"));
    EXPECT_FALSE(read_device_token(m_service));
}

TEST_F(DeviceTokenTest, ServiceNameBeyondTheTargetLimitFailsEveryOperation)
{
    // The target name is the 13 characters of "device-token." plus the service name, so a service
    // name of this length fills the limit exactly and one more character exceeds it.
    const std::size_t room = kMaxTargetNameLength - std::string("device-token.").size();
    auto fits = device_token_entry(std::string(room, 's'));
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->target_name, "device-token." + std::string(room, 's'));
    EXPECT_EQ(fits->user_name, "device-token");

    const std::string too_long(room + 1, 's');
    EXPECT_FALSE(device_token_entry(too_long));
    EXPECT_FALSE(store_device_token(too_long, "t"));
    EXPECT_FALSE(read_device_token(too_long));
    delete_device_token(too_long);
    EXPECT_NE(m_log.str().find("could not store the device token"), std::string::npos);
}

// GLib reports a misuse of its tasks as a critical message and goes on, so the test counts them.
std::atomic<int> g_glib_complaints {0};

// May be called on whichever thread GLib complains from, hence the atomic counter. The message is
// reported at once, as the final count alone would not tell what went wrong.
void count_glib_complaints(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer)
{
    if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_ERROR)) {
        ++g_glib_complaints;
        ADD_FAILURE() << (domain ? domain : "") << ": " << message;
    }
}

TEST_F(DeviceTokenTest, CallsFromSeveralThreadsAtOnceAreSafe)
{
    g_log_set_default_handler(count_glib_complaints, nullptr);
    // Two deletions at once are what the disconnect command and a 401 answer do together; a store and a
    // read run beside them as pairing and the start of the program would.
    for (int round = 0; round < 30; ++round) {
        // Stored before the threads exist, so both deletions race for an entry that is really
        // there.
        ASSERT_TRUE(store_device_token(m_service, "token-" + std::to_string(round)));
        std::atomic<bool> go {false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&] {
                // Spinning on the flag lets the threads start their calls as close together as
                // possible; without it the first could finish before the last is created.
                while (!go.load()) { }
                delete_device_token(m_service);
            });
        }
        threads.emplace_back([&] {
            while (!go.load()) { }
            (void)read_device_token(m_other);
            (void)store_device_token(m_other, "other");
        });
        go.store(true);
        for (auto& thread : threads)
            thread.join();
        EXPECT_FALSE(read_device_token(m_service)) << "round " << round;
        EXPECT_EQ(read_device_token(m_other), "other");
        // Clears the second entry so that the next round's read and store start again from an
        // absent one.
        delete_device_token(m_other);
    }
    // The default handler belongs to the whole process, so it is put back for the tests that
    // follow.
    g_log_set_default_handler(g_log_default_handler, nullptr);
    EXPECT_EQ(g_glib_complaints.load(), 0);
}

} // namespace
