/*
 * Checks version parsing and precedence through pairs of texts. The order() helper parses both
 * sides and compares them; the tests use it on a sorted chain and on pairs with build metadata or
 * a tag prefix, while malformed texts go straight to the parser.
 */
#include "updater/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using herald::desktop::updater::compare_precedence;
using herald::desktop::updater::parse_semver;

namespace {

// Pass only texts that parse, since both results are dereferenced.
std::strong_ordering order(const std::string& a, const std::string& b)
{
    auto x = parse_semver(a);
    auto y = parse_semver(b);
    EXPECT_TRUE(x.has_value()) << a;
    EXPECT_TRUE(y.has_value()) << b;
    return compare_precedence(*x, *y);
}

} // namespace

TEST(UpdatesSemver, ChainSortsStrictlyAscending)
{
    // The precedence chain of semver 2.0, extended by the cases that plain text or number comparison gets wrong.
    const std::vector<std::string> chain {"0.2.1-rc.1", "0.2.1", "0.2.2", "0.10.0", "1.0.0-0", "1.0.0-2", "1.0.0-10",
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
        "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0", "18446744073709551615.0.0"};
    for (std::size_t i = 0; i < chain.size(); ++i)
        for (std::size_t j = 0; j < chain.size(); ++j) {
            // The positions give the expected order for all 400 pairs, both ways round and each
            // version with itself: "0.2.2" at 2 must be less than "0.10.0" at 3, though text order
            // says otherwise.
            const auto expected = i <=> j;
            EXPECT_EQ(order(chain[i], chain[j]), expected) << chain[i] << " vs " << chain[j];
        }
}

TEST(UpdatesSemver, BuildMetadataAndTagPrefixDoNotChangePrecedence)
{
    EXPECT_EQ(order("1.0.0+build.5", "1.0.0"), std::strong_ordering::equal);
    EXPECT_EQ(order("1.0.0-rc.1+exp.sha.5114f85", "1.0.0-rc.1"), std::strong_ordering::equal);
    EXPECT_EQ(order("v0.3.0", "0.3.0"), std::strong_ordering::equal);
    // The 23-digit identifier does not fit 64 bits, yet it must parse and rank above 100.
    EXPECT_EQ(order("1.0.0-99999999999999999999999", "1.0.0-100"), std::strong_ordering::greater);
}

TEST(UpdatesSemver, MalformedVersionsAreRefused)
{
    for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.01.0", "1.0.00", "1.0.0-", "1.0.0-01",
             "1.0.0-a..b", "1.0.0+", "1.0.0+a..b", "1.0.0-a_b", "a.b.c", "-1.0.0", "1.0.0 ", " 1.0.0", "vv1.0.0",
             "V1.0.0", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_semver(text).has_value()) << '"' << text << '"';
    }
}
