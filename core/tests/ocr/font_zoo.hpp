#pragma once

// The font zoo: the fonts that Debian ships and a game's interface could draw its messages in, grouped by family,
// and the names the zoo's screenshots carry. It exists to measure how the engines read fonts they were not made
// for, so the families are split once and for all:
//   tuning families    the engines may be tuned on them and a recogniser may be trained on them;
//   held-out families  never tuned on and never trained on: their figures say how the engines generalise.
// The names are split the same way: the held-out families' images carry only held-out names, which never appear
// in a tuning image. The screenshot generator draws the zoo from these lists; a recogniser's training script
// reads the same split from here.
//
// Every member is one font file at one size and one rendering: a bitmap strike as it is, or a vector face at 10
// to 14 px rendered either monochrome with full hinting or anti-aliased (8-bit coverage blended over the scene).

#include <cstdio>
#include <string>
#include <vector>

namespace herald::font_zoo {

enum class Render { Bitmap, Mono, Smooth };

inline char const* render_name(Render render)
{
    return render == Render::Bitmap ? "bitmap" : render == Render::Mono ? "mono" : "smooth";
}

struct Member {
    std::string id; // unique over the zoo, e.g. "helvB12-75dpi" or "dejavu-sans-bold-12-smooth"
    std::string path;
    int size = 0; // a vector face's pixel size, or a bitmap file's strike height (0: its only strike)
    Render render = Render::Bitmap;
};

struct Family {
    char const* name;
    bool held_out;
    std::vector<Member> members;
};

namespace detail {

    inline std::string const kX75 = "/usr/share/fonts/X11/75dpi/";
    inline std::string const kX100 = "/usr/share/fonts/X11/100dpi/";
    inline std::string const kMisc = "/usr/share/fonts/X11/misc/";
    inline std::string const kTtf = "/usr/share/fonts/truetype/";
    inline std::string const kOtf = "/usr/share/fonts/opentype/";

    // X11 core fonts by their file stems (e.g. "helvB"), at the point sizes given, from the 75 and 100 dpi
    // folders; the 100 dpi strikes are a third larger, so they stop one size earlier.
    inline void add_x11(Family& family, std::vector<char const*> const& stems, std::vector<int> const& points)
    {
        for (char const* stem : stems) {
            for (int dpi : {75, 100}) {
                for (int pt : points) {
                    if (dpi == 100 && pt == points.back() && points.size() > 1) {
                        continue;
                    }
                    char file[32];
                    std::snprintf(file, sizeof file, "%s%02d", stem, pt);
                    family.members.push_back({std::string(file) + "-" + std::to_string(dpi) + "dpi",
                        (dpi == 75 ? kX75 : kX100) + file + ".pcf.gz", 0, Render::Bitmap});
                }
            }
        }
    }

    inline void add_bitmaps(Family& family, std::string const& prefix, std::string const& dir,
        std::vector<char const*> const& stems, char const* suffix = ".pcf.gz")
    {
        for (char const* stem : stems) {
            family.members.push_back({prefix + stem, dir + stem + suffix, 0, Render::Bitmap});
        }
    }

