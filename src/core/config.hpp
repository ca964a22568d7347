// The configuration map and its file, CONFIG_DIR/config.json.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zuno {

using Json = nlohmann::ordered_json;

// Ordered map from key to JSON value. Every member function takes the map's
// lock, so single keys may be read and written from any thread.
class Config {
public:
    Config();

    // The value stored under key, or null when there is none.
    Json get(std::string_view key) const;
    // Typed readers; a value of the wrong type (a hand-edited file) reads as
    // the key's default, or as the fallback for keys without one.
    std::string get_string(std::string_view key, std::string_view fallback = "") const;
    bool get_bool(std::string_view key, bool fallback = false) const;
    std::vector<std::string> get_list(std::string_view key) const;

    bool contains(std::string_view key) const;
    void set(std::string_view key, Json value);
    void erase(std::string_view key);

    // Replaces or appends every member of object, in its order.
    void merge(const Json& object);
    // A copy of the whole map, for saving.
    Json snapshot() const;
    // Back to the twelve defaults (start of process, tests).
    void reset();

    static Json defaults();

private:
    mutable std::mutex mutex_;
    mutable Json map_;
};

// The configuration of the process; never destroyed.
extern Config& CONFIG;

}  // namespace zuno

namespace zuno {
// Path of config.json.
std::string config_path();
// Merges config.json over the defaults (UI thread, start-up).
void prepare_config();
// Writes the whole map to config.json, atomically (UI thread).
void save_config();
}  // namespace zuno
