// Sharing presets exactly: exporting a preset's share, reading one, adding
// its repositories and importing it.
#include "core/common.hpp"
#include "core/display_text.hpp"
#include "core/helpers.hpp"
#include "core/json_io.hpp"
#include "core/logging.hpp"
#include "model/launcher.hpp"

#include <algorithm>
#include <map>

namespace zuno {

namespace {

// Answers only for a package whose folder under packs/ exists. It pairs the version read from
// packs/<name>.ver with the digest read from the package's digest file, so callers can compare
// both against a share.
std::optional<InstalledPackage> installed_package(const std::string& name) {
    std::error_code code;
    if (!fs::is_directory(get_data_dir() / "packs" / name, code)) return std::nullopt;
    return InstalledPackage{read_version_file(get_data_dir() / "packs" / (name + ".ver")),
                            read_version_file(package_digest_path(name))};
}

// A file's path, also from the file: address a desktop hands over.
std::string path_of(const std::string& file_or_address) {
    std::string_view text = file_or_address;
    // Anything that is not a file: address is taken to be a plain path and returned unchanged.
    if (!text.starts_with("file://")) return file_or_address;
    text.remove_prefix(7);
    if (text.starts_with("localhost/")) text.remove_prefix(9);
    std::string path;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto hex = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        // Percent escapes are decoded only when two hex digits follow. For example "a%2Fb" gives
        // 2*16+15 = 47, a '/', so the result is "a/b". A lone or malformed '%', as in "50%" or
        // "%zz", is copied as it is.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            path += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            path += text[i];
        }
    }
    return path;
}

// The source a catalog package came from: the first source, in catalog
// order, whose cached document offers it. Each document is read once.
class SourceFinder {
public:
    // Only a reference to the repository map is kept, so the map must outlive the finder.
    explicit SourceFinder(const RepoMap& repos) : repos_(repos) {}

    // The main package list is asked first. Then every other repository is asked in the map's
    // order, skipping disabled ones and the main list so it is not asked twice.
    std::optional<std::string> find(const std::string& name) {
        const std::string main_list = PACKAGELIST_URL();
        if (offers(main_list, false, name)) return main_list;
        for (const auto& [url, record] : repos_) {
            if (url == main_list || record.disabled) continue;
            if (offers(url, true, name)) return url;
        }
        return std::nullopt;
    }

private:
    // Each URL's document is loaded at most once and cached in loaded_. An index document keeps
    // its packages under "packages" and counts as an empty object without them. The main list's
    // document is itself the package object.
    bool offers(const std::string& url, bool index, const std::string& name) {
        auto found = loaded_.find(url);
        if (found == loaded_.end()) {
            Json document = repo.load_repo_file(url, index);
            Json packages =
                index ? (document.contains("packages") ? document["packages"] : Json::object()) : std::move(document);
            found = loaded_.emplace(url, std::move(packages)).first;
        }
        // A cached document that is not an object offers no package.
        return found->second.is_object() && found->second.contains(name);
    }

    const RepoMap& repos_;
    std::map<std::string, Json> loaded_;
};

// Installs a share's packages as pinned; the ones that differ from the
// catalog only when their pinned archive is still in the downloads folder,
// or, by the player's choice, in the catalog's version.
class ImportShareThread : public Task {
public:
    // left_out arrives holding the packages the caller already excluded. run() adds to it, and the
    // completion callback reads it afterwards, together with report.
    ImportShareThread(Recipe recipe, OrderedMap<PackageRecord> pinned, std::vector<std::string> if_downloaded,
                      std::vector<std::string> available, std::vector<PackageFailure> left_out)
        : recipe_(std::move(recipe)),
          pinned_(std::move(pinned)),
          if_downloaded_(std::move(if_downloaded)),
          available_(std::move(available)) {
        this->left_out = std::move(left_out);
    }

    BatchReport report;
    std::vector<PackageFailure> left_out;

