// Installing, unpacking, removing and checking catalog packages.
#include "packages/packages.hpp"

#include "core/common.hpp"
#include "core/concurrent.hpp"
#include "core/helpers.hpp"
#include "core/json_io.hpp"
#include "core/logging.hpp"
#include "packages/batch_plan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <unordered_set>

namespace zuno {

fs::path Repo::get_package_file(const std::string& name) const {
    return package_file(record(name));
}

fs::path Repo::package_file(const PackageRecord& package) const {
    return get_data_dir() / "downloads" / package.file;
}

fs::path Repo::get_package_dir(const std::string& name) const {
    if (name == "default") return get_data_dir();
    return get_data_dir() / "packs" / name;
}

// One package of a batch, as its install goes.
struct Repo::Planned : BatchItem {
    std::optional<PackageRecord> record;  // empty: not in the catalog
    std::string reason;                   // why it failed
    // The archive's check, made ahead of its turn, and what it logged.
    bool safe = false;
    std::vector<std::string> check_lines;
    // The most its downloads may wait between attempts (what is left of the
    // batch's patience), and what they waited.
    std::chrono::milliseconds patience{0};
    std::chrono::milliseconds waited{0};
};

namespace {

// Bytes free for the user on the volume that holds path (or would).
std::optional<std::uint64_t> available_space(fs::path path) {
    std::error_code code;
    while (!path.empty() && !fs::exists(path, code)) {
        if (path == path.parent_path()) break;
        path = path.parent_path();
    }
    const fs::space_info space = fs::space(path, code);
    if (code) return std::nullopt;
    return space.available;
}

std::uint64_t file_size_or_zero(const fs::path& path) {
    std::error_code code;
    const auto size = fs::file_size(path, code);
    return code ? 0 : size;
}

}  // namespace

void Repo::install_package(const std::string& name, const ProgressConsumer& consumer) {
    install_packages({name}, consumer);
}

std::vector<Repo::Planned> Repo::survey(const std::vector<std::string>& names, const BatchOptions& options) const {
    const bool reinstall = options.reinstall;
    // One record per package for the whole batch: a build that publishes
    // meanwhile must not make it verify, unpack or record another version
    // than the one it downloaded.
    const auto packages = package_info();
    std::vector<Planned> items;
    items.reserve(names.size());
    for (const std::string& name : names) {
        Planned item;
        item.name = name;
        const PackageRecord* found = packages->find(name);
        if (found && options.pinned.contains(name)) found = options.pinned.find(name);
        if (found) {
            const PackageRecord& record = *found;
            item.record = record;
            item.known = true;
            item.has_url = !record.url.empty();
            // A local package has no archive to unpack again.
            item.reinstall = reinstall && !record.local;
            item.installed = installed(name, record);
            item.current = item.installed && !outdated(name, record, "packs");
            if (!item.current || item.reinstall) {
                std::error_code code;
                const fs::path archive = package_file(record);
                // An archive with a checksum is checked when its turn comes;
                // counting it as present may underrate the batch, never
                // overrate it.
                item.download =
                    !fs::exists(archive, code) || (record.checksum.empty() && outdated(name, record, "downloads"));
                if (!record.checksum.empty()) {
                    fs::path part = archive;
                    part += ".part";
                    item.partial = file_size_or_zero(part);
                }
                if (!item.download) item.archive = file_size_or_zero(archive);
            }
        }
        items.push_back(std::move(item));
    }
    return items;
}

BatchReport Repo::install_packages(const std::vector<std::string>& names, const ProgressConsumer& consumer,
                                   const BatchOptions& options, const std::optional<RetryPolicy>& retry) {
    BatchReport report;
    const CancelToken& cancel = options.cancel;
    if (cancel.is_set()) {
        report.stopped = true;
        return report;
    }
    std::vector<Planned> items = survey(names, options);

    // The sizes, several at once (as many as a browser asks of one server):
    // a batch of many packages must not wait for one round trip after
    // another.
    {
        const std::vector<std::size_t> asked = sizes_to_ask({items.begin(), items.end()});
        auto sizes = run_concurrently<std::optional<std::uint64_t>>(
            asked.size(), 8, [&](std::size_t i) { return fetch_size(items[asked[i]].record->url, cancel); });
        for (std::size_t i = 0; i < asked.size(); ++i) items[asked[i]].size = sizes[i].take();
    }

    const BatchPlan plan = plan_batch({items.begin(), items.end()});
    const fs::path data_dir = get_data_dir();
    report.no_space = room_check(plan, data_dir, available_space(data_dir));
    if (report.no_space) {
        print_log(report.no_space->message());
        return report;
    }

    BatchBytes bytes(plan);
    const ProgressConsumer hand_out = [&](const Progress& value) {
        const Progress batch = bytes.add(value);
        return consumer ? consumer(batch) : true;
    };

    // What the batch wrote reaches the disk at its end, all at once (after
    // the downloads have ended).
    struct Flush {
        fs::path folder;
        ~Flush() {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return;
            ::syncfs(fd);
            ::close(fd);
        }
    } flush{data_dir};

    // One slow server must not hold the whole batch: its waits between
    // attempts share one bound.
    const RetryPolicy rules = retry ? *retry : retry_policy();
    std::chrono::milliseconds patience_left = rules.batch_patience;

    // The downloads run one package ahead of the unpacking: what a package's
    // fetch logs is held until its turn, so the log reads in package order.
    struct Handoff {
        Fetched fetched = Fetched::ended;
        std::vector<std::string> lines;
    };
    OneSlotPipeline<Handoff> downloads(
        items.size(),
        [&](std::size_t i) {
            Planned& item = items[i];
            Handoff handoff;
            LogHold hold;
            if (!item.record) {
                if (options.unknown)
                    options.unknown(item.name);
                else
                    print_log("Unable to locate package " + item.name);
            } else {
                item.patience = patience_left;
                try {
                    handoff.fetched = fetch_planned(item, rules, hand_out, cancel);
                } catch (const std::exception& error) {
                    print_error("Could not download " + item.name + ".", error);
                    item.reason = error.what();
                    handoff.fetched = Fetched::failed;
                }
                bytes.next_item();
                patience_left -= std::min(patience_left, item.waited);
            }
            handoff.lines = hold.take();
            return handoff;
        },
        [](const Handoff& handoff) { return handoff.fetched == Fetched::stopped; });

    for (auto& item : items) {
        std::optional<Handoff> handoff = downloads.take();
        if (!handoff) break;
        for (const std::string& line : handoff->lines) LogFile::print_line(line);
        if (handoff->fetched == Fetched::stopped) {
            report.stopped = true;
            break;
        }
        if (handoff->fetched == Fetched::unpack && !unpack_planned(item)) handoff->fetched = Fetched::failed;
        if (handoff->fetched == Fetched::failed) report.failed.push_back({item.name, item.reason});
        if (cancel.is_set()) {
            report.stopped = true;
            break;
        }
    }
    return report;
}

Repo::Fetched Repo::fetch_planned(Planned& item, const RetryPolicy& rules, const ProgressConsumer& consumer,
                                  const CancelToken& cancel) {
    if (cancel.is_set()) return Fetched::stopped;
    const std::string& name = item.name;
    const PackageRecord& package = *item.record;
    if (item.current && !item.reinstall) {
        print_log(name + " is already installed and up to date.");
        return Fetched::ended;
    }

    const fs::path archive = package_file(package);
    std::error_code code;
    if (item.download || !fs::exists(archive, code) || outdated(name, package, "downloads")) {
        item.download = true;
        print_log("Downloading " + name + "...");
        // Only an archive with a checksum can be trusted to resume: without
        // one a stale partial file would never be caught.
        bool resume = !package.checksum.empty();
        for (;;) {
            Progress shown{name, 0};
            DownloadOptions options;
            options.resume = resume;
            options.policy = rules;
            options.size = item.size;
            options.digest = !package.checksum.empty();
            options.cancel = cancel;
            options.retrying = [&](int attempt, int attempts, std::chrono::milliseconds wait) {
                // The player hears of it now, and the log says it now,
                // whatever the batch holds back for its order.
                LogHold::release_current();
                if (!consumer) return;
                Progress notice = shown;
                notice.retry_attempt = attempt;
                notice.retry_attempts = attempts;
                notice.retry_wait = wait;
                consumer(notice);
            };
            options.patience = item.patience - std::min(item.patience, item.waited);
            const DownloadReport report = fetch_file(package.url, archive, options, [&](const DownloadProgress& value) {
                shown = Progress{name, value.percent(), value.done, value.expected};
                return !consumer || consumer(shown);
            });
            item.waited += report.waited;
            if (!report.ok()) {
                if (report.end == DownloadEnd::failed || report.end == DownloadEnd::closing)
                    print_log("Could not download " + name + ", skipping...");
                if (report.end == DownloadEnd::stopped || cancel.is_set()) return Fetched::stopped;
                item.reason = last_error_text();
                if (item.reason.empty()) item.reason = "the download failed";
                return Fetched::failed;
            }
            if (verify_digest(archive, package.checksum, report.sha256)) break;
            if (report.resumed_earlier_part) {
                // The piece an earlier run left may not belong to this
                // archive: one more try, from the start.
                print_log("Could not verify " + name + "; downloading it again from the start...");
                resume = false;
                item.size.reset();
                continue;
            }
            print_log("Could not verify " + name + ", skipping...");
            item.reason = "the archive does not match its checksum";
            return Fetched::failed;
        }
        write_version(name, package, "downloads", false);
    }
    // Listing the archive and checking its entries is half of an unpack;
    // it runs here, beside the unpacking of the package before.
    LogHold hold;
    item.safe = check_archive(archive);
    item.check_lines = hold.take();
    return Fetched::unpack;
}

fs::path package_digest_path(const std::string& name) {
    return get_data_dir() / "packs" / (name + ".sha256");
}

namespace {

// Beside the version file, like it not durable: the digest of the archive
// the folder came from, which a share of the preset pins.
void write_digest(const std::string& name, const PackageRecord& package, const fs::path& archive) {
    try {
        // A verified archive is the one its record names; another is read
        // once more (just unpacked, so from the cache).
        const std::string digest = package.checksum.empty() ? file_sha256(archive) : package.checksum;
        write_text_file_atomic(package_digest_path(name), digest, false);
    } catch (const std::exception& error) {
        print_error("Could not write the archive's digest.", error);
    }
}

// Before a folder is replaced: a digest of the archive it came from must not
// outlive it, or a share would pin an archive the new folder did not come
// from. Without one, the share asks for a repair first.
void forget_digest(const std::string& name) {
    std::error_code ignored;
    fs::remove(package_digest_path(name), ignored);
}

}  // namespace

bool Repo::unpack_planned(Planned& item) {
    print_log("Unpacking " + item.name + "...");
    forget_last_error();
    forget_digest(item.name);
    if (!unpack(item.name, *item.record, &item)) {
        print_log("Could not extract " + item.name + ", skipping...");
        item.reason = last_error_text();
        if (item.reason.empty()) item.reason = "7-Zip could not extract the archive";
        return false;
    }
    write_version(item.name, *item.record, "packs", false);
    write_digest(item.name, *item.record, package_file(*item.record));
    print_log("Successfully extracted.");
    return true;
}

bool Repo::unpack_package(const std::string& name) {
    return unpack(name, record(name));
}

namespace {

std::function<void(Repo::SwapStep)>& swap_hook() {
    static std::function<void(Repo::SwapStep)> hook;
    return hook;
}

void reached(Repo::SwapStep step) {
    if (swap_hook()) swap_hook()(step);
}

}  // namespace

void Repo::set_swap_hook(std::function<void(SwapStep)> hook) {
    swap_hook() = std::move(hook);
}

void Repo::recover_unpacks() const {
    // Only one package-changing task runs at a time, so any staging folder
    // found now was left by a run that ended during an unpack, and a folder
    // set aside by one that ended while swapping.
    const fs::path packs = get_data_dir() / "packs";
    std::error_code code;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(packs, code), end; !code && it != end; it.increment(code)) {
        std::error_code kind;
        if (is_staging_name(it->path().filename().string()) && it->is_directory(kind)) found.push_back(it->path());
    }
    for (const auto& path : found) {
        const std::string file = path.filename().string();
        constexpr std::string_view aside = ".replaced";
        if (file.ends_with(aside)) {
            const fs::path folder = packs / file.substr(1, file.size() - 1 - aside.size());
            std::error_code exists;
            if (!fs::exists(folder, exists)) {
                std::error_code moved;
                fs::rename(path, folder, moved);
                if (!moved) {
                    print_log("Restored " + folder.string() + ".");
                    continue;
                }
            }
        }
        remove_folder(path);
    }
}

