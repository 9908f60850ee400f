/*
 * Checks how a copied text is classed as a party report, a solo report or neither, and how a hunt
 * name is chosen. The classification runs over two tables: one written here for edge cases of
 * blanks, line ends and the leader mark, and one loaded from a JSON file while the tests are being
 * registered. Both pass through hunt_report_kind and compare an optional kind, where nullopt means
 * the text is no hunt report.
 */
#include <herald/core/clipboard.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace herald::core {
namespace {

    // The text is only a view, so rows must point at literals or other storage that lives as long
    // as the table.
    struct ReportCase {
        const char* label;
        std::string_view text;
        std::optional<CaptureKind> kind;
    };

    void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.label; }

    class HuntReport : public ::testing::TestWithParam<ReportCase> { };

    TEST_P(HuntReport, KindFollowsTheFirstLineAndTheLeaderMark)
    {
        EXPECT_EQ(hunt_report_kind(GetParam().text), GetParam().kind);
    }

    using namespace std::string_view_literals;
    constexpr auto kParty = CaptureKind::PartySession;
    constexpr auto kSolo = CaptureKind::SoloSession;

    // The first line that is not blank must begin with "Session data" in exactly that case, and
    // "(Leader)" counts only at the end of a later line, trailing blanks aside. A lone carriage
    // return ends no line, so the text with "\r" between its parts is a single header line and
    // stays solo. The sv suffix on the last row keeps the characters after the zero, which a plain
    // literal would lose on conversion.
    const ReportCase kReports[] = {
        {"leading_blanks_and_crlf_solo", "\r\n \t\r\n  Session data: From 2024-01-01\r\nSession: 01:00h\r\n", kSolo},
        {"leader_line_party", "Session data: x\nLoot Type: Leader\nKnight Foo (Leader)\nBalance: 5\n", kParty},
        {"leader_with_trailing_blanks", "Session data: x\nKnight Foo (Leader)  \u00a0\r\n", kParty},
        {"leader_only_on_header", "Session data: x (Leader)\nBalance: 5", kSolo},
        {"leader_in_lower_case", "Session data: x\nKnight Foo (leader)\n", kSolo},
        {"lower_case_header", "session data: x\nKnight (Leader)\n", std::nullopt},
        {"header_without_blank", "Sessiondata: x\n", std::nullopt},
        {"header_not_first", "Loot\nSession data: x\n", std::nullopt},
        {"header_exactly", "Session data", kSolo},
        {"header_too_short", "Session dat", std::nullopt},
        {"lone_carriage_returns_solo", "Session data: x\rKnight (Leader)\rBalance", kSolo},
        {"lone_cr_not_a_header", "Loot\rSession data: x", std::nullopt},
        {"empty", "", std::nullopt},
        {"white_space_only", " \n\t\r\n\u3000\n", std::nullopt},
        {"unicode_blank_before_header", "\u2003Session data\n", kSolo},
        // The listener cuts the text at its first zero character before the test, so one in the middle of a
        // text given here is just another character.
        {"zero_inside_line", "Session data\nKnight (Leader)\0x"sv, kSolo},
    };

    INSTANTIATE_TEST_SUITE_P(Texts, HuntReport, ::testing::ValuesIn(kReports),
        [](const ::testing::TestParamInfo<ReportCase>& param) { return std::string(param.param.label); });

    // The reports of testdata/hunt-reports.json: the page's tests read the same table and must find the same
    // kind in every text, so that the hunt window never dismisses a report the listener accepted.
    struct SharedCase {
        std::string name;
        std::string text;
        std::optional<CaptureKind> kind;
    };

    void PrintTo(const SharedCase& c, std::ostream* os) { *os << c.name; }

    // The file macro must expand to a string literal, since it is joined to the error text. A
    // missing key throws as well, so a damaged table cannot pass as a shorter one.
    std::vector<SharedCase> shared_cases()
    {
        std::ifstream in(HERALD_HUNT_REPORTS_FILE);
        if (!in)
            throw std::runtime_error("cannot read " HERALD_HUNT_REPORTS_FILE);
        auto const table = nlohmann::json::parse(in);
        std::vector<SharedCase> cases;
        for (auto const& c : table.at("cases")) {
            std::string const eol = c.at("eol").get<std::string>();
            std::string text;
            bool first = true;
            for (auto const& line : c.at("lines")) {
                // The line end goes only between lines: "a" and "b" with "\r\n" become "a\r\nb". A
                // text that ends in a line break needs an empty last line in the table.
                if (!first)
                    text += eol;
                text += line.get<std::string>();
                first = false;
            }
            // Any value other than "party" or "solo", null included, leaves the kind empty, which
            // expects the text to be refused.
            std::optional<CaptureKind> kind;
            if (c.at("kind") == "party")
                kind = CaptureKind::PartySession;
            else if (c.at("kind") == "solo")
                kind = CaptureKind::SoloSession;
            cases.push_back({c.at("name").get<std::string>(), std::move(text), kind});
        }
        return cases;
    }

    class SharedReports : public ::testing::TestWithParam<SharedCase> { };

    TEST_P(SharedReports, KindIsTheOneThePageReads)
    {
        EXPECT_EQ(hunt_report_kind(GetParam().text), GetParam().kind);
    }

    // Names from the table are used as test names unchanged, so they must be unique and made of
    // letters, digits and underscores.
    INSTANTIATE_TEST_SUITE_P(Table, SharedReports, ::testing::ValuesIn(shared_cases()),
        [](const ::testing::TestParamInfo<SharedCase>& param) { return param.param.name; });

    TEST(PreferredHuntName, TrimsWhenPreferredAndNotBlank)
    {
        EXPECT_EQ(preferred_hunt_name(std::string(" \u00a0Roshamuul West\t"), true), "Roshamuul West");
        EXPECT_EQ(preferred_hunt_name(std::string("Roshamuul"), false), std::nullopt);
        EXPECT_EQ(preferred_hunt_name(std::string(" \u3000 "), true), std::nullopt);
        EXPECT_EQ(preferred_hunt_name(std::string(), true), std::nullopt);
        EXPECT_EQ(preferred_hunt_name(std::nullopt, true), std::nullopt);
    }

    // Reordering the enumerators or changing either name fails here, so code that relies on these
    // values is not altered unnoticed.
    TEST(CaptureKindTest, NamesAndNumbersAreStable)
    {
        EXPECT_EQ(capture_kind_name(CaptureKind::PartySession), "party");
        EXPECT_EQ(capture_kind_name(CaptureKind::SoloSession), "solo");
        EXPECT_EQ(static_cast<int>(CaptureKind::PartySession), 0);
        EXPECT_EQ(static_cast<int>(CaptureKind::SoloSession), 1);
    }

} // namespace
} // namespace herald::core