    void run(JobContext& context) override {
        // Forwards each progress value to the job and returns false once the job has been
        // cancelled.
        const auto consumer = [&context](const Progress& value) {
            context.progress(value);
            return !context.cancelled();
        };
        // Pinned packages that do not depend on a downloaded archive go straight into the pinned
        // batch.
        std::vector<std::string> names;
        for (const auto& [name, record] : pinned_)
            if (std::find(if_downloaded_.begin(), if_downloaded_.end(), name) == if_downloaded_.end())
                names.push_back(name);
        for (const std::string& name : if_downloaded_) {
            // import_share appends every name in if_downloaded to the pinned map as well, so this
            // lookup finds a record.
            const PackageRecord& record = *pinned_.find(name);
            const fs::path archive = get_data_dir() / "downloads" / record.file;
            std::string digest;
            std::error_code code;
            try {
                // The digest stays empty when the archive is missing or cannot be read, so such a
                // package goes to left_out below.
                if (fs::is_regular_file(archive, code)) digest = file_sha256(archive);
            } catch (const std::exception& error) {
                print_error("Could not read '" + archive.string() + "'.", error);
            }
            // The archive must be the pinned one, and of the pinned version:
            // a share cannot relabel an archive the player already has.
            const std::string version = read_version_file(get_data_dir() / "downloads" / (name + ".ver"));
            if (digest == record.checksum && version == record.version) {
                print_log("Using the downloaded archive of " + name + " " + record.version + ".");
                names.push_back(name);
            } else {
                left_out.push_back({name, "the catalog has another archive than the shared one"});
            }
        }
        BatchOptions options;
        // The pinned version is unpacked again even where another one is.
        options.reinstall = true;
        // The pinned records are handed over so the installer can use the shared version and
        // checksum instead of the catalog's.
        options.pinned = pinned_;
        options.cancel = context.cancel_token();
        if (!names.empty()) report = repo.install_packages(names, consumer, options);
        // Catalog-version installs run only when the pinned batch neither ran out of space nor was
        // stopped. Their failures are appended, and their no_space and stopped flags replace the
        // first batch's.
        if (!available_.empty() && !report.no_space && !report.stopped) {
            BatchOptions rest;
            rest.cancel = context.cancel_token();
            const BatchReport more = repo.install_packages(available_, consumer, rest);
            report.failed.insert(report.failed.end(), more.failed.begin(), more.failed.end());
            report.no_space = more.no_space;
            report.stopped = more.stopped;
        }
        // The recipe is cooked after both batches, whatever failed.
        recipe_.cook();
        context.progress(std::nullopt);
    }

private:
    Recipe recipe_;
    OrderedMap<PackageRecord> pinned_;
    std::vector<std::string> if_downloaded_;
    std::vector<std::string> available_;
};

}  // namespace

// Each package must be in the catalog, come from a repository, be installed and have a known
// archive digest. The first package that fails any of these ends the export with an error naming
// it, and no partial share is returned.
std::variant<PresetShare, ShareError> Launcher::export_share(const std::string& slug) const {
    const auto recipe = recipes.get(slug);
    if (!recipe || !recipe->local) return ShareError{"There is no preset '" + display_text(slug) + "' to share."};
    PresetShare share;
    // A preset without a title is shared under its slug.
    share.name = recipe->title.empty() ? recipe->slug : recipe->title;
    share.root = recipe->root;
    share.writable = recipe->writable;
    const auto packages = repo.package_info();
    const auto repos = repo.repo_info();
    // One finder serves the whole loop, so each repository document is loaded once even when many
    // packages come from it.
    SourceFinder sources(*repos);
    for (const std::string& name : recipe->packages) {
        const std::string shown = "'" + display_text(name) + "'";
        const PackageRecord* record = packages->find(name);
        if (!record) return ShareError{"The package " + shown + " is not in the catalog, so it cannot be shared."};
        if (record->local)
            return ShareError{"The package " + shown + " is a folder of this computer and comes from no repository."};
        const auto present = installed_package(name);
        if (!present) return ShareError{"The package " + shown + " is not installed: install the preset first."};
        // Only a digest of the archive itself: the catalog's checksum may
        // name another archive of the same version than the one installed.
        std::string digest = present->sha256;
        // With no recorded digest, the archive in downloads/ is hashed instead. This happens only
        // when its .ver file names the installed version, so the digest cannot belong to a
        // different version. A read error leaves the digest empty.
        if (digest.empty()) {
            const fs::path archive = get_data_dir() / "downloads" / record->file;
            std::error_code code;
            if (fs::is_regular_file(archive, code) &&
                read_version_file(get_data_dir() / "downloads" / (name + ".ver")) == present->version) {
                try {
                    digest = file_sha256(archive);
                } catch (const std::exception&) {
                }
            }
        }
        if (digest.empty())
            return ShareError{"The archive " + shown +
                              " was installed from is not known: repair the preset, then share it again."};
        const auto source = sources.find(name);
        if (!source) return ShareError{"The repository of " + shown + " is not known."};
        share.packages.push_back({name, present->version, digest, *source});
    }
    return share;
}

// Returns nullopt on success. Any error from the export or from writing is returned as a
// ShareError, and a write failure is also logged.
std::optional<ShareError> Launcher::export_share_file(const std::string& slug, const fs::path& path) const {
    const auto share = export_share(slug);
    if (const auto* error = std::get_if<ShareError>(&share)) return *error;
    try {
        write_text_file_atomic(path, share_file_text(std::get<PresetShare>(share)));
    } catch (const std::exception& error) {
        print_error("Could not write '" + path.string() + "'.", error);
        return ShareError{"Could not write '" + display_text(path.string()) + "': " + error.what()};
    }
    print_log("Shared preset " + slug + " in '" + path.string() + "'.");
    return std::nullopt;
}

