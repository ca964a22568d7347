/*
 * Table tests for three text helpers. slugify lower-cases Unicode text, turns each whitespace run
 * into one underscore, drops punctuation but keeps hyphens, and trims underscores and hyphens from
 * both ends. pretty_size scales a byte count by 1024 and prints one decimal. hashed_string gives
 * 32 lowercase hex digits.
 */
#include "core/helpers.hpp"

#include <gtest/gtest.h>

namespace zuno {
namespace {

TEST(Slugify, Table) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"Original", "original"},
        {"My Preset!", "my_preset"},
        {"a -- b", "a_--_b"},
        {"_x_", "x"},
        {"\xC3\x89t\xC3\xA9 24", "\xC3\xA9t\xC3\xA9_24"},  // Été 24 -> été_24
        {"---", ""},
        {"!?.,;", ""},
        {"  lead and trail  ", "lead_and_trail"},
        {"a ! b", "a_b"},  // deleted signs join the blanks around them
        {"tab\tand\nnew line", "tab_and_new_line"},
        {"__a__b__", "a_b"},
        {"\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xAE", "\xCE\xBA\xCE\xB1\xCE\xBB\xCE\xAE"},  // Greek capitals lower-cased
        {"\xD9\xA3 x", "\xD9\xA3_x"},             // Arabic-Indic digit three is a digit
        {"Race\xE2\x80\x83Night", "race_night"},  // em space is whitespace
        {"-_-a-_-", "a"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(slugify(c.input), c.expected) << "input: " << c.input;
}

// Units step by 1024 and stay at YiB beyond it, and the sign is kept. 1.25 GiB prints as 1.2GiB,
// so the half is rounded down here.
TEST(PrettySize, Table) {
    struct Case {
        double size;
        const char* expected;
    } cases[] = {
        {0, "0.0B"},
        {1023, "1023.0B"},
        {1024, "1.0KiB"},
        {1536, "1.5KiB"},
        {262144, "256.0KiB"},
        {1048576, "1.0MiB"},
        {-2048, "-2.0KiB"},
        {1073741824.0 * 1.25, "1.2GiB"},
        {1208925819614629174706176.0, "1.0YiB"},
        {1208925819614629174706176.0 * 2048, "2048.0YiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(pretty_size(c.size), c.expected) << "size: " << c.size;
}

// Each input, the empty one included, maps to a fixed 32-digit lowercase hex text.
TEST(HashedString, Table) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"https://example.org/repo.json", "46db34401e7bb52e75b46e883bbc7ee9"},
        {"\xC3\xA9", "66ddcd97cfdeabb2f6fb8a999b4bc76f"},
    };
    for (const auto& c : cases) EXPECT_EQ(hashed_string(c.input), c.expected) << "input: " << c.input;
}

}  // namespace
}  // namespace zuno
