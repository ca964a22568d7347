// Cutting a command-line text into words by POSIX shell quoting rules,
// without any expansion.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zuno {

// An unclosed quote or a backslash as the last character.
class ShellSplitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Words separated by runs of whitespace; a backslash outside quotes makes the
// next character literal; single quotes keep everything; double quotes keep
// everything but \" and \\; touching pieces form one word and an empty pair
// of quotes is an empty word. No variables, globs or comments. Throws
// ShellSplitError. Pure; any thread.
std::vector<std::string> shell_split(std::string_view text);

}  // namespace zuno
