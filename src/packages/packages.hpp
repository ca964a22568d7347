// The package catalog `Repo`: the catalog and its repositories, package
// installation and local archive installation.
#pragma once

#include "core/common.hpp"
#include "core/concurrent.hpp"
#include "core/documents.hpp"
#include "packages/download.hpp"
#include "packages/ordered_map.hpp"
#include "packages/package_list.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

struct stat;

namespace zuno {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// One package of the catalog. Set once when made, never changed.
struct PackageRecord {
    std::string url;   // archive address; empty: cannot be downloaded
    std::string file;  // archive file name below downloads/
    std::string description;
    std::string version;   // as the source announces it; may be empty
    std::string checksum;  // lower-case hex SHA-256; empty: nothing verified
    bool local = false;    // special package or folder of packs/
};

// One source of packages: the main list, or a community repository.
struct RepoRecord {
    std::string url;
    std::string name = "N/A";
    std::string version;
    Json events = Json::object();
    std::string status = "Offline";
    bool local = false;     // a user repository (config keys repos / disabled-repos)
    bool disabled = false;  // in disabled-repos: neither fetched nor read
};

using PackageMap = OrderedMap<PackageRecord>;
using RepoMap = OrderedMap<RepoRecord>;

// A whole catalog, as readers see it.
struct Catalog {
    PackageMap package_info;
    RepoMap repo_info;
};

// One progress value of a package job: the item (a package or archive) and
// its percentage, with the bytes behind the percentage where a download
// knows them (expected 0: not known).
struct Progress {
    Progress() = default;
    Progress(std::string item_name, int item_percent, std::uint64_t done = 0, std::uint64_t expected = 0)
        : item(std::move(item_name)), percent(item_percent), bytes_done(done), bytes_expected(expected) {}
    std::string item;
    int percent = 0;  // 0..100
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_expected = 0;
    // The whole batch the value belongs to: bytes of its downloads on disk
    // and in all (0: not known), and bytes that came over the network since
    // it began (what a speed is measured from).
    std::uint64_t batch_done = 0;
    std::uint64_t batch_total = 0;
    std::uint64_t transferred = 0;
    // Some of the batch's downloads have no size: batch_total is what the
    // others come to, a least total.
    bool batch_total_partial = false;
    // Set on the value that says a download failed for now and is tried
    // again: the attempt that comes (2 or later) of how many, after a wait.
    int retry_attempt = 0;
    int retry_attempts = 0;
    std::chrono::milliseconds retry_wait{0};
    bool operator==(const Progress&) const = default;
};
// Receives the progress values of an install; returns false to stop asking.
using ProgressConsumer = std::function<bool(const Progress&)>;

// A package a batch could not bring up to date, and why (a short reason
// fit for a log line).
struct PackageFailure {
    std::string name;
    std::string reason;
    bool operator==(const PackageFailure&) const = default;
};

// The volume of the data folder cannot hold a batch.
struct SpaceShortage {
    fs::path folder;
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
    // "There is not enough free space in '{folder}': the packages need {needed}
    // and {available} is free."
    std::string message() const;
};

// What a batch of installs came to.
struct BatchReport {
    std::vector<PackageFailure> failed;
    // Set: the batch was refused before anything was downloaded.
    std::optional<SpaceShortage> no_space;
    // The consumer stopped asking, or the launcher closed.
    bool stopped = false;
};

struct BatchOptions {
    // Unpack again the packages that are installed and current (a repair).
    bool reinstall = false;
    // Logs a name the catalog lacks, in its turn; unset: "Unable to locate
    // package {name}".
    std::function<void(const std::string&)> unknown;
    // Records to install instead of the catalog's, by name (a shared
    // preset's pinned versions and digests).
    OrderedMap<PackageRecord> pinned;
    // The job's cancel token: once set, the batch stops at its next safe
    // point (no package is left half-replaced) and reports stopped.
    CancelToken cancel;
};

// <data>/packs/<name>.sha256: the SHA-256 of the archive the package folder
// was unpacked from, written beside its version file. Any thread.
fs::path package_digest_path(const std::string& name);
// The first line of a version file (or a digest file beside it) without
// the blanks around it; empty when it cannot be read.
std::string read_version_file(const fs::path& path);

// A question a local install asks the user. The consumer sets response to
// true for Yes before it returns; the install reads it afterwards.
struct Question {
    std::string title;
    std::string message;
    bool response = false;
};

// (archive path, installed into the local pack).
using LocalResult = std::pair<fs::path, bool>;

// One value of a local install: a progress value or nothing (hide the
// display), and either the current result or, once, a question.
struct LocalValue {
    std::optional<Progress> progress;
    std::variant<LocalResult, std::shared_ptr<Question>> second;
};
using LocalConsumer = std::function<bool(const LocalValue&)>;

// An address as the user typed it, without the blanks around it: the text
// to check and store. Any thread.
std::string typed_repository_url(std::string_view text);

// Why url cannot serve as a community repository's address, or nothing when
// it can: it must be an http or https address with a host, and nothing else
// (blanks around it included; callers trim typed text with
// typed_repository_url first). The message is a sentence fit for a dialog
// and the log. Any thread.
std::optional<std::string> repository_url_error(const std::string& url);

// The package catalog.
//
// Readers never meet a half-built catalog: every build fills a private
// working copy while it holds `lock`, and publishes it as one immutable
// snapshot at its end. package_info(), repo_info() and catalog() hand out the
// last published snapshot, which stays valid as long as the caller keeps it,
// whatever builds run meanwhile. Taking a snapshot never waits for a build.
//
// A list, index or cache file that is valid JSON of the wrong shape (a top
// level that is not an object, "repos" not a list of texts, "packages" or a
// package entry not an object, a member of the wrong type) is treated like an
// unreadable document: a fetched one counts as a failed fetch and the cache
// serves; a cache file counts as unreadable and the source contributes
// nothing. The build always goes on and ends.
//
// The build steps (get_package_list, add_custom_repos, add_local_packages,
// remove_local_packages, add_package, add_repo) change the working copy of
// the build that calls them; called outside a build, each runs as a small
// build of its own (taking `lock`) and publishes at once.
//
// The user repository operations never wait for a build: they change the
// published snapshot at once (by publishing a changed copy), and when a build
// runs they are applied again to its result before it is published, so no
// build loses them.
class Repo {
public:
    Repo();
    Repo(const Repo&) = delete;
    Repo& operator=(const Repo&) = delete;

