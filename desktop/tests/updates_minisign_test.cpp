/*
 * Signs a temporary file with the real minisign tool and checks how the updater's parsers and
 * verifier treat the results. The fixture makes a key pair and a data file before each of its
 * tests; the tests sign that file, keep or alter the texts, and pass them through parsing and,
 * where parsing should succeed, verification. A separate test without the fixture checks the
 * configured update settings, including that their public key parses.
 */
#include "updates_support.hpp"

#include "updater/config.hpp"
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

using namespace herald::desktop::updater;
using namespace herald::desktop::testing;
using herald::Result;

namespace {

class Minisign : public ::testing::Test {
protected:
    void SetUp() override
    {
        keys = make_key_pair(dir, "release");
        data_file = dir / "installer.bin";
        // 25 bytes of script, 3000 filler bytes, a NUL and "end" make 3029 bytes. The NUL is added
        // as a counted string because inside a literal it would cut the text short; a verifier
        // that stopped at it would miss the tail.
        data = std::string("#!/bin/sh\necho installed\n") + std::string(3000, '\x7f') + std::string(1, '\0') + "end";
        write_file(data_file, data);
    }

    MinisignPublicKey key() { return *parse_minisign_public_key(keys.public_text()); }

    // Parse and verify errors come back through the same Result, so a case may be refused at
    // either stage and the message tells which.
    Result<void> verify_text(const MinisignPublicKey& k, const std::string& sig_text, const std::string& bytes)
    {
        auto sig = parse_minisign_signature(sig_text);
        if (!sig)
            return tl::unexpected(sig.error());
        return verify_minisign(k, *sig, bytes);
    }

    // Owns the files on disk; keys and data_file are only paths into this folder.
    TempDir dir;
    KeyPair keys;
    std::filesystem::path data_file;
    std::string data;
};

} // namespace

TEST_F(Minisign, VerifiesPrehashedAndLegacySignaturesOfTheTool)
{
    for (bool legacy : {false, true}) {
        // Both passes write installer.bin.minisig, but the text is already read back when the
        // second pass replaces the file.
        const auto sig_text = sign_file(keys, data_file, legacy);
        auto sig = parse_minisign_signature(sig_text);
        ASSERT_TRUE(sig.has_value()) << sig.error().message;
        EXPECT_EQ(sig->prehashed, !legacy);
        EXPECT_TRUE(verify_minisign(key(), *sig, data).has_value()) << "legacy=" << legacy;
    }
}

TEST_F(Minisign, AcceptsEveryFormOfKeyAndSignatureText)
{
    const auto pub = keys.public_text();
    const auto key_line = pub.substr(pub.find('\n') + 1);
    const auto sig_text = sign_file(keys, data_file);
    // The key as the file, as the file's base64 (the configuration's form), as its bare line, with CRLF.
    std::string crlf_pub = pub;
    // Only the first line break gets a CR; the key line still ends in a bare LF.
    crlf_pub.insert(crlf_pub.find('\n'), "\r");
    for (const auto& form : {pub, base64_of(pub), key_line, crlf_pub}) {
        auto k = parse_minisign_public_key(form);
        ASSERT_TRUE(k.has_value()) << form;
        // The tool prints the key id at the end of the comment line, which gives an independent
        // value to compare key_id_text with.
        const auto id_start = pub.find("key ") + 4;
        EXPECT_EQ(key_id_text(k->key_id), pub.substr(id_start, pub.find('\n') - id_start));
        for (const auto& sig_form : {sig_text, base64_of(sig_text), "\n" + sig_text + "\n"})
            EXPECT_TRUE(verify_text(*k, sig_form, data).has_value()) << sig_form;
    }
}

