// Launcher release versions and their order.
//
// A version is dot-separated whole numbers, optionally followed directly by a
// pre-release tag "a", "b" or "rc" and a whole number: "0.1.23.1030a3". Any
// other text (the empty text included) is unreadable and older than every
// readable version.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuno {

struct ReleaseVersion {
    // Release numbers as digit texts without leading zeros, trailing zeros
    // dropped, so 1.2 and 1.2.0 hold the same list and numbers of any length
    // compare without overflow.
    std::vector<std::string> release;
    // 0 = a, 1 = b, 2 = rc, 3 = no tag (a final release).
    int tag = 3;
    // The tag's number, as a digit text without leading zeros.
    std::string number;
};

// The version read from text, or nothing when it is not one. Any thread.
std::optional<ReleaseVersion> parse_release_version(std::string_view text);

// -1, 0 or 1 as a is older than, equal to or newer than b. Two unreadable
// texts are equal. Any thread.
int compare_versions(std::string_view a, std::string_view b);

// True when a is older than b. Any thread.
bool version_older(std::string_view a, std::string_view b);

}  // namespace zuno
