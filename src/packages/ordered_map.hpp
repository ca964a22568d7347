// A map from text to value that keeps insertion order, with constant-time
// look-up. Catalog order is visible to the user and to the game (packlists).
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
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

    bool contains(const std::string& key) const { return index_.count(key) != 0; }

    // The value under key, or nullptr.
    const Value* find(const std::string& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    Value* find(const std::string& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }

    // Throws std::out_of_range when key is absent.
    const Value& at(const std::string& key) const {
        const Value* value = find(key);
        if (!value) throw std::out_of_range("no entry '" + key + "'");
        return *value;
    }

    // Position of key in insertion order.
    std::optional<std::size_t> index_of(const std::string& key) const {
        auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        return it->second;
    }

    // Appends key at the end; false (and no change) when it is present.
    bool append(std::string key, Value value) {
        if (contains(key)) return false;
        index_.emplace(key, items_.size());
        items_.emplace_back(std::move(key), std::move(value));
        return true;
    }

    bool erase(const std::string& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(it->second));
        reindex();
        return true;
    }

    // Moves key to the last position.
    void move_to_end(const std::string& key) {
        auto it = index_.find(key);
        if (it == index_.end() || it->second + 1 == items_.size()) return;
        Item item = std::move(items_[it->second]);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(it->second));
        items_.push_back(std::move(item));
        reindex();
    }

    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        out.reserve(items_.size());
        for (const auto& item : items_) out.push_back(item.first);
        return out;
    }

    void clear() {
        items_.clear();
        index_.clear();
    }

private:
    void reindex() {
        index_.clear();
        for (std::size_t i = 0; i < items_.size(); ++i) index_.emplace(items_[i].first, i);
    }

    std::vector<Item> items_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace zuno
