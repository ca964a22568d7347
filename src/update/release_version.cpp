/*
 * Parses launcher version texts into release numbers, a pre-release tag and its number, then
 * orders them. Numbers stay digit texts, compared first by length and then by characters, so no
 * conversion to integers can overflow.
 */
#include "update/release_version.hpp"

#include <algorithm>

namespace zuno {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a run of digits at pos; empty when there is none.
std::string_view take_digits(std::string_view text, size_t& pos) {
    const size_t start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    return text.substr(start, pos - start);
}

std::string without_leading_zeros(std::string_view digits) {
    const size_t first = digits.find_first_not_of('0');
    // An all-zero run becomes "0": "007" gives "7" and "000" gives "0".
    return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

// Numeric order of two digit texts without leading zeros.
int compare_numbers(const std::string& a, const std::string& b) {
    // Without leading zeros a longer text is the larger number: "10" against "9" gives 1 on length
    // alone.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}  // namespace

// Trace: "1.02.0rc3" gives release {"1","2"} after trimming the trailing zero, tag 2 and number
// "3".
std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
    ReleaseVersion version;
    size_t pos = 0;
    for (;;) {
        const std::string_view digits = take_digits(text, pos);
        // An empty digit run at the start or after a dot rejects the text, so "" and "1." are
        // unreadable.
        if (digits.empty()) return std::nullopt;
        version.release.push_back(without_leading_zeros(digits));
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            continue;
        }
        break;
    }
    while (version.release.size() > 1 && version.release.back() == "0") version.release.pop_back();

    // Text that ends after the release numbers keeps tag 3.
    if (pos == text.size()) return version;
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with("rc")) {
        version.tag = 2;
        pos += 2;
    } else if (rest.starts_with("a")) {
        version.tag = 0;
        pos += 1;
    } else if (rest.starts_with("b")) {
        version.tag = 1;
        pos += 1;
    } else {
        return std::nullopt;
    }
    const std::string_view number = take_digits(text, pos);
    // The tag needs digits and nothing after them: "1.0rc" and "1.0rc2x" both fail.
    if (number.empty() || pos != text.size()) return std::nullopt;
    version.number = without_leading_zeros(number);
    return version;
}

int compare_versions(std::string_view a, std::string_view b) {
    const auto left = parse_release_version(a);
    const auto right = parse_release_version(b);
    // A readable side is the newer one: readable a and unreadable b give 1.
    if (!left || !right) return left ? 1 : right ? -1 : 0;

    const size_t count = std::max(left->release.size(), right->release.size());
    for (size_t i = 0; i < count; ++i) {
        // The shorter list is padded with "0", so {"1"} against {"1","1"} compares "0" with "1"
        // and gives -1.
        const std::string& x = i < left->release.size() ? left->release[i] : "0";
        const std::string& y = i < right->release.size() ? right->release[i] : "0";
        if (const int order = compare_numbers(x, y); order != 0) return order;
    }
    // Tags order a, b, rc, final, so 1.0rc9 is older than 1.0.
    if (left->tag != right->tag) return left->tag < right->tag ? -1 : 1;
    // Final releases carry no tag number, so they are equal once the release numbers match.
    if (left->tag == 3) return 0;
    return compare_numbers(left->number, right->number);
}

bool version_older(std::string_view a, std::string_view b) {
    return compare_versions(a, b) < 0;
}

}  // namespace zuno