    // The built-in pseudo packages, in order: default, local.
    const OrderedMap<std::string> special_packages;

    // Held by every build (including its network calls) and by the event
    // refresh while it reads repository events. Not recursive.
    std::mutex lock;

    // False while the last fetch of the main list failed for want of a
    // connection. Written by the building thread, read after its completion.
    std::atomic<bool> is_connected{true};

    // The last published catalog and its two maps. Any thread.
    std::shared_ptr<const Catalog> catalog() const;
    std::shared_ptr<const PackageMap> package_info() const;
    std::shared_ptr<const RepoMap> repo_info() const;

    // --- Building --------------------------------------------------------

    // Full build under the lock: default and local, the main list, community
    // repositories, folders of packs. Its requests end once cancel is set
    // (each then counts as failed, as when the network fails). Catalog
    // worker (fetch) or UI thread (no fetch). Always true.
    bool generate_package_info(bool fetch = true, const CancelToken& cancel = {});
    // Full build, or with local a refresh of the packs folders only (under
    // the lock, UI thread). Always true.
    bool update_package_info(bool fetch = true, bool local = false, const CancelToken& cancel = {});
    // Adds the main list's repository record and returns the list, fetched
    // (and cached) or from cache. Sets is_connected.
    PackageEntries get_package_list(const std::string& url = PACKAGELIST_URL(), bool fetch = true,
                                    const CancelToken& cancel = {});
    // Adds the repository list's and the user's repositories and their
    // packages. Always true.
    bool add_custom_repos(bool fetch = true, const CancelToken& cancel = {});
    // Adds the folders of <data>/packs not yet in the catalog, sorted, then
    // moves local to the end. False when packs cannot be listed.
    bool add_local_packages(const std::string& description = "Locally available content.");
    // Removes the local packages other than default and local.
    void remove_local_packages();
    // Appends one package; false when the name is taken, when the name or its
    // archive name is not a plain file name, or when either would take the
    // place of one of the launcher's own files (is_reserved_name).
    bool add_package(const std::string& name, const Json& entry = Json::object(), const std::string& url = "",
                     const std::string& description = "", bool local = false);
    // Appends one repository; false when the address is taken.
    bool add_repo(const std::string& url, const std::string& name = "N/A", bool local = false, bool disabled = false);

