// A preset shared exactly: each package pinned by its version and the
// SHA-256 of its archive, with the repository it came from. Written as a
// small JSON file (*.zunopreset) or carried whole in a qoxa://preset/ link.
// A share is data from anyone: everything in it is checked before it is
// believed, and nothing here touches the disk or the network.
#pragma once

#include "packages/packages.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zuno {

// The format this launcher writes; it reads this one and older ones.
inline constexpr int SHARE_FORMAT_VERSION = 1;
// The "format" member that tells a share from any other JSON.
inline constexpr std::string_view SHARE_FORMAT_NAME = "zuno-preset";
// File name extension and MIME type of a share file.
inline constexpr std::string_view SHARE_EXTENSION = ".zunopreset";
inline constexpr std::string_view SHARE_MIME_TYPE = "application/x-zuno-preset";
// The link's beginning; the rest is the document in base64url.
inline constexpr std::string_view SHARE_LINK_PREFIX = "qoxa://preset/";

// Bounds on what is read: a share beyond them is refused unread.
inline constexpr std::size_t SHARE_MAX_BYTES = 256 * 1024;
inline constexpr std::size_t SHARE_MAX_LINK = 16 * 1024;
inline constexpr int SHARE_MAX_DEPTH = 8;
inline constexpr std::size_t SHARE_MAX_PACKAGES = 1000;
inline constexpr std::size_t SHARE_MAX_NAME = 128;      // package names and the preset's name, in bytes
inline constexpr std::size_t SHARE_MAX_VERSION = 64;    // in bytes
inline constexpr std::size_t SHARE_MAX_ADDRESS = 2048;  // in bytes

// One pinned package.
struct SharedPackage {
    std::string name;
    std::string version;     // as installed; may be empty
    std::string sha256;      // lower-case hex of the archive it was installed from
    std::string repository;  // address of the main list or a community repository
    bool operator==(const SharedPackage&) const = default;
};

struct PresetShare {
    std::string name;  // the preset's title
    bool root = false;
    bool writable = true;
    std::vector<SharedPackage> packages;
    bool operator==(const PresetShare&) const = default;
};

// Why a share cannot be read, as one sentence for a dialog and the log.
struct ShareError {
    std::string message;
};

// The file's text: the launcher's JSON format (dump_json).
std::string share_file_text(const PresetShare& share);
// The link: SHARE_LINK_PREFIX and the compact document in base64url
// without padding.
std::string share_link(const PresetShare& share);

// Reads a share file's text or a link's text, checking everything: size,
// nesting, format name and version, names (plain, not reserved, not a
// built-in or platform package, not repeated, bounded), versions, digests
// and addresses (http or https with a host).
std::variant<PresetShare, ShareError> parse_share(std::string_view text);
std::variant<PresetShare, ShareError> parse_share_link(std::string_view link);
// Whether text is meant as a link rather than a file's path.
bool is_share_link(std::string_view text);

// base64url without padding; decoding accepts neither padding nor any other
// alphabet, and fails on anything else.
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

// How one shared package stands against this launcher.
enum class ShareKind {
    same,            // the catalog offers the same version and archive
    older,           // the catalog offers an older version
    newer,           // the catalog offers a newer version
    other_archive,   // the same version, but another archive
    missing,         // the catalog does not have it
    new_repository,  // from a community repository this launcher does not use yet
};

// What the launcher holds of a package: its installed version and the
// SHA-256 recorded for it (empty when unknown); nothing when not installed.
struct InstalledPackage {
    std::string version;
    std::string sha256;
};

struct ShareRow {
    SharedPackage pinned;
    ShareKind kind = ShareKind::missing;
    std::string available;   // the catalog's version, for the kinds that have one
    bool installed = false;  // installed exactly as pinned
    bool operator==(const ShareRow&) const = default;
};

// One row per shared package, in the share's order. main_list is this
// launcher's main list address; a repository is in use when it is the main
// list or an enabled repository of repos.
std::vector<ShareRow> compare_share(
    const PresetShare& share, const PackageMap& packages, const RepoMap& repos, const std::string& main_list,
    const std::function<std::optional<InstalledPackage>(const std::string&)>& installed);

// A share and how each of its packages stands.
struct ShareReview {
    PresetShare share;
    std::vector<ShareRow> rows;
};

// The repositories of rows of kind new_repository, once each, in order.
std::vector<std::string> new_repositories(const std::vector<ShareRow>& rows);

// A row's kind as the import lists it ("Same version", "Older available"...),
// and the whole row's text with both versions where they differ.
std::string share_kind_text(ShareKind kind);
// The kind as one word for scripts: "same", "older", "newer",
// "other-archive", "missing", "new-repository".
std::string share_kind_word(ShareKind kind);
std::string share_row_text(const ShareRow& row);

// The record a pinned package is installed from: the catalog's address and
// file, the pinned version and digest, so that only the pinned archive
// passes verification.
PackageRecord pinned_record(const PackageRecord& catalog, const SharedPackage& pinned);

}  // namespace zuno