bool Repo::unpack(const std::string& name, const PackageRecord& package, const Planned* checked) {
    // A local package has no archive, and the folder of default is the
    // whole data folder, which an unpack must never take the place of.
    if (package.local) return false;
    const fs::path archive = package_file(package);
    const fs::path data_dir = get_data_dir();
    const fs::path packs = data_dir / "packs";
    recover_unpacks();
    // The running platform's game also updates a game that stands in the
    // data folder's root.
    if (name == "zuno_" + std::string(PLATFORM) && find_game(data_dir)) extract_archive(archive, data_dir);

    const fs::path folder = get_package_dir(name);
    const fs::path staging = packs / get_staging_name(name);
    const fs::path aside = packs / get_set_aside_name(name);
    create_folder(staging);
    bool extracted = false;
    if (checked) {
        for (const std::string& line : checked->check_lines) LogFile::print_line(line);
        extracted = checked->safe && extract_checked_archive(archive, staging);
    } else {
        extracted = extract_archive(archive, staging);
    }
    if (!extracted) {
        remove_folder(staging);
        return false;
    }
    reached(SwapStep::unpacked);
    std::error_code code;
    const bool had_folder = fs::exists(folder, code);
    if (had_folder) {
        fs::rename(folder, aside, code);
        if (code) {
            print_error("Could not move folder '" + folder.string() + "' to '" + aside.string() + "'.", code.message());
            remove_folder(staging);
            return false;
        }
    }
    reached(SwapStep::set_aside);
    fs::rename(staging, folder, code);
    if (code) {
        print_error("Could not move folder '" + staging.string() + "' to '" + folder.string() + "'.", code.message());
        remove_folder(staging);
        if (had_folder) {
            std::error_code back;
            fs::rename(aside, folder, back);
        }
        return false;
    }
    reached(SwapStep::swapped);
    if (had_folder) remove_folder(aside);
    return true;
}

