/*
 * display_text rewrites stored text before it is shown, with an optional limit counted in code
 * points. Per the cases, bidirectional controls, invisible format characters, separators, C1
 * controls and each byte of an invalid sequence become FFFD; C0 controls and DEL become visible
 * symbols; text holding right-to-left letters is wrapped between FSI and PDI.
 */
#include "core/display_text.hpp"

#include <gtest/gtest.h>

namespace zuno {
namespace {

// The byte sequences the expected texts are assembled from.
const std::string FFFD = "\xEF\xBF\xBD";
const std::string FSI = "\xE2\x81\xA8";
const std::string PDI = "\xE2\x81\xA9";

TEST(DisplayText, NothingInvisibleOrMisleadingReachesTheScreen) {
    struct Case {
        const char* what;
        std::string stored;
        std::string shown;
    } cases[] = {
        {"plain", "Track Pack 2.0", "Track Pack 2.0"},
        {"empty", "", ""},
        {"accents and emoji", "Caf\xC3\xA9 \xF0\x9F\x8F\x81", "Caf\xC3\xA9 \xF0\x9F\x8F\x81"},
        {"emoji joined by ZWJ", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA7",
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA7"},
        {"ZWNJ of Persian", "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE", FSI + "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE" + PDI},
        // "evil" after RIGHT-TO-LEFT OVERRIDE would show as "live".
        {"RLO",
         "\xE2\x80\xAE"
         "evil",
         FFFD + "evil"},
        {"LRO and PDF",
         "\xE2\x80\xAD"
         "a"
         "\xE2\x80\xAC",
         FFFD + "a" + FFFD},
        {"LRE RLE", "\xE2\x80\xAA\xE2\x80\xAB", FFFD + FFFD},
        {"isolates",
         "\xE2\x81\xA6"
         "x"
         "\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
         FFFD + "x" + FFFD + FFFD + FFFD},
        {"LRM RLM ALM", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", FFFD + FFFD + FFFD},
        {"zero-width space", "pay\xE2\x80\x8Bpal", "pay" + FFFD + "pal"},
        {"byte order mark", "\xEF\xBB\xBFname", FFFD + "name"},
        {"soft hyphen", "ev\xC2\xADil", "ev" + FFFD + "il"},
        {"word joiner",
         "a\xE2\x81\xA0"
         "b",
         "a" + FFFD + "b"},
        {"tag characters", "\xF3\xA0\x80\x81", FFFD},
        {"line separator",
         "a\xE2\x80\xA8"
         "b",
         "a" + FFFD + "b"},
        {"paragraph separator",
         "a\xE2\x80\xA9"
         "b",
         "a" + FFFD + "b"},
        {"C0 shown as symbols", std::string("a\nb\tc\rd\0e", 9),
         "a\xE2\x90\x8A"
         "b\xE2\x90\x89"
         "c\xE2\x90\x8D"
         "d\xE2\x90\x80"
         "e"},
        {"escape", "\x1B[31mred", "\xE2\x90\x9B[31mred"},
        {"DEL", "a\x7F", "a\xE2\x90\xA1"},
        {"C1 NEL and CSI",
         "a\xC2\x85"
         "b\xC2\x9B",
         "a" + FFFD + "b" + FFFD},
        {"stray byte",
         "a\xFF"
         "b",
         "a" + FFFD + "b"},
        {"cut sequence", "a\xC3", "a" + FFFD},
        {"overlong slash", "\xC0\xAF", FFFD + FFFD},
        {"surrogate", "\xED\xA0\x80", FFFD + FFFD + FFFD},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
        {"Hebrew", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", FSI + "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D" + PDI},
        {"Arabic in Latin", "Cup \xD8\xB9\xD8\xB1\xD8\xA8 1", FSI + "Cup \xD8\xB9\xD8\xB1\xD8\xA8 1" + PDI},
    };
    for (const auto& c : cases) EXPECT_EQ(display_text(c.stored), c.shown) << c.what;
}

TEST(DisplayText, LongTextsAreCutByCodePoints) {
    // Each letter here is two bytes, so a limit of 5 admits all ten bytes; one more character cuts
    // the text to 5 letters plus a trailing mark.
    const std::string e = "\xC3\xA9";
    std::string five;
    for (int i = 0; i < 5; ++i) five += e;
    EXPECT_EQ(display_text(five, 5), five);
    EXPECT_EQ(display_text(five + "x", 5), five + "\xE2\x80\xA6");
    EXPECT_EQ(display_text(five, 2), e + e + "\xE2\x80\xA6");
    // A limit of 0 means no cut; the default limit is DISPLAY_TEXT_LIMIT.
    EXPECT_EQ(display_text(std::string(100000, 'a'), 0), std::string(100000, 'a'));
    const std::string long_text = display_text(std::string(DISPLAY_TEXT_LIMIT + 1, 'a'));
    EXPECT_EQ(long_text, std::string(DISPLAY_TEXT_LIMIT, 'a') + "\xE2\x80\xA6");
}

}  // namespace
}  // namespace zuno