TEST_F(Minisign, RefusesTamperedDataSignatureOrKey)
{
    const auto sig_text = sign_file(keys, data_file);
    const auto other = make_key_pair(dir, "other");
    const auto other_key = *parse_minisign_public_key(other.public_text());

    // The other key's bytes under the release key's id: only the signature check itself can catch it.
    auto same_id_wrong_key = other_key;
    // Without this the id comparison would refuse the key first, as in the "another key" case
    // below.
    same_id_wrong_key.key_id = key().key_id;

    std::string flipped = data;
    // Offset 100 lies in the filler run, so 0x7f becomes 0x7e and the length stays the same.
    flipped[100] ^= 0x01;

    auto lines_of = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    };
    auto join = [](const std::vector<std::string>& lines) {
        std::string out;
        for (const auto& l : lines)
            out += l + "\n";
        return out;
    };
    auto changed_comment = lines_of(sig_text);
    changed_comment[2] += "x";
    auto changed_untrusted = lines_of(sig_text);
    changed_untrusted[0] = "untrusted comment: anything at all";

    struct Case {
        const char* name;
        MinisignPublicKey key;
        std::string sig;
        std::string bytes;
        bool accepted;
        const char* error_part;
    };
    const Case cases[] = {
        {"one byte changed", key(), sig_text, flipped, false, "does not match"},
        {"one byte appended", key(), sig_text, data + "x", false, "does not match"},
        {"another key", other_key, sig_text, data, false, "signed with key"},
        {"another key under the right id", same_id_wrong_key, sig_text, data, false, "does not match"},
        {"trusted comment changed", key(), join(changed_comment), data, false, "trusted comment"},
        // The untrusted comment is outside every signature: changing it must not matter.
        {"untrusted comment changed", key(), join(changed_untrusted), data, true, ""},
    };
    for (const auto& c : cases) {
        auto result = verify_text(c.key, c.sig, c.bytes);
        EXPECT_EQ(result.has_value(), c.accepted) << c.name;
        // The reason is checked too, so a case refused by the wrong check still fails the test.
        if (!result) {
            EXPECT_NE(result.error().message.find(c.error_part), std::string::npos)
                << c.name << ": " << result.error().message;
        }
    }
}

TEST_F(Minisign, RefusesMalformedText)
{
    const auto sig_text = sign_file(keys, data_file);
    const auto pub = keys.public_text();
    // The search for the cut starts at size() - 2 to step over the final line break, so it finds
    // the one before the last line and leaves three lines.
    for (const std::string& text : {std::string(), std::string("not base64 at all!"), pub,
             sig_text.substr(0, sig_text.rfind('\n', sig_text.size() - 2)), // the global signature is missing
             std::string("trusted comment: x\n") + sig_text}) {
        EXPECT_FALSE(parse_minisign_signature(text).has_value()) << text;
    }
    // In turn: nothing, a key cut short, a signature in place of a key, and a comment with no key
    // line after it.
    for (const std::string& text : {std::string(), std::string("RWQ"), sig_text, base64_of("untrusted comment: x\n")}) {
        EXPECT_FALSE(parse_minisign_public_key(text).has_value()) << text;
    }
}

TEST(UpdatesConfig, ProgramKeyAndFeedAreUsable)
{
    ::unsetenv("EMBERLANE_UPDATE_URL");
    ::unsetenv("EMBERLANE_UPDATE_PUBKEY");
    // The variables are cleared first so that values from the caller's environment cannot reach
    // these checks. They stay cleared for later tests in the same process.
    auto settings = configured_update_settings();
    EXPECT_EQ(settings.pubkey.size(), 152u);
    EXPECT_TRUE(parse_minisign_public_key(settings.pubkey).has_value());
    // ASSERT stops the test here on a wrong count, before endpoints[0] is read.
    ASSERT_EQ(settings.endpoints.size(), 1u);
    EXPECT_EQ(settings.endpoints[0].rfind("https://", 0), 0u);
    EXPECT_NE(settings.endpoints[0].find("/herald/latest.json"), std::string::npos);
    EXPECT_EQ(settings.install_mode, "passive");
}