void Repo::remove_package(const std::string& name) {
    if (record(name).local) {
        print_log("Not removing local package " + name + ".");
        return;
    }
    print_log("Removing " + name + "...");
    remove_folder(get_package_dir(name));
    const fs::path version = get_data_dir() / "packs" / (name + ".ver");
    std::error_code code;
    if (fs::exists(version, code)) {
        fs::remove(version, code);
        if (code) print_error("Could not remove file '" + version.string() + "'.", code.message());
    }
    fs::remove(package_digest_path(name), code);
}

void Repo::write_package_version(const std::string& name, const std::string& folder) {
    write_version(name, record(name), folder);
}

void Repo::write_version(const std::string& name, const PackageRecord& package, const std::string& folder,
                         bool durable) {
    if (package.local) return;
    try {
        write_text_file_atomic(get_data_dir() / folder / (name + ".ver"), package.version, durable);
    } catch (const std::exception& error) {
        print_error("Could not write version file.", error);
    }
}

std::string Repo::get_package_version(const std::string& name, const std::string& folder) const {
    return version_of(name, record(name), folder);
}

namespace {

// The first line of a version file's text without the blanks around it.
std::string version_line(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    const size_t first = line.find_first_not_of(" \t\r\f\v");
    if (first == std::string_view::npos) return {};
    const size_t last = line.find_last_not_of(" \t\r\f\v");
    return std::string(line.substr(first, last - first + 1));
}

}  // namespace

