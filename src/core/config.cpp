#include "core/config.hpp"

#include "core/common.hpp"
#include "core/json_io.hpp"
#include "core/logging.hpp"

#include <filesystem>

namespace zuno {

Config CONFIG;

Config::Config() : map_(Json::object()) {}

Json Config::defaults() {
    Json map = Json::object();
    map["install-type"] = "standard";
    map["data-dir"] = DATA_DIR().string();
    map["launch-params"] = "";
    map["installed"] = false;
    map["uri-registered"] = false;
    map["lobby-registered"] = false;
    map["repos"] = Json::array();
    map["disabled-repos"] = Json::array();
    map["install-recipe"] = "original";
    map["default-recipe"] = "default";
    map["show-console"] = false;
    map["fix-cases"] = true;
    return map;
}

namespace {

// The defaults are computed lazily: DATA_DIR reads the environment, which a
// static initialiser must not depend on.
void ensure_defaults(Json& map) {
    if (map.empty()) map = Config::defaults();
}

}  // namespace

Json Config::get(std::string_view key) const {
    std::lock_guard guard(mutex_);
    ensure_defaults(map_);
    auto it = map_.find(key);
    return it == map_.end() ? Json() : *it;
}

std::string Config::get_string(std::string_view key, std::string_view fallback) const {
    Json value = get(key);
    if (value.is_string()) return value.get<std::string>();
    Json standard = defaults().value(std::string(key), Json());
    return standard.is_string() ? standard.get<std::string>() : std::string(fallback);
}

bool Config::get_bool(std::string_view key, bool fallback) const {
    Json value = get(key);
    if (value.is_boolean()) return value.get<bool>();
    Json standard = defaults().value(std::string(key), Json());
    return standard.is_boolean() ? standard.get<bool>() : fallback;
}

std::vector<std::string> Config::get_list(std::string_view key) const {
    Json value = get(key);
    std::vector<std::string> list;
    if (!value.is_array()) return list;
    for (const auto& item : value)
        if (item.is_string()) list.push_back(item.get<std::string>());
    return list;
}

bool Config::contains(std::string_view key) const {
    std::lock_guard guard(mutex_);
    ensure_defaults(map_);
    return map_.contains(key);
}

void Config::set(std::string_view key, Json value) {
    std::lock_guard guard(mutex_);
    ensure_defaults(map_);
    map_[std::string(key)] = std::move(value);
}

void Config::erase(std::string_view key) {
    std::lock_guard guard(mutex_);
    ensure_defaults(map_);
    map_.erase(std::string(key));
}

void Config::merge(const Json& object) {
    std::lock_guard guard(mutex_);
    ensure_defaults(map_);
    for (const auto& [key, value] : object.items()) map_[key] = value;
}

Json Config::snapshot() const {
    std::lock_guard guard(mutex_);
    ensure_defaults(map_);
    return map_;
}

void Config::reset() {
    std::lock_guard guard(mutex_);
    map_ = defaults();
}

std::string config_path() { return (CONFIG_DIR() / "config.json").string(); }

void prepare_config() {
    const std::filesystem::path path = config_path();
    std::error_code code;
    if (!std::filesystem::exists(path, code)) return;
    try {
        Json document = read_json_file(path);
        if (!document.is_object()) throw std::runtime_error("the top level is not a JSON object");
        CONFIG.merge(document);
    } catch (const std::exception& error) {
        print_error("Could not load config file.", error);
    }
}

void save_config() {
    try {
        write_json_file(config_path(), CONFIG.snapshot());
    } catch (const std::exception& error) {
        print_error("Could not save config file.", error);
    }
}

}  // namespace zuno
