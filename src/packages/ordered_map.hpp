// A map from text to value that keeps insertion order, with constant-time
// look-up. Catalog order is visible to the user and to the game (packlists).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuno {

template <class Value>
class OrderedMap {
public:
    using Item = std::pair<std::string, Value>;
    using const_iterator = typename std::vector<Item>::const_iterator;

    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

    bool contains(const std::string& key) const { return slot_of(key) != NONE; }

    // The value under key, or nullptr.
    const Value* find(const std::string& key) const {
        const std::size_t slot = slot_of(key);
        return slot == NONE ? nullptr : &items_[slots_[slot] - 1].second;
    }
    Value* find(const std::string& key) {
        const std::size_t slot = slot_of(key);
        return slot == NONE ? nullptr : &items_[slots_[slot] - 1].second;
    }

    // Throws std::out_of_range when key is absent.
    const Value& at(const std::string& key) const {
        const Value* value = find(key);
        if (!value) throw std::out_of_range("no entry '" + key + "'");
        return *value;
    }

    // Position of key in insertion order.
    std::optional<std::size_t> index_of(const std::string& key) const {
        const std::size_t slot = slot_of(key);
        if (slot == NONE) return std::nullopt;
        return slots_[slot] - 1;
    }

    // Makes room for count entries in all, so that adding them moves
    // nothing already there.
    void reserve(std::size_t count) {
        items_.reserve(count);
        if (count * 2 > slots_.size()) rehash(count);
    }

    // Appends key at the end; false (and no change) when it is present.
    bool append(std::string key, Value value) {
        if (contains(key)) return false;
        if ((items_.size() + 1) * 2 > slots_.size()) rehash(items_.size() + 1);
        slots_[free_slot(hash(key))] = static_cast<Position>(items_.size() + 1);
        items_.emplace_back(std::move(key), std::move(value));
        return true;
    }

    bool erase(const std::string& key) {
        const auto at = index_of(key);
        if (!at) return false;
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*at));
        rehash(items_.size());
        return true;
    }

    // Moves key to the last position.
    void move_to_end(const std::string& key) {
        const auto at = index_of(key);
        if (!at || *at + 1 == items_.size()) return;
        Item item = std::move(items_[*at]);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*at));
        items_.push_back(std::move(item));
        // Only the entries behind its old place moved, each one place on.
        for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
            const Position position = slots_[slot];
            if (position == *at + 1)
                slots_[slot] = static_cast<Position>(items_.size());
            else if (position > *at + 1)
                --slots_[slot];
        }
    }

    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        out.reserve(items_.size());
        for (const auto& item : items_) out.push_back(item.first);
        return out;
    }

    void clear() {
        items_.clear();
        slots_.clear();
    }

    // Hands out every entry, in order, and leaves the map empty.
    std::vector<Item> release() {
        std::vector<Item> items = std::move(items_);
        clear();
        return items;
    }

private:
    // A position in items_ plus one; 0 is a free slot. Open addressing with
    // linear probing, at most half full: four bytes an entry, not a node of
    // its own with a copy of the key.
    using Position = std::uint32_t;
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

    static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

    std::size_t slot_of(const std::string& key) const {
        if (slots_.empty()) return NONE;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = hash(key) & mask;; slot = (slot + 1) & mask) {
            const Position position = slots_[slot];
            if (position == 0) return NONE;
            if (items_[position - 1].first == key) return slot;
        }
    }

    std::size_t free_slot(std::size_t hashed) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = hashed & mask;
        while (slots_[slot] != 0) slot = (slot + 1) & mask;
        return slot;
    }

    // Room for count entries, every present one placed again.
    void rehash(std::size_t count) {
        std::size_t size = 16;
        while (size < count * 2) size *= 2;
        if (size < slots_.size() && count * 8 > slots_.size()) size = slots_.size();
        slots_.assign(size, 0);
        for (std::size_t i = 0; i < items_.size(); ++i)
            slots_[free_slot(hash(items_[i].first))] = static_cast<Position>(i + 1);
    }

    std::vector<Item> items_;
    std::vector<Position> slots_;
};

}  // namespace zuno
