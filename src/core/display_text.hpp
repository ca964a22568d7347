// Texts from outside (package names and descriptions, repository names, event
// titles, host names and addresses) made safe to show. The stored records keep
// the bytes they came with; only what a list, label or button shows passes
// through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuno {

// Longest text display_text shows by default, in code points; a longer one
// ends in "…". Far above any real name or one-line description.
inline constexpr std::size_t DISPLAY_TEXT_LIMIT = 1024;

// stored as a one-line UTF-8 text that shows what it holds:
//   - C0 controls and DEL become their visible symbols (U+2400..U+241F,
//     U+2421), so a line break or tab shows as "␊" or "␉";
//   - C1 controls, the bidirectional controls (U+061C, U+200E, U+200F,
//     U+202A..U+202E, U+2066..U+2069), the line and paragraph separators and
//     every other invisible format character (zero-width space, byte order
//     mark, soft hyphen, tags...) become U+FFFD; only the zero-width joiner
//     and non-joiner stay, which emoji and several scripts need;
//   - bytes that are not UTF-8 become U+FFFD, one per byte;
//   - a text with right-to-left letters is wrapped in FSI ... PDI (U+2068,
//     U+2069), so it cannot reorder the text around it in a label;
//   - beyond max_code_points (0: no limit) the text is cut and ends in "…".
// Any thread.
std::string display_text(std::string_view stored, std::size_t max_code_points = DISPLAY_TEXT_LIMIT);

// display_text for each line of a text of several lines (a message, a
// question): the line breaks stay, everything else is made safe. Any thread.
std::string display_lines(std::string_view stored);

}  // namespace zuno
