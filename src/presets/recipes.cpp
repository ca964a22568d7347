/*
 * Keeps the process's presets and the files behind them. A Recipe holds a package list plus the
 * writable and root flags, which stand for the special names local and default, and the platform
 * package counts as a member of every preset; add_packages, remove_packages and has_package
 * translate between those names and the flags. check, clean and prepare visit the stored list
 * followed by the platform package, judged against the repo's catalog. save and load move a preset
 * to and from its JSON file, cook writes the packlist of a launchable preset, and prepare_recipes
 * fills the locked RecipeMap at start-up.
 */
#include "presets/recipes.hpp"

#include "core/common.hpp"
#include "core/helpers.hpp"
#include "core/json_io.hpp"
#include "core/logging.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

namespace zuno {

// The single map prepare_recipes fills; launchable_slugs reads it through items(), a copy taken
// under the map's lock.
RecipeMap recipes;

namespace {

std::string platform_package() {
    // has_package answers true for this name in every preset, whatever the stored list holds.
    return "zuno_" + std::string(PLATFORM);
}

// The preset's own packages followed by the platform package: the order in
// which check, clean and prepare visit them.
std::vector<std::string> packages_with_platform(const std::vector<std::string>& packages) {
    std::vector<std::string> names = packages;
    names.push_back(platform_package());
    return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A hand-edited member of the wrong type reads as if it were missing; list
// elements that are not text are dropped.
std::string text_member(const Json& object, const char* key, const std::string& fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool bool_member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : false;
}

std::vector<std::string> list_member(const Json& object, const char* key) {
    std::vector<std::string> out;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return out;
    for (const Json& element : *it)
        if (element.is_string()) out.push_back(element.get<std::string>());
    return out;
}

// Deletes one file; a missing file counts as a failure.
void remove_file(const fs::path& path, const std::string& failure) {
    std::error_code code;
    // fs::remove reports a missing file by returning false with no error code, so ENOENT is filled
    // in to give the log a message; any other failure keeps its own code.
    if (!fs::remove(path, code)) {
        if (!code) code = std::make_error_code(std::errc::no_such_file_or_directory);
        print_error(failure, code.message() + ": '" + path.string() + "'");
    }
}

}  // namespace

Recipe::Recipe(std::vector<std::string> packages_, std::string title_, std::string description_, std::string slug_,
               bool install_, bool local_, bool writable_, bool root_)
    : title(std::move(title_)),
      description(std::move(description_)),
      slug(slug_.empty() ? slugify(title) : std::move(slug_)),
      packages(std::move(packages_)),
      writable(writable_),
      root(root_),
      install(install_),
      local(local_) {}

void Recipe::add_packages(const std::vector<std::string>& names) {
    // The catalog snapshot is taken once per call, so every name in the loop is judged against the
    // same catalog.
    const auto catalog = repo.package_info();
    for (const std::string& name : names) {
        if (name == "local") {
            writable = true;
        } else if (name == "default") {
            root = true;
        } else if (!catalog->contains(name) || Repo::is_platform_package(name) || has_package(name)) {
            continue;
        } else {
            packages.push_back(name);
        }
    }
    // Restores catalog order after appending; names a loaded file brought in that the catalog
    // lacks are dropped here too.
    sort_packages();
}

void Recipe::remove_packages(const std::vector<std::string>& names) {
    const auto catalog = repo.package_info();
    for (const std::string& name : names) {
        if (name == "local") {
            writable = false;
        } else if (name == "default") {
            root = false;
        } else if (!catalog->contains(name) || Repo::is_platform_package(name) || !has_package(name)) {
            continue;
        } else {
            // The erase-remove pair drops every copy of the name, in case a loaded file listed it
            // twice.
            packages.erase(std::remove(packages.begin(), packages.end(), name), packages.end());
        }
    }
}

bool Recipe::has_package(const std::string& name) const {
    // Tested before the flags and the list, so the platform package is present even in a preset
    // with an empty list.
    if (name == platform_package()) return true;
    if (name == "local") return writable;
    if (name == "default") return root;
    return contains(packages, name);
}

std::vector<std::string> launchable_slugs() {
    std::vector<std::string> slugs;
    for (const auto& [slug, recipe] : recipes.items())
        if (recipe->local) slugs.push_back(slug);
    return slugs;
}

std::unordered_set<std::string> packages_of_any(const std::vector<Recipe>& presets) {
    std::unordered_set<std::string> names;
    for (const Recipe& recipe : presets) names.insert(recipe.packages.begin(), recipe.packages.end());
    // The names has_package answers from the flags, whatever the lists hold.
    for (const std::string& special : {platform_package(), std::string("local"), std::string("default")}) {
        // Erasing first means a "local" or "default" left in a hand-edited list counts only when
        // its flag says so: a list holding "local" with writable false leaves "local" out.
        names.erase(special);
        // The platform package always comes back when presets is non-empty, since has_package
        // answers true for it in every preset.
        if (std::any_of(presets.begin(), presets.end(),
                        [&](const Recipe& recipe) { return recipe.has_package(special); }))
            names.insert(special);
    }
    return names;
}

void Recipe::sort_packages() {
    const auto catalog = repo.package_info();
    // The set makes each membership test constant time; a name the list repeats is kept once for
    // each catalog entry of that name.
    const std::unordered_set<std::string> present(packages.begin(), packages.end());
    std::vector<std::string> sorted;
    // Walking the catalog rather than the list is what yields catalog order; names absent from the
    // catalog vanish.
    for (const auto& [name, record] : *catalog)
        if (present.count(name)) sorted.push_back(name);
    packages = std::move(sorted);
}

std::vector<std::string> Recipe::get_packages() const {
    const auto catalog = repo.package_info();
    // In catalog order, found from the preset's side: a catalog may hold far
    // more packages than a preset.
    std::vector<std::pair<std::size_t, std::string>> found;
    // The one-element vector copies this preset; going through packages_of_any brings in local,
    // default and the platform package from the flags.
    for (const std::string& name : packages_of_any({*this}))
        if (const auto index = catalog->index_of(name)) found.emplace_back(*index, name);
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    out.reserve(found.size());
    for (auto& [index, name] : found) out.push_back(std::move(name));
    return out;
}

bool Recipe::check() const {
    for (const std::string& name : packages_with_platform(packages)) {
        // One package, the platform package included, that is absent, uninstalled or outdated
        // makes the whole check false.
        if (!repo.package_exists(name) || !repo.is_installed(name) || repo.is_outdated(name)) return false;
    }
    return true;
}

std::vector<std::string> Recipe::unavailable_packages() const {
    std::vector<std::string> names;
    for (const std::string& name : packages_with_platform(packages))
        if (!repo.package_exists(name) && !contains(names, name)) names.push_back(name);
    return names;
}

bool Recipe::check_available() const {
    for (const std::string& name : packages_with_platform(packages)) {
        // Unlike check, a package the catalog lacks is passed over instead of failing the test.
        if (repo.package_exists(name) && (!repo.is_installed(name) || repo.is_outdated(name))) return false;
    }
    return true;
}

void Recipe::clean() const {
    for (const std::string& name : packages_with_platform(packages)) {
        // An unknown name is only logged, and the loop goes on to the remaining packages.
        if (repo.package_exists(name))
            repo.remove_package(name);
        else
            print_log("Could not remove package (" + name + " is unknown)");
    }
}

BatchReport Recipe::prepare(const RecipeConsumer& consumer, bool reinstall, const CancelToken& cancel) const {
    // A missing consumer counts as always willing, so prepare also runs without one.
    const auto hand_out = [&](const std::optional<Progress>& value) { return consumer ? consumer(value) : true; };
    // reinstall skips this shortcut, so every package is unpacked again even when all are current.
    if (!reinstall && check()) {
        hand_out(std::nullopt);
        return {};
    }
    BatchOptions options;
    options.reinstall = reinstall;
    options.cancel = cancel;
    // Unknown names are logged and left out instead of failing the batch.
    options.unknown = [](const std::string& name) { print_log("Could not add package (" + name + " is unknown)"); };
    BatchReport report = repo.install_packages(
        packages_with_platform(packages), [&](const Progress& progress) { return hand_out(progress); }, options);
    if (!report.stopped) hand_out(std::nullopt);
    return report;
}

void Recipe::cook() const {
    // A preset that is not local gets neither a packlist nor the local folder.
    if (!local) return;
    // The writable pack's folder exists before the packlist that names it is written.
    if (writable) create_folder(get_data_dir() / "packs" / "local");
    export_packlist();
}

fs::path Recipe::recipe_path() const {
    return CONFIG_DIR() / "recipes" / recipe_file_name();
}

fs::path Recipe::packlist_path() const {
    return get_data_dir() / "packs" / packlist_file_name();
}

std::string Recipe::packlist_text() const {
    std::string text;
    const auto line = [&](const std::string& content) {
        text += content;
        text += LINE_BREAK;
    };
    // Order is root, list, writable pack: root true, packages {"a","b"} and writable true give
    // four lines, "default", "a", "b" each in quotes, then "local" * last.
    if (root) line("\"default\"");
    for (const std::string& name : packages) line("\"" + name + "\"");
    if (writable) line("\"local\" *");
    return text;
}

Json Recipe::to_json() const {
    Json out = Json::object();
    out["title"] = title;
    out["description"] = description;
    // install and local are not stored; load leaves them as the constructor set them.
    out["packages"] = packages;
    out["writable"] = writable;
    out["root"] = root;
    return out;
}

void Recipe::export_packlist() const {
    const std::string fname = packlist_file_name();
    print_log("Exporting packlist: " + fname);
    try {
        // Exceptions from the write are caught and logged, so cook and its callers never see them.
        write_text_file_atomic(packlist_path(), packlist_text());
    } catch (const std::exception& error) {
        print_error("Could not export packlist " + fname + ".", error);
    }
}

void Recipe::remove_packlist() const {
    const std::string fname = packlist_file_name();
    print_log("Removing packlist: " + fname);
    remove_file(packlist_path(), "Could not remove packlist " + fname + ".");
}

void Recipe::save() const {
    const std::string fname = recipe_file_name();
    print_log("Saving recipe: " + fname);
    try {
        write_json_file(recipe_path(), to_json());
    } catch (const std::exception& error) {
        print_error("Could not save recipe file " + fname + ".", error);
    }
}

void Recipe::load() {
    const std::string fname = recipe_file_name();
    print_log("Loading recipe: " + fname);
    Json data;
    try {
        data = read_json_file(recipe_path());
        // A valid JSON file whose top level is an array or a scalar is refused like an unreadable
        // one, before any field changes.
        if (!data.is_object()) throw std::runtime_error("the top level is not a JSON object");
    } catch (const std::exception& error) {
        print_error("Could not load recipe file " + fname + ".", error);
        return;
    }
    // A missing or non-text title falls back to the slug; the other members fall back to empty or
    // false, so a sparse file resets them.
    title = text_member(data, "title", slug);
    description = text_member(data, "description", "");
    // Taken as written, without sort_packages or catalog filtering.
    packages = list_member(data, "packages");
    writable = bool_member(data, "writable");
    root = bool_member(data, "root");
}

void Recipe::remove() const {
    const std::string fname = recipe_file_name();
    print_log("Removing recipe: " + fname);
    // The packlist is removed even when the preset file could not be.
    remove_file(recipe_path(), "Could not remove recipe file " + fname + ".");
    remove_packlist();
}

// --- RecipeMap -------------------------------------------------------------

std::shared_ptr<Recipe> RecipeMap::get(const std::string& slug) const {
    std::lock_guard guard(mutex_);
    // Linear search over a vector that keeps insertion order.
    for (const Item& item : items_)
        if (item.first == slug) return item.second;
    return nullptr;
}

std::shared_ptr<Recipe> RecipeMap::at(const std::string& slug) const {
    // Goes through get, so the lock is already released when the exception is thrown.
    auto recipe = get(slug);
    if (!recipe) throw std::out_of_range("no recipe '" + slug + "'");
    return recipe;
}

bool RecipeMap::contains(const std::string& slug) const {
    return get(slug) != nullptr;
}

void RecipeMap::set(const std::string& slug, std::shared_ptr<Recipe> recipe) {
    std::lock_guard guard(mutex_);
    // Replacing in place keeps the slug's position in keys() and items().
    for (Item& item : items_) {
        if (item.first == slug) {
            item.second = std::move(recipe);
            return;
        }
    }
    items_.emplace_back(slug, std::move(recipe));
}

bool RecipeMap::erase(const std::string& slug) {
    std::lock_guard guard(mutex_);
    // Erasing from the vector shifts later entries forward, keeping their relative order.
    auto it = std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item.first == slug; });
    if (it == items_.end()) return false;
    items_.erase(it);
    return true;
}

