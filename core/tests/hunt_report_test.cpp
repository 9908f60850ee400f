#include <herald/core/clipboard.hpp>

#include <gtest/gtest.h>

#include <ostream>

namespace herald::core {
namespace {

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

    TEST(PreferredHuntName, TrimsWhenPreferredAndNotBlank)
    {
        EXPECT_EQ(preferred_hunt_name(std::string(" \u00a0Roshamuul West\t"), true), "Roshamuul West");
        EXPECT_EQ(preferred_hunt_name(std::string("Roshamuul"), false), std::nullopt);
        EXPECT_EQ(preferred_hunt_name(std::string(" \u3000 "), true), std::nullopt);
        EXPECT_EQ(preferred_hunt_name(std::string(), true), std::nullopt);
        EXPECT_EQ(preferred_hunt_name(std::nullopt, true), std::nullopt);
    }

    TEST(CaptureKindTest, NamesAndNumbersAreStable)
    {
        EXPECT_EQ(capture_kind_name(CaptureKind::PartySession), "party");
        EXPECT_EQ(capture_kind_name(CaptureKind::SoloSession), "solo");
        EXPECT_EQ(static_cast<int>(CaptureKind::PartySession), 0);
        EXPECT_EQ(static_cast<int>(CaptureKind::SoloSession), 1);
    }

} // namespace
} // namespace herald::core
