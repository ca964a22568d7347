/*
 * Keeps the status entries, with a base entry at index 0 that remove never touches. hold keeps one
 * text per Held slot, taking that slot's previous entry out wherever it sits in the stack.
 */
#include "model/status_line.hpp"

#include <algorithm>
#include <utility>

namespace zuno {

StatusStack::StatusStack() : lines_{"Not doing anything"} {}

void StatusStack::push(std::string text) {
    lines_.push_back(std::move(text));
}

void StatusStack::remove(const std::string& text) {
    const auto it = std::find(lines_.begin() + 1, lines_.end(), text);
    if (it != lines_.end()) lines_.erase(it);
}

void StatusStack::hold(Held which, std::string text) {
    std::string& slot = held_[static_cast<std::size_t>(which)];
    if (!slot.empty()) remove(slot);
    slot = std::move(text);
    if (!slot.empty()) push(slot);
}

}  // namespace zuno
