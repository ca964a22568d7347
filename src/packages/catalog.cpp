// Building the catalog: the main list, community repositories, cache files,
// local folders and the user's repositories.
#include "packages/packages.hpp"

#include "core/concurrent.hpp"
#include "core/config.hpp"
#include "core/documents.hpp"
#include "core/helpers.hpp"
#include "core/http.hpp"
#include "core/json_io.hpp"
#include "core/logging.hpp"

#include <curl/curl.h>
#include <algorithm>
#include <cctype>
#include <future>
#include <new>
#include <stdexcept>
#include <unordered_set>

namespace zuno {

// The single global Repo defined here. Its published catalog is read through snapshots, and it is
// built under lock.
Repo repo;

namespace {

// The two special records are added first in every fresh build, in this order. They are local and
// have no address, so no list can replace them later.
OrderedMap<std::string> make_special_packages() {
    OrderedMap<std::string> map;
    map.append("default", "Content present in the root game folder.");
    map.append("local", "Locally available content (writable).");
    return map;
}

// Gives the fallback when entry is not an object, when the key is missing, or when its value is
// not text. For example, a numeric "name" gives "N/A" at its use below.
std::string text_member(const Json& entry, const char* key, const std::string& fallback) {
    if (!entry.is_object()) return fallback;
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Shape checks: a document that fails one is treated like an unreadable one.
[[noreturn]] void wrong_shape(const std::string& what) {
    throw std::runtime_error("Unexpected document: " + what);
}

// A missing key passes, and text passes. A number passes only where number_allowed is set, which
// is done for "version" alone.
void check_text(const Json& object, const char* key, bool number_allowed = false) {
    auto it = object.find(key);
    if (it == object.end() || it->is_string() || (number_allowed && it->is_number())) return;
    wrong_shape(std::string("'") + key + "' is not " + (number_allowed ? "text or a number" : "text"));
}

// Checks each entry the way add_entry will read it. The first wrong one throws, so one bad entry
// rejects the whole list rather than just itself.
void check_packages(const Json& packages) {
    if (!packages.is_object()) wrong_shape("the package list is not an object");
    for (const auto& [name, entry] : packages.items()) {
        if (!entry.is_object()) wrong_shape("package '" + name + "' is not an object");
        for (const char* key : {"url", "file", "description", "checksum"}) check_text(entry, key);
        check_text(entry, "version", true);
    }
}

// A document without "repos" passes and simply lists no repositories.
void check_repo_list(const Json& document) {
    if (!document.is_object()) wrong_shape("not an object");
    auto it = document.find("repos");
    if (it == document.end()) return;
    if (!it->is_array()) wrong_shape("'repos' is not a list");
    for (const auto& url : *it)
        if (!url.is_string()) wrong_shape("'repos' holds an entry that is not text");
}

void check_index(const Json& document) {
    if (!document.is_object()) wrong_shape("not an object");
    check_text(document, "name");
    check_text(document, "version", true);
    auto events = document.find("events");
    if (events != document.end() && !events->is_object()) wrong_shape("'events' is not an object");
    auto packages = document.find("packages");
    if (packages != document.end()) check_packages(*packages);
}

// The parts of each document the catalog reads; everything else is skipped
// while it is read (json_io.hpp).
const JsonShape& package_entry_shape() {
    // Function-local statics are built once, on the first call, and C++ makes that initialisation
    // safe across threads. read_cached_list compares shapes by these addresses.
    static const JsonShape shape = JsonShape::object({{"url", JsonShape::scalar()},
                                                      {"file", JsonShape::scalar()},
                                                      {"description", JsonShape::scalar()},
                                                      {"version", JsonShape::scalar()},
                                                      {"checksum", JsonShape::scalar()}});
    return shape;
}

const JsonShape& main_list_shape() {
    static const JsonShape shape = JsonShape::map(package_entry_shape());
    return shape;
}

const JsonShape& repo_list_shape() {
    static const JsonShape shape = JsonShape::object({{"repos", JsonShape::list(JsonShape::scalar())}});
    return shape;
}

// A repository event, as the event catalog reads it.
const JsonShape& index_shape() {
    static const JsonShape event = JsonShape::object({{"title", JsonShape::scalar()},
                                                      {"date", JsonShape::scalar()},
                                                      {"packages", JsonShape::list(JsonShape::scalar())},
                                                      {"hosts", JsonShape::map(JsonShape::scalar())},
                                                      {"category", JsonShape::scalar()},
                                                      {"url", JsonShape::scalar()}});
    static const JsonShape shape = JsonShape::object({{"name", JsonShape::scalar()},
                                                      {"version", JsonShape::scalar()},
                                                      {"events", JsonShape::map(event)},
                                                      {"packages", main_list_shape()}});
    return shape;
}

// The shape of the cache file of a source (see load_repo_file).
const JsonShape& cache_shape(const std::string& source, bool hashed) {
    // Hashed files are repository indexes. The plain "repos.json" is the repository list, and any
    // other plain name is the main package list.
    if (hashed) return index_shape();
    return source == "repos.json" ? repo_list_shape() : main_list_shape();
}

// The cache file of a source (see Repo::load_repo_file).
fs::path repo_file(const std::string& source, bool hashed) {
    // Every cache lives under CONFIG_DIR()/repos, named by get_repo_file_name.
    return CONFIG_DIR() / "repos" / Repo::get_repo_file_name(source, hashed);
}

// A repository index from the network, or from its cache file when the
// server says it is unchanged, checked; no log line and no change to the
// catalog, so that many can run at once. The HEAD that learns the content
// type also asks whether the index changed, so an unchanged one takes that
// one request.
Refreshed download_index(const std::string& url, const fs::path& cache, const CancelToken& cancel) {
    Refreshed index = refresh_document(
        url, cache, index_shape(),
        [](const http::Response& head) {
            // rfind with position 0 is a prefix test. So "application/json; charset=utf-8" passes,
            // while "text/html" throws before the body is fetched.
            if (head.content_type.rfind("application/json", 0) != 0)
                throw std::runtime_error("Invalid content type: expected JSON, got '" + head.content_type + "'");
        },
        {}, cancel);
    // A shape error thrown here becomes the failed outcome of this index. fetch_repo_index then
    // logs it and reads the cache instead.
    check_index(index.document.value);
    return index;
}

// Writes what a refresh brought to the cache (see keep_refreshed).
void keep_fetched(const std::string& url, const fs::path& cache, const Refreshed& fetched) {
    // A failed cache write is only logged, so the freshly fetched document is still used for this
    // build.
    try {
        keep_refreshed(url, cache, fetched);
    } catch (const std::exception& error) {
        print_error("Could not save repo file.", error);
    }
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The path part of an address, without query and fragment.
std::string url_path(std::string_view url) {
    url = url.substr(0, url.find('#'));
    url = url.substr(0, url.find('?'));
    size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) {
        std::string_view rest = url.substr(scheme + 3);
        size_t slash = rest.find('/');
        return slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
    }
    return std::string(url);
}

// For example, "/a/b.zip" gives "b.zip". Text without a slash is returned whole.
std::string last_segment(std::string_view path) {
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Only leading and trailing whitespace is removed. Anything inside the address is left as typed.
std::string typed_repository_url(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// Returns the message to show, or nothing when the address is acceptable. The cheap scheme and
// host tests run before curl parses it.
std::optional<std::string> repository_url_error(const std::string& url) {
    const std::string_view text = url;
    if (text.empty()) return "The repository address is empty.";
    const size_t scheme_end = text.find("://");
    // Without "://" the scheme is empty and fails the test below. That guarantees scheme_end is
    // not npos where it is used next.
    const std::string_view scheme = text.substr(0, scheme_end == std::string_view::npos ? 0 : scheme_end);
    if (!iequals_ascii(scheme, "http") && !iequals_ascii(scheme, "https"))
        return "The repository address must begin with http:// or https://.";
    // curl would read "http:///x" as the host x.
    const std::string_view rest = text.substr(scheme_end + 3);
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
        return "The repository address names no host.";
    // The handle is freed by the unique_ptr on every return. A null handle can only mean curl
    // could not allocate one.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle) throw std::bad_alloc();
    const std::string address(text);
    const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, address.c_str(), 0);
    if (code == CURLUE_NO_HOST) return "The repository address names no host.";
    if (code != CURLUE_OK)
        return std::string("The repository address is not a valid address (") + curl_url_strerror(code) + ").";
    char* host = nullptr;
    // The host counts only when curl returns it and it is non-empty. curl_free releases the string
    // whether or not it was used.
    const bool has_host = curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
    curl_free(host);
    if (!has_host) return "The repository address names no host.";
    return std::nullopt;
}

// The snapshot starts as an empty catalog, so catalog() never returns null, even before the first
// build.
Repo::Repo() : special_packages(make_special_packages()), snapshot_(std::make_shared<Catalog>()) {}

// Readers get shared ownership of the current snapshot. A later publish replaces the pointer but
// never changes a catalog that someone still holds.
std::shared_ptr<const Catalog> Repo::catalog() const {
    std::lock_guard guard(state_mutex_);
    return snapshot_;
}

std::shared_ptr<const PackageMap> Repo::package_info() const {
    auto whole = catalog();
    // The aliasing constructor points at one member while sharing ownership of the whole catalog,
    // which stays alive as long as the returned pointer does.
    return {whole, &whole->package_info};
}

std::shared_ptr<const RepoMap> Repo::repo_info() const {
    auto whole = catalog();
    return {whole, &whole->repo_info};
}

// Takes lock, then state_mutex_, then versions_mutex_. Any other code taking more than one of
// these must use the same order. Afterwards readers see an empty catalog and no build is marked
// running.
void Repo::reset() {
    std::lock_guard guard(lock);
    std::lock_guard state(state_mutex_);
    work_ = Catalog();
    building_ = false;
    builder_ = {};
    pending_.clear();
    is_connected = true;
    snapshot_ = std::make_shared<const Catalog>();
    std::lock_guard versions(versions_mutex_);
    known_versions_.clear();
}

// --- Building ----------------------------------------------------------------

bool Repo::generate_package_info(bool fetch, const CancelToken& cancel) {
    // Holding lock for the whole build means only one build runs at a time. Every step inside
    // reaches work_ directly through run_step. The result is always true; failures surface as
    // exceptions or as fallbacks inside the build.
    std::lock_guard guard(lock);
    build(fetch, cancel);
    return true;
}

bool Repo::update_package_info(bool fetch, bool local, const CancelToken& cancel) {
    // With local set, only the packs folders are scanned again. The listed packages and
    // repositories stay as in the snapshot.
    if (!local) return generate_package_info(fetch, cancel);
    std::lock_guard guard(lock);
    refresh_local();
    return true;
}

// Callers in this file hold lock while calling this. building_ and builder_ mark the calling
// thread, so that run_step on that thread writes into work_ instead of starting a second build.
void Repo::rebuild(const std::function<void()>& steps, bool fresh) {
    // Readers keep the last whole catalog until this one is complete; an
    // unexpected error leaves that one in place.
    {
        std::lock_guard guard(state_mutex_);
        // A fresh build starts empty. Otherwise it starts from a copy of the published catalog,
        // which is what refresh_local edits.
        work_ = fresh ? Catalog() : *snapshot_;
        pending_.clear();
        building_ = true;
        builder_ = std::this_thread::get_id();
    }
    auto finish = [this](bool publish) {
        std::lock_guard guard(state_mutex_);
        if (publish) {
            // The user's edits made while this build ran win over what the
            // build read before them.
            for (const auto& change : pending_) change(work_);
            snapshot_ = std::make_shared<const Catalog>(std::move(work_));
        }
        pending_.clear();
        building_ = false;
        builder_ = {};
        work_ = Catalog();
    };
    try {
        steps();
    } catch (...) {
        // A failed build publishes nothing and resets the build state, then rethrows. Readers keep
        // the previous catalog.
        finish(false);
        throw;
    }
    finish(true);
}

bool Repo::building_here() const {
    std::lock_guard guard(state_mutex_);
    return building_ && builder_ == std::this_thread::get_id();
}

// On the building thread the step writes straight into work_, without taking lock again. From
// anywhere else it gets a non-fresh rebuild of its own, so that a lone call such as add_package is
// published at once.
void Repo::run_step(const std::function<void()>& step) {
    if (building_here()) {
        step();
        return;
    }
    std::lock_guard guard(lock);
    rebuild(step);
}

// Copy-on-write: the change goes into a new copy of the snapshot, which is published at once.
// While a build runs, the change is also queued so that finish() applies it again to the build's
// result.
void Repo::edit(const std::function<void(Catalog&)>& change) {
    std::lock_guard guard(state_mutex_);
    auto next = std::make_shared<Catalog>(*snapshot_);
    change(*next);
    if (building_) pending_.push_back(change);
    snapshot_ = std::move(next);
}

void Repo::build(bool fetch, const CancelToken& cancel) {
    // Most likely as many packages as the last catalog: room for them at
    // once, rather than growing (and moving every record) again and again.
    const std::size_t expected = catalog()->package_info.size();
    rebuild(
        [&] {
            work_.package_info.clear();
            work_.repo_info.clear();
            for (const auto& [name, description] : special_packages)
                add_package(name, Json::object(), "", description, true);

            // Main-list entries that name no address get PACKAGE_URL() plus the package name and
            // ".zip".
            PackageEntries list = get_package_list(PACKAGELIST_URL(), fetch, cancel);
            const std::string base = PACKAGE_URL();
            work_.package_info.reserve(expected + list.size());
            for (auto& [name, entry] : list.release())
                add_entry(name, std::move(entry), base + name + ".zip", "", false);

            add_custom_repos(fetch, cancel);
            add_local_packages();
        },
        true);
    // What a build from the network read is gone: its memory goes back to
    // the system. (A build from the cache reads little; it need not wait.)
    if (fetch) return_free_memory();
}

void Repo::refresh_local() {
    rebuild([&] {
        remove_local_packages();
        add_local_packages();
    });
}

// The main list's repository is always registered, then the network is tried. Any failure logs and
// falls back to the cached or seed copy, and only a connection failure clears is_connected.
PackageEntries Repo::get_package_list(const std::string& url, bool fetch, const CancelToken& cancel) {
    PackageEntries result;
    run_step([&] {
        add_repo(url, "Kelmo I/O");
        if (fetch) {
            is_connected = true;
            try {
                const fs::path cache = repo_file(url, false);
                Refreshed list = refresh_document(
                    url, cache, main_list_shape(), {},
                    [&] {
                        // This callback marks the main list's repository "Online" for the document
                        // refresh to call. The record exists because add_repo ran above.
                        if (RepoRecord* record = work_.repo_info.find(url)) record->status = "Online";
                    },
                    cancel);
                check_packages(list.document.value);
                keep_fetched(url, cache, list);
                result = package_entries(list.document.value);
                return;
            } catch (const http::Error& error) {
                print_error("Could not fetch package list.", error);
                if (error.is_connection_failure()) is_connected = false;
            } catch (const std::exception& error) {
                print_error("Could not fetch package list.", error);
            }
        }
        // This is reached when fetch is false and after any fetch error, so a build always ends
        // with some list, possibly an empty one.
        result = load_cached_list(url, false).packages;
    });
    return result;
}

// fetched is null when the build does not fetch, and then the cache is read. take() rethrows the
// concurrent download's error, which is logged before falling back to the cache.
Repo::SourceList Repo::fetch_repo_index(const std::string& url, Outcome<Refreshed>* fetched) {
    if (fetched) {
        try {
            Refreshed index = fetched->take();
            if (RepoRecord* record = work_.repo_info.find(url)) record->status = "Online";
            keep_fetched(url, repo_file(url, true), index);
            SourceList list;
            list.document = std::move(index.document.value);
            // The package entries are moved out and the index's "packages" member is emptied, so
            // the document stored in the record holds no second copy of them.
            if (auto packages = list.document.find("packages"); packages != list.document.end()) {
                list.packages = package_entries(*packages);
                *packages = Json::object();
            }
            return list;
        } catch (const std::exception& error) {
            print_error("Could not get package information from " + url + ".", error);
        }
    }
    return load_cached_list(url, true);
}

bool Repo::add_custom_repos(bool fetch, const CancelToken& cancel) {
    run_step([&] {
        Json list;
        bool fetched = false;
        if (fetch) {
            try {
                const std::string url = REPOLIST_URL();
                const fs::path cache = repo_file("repos.json", false);
                // The fetched repository list is checked and cached before use. An error at any
                // step leaves fetched false, so the cached copy below is used instead.
                Refreshed fetched_list = refresh_document(url, cache, repo_list_shape(), {}, {}, cancel);
                check_repo_list(fetched_list.document.value);
                keep_fetched(url, cache, fetched_list);
                list = std::move(fetched_list.document.value);
                fetched = true;
            } catch (const std::exception& error) {
                print_error("Could not get repository information.", error);
            }
        }
        if (!fetched) {
            list = load_repo_file("repos.json");
            try {
                // A cache of the wrong shape becomes an empty object, which means no listed
                // repositories, rather than aborting the build.
                check_repo_list(list);
            } catch (const std::exception& error) {
                print_error("Could not load repo file.", error);
                list = Json::object();
            }
        }

        const std::vector<std::string> disabled = CONFIG.get_list("disabled-repos");
        std::vector<std::string> user = CONFIG.get_list("repos");
        // Disabled repositories count as the user's too, so they are still listed and can be
        // enabled again later.
        user.insert(user.end(), disabled.begin(), disabled.end());

        std::vector<std::string> addresses;
        if (auto it = list.find("repos"); it != list.end())
            for (const auto& url : *it) addresses.push_back(url.get<std::string>());
        // Listed repositories come first and the user's follow. That order is the catalog's order
        // and the order in which package name clashes are won.
        addresses.insert(addresses.end(), user.begin(), user.end());

        // The indexes are fetched all at once; what they give is then taken
        // strictly in list order, so the catalog and the log read as if they
        // had come one after another.
        std::vector<std::string> wanted;
        std::unordered_set<std::string> seen;
        for (const auto& url : addresses) {
            // Addresses already in the catalog, such as the main list, and repeated addresses are
            // dropped. Disabled ones are listed but never fetched. The loop below filters the same
            // way, so its counter next indexes wanted.
            if (work_.repo_info.contains(url) || !seen.insert(url).second) continue;
            if (!contains(disabled, url)) wanted.push_back(url);
        }
        std::vector<Outcome<Refreshed>> indexes;
        if (fetch) {
            std::vector<fs::path> caches;
            for (const auto& url : wanted) caches.push_back(repo_file(url, true));
            // At most MAX_TRANSFERS downloads run at once. indexes[i] belongs to wanted[i], and
            // each outcome holds either the index or its error.
            indexes = run_concurrently<Refreshed>(wanted.size(), http::MAX_TRANSFERS, [&](std::size_t i) {
                return download_index(wanted[i], caches[i], cancel);
            });
        }

        // From the caches, the next index is read while this one's packages
        // are added, when it is big enough to pay for a thread. Only a read
        // that went well is taken; any other is read again in its turn, so
        // that what it logs comes in list order.
        constexpr std::uintmax_t READ_AHEAD_FROM = 256 * 1024;
        std::future<std::optional<SourceList>> ahead;
        std::string ahead_url;
        const auto read_ahead = [&](std::size_t i) {
            // Read-ahead applies only to cache reads and to cache files of at least 256 KiB. A
            // missing cache file sets code, so the seed copy is never read ahead.
            if (fetch || i >= wanted.size()) return;
            std::error_code code;
            const std::uintmax_t size = fs::file_size(repo_file(wanted[i], true), code);
            if (code || size < READ_AHEAD_FROM) return;
            try {
                ahead = std::async(std::launch::async, [this, url = wanted[i]]() -> std::optional<SourceList> {
                    try {
                        // The background read logs nothing and swallows every error. A failed
                        // read-ahead gives nothing, and the address is then read again in its turn
                        // with its errors logged.
                        return read_cached_list(url, true, [](const std::string&, const std::exception&) {});
                    } catch (const std::exception&) {
                        return std::nullopt;
                    }
                });
                ahead_url = wanted[i];
            } catch (const std::exception&) {
                // No thread to spare: read in its turn.
            }
        };
        read_ahead(0);
        std::size_t next = 0;
        for (const auto& url : addresses) {
            // This also skips a repeated address, because add_repo registered its first occurrence
            // earlier in this loop. Disabled addresses are passed over before next advances, which
            // keeps next aligned with wanted.
            if (work_.repo_info.contains(url)) continue;
            const bool is_disabled = contains(disabled, url);
            add_repo(url, "N/A", contains(user, url), is_disabled);
            if (is_disabled) continue;

            std::optional<SourceList> read;
            // A finished read-ahead is used only when it was started for this very address.
            if (ahead.valid() && ahead_url == url) read = ahead.get();
            // The next read starts before this index's packages are added, which is the work it
            // overlaps.
            read_ahead(next + 1);
            SourceList source =
                read ? std::move(*read) : fetch_repo_index(url, next < indexes.size() ? &indexes[next] : nullptr);
            ++next;
            Json& index = source.document;
            RepoRecord& record = *work_.repo_info.find(url);
            record.name = text_member(index, "name", "N/A");
            record.version = index.contains("version") ? version_text(index["version"]) : "";
            // The events are moved into the record. A missing "events" gives an empty object.
            record.events = index.contains("events") ? std::move(index["events"]) : Json::object();
            // Repository entries get no fallback address. One without "url" therefore gets the
            // file name "<name>.zip" from get_package_file_name.
            for (auto& [name, entry] : source.packages.release()) add_entry(name, std::move(entry), "", "", false);
        }
    });
    return true;
}

bool Repo::add_local_packages(const std::string& description) {
    bool listed = false;
    run_step([&] {
        std::vector<std::string> names;
        try {
            // Only directories count. A folder that cannot be listed logs, leaves the catalog
            // unchanged and makes the result false.
            for (const auto& entry : fs::directory_iterator(get_data_dir() / "packs"))
                if (entry.is_directory()) names.push_back(entry.path().filename().string());
        } catch (const std::exception& error) {
            print_error("Could not get local packages information.", error);
            return;
        }
        std::sort(names.begin(), names.end());  // byte order of UTF-8 is code-point order
        for (const auto& name : names) {
            // A listed package of the same name keeps its record, so a folder only adds names that
            // no list gave.
            if (work_.package_info.contains(name)) continue;
            if (is_staging_name(name)) continue;  // left by an unpack that never ended
            print_log("Adding local package: " + name);
            add_package(name, Json::object(), "", description, true);
        }
        // "local" is kept as the last record, after the folders just added.
        work_.package_info.move_to_end("local");
        listed = true;
    });
    return listed;
}

void Repo::remove_local_packages() {
    run_step([&] {
        for (const auto& name : work_.package_info.keys()) {
            const PackageRecord& record = *work_.package_info.find(name);
            // Only records added as local go, and never "default" or "local", which build re-adds
            // only in a fresh build.
            if (!record.local || special_packages.contains(name)) continue;
            print_log("Removing local package: " + name);
            work_.package_info.erase(name);
        }
    });
}

bool Repo::add_package(const std::string& name, const Json& entry, const std::string& url,
                       const std::string& description, bool local) {
    bool added = false;
    // The JSON entry is first turned into a PackageEntry. Outside a build, run_step publishes the
    // addition at once.
    run_step([&] { added = add_entry(name, package_entry(entry), url, description, local); });
    return added;
}

namespace {

// Letter case ignored, as to_lower_utf8 ignores it; plain ASCII, the
// common case, without looking characters up.
std::string lower_name(std::string_view name) {
    // Any byte of 0x80 or above sends the whole name through to_lower_utf8. Otherwise only A to Z
    // are lowered.
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return to_lower_utf8(name);
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace

bool Repo::add_entry(const std::string& name, PackageEntry&& entry, const std::string& url,
                     const std::string& description, bool local) {
    if (work_.package_info.contains(name)) {
        print_log("Package " + name + " already exists, skipping...");
        return false;
    }
    // Each member is moved out of entry when present, so entry must not be read for it afterwards.
    const auto take = [&entry](PackageEntry::Member member, const std::string& fallback) {
        return entry.has(member) ? std::move(entry.text[member]) : fallback;
    };
    PackageRecord record;
    record.url = take(PackageEntry::url, url);
    // Without a "file" member, the file name comes from the final address: for example "name" plus
    // the extension of the address's last segment.
    record.file = entry.has(PackageEntry::file) ? std::move(entry.text[PackageEntry::file])
                                                : get_package_file_name(name, record.url);
    record.description = take(PackageEntry::description, description);
    if (entry.has(PackageEntry::version)) record.version = std::move(entry.text[PackageEntry::version]);
    if (entry.has(PackageEntry::checksum)) record.checksum = std::move(entry.text[PackageEntry::checksum]);
    record.local = local;

    // Both names become single path components below the data folder.
    for (const std::string* part : {&name, static_cast<const std::string*>(&record.file)}) {
        if (!is_plain_file_name(*part)) {
            print_log("Skipping package '" + name + "': '" + *part + "' is not a plain file name.");
            return false;
        }
    }
    // Nor may they take the place of the launcher's own files beside them.
    if (is_reserved_name(name, false) || is_reserved_name(record.file, true)) {
        // The message names the name itself when it is the reserved part, and otherwise names the
        // file.
        const std::string& part = is_reserved_name(name, false) ? name : record.file;
        print_log("Skipping package '" + name + "': '" + part + "' is the name of one of the launcher's own files.");
        return false;
    }
    work_.package_info.append(name, std::move(record));
    return true;
}

bool Repo::add_repo(const std::string& url, const std::string& name, bool local, bool disabled) {
    bool added = false;
    run_step([&] {
        // The first registration of an address wins, and later ones are only logged.
        if (work_.repo_info.contains(url)) {
            print_log("Repository " + url + " already exists, skipping...");
            return;
        }
        print_log("Adding repository: " + url);
        RepoRecord record;
        record.url = url;
        record.name = name;
        record.local = local;
        record.disabled = disabled;
        work_.repo_info.append(url, std::move(record));
        added = true;
    });
    return added;
}

// --- Cache files ---------------------------------------------------------------

std::string Repo::get_repo_file_name(const std::string& source, bool hashed) {
    if (hashed) return hashed_string(source) + ".json";
    return last_segment(url_path(source));
}

Json Repo::load_repo_file(const std::string& source, bool hashed) const {
    const std::string name = get_repo_file_name(source, hashed);
    fs::path path = repo_file(source, hashed);
    std::error_code code;
    // The seed copy beside the launcher serves only where no cache exists.
    if (!fs::is_regular_file(path, code)) path = get_resource_path() / "repos" / name;
    try {
        Document document = read_document(path, cache_shape(source, hashed));
        if (!document.value.is_object()) throw std::runtime_error("Unexpected document: not an object");
        return std::move(document.value);
    } catch (const std::exception& error) {
        print_error("Could not load repo file.", error);
        // Every failure gives an empty object. Callers treat that as a list without repositories
        // or packages.
        return Json::object();
    }
}

Repo::SourceList Repo::load_cached_list(const std::string& source, bool hashed) const {
    const auto logged = [](const std::string& message, const std::exception& error) { print_error(message, error); };
    if (auto list = read_cached_list(source, hashed, logged)) return std::move(*list);
    return {};
}

std::optional<Repo::SourceList> Repo::read_cached_list(const std::string& source, bool hashed,
                                                       const ListFailure& failed) const {
    const std::string name = get_repo_file_name(source, hashed);
    fs::path path = repo_file(source, hashed);
    std::error_code code;
    // The seed copy beside the launcher serves only where no cache exists.
    if (!fs::is_regular_file(path, code)) path = get_resource_path() / "repos" / name;
    const JsonShape& shape = cache_shape(source, hashed);
    SourceList list;
    bool scanned = false;
    try {
        // Read straight into entries when the text allows; else as any
        // document, and checked below.
        Document document = read_document(path, [&](std::string_view text, MemoryBudget::Lease& lease) {
            if (&shape == &index_shape() || &shape == &main_list_shape()) {
                const ListKind kind = &shape == &index_shape() ? ListKind::index : ListKind::main_list;
                if (auto scanned_list = scan_package_list(text, kind, index_shape(), lease)) {
                    scanned = true;
                    list.packages = std::move(scanned_list->packages);
                    return std::move(scanned_list->document);
                }
            }
            return parse_json(text, shape, &lease);
        });
        // Both a read error and a non-object document are reported through failed, and the result
        // is then nothing. The caller decides whether to log.
        if (!document.value.is_object()) throw std::runtime_error("Unexpected document: not an object");
        list.document = std::move(document.value);
    } catch (const std::exception& error) {
        failed("Could not load repo file.", error);
        return std::nullopt;
    }
    try {
        // An index is always checked. A main list is checked only when it was parsed as a
        // document, not when it was scanned into entries.
        if (hashed)
            check_index(list.document);
        else if (!scanned)
            check_packages(list.document);
        if (!scanned) {
            // The entries are taken out of the document. A main list keeps an empty object, and an
            // index keeps everything but its package entries.
            if (!hashed) {
                list.packages = package_entries(list.document);
                list.document = Json::object();
            } else if (auto packages = list.document.find("packages"); packages != list.document.end()) {
                list.packages = package_entries(*packages);
                *packages = Json::object();
            }
        }
    } catch (const std::exception& error) {
        failed("Could not load repo file.", error);
        return std::nullopt;
    }
    return list;
}

void Repo::save_repo_file(const std::string& source, const Json& content, bool hashed,
                          std::optional<std::size_t> fetched_size) const {
    const fs::path path = repo_file(source, hashed);
    try {
        // A cache never outgrows what came over the wire, whatever the
        // document expands to.
        if (fetched_size)
            write_cache_file(path, content, *fetched_size);
        else
            write_json_file(path, content);
    } catch (const std::exception& error) {
        print_error("Could not save repo file.", error);
    }
}

// --- User repositories ------------------------------------------------------------

void Repo::add_local_repo(const std::string& typed) {
    // Stored as checked: blanks around it would make it unfetchable.
    const std::string url = typed_repository_url(typed);
    // A bad address is logged, and neither the catalog nor the config changes.
    if (auto error = repository_url_error(url)) {
        print_error("Could not add repository '" + url + "'.", *error);
        return;
    }
    // The snapshot check only decides what to log. The edit checks again, because another edit can
    // add the same address before it runs. A new entry is the user's and starts disabled.
    if (catalog()->repo_info.contains(url)) {
        print_log("Repository " + url + " already exists, skipping...");
    } else {
        print_log("Adding repository: " + url);
        edit([url](Catalog& target) {
            if (target.repo_info.contains(url)) return;
            RepoRecord record;
            record.url = url;
            record.local = true;
            record.disabled = true;
            target.repo_info.append(url, std::move(record));
        });
    }
    // The list is saved even when nothing was added, rewriting the config from the current
    // catalog.
    save_repo_list();
}

void Repo::remove_local_repos(const std::vector<std::string>& urls) {
    const auto repos = repo_info();
    for (const auto& url : urls) {
        // Only the user's repositories can be removed. Listed ones and unknown addresses are
        // passed over without a log.
        const RepoRecord* record = repos->find(url);
        if (!record || !record->local) continue;
        print_log("Removing repository: " + url);
        edit([url](Catalog& target) {
            const RepoRecord* found = target.repo_info.find(url);
            if (found && found->local) target.repo_info.erase(url);
        });
    }
    save_repo_list();
}

void Repo::enable_repo(const std::string& url, bool enable) {
    const RepoRecord* record = repo_info()->find(url);
    // Listed repositories cannot be toggled. An unknown or listed address returns without saving.
    if (!record || !record->local) return;
    edit([url, enable](Catalog& target) {
        RepoRecord* found = target.repo_info.find(url);
        if (found && found->local) found->disabled = !enable;
    });
    save_repo_list();
}

void Repo::save_repo_list() {
    Json enabled = Json::array();
    Json disabled = Json::array();
    // The catalog's order is kept, and the two keys are what add_custom_repos reads back on the
    // next build.
    for (const auto& [url, record] : *repo_info()) {
        if (!record.local) continue;
        (record.disabled ? disabled : enabled).push_back(url);
    }
    CONFIG.set("repos", enabled);
    CONFIG.set("disabled-repos", disabled);
    save_config();
}

// --- Queries --------------------------------------------------------------------------

bool Repo::package_exists(const std::string& name) const {
    return package_info()->contains(name);
}

bool Repo::is_platform_package(std::string_view name) {
    constexpr std::string_view prefix = "zuno_";
    // For example, "zuno_x" is a platform package only when "x" is in PLATFORM_LIST. Names without
    // the exact lower-case prefix never are.
    if (name.substr(0, prefix.size()) != prefix) return false;
    name.remove_prefix(prefix.size());
    return std::find(PLATFORM_LIST.begin(), PLATFORM_LIST.end(), name) != PLATFORM_LIST.end();
}

std::vector<std::string> Repo::get_content_types() {
    return {CONTENT_TYPES.begin(), CONTENT_TYPES.end()};
}

std::string Repo::get_package_file_name(const std::string& name, const std::string& url) {
    // The extension is taken after the last dot of the address's last segment. For example, name
    // "a" and ".../b.tar.gz?q" give "a.gz", and a segment without a dot gives just "a".
    if (url.empty()) return name + ".zip";
    const std::string segment = last_segment(url_path(url));
    const size_t dot = segment.rfind('.');
    return dot == std::string::npos ? name : name + segment.substr(dot);
}

std::string Repo::get_package_file_name(const std::string& name) const {
    return get_package_file_name(name, record(name).url);
}

bool Repo::is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The explicit length of 3 keeps the NUL character in the set.
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
#ifdef _WIN32
    // "C:x" names a drive.
    const fs::path path{std::string(name)};
    return !path.is_absolute() && !path.has_root_name() && !path.has_root_directory();
#else
    // Without a slash nothing here is a root or absolute.
    return true;
#endif
}

// ".ver" is reserved for both kinds. Archives also may not be "local" or end in ".part". Names
// also may not end in ".txt" or ".sha256", or match the staging patterns.
bool Repo::is_reserved_name(std::string_view name, bool archive) {
    // Plain ASCII, the common case, is compared without a lower-case copy.
    const bool ascii =
        std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    const std::string copy = ascii ? std::string() : lower_name(name);
    const std::string_view lower = ascii ? name : std::string_view(copy);
    auto ends_with = [&](std::string_view suffix) {
        return lower.size() >= suffix.size() && iequals_ascii(lower.substr(lower.size() - suffix.size()), suffix);
    };
    if (ends_with(".ver")) return true;
    if (archive) return iequals_ascii(lower, "local") || ends_with(".part");
    const auto staging = [&](std::string_view suffix) {
        // At least one character must sit between the leading dot and the suffix. So
        // ".x.unpacking" matches, while ".unpacking" alone does not.
        return lower.size() > suffix.size() + 1 && lower.front() == '.' && ends_with(suffix);
    };
    return ends_with(".txt") || ends_with(".sha256") || staging(".unpacking") || staging(".replaced");
}

std::string Repo::get_staging_name(const std::string& name) {
    // The result, for example ".foo.unpacking", always has the form that is_staging_name
    // recognises.
    return "." + name + ".unpacking";
}

std::string Repo::get_set_aside_name(const std::string& name) {
    return "." + name + ".replaced";
}

bool Repo::is_staging_name(std::string_view name) {
    // Unlike is_reserved_name, this comparison is case-sensitive. It recognises the names this
    // file builds, not typed ones.
    for (const std::string_view suffix : {std::string_view(".unpacking"), std::string_view(".replaced")}) {
        if (name.size() > suffix.size() + 1 && name.front() == '.' &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    }
    return false;
}

PackageRecord Repo::record(const std::string& name) const {
    // Returns a copy taken from the current snapshot, so later edits do not change it.
    return package_info()->at(name);
}

}  // namespace zuno