    // Cache file name: MD5 hex + ".json" with hashed, else the last path
    // segment of source.
    static std::string get_repo_file_name(const std::string& source, bool hashed = false);
    // CONFIG_DIR/repos/<name>, or the seed copy repos/<name> in the resource
    // folder when the former is no regular file. Only the parts the catalog
    // reads are kept (of an index with hashed, of the repository list for
    // "repos.json", else of a package list), within the fetch budget; a file
    // over 16 MiB is refused. Empty object on failure.
    Json load_repo_file(const std::string& source, bool hashed = false) const;
    // Writes CONFIG_DIR/repos/<name> in the launcher's JSON format. With the
    // size of the document as it was fetched, the file never takes more: it
    // is written without layout when the format would, and not at all (the
    // old cache stays, "Could not save repo file.") when even that would.
    void save_repo_file(const std::string& source, const Json& content, bool hashed = false,
                        std::optional<std::size_t> fetched_size = std::nullopt) const;

    // --- User repositories (UI thread, Repositories tab; never wait) -----

    // Trims the typed address (typed_repository_url), then refuses one that
    // repository_url_error refuses: logs "Could not add repository '{url}'."
    // with the reason and stores nothing.
    void add_local_repo(const std::string& typed);
    void remove_local_repos(const std::vector<std::string>& urls);
    void enable_repo(const std::string& url, bool enable = true);
    // Writes the user repositories of the published catalog to the config
    // keys repos and disabled-repos and saves the configuration.
    void save_repo_list();

    // --- Queries (any thread, no lock) -------------------------------------

    bool package_exists(const std::string& name) const;
    // zuno_ followed by any platform key.
    static bool is_platform_package(std::string_view name);
    // The content folder names: cars, levels, cups, gfx, models, music, wavs,
    // strings.
    static std::vector<std::string> get_content_types();
    // Archive name of a package whose source names none: the name plus the
    // extension of the address's last path segment ("" without a dot), or
    // plus ".zip" when the address is empty.
    static std::string get_package_file_name(const std::string& name, const std::string& url);
    // The same for a package of the catalog, from its address.
    std::string get_package_file_name(const std::string& name) const;
    // Not empty, not "." or "..", no slash or backslash, not absolute.
    static bool is_plain_file_name(std::string_view name);
    // A package name (archive: false) or archive name (archive: true) that
    // names one of the launcher's own files: below packs a version file
    // (*.ver), an archive's digest (*.sha256), a packlist (*.txt) or a
    // staging folder; below downloads the
    // local archives' folder (local), a version file or a partial download
    // (*.part). Letter case is ignored.
    static bool is_reserved_name(std::string_view name, bool archive);
    // The folder beside packs/<name> that an archive is unpacked into before
    // it takes the package folder's place.
    static std::string get_staging_name(const std::string& name);
    // Where an older package folder waits while the new one takes its place.
    static std::string get_set_aside_name(const std::string& name);

    // --- Installation (package workers; queries also on the UI thread) -----
    // Every name below must be in the catalog, except for install_package.

