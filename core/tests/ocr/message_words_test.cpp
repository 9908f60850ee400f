// The words of the client's event messages, mended where a recogniser ran two together or split one.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ocr/message_words.hpp"

using herald::core::message_words::mend;
using herald::core::message_words::misses_middle_strokes;

namespace {

TEST(MessageWords, SplitsRunTogetherWordsAndJoinsSplitOnesAndLeavesNamesAlone)
{
    struct Case {
        char const* read;
        char const* mended;
    };
    Case const cases[] = {
        { "02:49 You unlocked the details forthe creature 'Omnivora'.",
            "02:49 You unlocked the details for the creature 'Omnivora'." },
        { "Congratulations! You earned.the achieve ment First Blood.",
            "Congratulations! You earned the achievement First Blood." },
        { "Co ngratu latio ns! Yo u earned the ach ieve me nt \"The Ratcatcher\".",
            "Congratulations! You earned the achievement \"The Ratcatcher\"." },
        { "You un locked the deta i ls for the creature 'Young Sea Serpent'.",
            "You unlocked the details for the creature 'Young Sea Serpent'." },
        { "YouCompleted thedetails forthe creature Ghoul", "You Completed the details for the creature Ghoul" },
        // An anchor read with a few wrong letters is the anchor; a mark read right after it goes.
        { "16:00 You earned the achievenent \"Honour Among Thieves\".",
            "16:00 You earned the achievement \"Honour Among Thieves\"." },
        { "You eamed the achievernent. 'Just One More Turn?'.", "You earned the achievement 'Just One More Turn?'." },
        { "You completed the details for the Ccreature \"Mooh'Tah Warrior\".",
            "You completed the details for the creature \"Mooh'Tah Warrior\"." },
        { "You unlocked the details far the greature \"Crystal Spider\".",
            "You unlocked the details for the creature \"Crystal Spider\"." },
        // Specks read as ticks inside an anchor's words, and the anchor's last word run into the name.
        { "Congratulations! You earn'ed th'e achievement \"Ninety-Nine Problems\".",
            "Congratulations! You earned the achievement \"Ninety-Nine Problems\"." },
        { "You completed the details for the creature,\"Infernalist\".",
            "You completed the details for the creature \"Infernalist\"." },
        { "You completed the details for the Creature/Burning Wraith.",
            "You completed the details for the Creature Burning Wraith." },
        { "You unlocked the details for the creature\u201cCave Rat\u201d.",
            "You unlocked the details for the creature \u201cCave Rat\u201d." },
        // A letter read with an accent over it is one misread letter.
        { "Congratulations! You \u00e9arned the achievement \"Fire and Ice!\".",
            "Congratulations! You earned the achievement \"Fire and Ice!\"." },
        { "You unlocked the d\u00e9t\u00e0ils for the creature Ghoul", "You unlocked the details for the creature Ghoul" },
        // Too many wrong letters, a word with marks inside, or a name after a true anchor: left alone.
        { "You earned the agreement", "You earned the agreement" },
        { "You eamed thc achievernent 'X'", "You eamed thc achievernent 'X'" },
        { "You earned the achie-vement Foo", "You earned the achie-vement Foo" },
        { "You earned the achievement Creatures of the Deep.", "You earned the achievement Creatures of the Deep." },
        // Another word that holds an anchor word whole is another sentence, not a slip.
        { "Congratulations! You earned the achievements list.", "Congratulations! You earned the achievements list." },
        { "You learned the achievment of the ages.", "You learned the achievment of the ages." },
        { "You unlocked the detailss for the creature Ghoul", "You unlocked the detailss for the creature Ghoul" },
        // Names and other words stay as they were read, spaces and all.
        { "You earned the achievement \"Fortune Favours the Bold\".",
            "You earned the achievement \"Fortune Favours the Bold\"." },
        { "You earned the achievement \"Lord ofthe Lost Isles\".",
            "You earned the achievement \"Lord ofthe Lost Isles\"." },
        { "  Loot of a dragon:  97 gold coins ", "  Loot of a dragon:  97 gold coins " },
        // Pieces with marks between them are no word: "Yo, u" stays.
        { "Yo, u earned", "Yo, u earned" },
        { "", "" },
    };
    for (Case const& c : cases) {
        EXPECT_EQ(mend(c.read), c.mended) << c.read;
    }
}

TEST(MessageWords, TellsWhereEachCharacterCameFrom)
{
    std::vector<int> sources;
    EXPECT_EQ(mend("a forthe b", &sources), "a for the b");
    EXPECT_EQ(sources, (std::vector<int> { 0, -1, 2, 3, 4, -1, 5, 6, 7, -1, 9 }));
    EXPECT_EQ(mend("Yo u", &sources), "You");
    EXPECT_EQ(sources, (std::vector<int> { 0, 1, 3 }));
    EXPECT_EQ(mend("as is", &sources), "as is");
    EXPECT_EQ(sources, (std::vector<int> { 0, 1, 2, 3, 4 }));
}

TEST(MessageWords, TellsAMissedMiddleStrokeByTheMessageWordsOnly)
{
    EXPECT_TRUE(misses_middle_strokes("16:00 You earned the achievenent \"Honour Anong Thieves\""));
    EXPECT_TRUE(misses_middle_strokes("17:11 You conpleted the details for the creature Rift Horn."));
    // Read right, read with other slips, or "n" for "m" only in the name: nothing to tell.
    EXPECT_FALSE(misses_middle_strokes("You earned the achievement \"Demon Skeleton\"."));
    EXPECT_FALSE(misses_middle_strokes("You earned the achievernent \"Kingsbane\"."));
    EXPECT_FALSE(misses_middle_strokes("You unlocked the details for the creature \"Denon Skeleton\"."));
    EXPECT_FALSE(misses_middle_strokes(""));
}

TEST(MessageWords, TellsALineThatMayBeAMessageFromOtherText)
{
    struct Case {
        char const* read;
        bool message;
    };
    Case const cases[] = {
        // Message lines read badly still show a message word.
        { "Congratwlatuons/&u earnea 1me acNievement \"AHow Cookles?\".", true },
        { "12:52 You conpleted the detaiis forthe creature Rift Horn.", true },
        { "Youearnedthe achievernent", true },
        { "Congratulations!", true },
        // Lines of chat and the log, and a name without its message.
        { "22:17 You lose 312 hitpoints due to an attack by a dragon.", false },
        { "22:18 Tessaly [312]: need a blocker for the hydras, pm me", false },
        { "22:20 Loot of a dragon: 97 gold coins, dragon ham, a steel shield.", false },
        { "\"Allow Cookies?\"", false },
        { "", false },
    };
    for (Case const& c : cases) {
        EXPECT_EQ(herald::core::message_words::may_hold_message(c.read), c.message) << c.read;
    }
}

} // namespace