std::vector<std::string> RecipeMap::keys() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> out;
    out.reserve(items_.size());
    for (const Item& item : items_) out.push_back(item.first);
    return out;
}

std::vector<RecipeMap::Item> RecipeMap::items() const {
    std::lock_guard guard(mutex_);
    // Copies the shared pointers, so the presets themselves are shared and the caller iterates
    // without the lock.
    return items_;
}

std::size_t RecipeMap::size() const {
    std::lock_guard guard(mutex_);
    return items_.size();
}

void RecipeMap::clear() {
    std::lock_guard guard(mutex_);
    items_.clear();
}

// --- Start-up ----------------------------------------------------------------

void prepare_recipes() {
    // Clearing first makes a second call rebuild from scratch instead of appending.
    recipes.clear();

    // Arguments run packages, title, description, slug, install, local, writable, root: none of
    // these is local, Custom alone sets root, and Update is the only one not offered for install.
    const std::vector<std::shared_ptr<Recipe>> built_in = {
        std::make_shared<Recipe>(std::vector<std::string>{"game_files", "zuno_assets", "zuno_dcpack", "soundtrack"},
                                 "Original", "Includes the original soundtrack.", "original", true),
        std::make_shared<Recipe>(std::vector<std::string>{"game_files", "zuno_assets", "zuno_dcpack", "io_tracks",
                                                          "io_cars", "io_music", "io_skins", "io_soundtrack"},
                                 "Online", "Includes community soundtrack and additional content for playing online.",
                                 "online", true),
        std::make_shared<Recipe>(std::vector<std::string>{"game_files", "zuno_assets", "zuno_dcpack"}, "Basic",
                                 "Does not include the soundtrack.", "basic", true),
        std::make_shared<Recipe>(std::vector<std::string>{"zuno_assets"}, "Custom", "Choose your own packs...",
                                 "custom", true, false, true, true),
        std::make_shared<Recipe>(std::vector<std::string>{"zuno_assets", "zuno_dcpack"}, "Update", "", "update"),
    };
    // Rewritten at every start, so hand edits of these files do not last.
    for (const auto& recipe : built_in) {
        recipes.set(recipe->slug, recipe);
        // Each built-in's file is overwritten with the values above.
        recipe->save();
    }

    // default is launchable and not offered for install; a missing default.json leaves the values
    // given here.
    auto fallback = std::make_shared<Recipe>(std::vector<std::string>{}, "Default", "", "default", false, true);
    recipes.set(fallback->slug, fallback);
    fallback->load();

    // The folder listing has no order of its own on most file systems; name
    // order keeps the preset lists the same from one start to the next.
    const fs::path folder = CONFIG_DIR() / "recipes";
    std::vector<std::string> stems;
    try {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const fs::path name = entry.path().filename();
            // Hidden entries and anything not ending in .json are skipped, so ".x.json" and
            // "notes.txt" are both ignored.
            if (name.string().front() == '.' || name.extension() != ".json") continue;
            stems.push_back(name.stem().string());
        }
    } catch (const std::exception& error) {
        // A listing error keeps whatever stems were collected before it.
        print_error("Could not list recipe files in '" + folder.string() + "'.", error);
    }
    std::sort(stems.begin(), stems.end());
    for (const std::string& stem : stems) {
        // A stem that slugify would change is skipped, so every loaded preset's slug equals its
        // file's stem and save writes back to that file; stems already in the map, the built-ins
        // and default, are not loaded twice.
        if (stem != slugify(stem) || recipes.contains(stem)) continue;
        // The empty slug becomes slugify(stem), which equals the stem after the check above; the
        // stem is also the title until load reads one.
        auto recipe = std::make_shared<Recipe>(std::vector<std::string>{}, stem, "", "", false, true);
        recipes.set(recipe->slug, recipe);
        recipe->load();
    }
}

}  // namespace zuno
