// The status line's stack: the newest entry shows. The first entry, "Not
// doing anything", never goes, so the line always has a text. Pure; one
// thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace zuno {

class StatusStack {
public:
    // Entries that stand for a state rather than a step: a new text takes
    // the old one's place on top, and an empty one takes it away.
    enum class Held : std::size_t { retry, failures, update, offline };

    StatusStack();
    const std::vector<std::string>& lines() const { return lines_; }
    void push(std::string text);
    // Takes away the oldest entry equal to text, never the first.
    void remove(const std::string& text);
    void hold(Held which, std::string text);
    const std::string& held(Held which) const { return held_[static_cast<std::size_t>(which)]; }

private:
    std::vector<std::string> lines_;
    std::array<std::string, 4> held_;
};

}  // namespace zuno
