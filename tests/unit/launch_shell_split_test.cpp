#include "integration/shell_split.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuno {
namespace {

struct SplitCase {
    const char* text;
    std::vector<std::string> words;
};

TEST(ShellSplit, CutsWordsByShellQuoting) {
    const SplitCase cases[] = {
        {"", {}},
        {" \t \n ", {}},
        {"  lead   trail  ", {"lead", "trail"}},
        {"a\tb\nc\rd", {"a", "b", "c", "d"}},
        {"-a \"b c\"", {"-a", "b c"}},
        {"a\"b c\"d", {"ab cd"}},
        {"a'b c'd", {"ab cd"}},
        {"'x'\"y\"z", {"xyz"}},
        // Empty quotes are an empty word, but add nothing inside a word.
        {"''", {""}},
        {"\"\"", {""}},
        {"a '' b \"\" c", {"a", "", "b", "", "c"}},
        {"a\"\" ''b", {"a", "b"}},
        // Outside quotes a backslash takes the next character literally.
        {"C:\\x", {"C:x"}},
        {"a\\ b", {"a b"}},
        {"\\\\", {"\\"}},
        {"\\'a\\\"", {"'a\""}},
        {"a\\\nb", {"a\nb"}},
        // Single quotes keep everything, the backslash included.
        {"'C:\\x'", {"C:\\x"}},
        {"'a\\'", {"a\\"}},
        {"'say \"hi\"'", {"say \"hi\""}},
        // Double quotes keep other backslashes; \" and \\ stand for one character.
        {"\"C:\\x\\y\"", {"C:\\x\\y"}},
        {"\"a\\\"b\"", {"a\"b"}},
        {"\"a\\\\b\"", {"a\\b"}},
        {"\"a\\\\\"", {"a\\"}},
        {"\"it's\"", {"it's"}},
        // No expansion and no comments.
        {"#x $HOME ~ *.txt `id` $(id)", {"#x", "$HOME", "~", "*.txt", "`id`", "$(id)"}},
        {"a#b", {"a#b"}},
        {"h\xC3\xA9llo 'w\xC3\xB6rld x'", {"h\xC3\xA9llo", "w\xC3\xB6rld x"}},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(shell_split(c.text), c.words) << "text: [" << c.text << "]";
    }
}

TEST(ShellSplit, FailsOnUnclosedQuoteOrTrailingBackslash) {
    const char* cases[] = {
        "\"abc",   "'abc", "a 'b\"", "a \"b'",
        "\"a\\\"",  // the escaped quote does not close
        "abc\\",   "\\",   "'a' \\", "\"",
    };
    for (const char* text : cases) {
        EXPECT_THROW(shell_split(text), ShellSplitError) << "text: [" << text << "]";
    }
}

}  // namespace
}  // namespace zuno
