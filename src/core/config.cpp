#include "core/config.hpp"

#include "core/common.hpp"
#include "core/json_io.hpp"
#include "core/logging.hpp"

#include <filesystem>
#include <optional>

namespace zuno {

namespace {
Immortal<Config> config_storage;
}  // namespace

Config& CONFIG = config_storage.value;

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

std::string config_path() {
    return (CONFIG_DIR() / "config.json").string();
}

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

namespace {

bool is_utf8(const std::string& text) {
    try {
        (void)Json(text).dump(-1, ' ', true);
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

// value without the texts that are not UTF-8 (a list or object loses only
// those items); nothing when value itself is such a text.
std::optional<Json> writable(const Json& value) {
    if (value.is_string())
        return is_utf8(value.get_ref<const std::string&>()) ? std::optional<Json>(value) : std::nullopt;
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value)
            if (auto kept = writable(item)) out.push_back(std::move(*kept));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, item] : value.items())
            if (is_utf8(key))
                if (auto kept = writable(item)) out[key] = std::move(*kept);
        return out;
    }
    return value;
}

// The map as the file can hold it. The file is ASCII with \u escapes, so a
// text that is not UTF-8 (a folder under a HOME that is not) cannot be
// stored as it is, and storing a mangled copy would name another folder.
// Such a value is left out and the next start takes the key's default; at
// the default already (DATA_DIR as data-dir) nothing is lost.
Json writable_config(const Json& map) {
    const Json standard = Config::defaults();
    Json out = Json::object();
    for (const auto& [key, value] : map.items()) {
        std::optional<Json> kept = is_utf8(key) ? writable(value) : std::nullopt;
        if (kept != value && value != standard.value(key, Json()))
            print_error("Could not save config value '" + key + "'.",
                        "The text is not UTF-8; it is left out of the file.");
        if (kept) out[key] = std::move(*kept);
    }
    return out;
}

}  // namespace

void save_config() {
    try {
        write_json_file(config_path(), writable_config(CONFIG.snapshot()));
    } catch (const std::exception& error) {
        print_error("Could not save config file.", error);
    }
}

}  // namespace zuno
