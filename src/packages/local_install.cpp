// Installing loose archives into the writable local pack.
#include "packages/packages.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "core/logging.hpp"

namespace zuno {

// An absolute name is returned unchanged; any other name is resolved under the data folder, so
// "mods/a.zip" becomes <data>/downloads/local/mods/a.zip.
fs::path Repo::get_local_path(const std::string& name) const {
    const fs::path path(name);
    if (path.is_absolute()) return path;
    return get_data_dir() / "downloads" / "local" / path;
}

LocalResult Repo::install_local(const std::string& name, const std::string& url, bool download,
                                const LocalConsumer& consumer, const CancelToken& cancel) {
    // Every report to the consumer goes through here: either progress or a final value (result or
    // question). With no consumer the answer is always true, meaning carry on; a false answer
    // means the consumer wants no more.
    auto hand_out = [&](std::optional<Progress> progress, std::variant<LocalResult, std::shared_ptr<Question>> second) {
        return consumer ? consumer(LocalValue{std::move(progress), std::move(second)}) : true;
    };

    // A download always lands in downloads/local under the last part of its
    // name, whatever folders or root the name holds.
    const std::string last =
        name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    // For a download of "x/y.zip" the path is <data>/downloads/local/y.zip; otherwise the path
    // comes from get_local_path. The flag stays false until unpacking succeeds.
    LocalResult result{download ? get_data_dir() / "downloads" / "local" / last : get_local_path(name), false};

    // A cancel before any work still gives the consumer its final report, with the flag false.
    if (cancel.is_set()) {
        hand_out(std::nullopt, result);
        return result;
    }

    if (download) {
        bool failed = false;
        bool complete = false;
        if (!is_plain_file_name(last)) {
            print_error("Could not download file " + url + ".", "'" + name + "' names no file.");
            failed = true;
        } else if (is_reserved_local_name(last)) {
            print_error("Could not download file " + url + ".",
                        "'" + last + "' is the name of one of the launcher's own files.");
            failed = true;
        } else {
            DownloadOptions options;
            // Each download starts over rather than continuing an earlier partial file.
            options.resume = false;
            options.cancel = cancel;
            const DownloadReport report = fetch_file(url, result.first, options, [&](const DownloadProgress& value) {
                return hand_out(Progress{name, value.percent(), value.done, value.expected}, result);
            });
            complete = report.ok();
            // Any other unsuccessful end leaves both flags false. That case returns at the check
            // below, with no final report.
            failed = report.end == DownloadEnd::failed || report.end == DownloadEnd::closing;
        }
        if (failed) {
            print_log("Could not download " + name + ", skipping...");
            hand_out(std::nullopt, result);
            return result;
        }
        if (!complete) return result;  // the consumer stopped asking
    }

    // The install goes on only when the consumer takes the question and sets a true response. A
    // false answer from hand_out returns at once with no further report. A false response gets the
    // usual final report.
    if (!validate_archive(result.first)) {
        auto question = std::make_shared<Question>();
        question->title = "Warning";
        question->message = "The archive '" + name +
                            "' doesn't contain a valid folder structure.\n"
                            "Do you really want to install it?";
        if (!hand_out(std::nullopt, question)) return result;
        if (!question->response) {
            hand_out(std::nullopt, result);
            return result;
        }
    }

    // Case fixing is on unless the config sets "fix-cases" to false.
    result.second = unpack_local(result.first, CONFIG.get_bool("fix-cases", true));
    hand_out(std::nullopt, result);
    return result;
}

// Refuses any name that ends in ".part", whatever its case, so "Mod.PART" is reserved too.
bool Repo::is_reserved_local_name(std::string_view name) {
    const std::string lower = to_lower_utf8(name);
    constexpr std::string_view part = ".part";
    return lower.size() >= part.size() && lower.compare(lower.size() - part.size(), part.size(), part) == 0;
}

fs::path Repo::get_local_staging_dir() const {
    // Beside the local pack, where the catalog's own staging folders live: no
    // package (is_reserved_name) and no download (they all land in
    // downloads/) can take this name.
    return get_data_dir() / "packs" / get_staging_name("local");
}

// The archive is first extracted into an emptied staging folder and then merged into the local
// package. The staging folder is removed once the merge has run, whether or not it succeeded, and
// the merge result is returned.
bool Repo::unpack_local(const fs::path& archive, bool fix_cases) {
    const fs::path staging = get_local_staging_dir();
    create_folder(staging);
    try {
        clean_folder(staging);
    } catch (const std::exception& error) {
        print_error("Could not clean folder '" + staging.string() + "'.", error);
        return false;
    }
    if (!extract_archive(archive, staging)) return false;
    const bool merged = merge_folders(staging, get_package_dir("local"), fix_cases);
    remove_folder(staging);
    return merged;
}

}  // namespace zuno