ShareReview Launcher::review_share(const PresetShare& share) const {
    // Each share row is classified against the current catalog, the repository list and the main
    // list's URL. installed_package is passed as the lookup for what is installed now.
    return {share, compare_share(share, *repo.package_info(), *repo.repo_info(), PACKAGELIST_URL(), installed_package)};
}

std::variant<ShareReview, ShareError> Launcher::read_share(const std::string& file_or_link) const {
    // Default-constructed, the variant holds an empty PresetShare. It holds a ShareError only if
    // reading fails below.
    std::variant<PresetShare, ShareError> share;
    if (is_share_link(file_or_link)) {
        share = parse_share_link(file_or_link);
    } else {
        // Files handed over by a desktop as file: addresses are turned into plain paths first.
        const std::string path = path_of(file_or_link);
        std::string text;
        try {
            // One byte more than a share may have tells a larger file.
            text = read_text_file(path, SHARE_MAX_BYTES + 1);
        } catch (const LocalFileRefused&) {
            share = ShareError{"This preset share cannot be used: it is larger than " +
                               std::to_string(SHARE_MAX_BYTES / 1024) + " KiB or not a file."};
        } catch (const std::exception& error) {
            share = ShareError{"Could not read '" + display_text(path) + "': " + error.what()};
        }
        // The text is parsed only when the read raised nothing.
        if (!std::holds_alternative<ShareError>(share)) share = parse_share(text);
    }
    // Failures from a link, the read or parsing are all logged the same way and returned without a
    // review.
    if (const auto* error = std::get_if<ShareError>(&share)) {
        print_log("Could not open the shared preset.\n  " + error->message);
        return *error;
    }
    return review_share(std::get<PresetShare>(share));
}

void Launcher::open_share(const std::string& file_or_link) {
    // Opened shares are queued in arrival order. take_opened_share hands them out first in, first
    // out, and nullopt means the queue is empty.
    opened_shares_.push_back(file_or_link);
    notify(Change::share);
}

std::optional<std::string> Launcher::take_opened_share() {
    if (opened_shares_.empty()) return std::nullopt;
    std::string next = std::move(opened_shares_.front());
    opened_shares_.pop_front();
    return next;
}

bool Launcher::add_share_repositories(const std::vector<std::string>& urls) {
    // Nothing is added unless the repositories page is shown and there are URLs to add.
    if (!view_state().repositories_page || urls.empty()) return false;
    bool added = false;
    for (const std::string& url : urls) {
        // URLs that repository_url_error rejects, and repositories that are already enabled, are
        // skipped. Unknown ones are added first; disabled ones are only enabled again.
        if (repository_url_error(url)) continue;
        const auto known = repo.repo_info()->find(url);
        if (known && !known->disabled) continue;
        if (!known) repo.add_local_repo(url);
        repo.enable_repo(url, true);
        added = true;
    }
    if (!added) return false;
    notify(Change::repositories);
    // Only when something changed is the package list refreshed, and its result becomes the result
    // of the call.
    return refresh_packs(true);
}

bool Launcher::can_import_share() const {
    // An import writes into packs/ like any package job: not under the game,
    // and only into an installed game.
    return view_state().packs_page && game_installed();
}