    // <data>/downloads/<file>.
    fs::path get_package_file(const std::string& name) const;
    // The data folder for default, else <data>/packs/<name>. Any thread.
    fs::path get_package_dir(const std::string& name) const;
    // Moves the package towards installed and current: downloads (with
    // resume when it has a checksum), verifies, unpacks, records versions.
    // Hands out (name, percent) while downloading; ends without a closing
    // value, success or not. Package worker; consumer on the same thread.
    void install_package(const std::string& name, const ProgressConsumer& consumer = {});
    // install_package for each name in turn, as one batch:
    //  - first the bytes to download are learned (HEAD, all at once) and the
    //    batch is refused when the data folder's volume cannot hold the
    //    archives and what they unpack to (taken as their size);
    //  - a package's archive is hashed as it downloads, and the next
    //    package downloads while one unpacks; the log reads as if they ran
    //    one after another;
    //  - a package that fails is reported and the batch goes on.
    // Progress values carry the batch's bytes. The downloads follow retry,
    // else retry_policy(). Package worker; the consumer is called on one
    // thread at a time, not always this one.
    BatchReport install_packages(const std::vector<std::string>& names, const ProgressConsumer& consumer = {},
                                 const BatchOptions& options = {}, const std::optional<RetryPolicy>& retry = {});
    // Extracts the archive into a staging folder beside the package folder
    // and puts it in the package folder's place only when 7-Zip reported
    // success; the older folder is set aside first and deleted last, and a
    // start after a kill in between puts it back. So the package folder is
    // the older complete one or the new complete one. Stale staging
    // folders of earlier runs are removed first. The running platform's game
    // package with the game in the data folder's root is also extracted into
    // the data folder. True when the package folder holds the archive.
    bool unpack_package(const std::string& name);
    // Deletes the package folder and its packs version file; local packages
    // are never removed.
    void remove_package(const std::string& name);
    // folder is "packs" or "downloads". Nothing / empty text for a local
    // package.
    void write_package_version(const std::string& name, const std::string& folder = "packs");
    std::string get_package_version(const std::string& name, const std::string& folder = "packs") const;
    bool verify_package(const std::string& name) const;
    bool is_downloaded(const std::string& name) const;
    bool is_installed(const std::string& name) const;
    bool is_outdated(const std::string& name, const std::string& folder = "packs") const;
    // is_installed and is_outdated (packs) of every package of a catalog
    // snapshot, in its order, for a whole list of statuses at once: one
    // listing of the packs folder, and for the packages that have a folder
    // their version files, each read again only when it is not the file
    // read last time (another inode, size, or change time). Any thread.
    struct InstallState {
        bool installed = false;
        bool outdated = false;
    };
    std::vector<InstallState> install_states(const PackageMap& packages) const;
    // Reads every small version file of the packs folder into what
    // install_states keeps, so that its next call finds them known; logs
    // nothing (install_states reads and logs the others in its turn). Needs
    // no catalog: it runs beside a build. Any thread.
    void read_version_files() const;

    // --- Local archives (local install worker) -----------------------------

    // An absolute name unchanged, else <data>/downloads/local/<name>.
    fs::path get_local_path(const std::string& name) const;
    // Installs one archive into packs/local: downloads it first when
    // download is true (into downloads/local under the last part of its
    // name), asks once through a Question when its layout is doubtful,
    // unpacks through the staging folder. Reads the config key fix-cases.
    // Once cancel is set, does nothing more than hand out the result (a
    // download under way ends as failed). Returns the last result pair
    // handed out. Local install worker; the consumer is called on it and may
    // block for the user's answer.
    LocalResult install_local(const std::string& name, const std::string& url = "", bool download = false,
                              const LocalConsumer& consumer = {}, const CancelToken& cancel = {});
    // Extracts into the local staging folder and merges that into
    // packs/local (lower-casing paths with fix_cases); the staging folder is
    // removed.
    bool unpack_local(const fs::path& archive, bool fix_cases = true);
    // The local install's staging folder: packs/.local.unpacking, out of
    // reach of every downloaded file name.
    fs::path get_local_staging_dir() const;
    // A name that a link's download may not take in downloads/local because
    // the launcher's own files there use it: a partial download (*.part).
    // Letter case is ignored. A download under such a name fails with
    // "Could not download file {url}." and the reason.
    static bool is_reserved_local_name(std::string_view name);

    // Back to an empty catalog, is_connected true (start-up and tests).
    void reset();

    // Finishes or undoes every folder swap a run that ended during an
    // unpack left in packs: a set-aside folder whose package folder is
    // missing is put back ("Restored <folder>." in the log), every other
    // staging or set-aside folder is removed. Safe only while no package
    // job runs: start-up calls it before anything reads the packs, and each
    // unpack before it begins. Any thread.
    void recover_unpacks() const;