    // A vector face at every size from 10 to 14 px, each rendered monochrome and anti-aliased; monochrome only
    // from `mono_from` px where the face's own hinting loses strokes below it (FreeSerif's "t" loses its bar,
    // FreeMono's "r" and "c" run together), which would leave names that no reader can make out.
    inline void add_vector(Family& family, char const* id, std::string const& path, int mono_from = 10)
    {
        for (int size = 10; size <= 14; ++size) {
            for (Render render : {Render::Mono, Render::Smooth}) {
                if (render == Render::Mono && size < mono_from) {
                    continue;
                }
                family.members.push_back(
                    {std::string(id) + "-" + std::to_string(size) + "-" + render_name(render), path, size, render});
            }
        }
    }

} // namespace detail

// The families, tuning ones first. The split is fixed: moving a family between the halves makes every figure
// before the move incomparable with every one after it.
inline std::vector<Family> families()
{
    using namespace detail;
    std::vector<Family> all;
    auto family = [&](char const* name, bool held_out) -> Family& {
        all.push_back(Family {name, held_out, {}});
        return all.back();
    };

    // --- tuning families
    add_bitmaps(family("misc-fixed", false), "fixed-", kMisc,
        {"5x7", "5x8", "6x9", "6x10", "6x12", "6x13", "6x13B", "7x13", "7x13B", "7x14", "7x14B", "8x13", "8x13B",
            "9x15", "9x15B", "9x18", "9x18B", "10x20"});
    {
        Family& terminus = family("terminus", false);
        for (int size : {12, 14, 16}) {
            for (char const* weight : {"normal", "bold"}) {
                terminus.members.push_back({std::string("terminus-") + weight + "-" + std::to_string(size),
                    kOtf + "terminus/terminus-" + weight + ".otb", size, Render::Bitmap});
            }
        }
    }
    add_x11(family("helvetica", false), {"helvR", "helvB"}, {10, 12, 14});
    add_x11(family("lucida", false), {"luRS", "luBS", "lubR", "lubB", "lutRS", "lutBS"}, {10, 12});
    add_x11(family("times", false), {"timR", "timB"}, {10, 12, 14});
    {
        // Proggy Tiny is a pixel font in a TrueType file: its outlines fall on whole pixels at 16 px only.
        Family& proggy = family("proggy", false);
        for (Render render : {Render::Mono, Render::Smooth}) {
            proggy.members.push_back(
                {std::string("proggy-tiny-16-") + render_name(render), kTtf + "proggy/ProggyTiny.ttf", 16, render});
        }
    }
    {
        Family& mplus = family("mplus", false);
        add_vector(mplus, "mplus-1-regular", kOtf + "mplus/Mplus1-Regular.otf");
        add_vector(mplus, "mplus-1-bold", kOtf + "mplus/Mplus1-Bold.otf");
        add_vector(mplus, "mplus-2-medium", kOtf + "mplus/Mplus2-Medium.otf");
        add_vector(mplus, "mplus-1-code", kOtf + "mplus/Mplus1Code-Regular.otf");
    }
    {
        Family& unifont = family("unifont", false);
        unifont.members.push_back({"unifont-pcf", kMisc + "unifont.pcf.gz", 0, Render::Bitmap});
        for (Render render : {Render::Mono, Render::Smooth}) {
            unifont.members.push_back(
                {std::string("unifont-otf-16-") + render_name(render), kOtf + "unifont/unifont.otf", 16, render});
        }
    }
    {
        Family& dejavu = family("dejavu", false);
        add_vector(dejavu, "dejavu-sans", kTtf + "dejavu/DejaVuSans.ttf");
        add_vector(dejavu, "dejavu-sans-bold", kTtf + "dejavu/DejaVuSans-Bold.ttf");
        add_vector(dejavu, "dejavu-serif", kTtf + "dejavu/DejaVuSerif.ttf");
        add_vector(dejavu, "dejavu-sans-mono", kTtf + "dejavu/DejaVuSansMono.ttf");
        add_vector(dejavu, "dejavu-sans-condensed", kTtf + "dejavu/DejaVuSansCondensed.ttf");
    }
    {
        Family& liberation = family("liberation", false);
        add_vector(liberation, "liberation-sans", kTtf + "liberation/LiberationSans-Regular.ttf");
        add_vector(liberation, "liberation-sans-bold", kTtf + "liberation/LiberationSans-Bold.ttf");
        add_vector(liberation, "liberation-serif", kTtf + "liberation/LiberationSerif-Regular.ttf");
        add_vector(liberation, "liberation-mono", kTtf + "liberation/LiberationMono-Regular.ttf");
        add_vector(liberation, "liberation-sans-narrow", kTtf + "liberation/LiberationSansNarrow-Regular.ttf");
    }
    {
        Family& noto = family("noto", false);
        add_vector(noto, "noto-sans", kTtf + "noto/NotoSans-Regular.ttf");
        add_vector(noto, "noto-sans-bold", kTtf + "noto/NotoSans-Bold.ttf");
        add_vector(noto, "noto-serif", kTtf + "noto/NotoSerif-Regular.ttf");
        add_vector(noto, "noto-serif-bold", kTtf + "noto/NotoSerif-Bold.ttf");
    }
    {
        Family& hack = family("hack", false);
        add_vector(hack, "hack", kTtf + "hack/Hack-Regular.ttf");
        add_vector(hack, "hack-bold", kTtf + "hack/Hack-Bold.ttf");
    }
    {
        Family& opensans = family("opensans", false);
        add_vector(opensans, "open-sans", kTtf + "open-sans/OpenSans-Regular.ttf");
        add_vector(opensans, "open-sans-bold", kTtf + "open-sans/OpenSans-Bold.ttf");
        add_vector(opensans, "open-sans-semibold", kTtf + "open-sans/OpenSans-Semibold.ttf");
    }

    // --- held-out families
    add_x11(family("courier", true), {"courR", "courB"}, {10, 12, 14});
    add_x11(family("ncenter", true), {"ncenR", "ncenB"}, {10, 12, 14});
    add_bitmaps(family("jmk", true), "jmk-", kMisc,
        {"neep-iso8859-1-05x11", "neep-iso8859-1-06x11", "neep-iso8859-1-06x13", "neep-iso8859-1-08x15",
            "neep-iso8859-1-05x11-bold", "neep-iso8859-1-06x11-bold", "neep-iso8859-1-06x13-bold",
            "neep-iso8859-1-08x15-bold", "neep-alt-iso8859-1-06x13", "neep-alt-iso8859-1-06x13-bold",
            "modd-iso8859-1-06x11", "modd-iso8859-1-06x13", "modd-iso8859-1-06x13-bold"});
    // efont's "f" strikes hold only full-width glyphs; "b" (bi-width) and "h" (half-width) hold Latin.
    add_bitmaps(family("efont", true), "efont-", kMisc,
        {"b10", "b12", "b14", "b16", "b10_b", "b12_b", "b14_b", "b16_b", "h10", "h12", "h14", "h16", "h10_b", "h12_b",
            "h14_b", "h16_b"});
    {
        Family& freesans = family("freesans", true);
        add_vector(freesans, "free-sans", kTtf + "freefont/FreeSans.ttf");
        add_vector(freesans, "free-sans-bold", kTtf + "freefont/FreeSansBold.ttf");
        add_vector(freesans, "free-mono", kTtf + "freefont/FreeMono.ttf", 12);
        add_vector(freesans, "free-serif", kTtf + "freefont/FreeSerif.ttf", 13);
    }
    {
        Family& cantarell = family("cantarell", true);
        add_vector(cantarell, "cantarell", kOtf + "cantarell/Cantarell-Regular.otf");
        add_vector(cantarell, "cantarell-bold", kOtf + "cantarell/Cantarell-Bold.otf");
        add_vector(cantarell, "cantarell-extrabold", kOtf + "cantarell/Cantarell-ExtraBold.otf");
    }
    {
        Family& lato = family("lato", true);
        add_vector(lato, "lato", kTtf + "lato/Lato-Regular.ttf");
        add_vector(lato, "lato-bold", kTtf + "lato/Lato-Bold.ttf");
        add_vector(lato, "lato-semibold", kTtf + "lato/Lato-Semibold.ttf");
        add_vector(lato, "lato-medium", kTtf + "lato/Lato-Medium.ttf");
    }
    {
        Family& roboto = family("roboto", true);
        add_vector(roboto, "roboto", kTtf + "roboto/unhinted/RobotoTTF/Roboto-Regular.ttf");
        add_vector(roboto, "roboto-bold", kTtf + "roboto/unhinted/RobotoTTF/Roboto-Bold.ttf");
        add_vector(roboto, "roboto-medium", kTtf + "roboto/unhinted/RobotoTTF/Roboto-Medium.ttf");
        add_vector(roboto, "roboto-condensed", kTtf + "roboto/unhinted/RobotoCondensed-Regular.ttf");
        add_vector(roboto, "roboto-condensed-bold", kTtf + "roboto/unhinted/RobotoCondensed-Bold.ttf");
    }
    return all;
}

// The zoo's own names, besides the project's older lists: the tuning half holds the names that the engines are
// known to misread (they are what a tuned engine must get right), the held-out half fresh names of the same
// kinds: roman numerals, digits inside words, lower-case words, words that begin with "l" or "I", every capital,
// the letter pairs that a recogniser merges (rn and m, rm, cl and d, li and h, vv and w), commas, apostrophes,
// hyphens, question and exclamation marks.
inline std::vector<std::string> const kTuningAchievements = {"Allow Cookies?", "Do Not Feed the Trolls",
    "Who let the dogs out?", "Slayer III", "Ill Omen", "Ooo Shiny", "1v1 Champion", "10k Gold", "Room 101b",
    "Gem Cutter", "Jack-of-All-Trades", "Lumberjack", "Warlord II", "Dungeon Delver IV", "Legend of Season XII",
    "Born in a Barn", "Worm Charmer", "Storm Warden", "Firm Handshake", "Clever Clogs", "Cliffhanger", "Lionheart",
    "Oblivion Walker", "Savvy Trader", "Vivid Memories", "Why So Serious?", "Many Happy Returns!",
    "Slow, Steady, Victorious", "Fight, Flight or Feast", "Hunter's Moon", "Don't Look Down!", "Self-Made Hero",
    "Ten-Foot Pole", "Top 3 in the Arena", "5v5 Brawler", "100k Club", "Floor 13b Explorer",
    "Never let them see you bleed", "The lion sleeps tonight", "Iron Lung", "Icy Veins", "Insomniac", "Quick Quiver",
    "Zealous Zephyr", "Xylophone Virtuoso", "Unkillable", "Endless Night", "Grand Gambit", "Pathfinder",
    "Ranger's Rest", "Jolly Jester", "Overlord", "Thunderstruck", "Midnight Howler", "Nomad's Haven", "Mountain Hermit",
    "Wyvern Whisperer", "Hammer of the North", "Moonlit Vigil", "Night Watch", "Yarn Weaver", "Barnyard Brawler",
    "Warm Welcome", "Clockwork Heart", "Cloudwalker", "Kindling the Flame", "Bravo!", "Live and let live"};
inline std::vector<std::string> const kTuningCreatures = {"Nightmare Scion", "Necromancer", "Vampire Bride",
    "Infernalist", "B1 Bomber", "Falcon Knight", "Cliff Strider", "Golem Mark II", "Sentinel IV", "Warden XII",
    "Hydra III", "Horned Wyvern", "Hill Giant", "Venomous Naga", "Yeti Matriarch", "Marsh Hag", "Howling Wraith",
    "Northern Harpy", "Mountain Yak", "Vile Hornet", "Woodland Nymph", "Cavern Lurker", "Thorn Drake", "Burning Wraith",
    "Swarm Queen", "Worm Mother", "Storm Herald", "Armoured Beetle", "Cloaked Assassin", "Clay Golem",
    "Cyclops Clan Chief", "Lizard Sentinel", "Slime Lord", "Goblin Militia", "Lich Thrall", "Savvy Smuggler",
    "Spawn of the Void", "Tyrant's Hound", "Hag's Familiar", "Half-Orc Raider", "Two-Tailed Fox", "Subject 7",
    "Unit 42b", "Imp", "Ice Hulk", "Ironclad Brute", "Illusory Knight", "Ill-Fated Sailor", "Lurking Ghoul",
    "Quagmire Toad", "Xanthic Scarab", "Zombie Ogre", "Jungle Jaguar", "Kobold Miner", "Undead Jester", "Ogre Shaman",
    "Pirate Cutthroat", "Rage Squid", "Ember Imp", "Dread Knight", "Grave Keeper", "Frost Hound", "Giant Tortoise",
    "Elder Treant", "Bog Witch", "Mummy of the lost tomb"};
inline std::vector<std::string> const kHeldOutAchievements = {"Conqueror II", "Gladiator III", "Champion IV",
    "Crusader XII", "2v2 Legend", "50k Bounty", "C4 Demolisher", "Cell 204c", "Top 5 Finisher", "Hall 7a Keeper",
    "Follow the white rabbit", "Let it burn", "The lion's share", "Tales of the lost", "Idle Wanderer", "Illuminated",
    "Ironclad Resolve", "Lonely Lighthouse", "Island Hopper", "Illegal Alchemy", "Hold Your Horses!",
    "Nine Men's Morris", "Mayhem in Vhalor", "Yonder Heights", "Warden of Whispers", "Vanquisher of Hordes",
    "Many Moons Ago", "Now You See Me", "Learn the Ropes", "Return of the Fern King", "Stubborn as a Mule",
    "Charming Rogue", "Warm Hearted", "Permafrost Walker", "Clean Sweep", "Clockwatcher", "Cloud Nine", "Limelight",
    "Unlikely Hero", "Delicious!", "Slippery Slope", "Savvy Navigator", "Divvy the Loot", "Hook, Line and Sinker",
    "Sticks, Stones, Bones", "Beginner's Luck", "Lover's Leap", "Won't Back Down", "Hand-Me-Down Hero",
    "Good-for-Nothing", "Well-Oiled Machine", "Is It Over Yet?", "Who Goes There?", "Timber!", "Encore!",
    "Quarter Master", "Zone Defender", "Jinxed", "Keen Eye", "Xaldor's Trial", "Axe to Grind", "Perfect Storm",
    "Brave New World", "Gold Rush", "Evergreen", "Silent but deadly", "Fair and Square"};
inline std::vector<std::string> const kHeldOutCreatures = {"Colossus II", "Sentry Drone IV", "Behemoth III",
    "Warbot XII", "Unit 7b", "Specimen 42", "Drone A9", "Sector 12 Guard", "Herald of the Void", "Eye of the Abyss",
    "Antlion Larva", "Gauntlet Knight", "Imp Overlord", "Ice Lurker", "Ironhide Ogre", "Illithid Seer", "Lamia",
    "Lurking Mimic", "Nether Hound", "Mire Wyrm", "Howling Yeti", "Venom Weaver", "Wailing Banshee", "Horned Minotaur",
    "Young Manticore", "Nightmare Hydra", "Marsh Widow", "Viper Matron", "Cornered Boar", "Burnt Husk",
    "Infernal Hornet", "Wormwood Dryad", "Armoured Crab", "Stormcaller Harpy", "Harmless Moth", "Clawed Stalker",
    "Clockwork Sentinel", "Cloud Serpent", "Lightning Eel", "Lilith's Shade", "Blight Lich", "Goliath Beetle",
    "Savvy Pickpocket", "Witch's Cat", "Lord Vhal's Hound", "Serpent's Tongue", "Half-Troll Brute",
    "Six-Legged Crawler", "Rock-Jaw Ogre", "Quillback Boar", "Xyrax the Devourer", "Zealot Acolyte", "Jade Serpent",
    "Kraken Spawn", "Umbral Stalker", "Obsidian Golem", "Pit Fiend", "Rust Monster", "Ghastly Dragon", "Feral Gnoll",
    "Dune Raider", "Tomb Guardian", "Ember Phoenix", "Ash Wraith", "Bone Colossus", "Spawn of the deep"};

} // namespace herald::font_zoo