bool Launcher::import_share(const PresetShare& share, bool install_available) {
    if (!game_installed()) {
        print_log("A shared preset can be imported once the game is installed.");
        return false;
    }
    if (running_.game) {
        print_log("A shared preset cannot be imported while the game runs.");
        return false;
    }
    // Beyond an installed game that is not running, the packs page must be shown and no other
    // package job may be taking the slot.
    if (!can_import_share() || !slot_free()) return false;
    const std::string slug = slugify(share.name);
    if (const auto existing = recipes.get(slug)) {
        // A built-in preset, or any preset with the slug "default", is never replaced. A local
        // preset is replaced only when the player answers yes, and without an asker the import is
        // refused.
        if (!existing->local || slug == "default") {
            if (asker())
                asker()->ask(
                    "Import Preset",
                    "The name '" + display_text(share.name) + "' belongs to a built-in preset; nothing was imported.",
                    LauncherView::Style::error);
            return false;
        }
        if (!asker() || asker()->ask("Import Preset", "Replace the preset '" + display_text(slug) +
                                                          "' with the shared one?") != LauncherView::Answer::yes)
            return false;
    }
    const ShareReview review = review_share(share);
    const auto packages = repo.package_info();
    std::vector<std::string> names;
    OrderedMap<PackageRecord> pinned;
    std::vector<std::string> if_downloaded;
    std::vector<std::string> available;
    std::vector<PackageFailure> left_out;
    for (const ShareRow& row : review.rows) {
        const std::string& name = row.pinned.name;
        // Missing packages and packages from unused repositories are reported and kept out of the
        // preset entirely.
        switch (row.kind) {
            case ShareKind::missing:
                left_out.push_back({name, "it is not in the catalog"});
                continue;
            case ShareKind::new_repository:
                left_out.push_back({name, "its repository " + row.pinned.repository + " is not used"});
                continue;
            default:
                break;
        }
        names.push_back(name);
        // Packages already installed as shared join the preset but need no install.
        if (row.installed) continue;
        const PackageRecord* found = packages->find(name);
        // A package the review accepted but the catalog lacks still joins the preset's list. It is
        // only reported as left out.
        if (!found) {
            left_out.push_back({name, "it is not in the catalog"});
            continue;
        }
        const PackageRecord& record = *found;
        // An exact match is pinned. For a differing package, install_available chooses the catalog
        // version; otherwise it is pinned only if its archive is already downloaded, which the
        // task checks.
        if (row.kind == ShareKind::same) {
            pinned.append(name, pinned_record(record, row.pinned));
        } else if (install_available) {
            print_log("Installing " + name + " " + record.version + " instead of the shared " + row.pinned.version +
                      ".");
            available.push_back(name);
        } else {
            pinned.append(name, pinned_record(record, row.pinned));
            if_downloaded.push_back(name);
        }
    }
    auto recipe = std::make_shared<Recipe>(std::vector<std::string>{}, share.name, "", slug, false, true);
    recipe->add_packages(names);
    recipe->writable = share.writable;
    recipe->root = share.root;
    // The preset is stored, saved and selected before the job starts, so it exists even if the job
    // fails or is cancelled.
    recipes.set(slug, recipe);
    recipe->save();
    refresh_presets();
    select_preset(slug);

    // What must stand installed exactly as shared once the job has ended.
    std::vector<SharedPackage> expected;
    // Only pinned packages are checked afterwards. Catalog-version installs are judged by the
    // batch report alone.
    for (const ShareRow& row : review.rows)
        if (pinned.find(row.pinned.name)) expected.push_back(row.pinned);
    auto task = std::make_shared<ImportShareThread>(*recipe, std::move(pinned), std::move(if_downloaded),
                                                    std::move(available), std::move(left_out));
    // The share's own package order is used to sort the failures reported at the end.
    std::vector<std::string> order;
    for (const SharedPackage& package : share.packages) order.push_back(package.name);
    start_package_job(PackageJob::update, "Installing shared preset...", task, [task, order, expected](Launcher& self) {
        self.end_package_job();
        // What failed is said here and not offered to Retry Failed: a retry
        // installs the catalog's version, which is the player's own choice.
        self.share_left_out_ = task->left_out;
        // Batch failures join the left-out list, so each package is reported once, under its first
        // reason.
        for (const auto& failure : task->report.failed) self.share_left_out_.push_back(failure);
        // A job stopped or ended by an error reports nothing of what it did
        // not reach: what is not installed as shared is left out all the same.
        for (const SharedPackage& package : expected) {
            const bool said = std::any_of(self.share_left_out_.begin(), self.share_left_out_.end(),
                                          [&](const PackageFailure& failure) { return failure.name == package.name; });
            const auto present = installed_package(package.name);
            // A pinned package not already reported counts as left out when it is absent, or when
            // its installed version or digest differs from the share.
            if (!said && (!present || present->version != package.version || present->sha256 != package.sha256))
                self.share_left_out_.push_back({package.name, "it was not installed"});
        }
        // A name not in the share gets order.size() and sorts last. stable_sort keeps the earlier
        // order among equal places.
        const auto place = [&order](const PackageFailure& failure) {
            return std::find(order.begin(), order.end(), failure.name) - order.begin();
        };
        std::stable_sort(self.share_left_out_.begin(), self.share_left_out_.end(),
                         [&](const auto& a, const auto& b) { return place(a) < place(b); });
        // Only the out-of-space flag is passed on. Leaving out the failed list keeps these
        // packages away from Retry Failed.
        BatchReport room;
        room.no_space = task->report.no_space;
        self.on_batch_done(room);
        for (const auto& failure : self.share_left_out_)
            print_log("Not installed from the share: " + failure.name + ": " + failure.reason);
        if (!self.share_left_out_.empty()) {
            // Goes with the next package job, as failures do.
            const std::size_t count = self.share_left_out_.size();
            // The count chooses the wording: one failure gives "1 shared package was", three give
            // "3 shared packages were".
            self.hold_status(StatusStack::Held::failures,
                             std::to_string(count) + (count == 1 ? " shared package was" : " shared packages were") +
                                 " not installed; see the log.");
        }
        self.notify(Change::packs);
    });
    return true;
}

}  // namespace zuno