    // The points of a folder swap in unpack, for tests that end a process
    // there: the new folder is complete beside the old one, the old one is
    // set aside, the new one has taken its place.
    enum class SwapStep { unpacked, set_aside, swapped };
    // Called at each step on the unpacking thread; empty by default.
    static void set_swap_hook(std::function<void(SwapStep)> hook);

private:
    // add_package inside a build, taking the texts out of entry.
    bool add_entry(const std::string& name, PackageEntry&& entry, const std::string& url,
                   const std::string& description, bool local);
    // A source's document (a repository index's members but its packages)
    // and its packages, checked.
    struct SourceList {
        Json document = Json::object();
        PackageEntries packages;
    };
    // The cache file of a source as load_repo_file reads it, checked as the
    // build checks it (a main list or an index with hashed); logs what
    // failed and gives an empty list then.
    SourceList load_cached_list(const std::string& source, bool hashed) const;
    // The same, telling failed what failed (with what load_cached_list logs)
    // and giving nothing then. Any thread.
    using ListFailure = std::function<void(const std::string& message, const std::exception& error)>;
    std::optional<SourceList> read_cached_list(const std::string& source, bool hashed, const ListFailure& failed) const;
    // A copy of a package's record; throws std::out_of_range when absent.
    PackageRecord record(const std::string& name) const;
    // Runs steps on a working copy made from the published catalog and
    // publishes it with the user edits made meanwhile; on an error the
    // published catalog stays. The caller holds `lock`.
    // fresh: the steps start from an empty catalog, not from a copy of the
    // published one.
    void rebuild(const std::function<void()>& steps, bool fresh = false);
    // A build step: directly inside a build on this thread, else as a
    // rebuild of its own under `lock`.
    void run_step(const std::function<void()>& step);
    bool building_here() const;
    // A name that get_staging_name or get_set_aside_name gives.
    static bool is_staging_name(std::string_view name);
    // Applies a user edit to the published catalog, and to the running
    // build's result when it publishes.
    void edit(const std::function<void(Catalog&)>& change);
    void build(bool fetch, const CancelToken& cancel);
    void refresh_local();
    // The index of a repository: as fetched (or found unchanged) when
    // fetched is given and holds one, else from its cache file; logs what
    // failed.
    SourceList fetch_repo_index(const std::string& url, Outcome<Refreshed>* fetched);

    // The per-package operations on one record, so that an install keeps
    // the record it started with whatever builds publish meanwhile.
    fs::path package_file(const PackageRecord& package) const;
    bool verify(const PackageRecord& package) const;
    bool installed(const std::string& name, const PackageRecord& package) const;
    bool outdated(const std::string& name, const PackageRecord& package, const std::string& folder) const;
    std::string version_of(const std::string& name, const PackageRecord& package, const std::string& folder) const;
    // Not durable in a batch, which flushes them all at its end: one lost in
    // a crash before that makes its package count as outdated, so the next
    // install mends it.
    void write_version(const std::string& name, const PackageRecord& package, const std::string& folder,
                       bool durable = true);
    struct Planned;
    // checked: a package of a batch whose archive was checked ahead.
    bool unpack(const std::string& name, const PackageRecord& package, const Planned* checked = nullptr);
    enum class Fetched { unpack, ended, failed, stopped };
    // What a batch knows of its packages before it starts: records,
    // folders, archives and partial files. Package worker.
    std::vector<Planned> survey(const std::vector<std::string>& names, const BatchOptions& options) const;
    Fetched fetch_planned(Planned& item, const RetryPolicy& rules, const ProgressConsumer& consumer,
                          const CancelToken& cancel);
    bool unpack_planned(Planned& item);

    // The packs version file at path as install_states reads it, from
    // known_versions_ while the file is the one read last time.
    std::string known_version(const fs::path& path) const;
    // The version file named file in the packs folder packs, open as folder
    // (or -1), as known_version reads it, without walking its path. quiet:
    // only a small regular file is read, and nothing is logged.
    std::string version_in(int folder, const fs::path& packs, const std::string& file, bool quiet = false) const;
    // The text of the version file under key while info still describes the
    // file read last time.
    std::optional<std::string> cached_version(const std::string& key, const struct ::stat& info) const;
    // Keeps text for key when the file was read whole and has settled;
    // forgets key otherwise.
    void remember_version(const std::string& key, const struct ::stat& info, bool whole, std::string text) const;

    Catalog work_;  // the running build's working copy (its thread only)
    mutable std::mutex state_mutex_;
    // Guarded by state_mutex_:
    std::shared_ptr<const Catalog> snapshot_;
    bool building_ = false;
    std::thread::id builder_;
    std::vector<std::function<void(Catalog&)>> pending_;  // user edits during the build

    // Version files read by install_states, by path.
    struct KnownVersion {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t changed = 0;  // ns
        std::string text;
    };
    mutable std::mutex versions_mutex_;
    mutable std::unordered_map<std::string, KnownVersion> known_versions_;
};

// The one catalog of the process.
extern Repo repo;

}  // namespace zuno
