// Presets (`Recipe`): named package selections, their files in
// CONFIG_DIR/recipes and the packlists the game reads from <data>/packs.
#pragma once

#include "packages/packages.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zuno {

namespace fs = std::filesystem;

// One value handed out by Recipe::prepare: a progress value, or nothing to
// hide the progress display. Returns false to stop asking.
using RecipeConsumer = std::function<bool(const std::optional<Progress>&)>;

// A named selection of packages. The running platform's game package
// belongs to every preset without being stored.
//
// Presets are edited on the UI thread and cooked and prepared by workers;
// the launcher model starts no package job while another runs or the
// catalog is rebuilt, which keeps the two apart, so a Recipe has no lock. The
// operations read the package catalog's last published snapshot.
class Recipe {
public:
    // An empty slug becomes slugify(title). The preset owns the list it is
    // given: callers starting from another preset's list pass a copy.
    explicit Recipe(std::vector<std::string> packages, std::string title, std::string description = "",
                    std::string slug = "", bool install = false, bool local = false, bool writable = true,
                    bool root = false);

    std::string title;
    std::string description;
    std::string slug;
    // Never holds default, local or a platform package once add_packages
    // has kept it; a loaded file is taken over as it is.
    std::vector<std::string> packages;
    bool writable = true;  // the writable pack `local` belongs to the preset
    bool root = false;     // the data folder's root, `default`, belongs to it
    bool install = false;  // offered on the install page and as a base preset
    bool local = false;    // launchable: gets a packlist when cooked

    // local sets writable, default sets root; unknown, platform and present
    // names are skipped; then sort_packages. UI thread.
    void add_packages(const std::vector<std::string>& names);
    // local clears writable, default clears root; unknown, platform and
    // absent names are skipped; the rest keep their order. UI thread.
    void remove_packages(const std::vector<std::string>& names);
    // Any thread.
    bool has_package(const std::string& name) const;
    // Catalog order; names the catalog does not hold are dropped. UI thread.
    void sort_packages();
    // The catalog's names, in its order, that the preset has. Any thread.
    std::vector<std::string> get_packages() const;

    // True when the preset's packages and the platform package are all in
    // the catalog, installed and current. UI thread or a worker.
    bool check() const;
    // The preset's packages and the platform package that the catalog does
    // not hold: no install can bring them in. UI thread or a worker.
    std::vector<std::string> unavailable_packages() const;
    // check() for the packages the catalog holds: true when every one of
    // them is installed and current. UI thread or a worker.
    bool check_available() const;
    // Removes the installed packages and the platform package. Package
    // worker.
    void clean() const;
    // Brings the packages up to date as one batch (Repo::install_packages):
    // one empty value when check() passes; otherwise every progress value of
    // the batch, then one empty value (none when it was stopped). Hands out
    // no failure but reports them. reinstall: unpack every package again,
    // each taking its older folder's place only once it is complete (a
    // repair). cancel stops the batch (BatchOptions::cancel). Package
    // worker; the consumer is called on one thread at a time.
    BatchReport prepare(const RecipeConsumer& consumer, bool reinstall = false, const CancelToken& cancel = {}) const;

    // For a local preset: creates packs/local when writable and writes the
    // packlist. Launch and package workers.
    void cook() const;
    void export_packlist() const;
    void remove_packlist() const;
    // The preset file. Failures are logged, never thrown. UI thread or the
    // installation worker.
    void save() const;
    // Reads the preset file; a file that cannot be read, parsed or is not an
    // object leaves every field unchanged.
    void load();
    // Deletes the preset file, then the packlist. UI thread.
    void remove() const;

    // <slug>.json and <slug>.txt, and where they live.
    std::string recipe_file_name() const { return slug + ".json"; }
    std::string packlist_file_name() const { return slug + ".txt"; }
    fs::path recipe_path() const;
    fs::path packlist_path() const;
    // The packlist's content: "default", the packages in double quotes, and
    // "local" * for the writable pack, one per line.
    std::string packlist_text() const;
    // The preset file's object, in member order.
    Json to_json() const;
};

// The ordered map from slug to preset. Replacing the preset under an
// existing slug keeps its place. Every member takes the map's lock, so the
// installation worker may replace single entries; the presets themselves
// are shared, not copied.
class RecipeMap {
public:
    using Item = std::pair<std::string, std::shared_ptr<Recipe>>;

    // The preset under slug, or nullptr.
    std::shared_ptr<Recipe> get(const std::string& slug) const;
    // Throws std::out_of_range when slug is absent.
    std::shared_ptr<Recipe> at(const std::string& slug) const;
    bool contains(const std::string& slug) const;
    // Replaces in place, or appends at the end.
    void set(const std::string& slug, std::shared_ptr<Recipe> recipe);
    bool erase(const std::string& slug);
    std::vector<std::string> keys() const;
    // A copy of the entries, in order, for iterating.
    std::vector<Item> items() const;
    std::size_t size() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Item> items_;
};

// The presets of the process.
extern RecipeMap recipes;

// The slugs of the launchable (local) presets, in the map's order.
std::vector<std::string> launchable_slugs();

// Every name that at least one of presets has (has_package), gathered once:
// the statuses of a whole catalog ask this for each of its packages.
std::unordered_set<std::string> packages_of_any(const std::vector<Recipe>& presets);

// Builds the presets at start-up (UI thread): the built-in ones, saved
// anew; `default`, loaded from its file; then every preset file in
// CONFIG_DIR/recipes whose stem is its own slug, in name order. Starts from
// an empty map.
void prepare_recipes();

}  // namespace zuno