std::string read_version_file(const fs::path& path) {
    try {
        return version_line(read_text_file(path));
    } catch (const LocalFileRefused& error) {
        // Read as no version: the package counts as outdated.
        print_error("Could not read version file.", error);
        return {};
    } catch (const std::exception&) {
        return {};
    }
}

namespace {

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// A file changed this recently may change again within the same tick of
// the file system's clock, unseen in its change time: it is read anew.
constexpr std::int64_t SETTLED_NS = 2'000'000'000;

}  // namespace

std::string Repo::version_of(const std::string& name, const PackageRecord& package, const std::string& folder) const {
    if (package.local) return {};
    return read_version_file(get_data_dir() / folder / (name + ".ver"));
}

std::string Repo::known_version(const fs::path& path) const {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        {
            std::lock_guard guard(versions_mutex_);
            known_versions_.erase(path.string());
        }
        return read_version_file(path);  // logs what it must
    }
    const std::string key = path.string();
    if (auto known = cached_version(key, info)) return *known;
    std::string text = read_version_file(path);
    remember_version(key, info, info.st_size <= 4096, text);
    return text;
}

std::optional<std::string> Repo::cached_version(const std::string& key, const struct ::stat& info) const {
    std::lock_guard guard(versions_mutex_);
    const auto found = known_versions_.find(key);
    if (found != known_versions_.end() && found->second.device == info.st_dev && found->second.inode == info.st_ino &&
        found->second.size == info.st_size && found->second.changed == nanoseconds(info.st_ctim))
        return found->second.text;
    return std::nullopt;
}

void Repo::remember_version(const std::string& key, const struct ::stat& info, bool whole, std::string text) const {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::lock_guard guard(versions_mutex_);
    if (whole && nanoseconds(now) - nanoseconds(info.st_ctim) > SETTLED_NS)
        known_versions_[key] = {info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_ctim), std::move(text)};
    else
        known_versions_.erase(key);
}

bool Repo::verify_package(const std::string& name) const {
    return verify(record(name));
}

bool Repo::verify(const PackageRecord& package) const {
    return verify_file(package_file(package), package.checksum);
}

bool Repo::is_downloaded(const std::string& name) const {
    std::error_code code;
    return fs::exists(get_package_file(name), code);
}

bool Repo::is_installed(const std::string& name) const {
    return installed(name, record(name));
}

bool Repo::installed(const std::string& name, const PackageRecord& package) const {
    if (package.local) return true;
    std::error_code code;
    return fs::is_directory(get_package_dir(name), code);
}

namespace {

// The packs folder, open for lookups beside it; closed with its owner.
struct PacksFolder {
    int fd = -1;
    explicit PacksFolder(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~PacksFolder() {
        if (fd >= 0) ::close(fd);
    }
    PacksFolder(const PacksFolder&) = delete;
    PacksFolder& operator=(const PacksFolder&) = delete;

    // Each entry's name and whether it is a folder (links followed, as a
    // folder test does), from one listing.
    template <typename Visit>
    void list(Visit&& visit) const {
        if (fd < 0) return;
        const int listed = ::dup(fd);
        DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
        if (!listing) {
            if (listed >= 0) ::close(listed);
            return;
        }
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            bool is_folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                is_folder = ::fstatat(fd, entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
            }
            visit(name, is_folder);
        }
        ::closedir(listing);
    }
};

}  // namespace

std::string Repo::version_in(int folder, const fs::path& packs, const std::string& file, bool quiet) const {
    // A version file known and unchanged is looked up beside the folder's
    // descriptor, without walking its path again: thousands of them are
    // checked at each refresh. Any other is read as known_version reads it.
    constexpr std::int64_t KEPT_SIZE = 4096;
    struct stat info {};
    if (folder < 0 || ::fstatat(folder, file.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode))
        return quiet ? std::string() : known_version(packs / file);
    const std::string key = (packs / file).string();
    if (auto known = cached_version(key, info)) return std::move(*known);
    // A small regular file is read here too, in one go; anything else as
    // known_version reads it (and logs).
    const int fd = ::openat(folder, file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return quiet ? std::string() : known_version(packs / file);
    struct stat opened {};
    char buffer[KEPT_SIZE + 1];
    ssize_t n = -1;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_size <= KEPT_SIZE)
        n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n < 0 || n > KEPT_SIZE) return quiet ? std::string() : known_version(packs / file);
    std::string text = version_line(std::string_view(buffer, static_cast<size_t>(n)));
    remember_version(key, opened, n == opened.st_size, text);
    return text;
}

std::vector<Repo::InstallState> Repo::install_states(const PackageMap& packages) const {
    const fs::path packs = get_data_dir() / "packs";
    const PacksFolder folder(packs);
    std::unordered_set<std::string> folders;
    folder.list([&](std::string_view name, bool is_folder) {
        if (is_folder) folders.emplace(name);
    });
    std::vector<InstallState> states;
    states.reserve(packages.size());
    std::string file;
    for (const auto& [name, record] : packages) {
        InstallState state;
        state.installed = record.local || folders.contains(name);
        if (state.installed && !record.local) {
            file.assign(name).append(".ver");
            state.outdated = parse_version(version_in(folder.fd, packs, file)) < parse_version(record.version);
        }
        states.push_back(state);
    }
    return states;
}

void Repo::read_version_files() const {
    const fs::path packs = get_data_dir() / "packs";
    const PacksFolder folder(packs);
    std::vector<std::string> files;
    folder.list([&](std::string_view name, bool is_folder) {
        if (!is_folder && name.size() > 4 && name.ends_with(".ver")) files.emplace_back(name);
    });
    for (const std::string& file : files) version_in(folder.fd, packs, file, true);
}

bool Repo::is_outdated(const std::string& name, const std::string& folder) const {
    return outdated(name, record(name), folder);
}

bool Repo::outdated(const std::string& name, const PackageRecord& package, const std::string& folder) const {
    if (folder == "downloads" && !package.checksum.empty()) return !verify(package);
    return parse_version(version_of(name, package, folder)) < parse_version(package.version);
}

}  // namespace zuno
