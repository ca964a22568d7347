/*
 * Turns a preset share into its file text or link and back, and ranks each shared package against
 * the catalog. Writing builds one JSON object through share_json; the link is the compact dump of
 * that object in base64url behind the link prefix. Reading goes from parse_share_link through
 * base64url_decode to parse_share. parse_share checks size and nesting on the raw text before any
 * parsing, then the format name and version, the preset's own fields, and each package through
 * package_error, stopping at the first refusal. compare_share makes the rows that
 * new_repositories, share_kind_text and share_row_text then read.
 */
#include "model/preset_share.hpp"

#include "core/display_text.hpp"
#include "core/helpers.hpp"
#include "core/json_io.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace zuno {

namespace {

// The member names here must be the ones parse_share reads back; the format name and version go
// into every share written.
Json share_json(const PresetShare& share) {
    Json packages = Json::array();
    for (const SharedPackage& package : share.packages)
        packages.push_back(Json{{"name", package.name},
                                {"version", package.version},
                                {"sha256", package.sha256},
                                {"repository", package.repository}});
    return Json{{"format", SHARE_FORMAT_NAME}, {"version", SHARE_FORMAT_VERSION}, {"name", share.name},
                {"root", share.root},          {"writable", share.writable},      {"packages", packages}};
}

// The base64url alphabet: a character's position is its 6-bit value, so encoding indexes into it
// and decoding searches it.
constexpr std::string_view BASE64URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Every refusal begins with this sentence, so a caller can show the message as it is.
ShareError damaged(const std::string& why) {
    return ShareError{"This preset share cannot be used: " + why};
}

// The deepest nesting of arrays and objects, counted without parsing, so
// that a hostile document is refused before any parser builds it.
int nesting(std::string_view text) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    // Brackets inside strings are not counted: an escaped quote keeps the string open, so a ']' in
    // a name cannot lower the depth. Example: [{"a":[1]}] reaches depth 3.
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Only the deepest point counts: "[][]" gives 1, not 2.
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// Upper-case digits are refused, so a digest has one spelling and compare_share can match digests
// as plain text.
bool is_hex_digest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// No control character (C0, DEL or C1): a share's texts reach the log and
// the terminal, where one could forge lines or send escape sequences.
bool is_printable(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) return false;
        // The C1 controls U+0080 to U+009F are encoded in UTF-8 as 0xC2 followed by 0x80 to 0x9F,
        // so only that pair is refused; other bytes above 0x7F pass.
        if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f)
            return false;
    }
    return true;
}

// A text member; nothing when it is absent or not a text.
std::optional<std::string> text_member(const Json& object, const char* key) {
    const auto found = object.find(key);
    // A member of another type, such as a number given for "name", counts as absent, so the caller
    // reports it as missing.
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::string> package_error(const SharedPackage& package) {
    // Every message quotes the name only after passing it through display_text.
    const std::string shown = "'" + display_text(package.name, 64) + "'";
    // The checks run in this order and only the first failure is reported, so a bad name hides a
    // bad digest or address.
    if (package.name.size() > SHARE_MAX_NAME) return "the package name " + shown + " is too long.";
    for (const std::string* text : {&package.name, &package.version, &package.repository})
        if (!is_printable(*text)) return "the package " + shown + " has a control character in its entry.";
    if (!Repo::is_plain_file_name(package.name)) return "the package name " + shown + " is not a plain file name.";
    if (Repo::is_reserved_name(package.name, false))
        return "the package name " + shown + " is the name of one of the launcher's own files.";
    // "default" and "local" are refused here whatever repository the entry names.
    if (package.name == "default" || package.name == "local" || Repo::is_platform_package(package.name))
        return "the package " + shown + " is built in and cannot be shared.";
    if (package.version.size() > SHARE_MAX_VERSION) return "the version of " + shown + " is too long.";
    if (!is_hex_digest(package.sha256))
        return "the package " + shown + " has no SHA-256 digest (64 lower-case hexadecimal digits).";
    if (package.repository.size() > SHARE_MAX_ADDRESS) return "the address of " + shown + " is too long.";
    // The reason from repository_url_error is appended to the message as it is.
    if (const auto error = repository_url_error(package.repository))
        return "the repository of " + shown + " is refused: " + *error;
    return std::nullopt;
}

}  // namespace

// The file uses the launcher's own dump_json, while the link uses the compact dump; parse_share
// reads both.
std::string share_file_text(const PresetShare& share) {
    return dump_json(share_json(share));
}

std::string share_link(const PresetShare& share) {
    // The compact dump carries no indentation or line breaks, which would only take room under
    // SHARE_MAX_LINK.
    return std::string(SHARE_LINK_PREFIX) + base64url_encode(share_json(share).dump(-1, ' ', true));
}

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    // Four characters are reserved per started group of three bytes. Example: 5 bytes reserve 8,
    // though only 7 are written, since there is no padding.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // A full group of three bytes is 24 bits, written as four 6-bit indexes, highest first.
        const unsigned value = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        for (int shift = 18; shift >= 0; shift -= 6) out += BASE64URL[(value >> shift) & 63];
    }
    // The tail is one byte, giving two characters, or two bytes, giving three; the unused low bits
    // are zero. Example: "A" (0x41) gives value 0x410000 and encodes as "QQ".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const unsigned value = (byte(i) << 16) | (rest == 2 ? byte(i + 1) << 8 : 0);
        out += BASE64URL[(value >> 18) & 63];
        out += BASE64URL[(value >> 12) & 63];
        if (rest == 2) out += BASE64URL[(value >> 6) & 63];
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    // A length of 1 mod 4 would leave 6 bits, less than a byte, so no encoder produces it.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned value = 0;
    int bits = 0;
    for (const char c : text) {
        const auto at = BASE64URL.find(c);
        if (at == std::string_view::npos) return std::nullopt;
        // Each character adds six bits, and a byte is emitted once eight are waiting, so a valid
        // text ends with 0, 2 or 4 bits left over.
        value = (value << 6) | static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Example: "QQ" gives 12 bits, emits 0x41 and leaves 4 zero bits, so it is accepted;
            // "QR" leaves 0001 and is refused below.
            out += static_cast<char>((value >> bits) & 0xff);
        }
    }
    // The bits left over must be zero, so each text has one meaning.
    if ((value & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

bool is_share_link(std::string_view text) {
    // substr clamps to the text's length, so a text shorter than the prefix compares unequal
    // without throwing.
    return text.substr(0, SHARE_LINK_PREFIX.size()) == SHARE_LINK_PREFIX;
}

std::variant<PresetShare, ShareError> parse_share(std::string_view text) {
    // The cheapest checks come first: size and nesting run on the raw text, and only then does the
    // parser build the document.
    if (text.size() > SHARE_MAX_BYTES)
        return damaged("it is larger than " + std::to_string(SHARE_MAX_BYTES / 1024) + " KiB.");
    if (nesting(text) > SHARE_MAX_DEPTH) return damaged("it is nested too deeply.");
    Json document;
    try {
        // Any parser exception becomes this single message; the parser's own text is not shown.
        document = parse_json(text);
    } catch (const std::exception&) {
        return damaged("it is not a JSON document.");
    }
    // text_member gives nothing for a missing or non-text "format", and nothing never equals the
    // name, so both cases are refused here.
    if (!document.is_object() || text_member(document, "format") != std::string(SHARE_FORMAT_NAME))
        return damaged("it is not a preset share.");
    const auto version = document.find("version");
    // Only whole numbers from 1 up pass: 0, 1.5 or "1" are refused. A version above
    // SHARE_FORMAT_VERSION gets its own message naming both numbers.
    if (version == document.end() || !version->is_number_integer() || *version < 1)
        return damaged("its format version is missing or not a whole number.");
    if (*version > SHARE_FORMAT_VERSION)
        return damaged("it was made by a newer launcher (format version " + version->dump() +
                       "); this launcher reads format version " + std::to_string(SHARE_FORMAT_VERSION) + ".");

    PresetShare share;
    const auto name = text_member(document, "name");
    if (!name) return damaged("it names no preset.");
    share.name = *name;
    if (share.name.size() > SHARE_MAX_NAME) return damaged("the preset's name is too long.");
    if (!is_printable(share.name)) return damaged("the preset's name has a control character.");
    // A name that slugify turns into nothing is refused, even when it is otherwise printable and
    // short enough.
    if (slugify(share.name).empty()) return damaged("the preset's name has no letter or digit.");
    // Both flags are optional. An absent flag keeps the default (root false, writable true), but a
    // flag that is present must be a boolean.
    for (const char* flag : {"root", "writable"}) {
        const auto found = document.find(flag);
        if (found == document.end()) continue;
        if (!found->is_boolean()) return damaged(std::string("'") + flag + "' is not true or false.");
        (std::string_view(flag) == "root" ? share.root : share.writable) = found->get<bool>();
    }
    const auto packages = document.find("packages");
    if (packages == document.end() || !packages->is_array()) return damaged("it has no list of packages.");
    // The package count is bounded before any entry is read.
    if (packages->size() > SHARE_MAX_PACKAGES)
        return damaged("it lists more than " + std::to_string(SHARE_MAX_PACKAGES) + " packages.");
    std::set<std::string> seen;
    for (const Json& entry : *packages) {
        if (!entry.is_object()) return damaged("a package entry is not an object.");
        SharedPackage package;
        // All four members must be texts; version may be an empty text but not absent.
        for (auto [key, field] : {std::pair{"name", &package.name}, std::pair{"version", &package.version},
                                  std::pair{"sha256", &package.sha256}, std::pair{"repository", &package.repository}}) {
            const auto text_value = text_member(entry, key);
            if (!text_value) return damaged("a package has no text '" + std::string(key) + "'.");
            *field = *text_value;
        }
        // An entry is checked in full before the duplicate test, so a faulty entry reports its own
        // fault rather than being reported as a repeat.
        if (const auto refused = package_error(package)) return damaged(*refused);
        // Names are compared byte for byte, and the first repeat refuses the whole share.
        if (!seen.insert(package.name).second)
            return damaged("the package '" + display_text(package.name, 64) + "' is listed twice.");
        share.packages.push_back(std::move(package));
    }
    return share;
}

std::variant<PresetShare, ShareError> parse_share_link(std::string_view link) {
    // The prefix is checked before the length, so a text that is not a link gets this message
    // however long it is.
    if (!is_share_link(link)) return damaged("it is not a qoxa://preset/ link.");
    if (link.size() > SHARE_MAX_LINK)
        return damaged("the link is longer than " + std::to_string(SHARE_MAX_LINK) + " characters.");
    std::string_view payload = link.substr(SHARE_LINK_PREFIX.size());
    // A browser or chat may leave a final slash on it.
    if (!payload.empty() && payload.back() == '/') payload.remove_suffix(1);
    // The decoded document then goes through every check of parse_share, including its size and
    // nesting bounds.
    const auto decoded = base64url_decode(payload);
    if (!decoded) return damaged("the link is damaged (it is not base64url text).");
    return parse_share(*decoded);
}

std::vector<ShareRow> compare_share(
    const PresetShare& share, const PackageMap& packages, const RepoMap& repos, const std::string& main_list,
    const std::function<std::optional<InstalledPackage>(const std::string&)>& installed) {
    std::vector<ShareRow> rows;
    rows.reserve(share.packages.size());
    for (const SharedPackage& pinned : share.packages) {
        ShareRow row;
        row.pinned = pinned;
        const RepoRecord* repository = repos.find(pinned.repository);
        // A repository is in use when it is the main list or a known repository that is not
        // disabled. An unknown or disabled one makes the row new_repository, whatever the catalog
        // offers.
        const bool in_use = pinned.repository == main_list || (repository && !repository->disabled);
        const PackageRecord* offered = packages.find(pinned.name);
        if (!in_use) {
            row.kind = ShareKind::new_repository;
        } else if (!offered || offered->local) {
            row.kind = ShareKind::missing;
        } else {
            row.available = offered->version;
            // Without a catalog digest the archive is told at its install,
            // which verifies it against the pinned one.
            const bool same_archive = offered->checksum.empty() || offered->checksum == pinned.sha256;
            if (offered->version == pinned.version && same_archive) {
                row.kind = ShareKind::same;
            } else {
                // Versions are compared parsed. When neither is less, the row is other_archive.
                // Example: the catalog offers 1.2 with digest X and the share pins 1.2 with digest
                // Y.
                const auto have = parse_version(offered->version);
                const auto want = parse_version(pinned.version);
                row.kind = have < want ? ShareKind::older : want < have ? ShareKind::newer : ShareKind::other_archive;
            }
        }
        // With an empty callback, every row stays not installed. Otherwise a row counts as
        // installed only when both the version and the digest match the pin, so an empty recorded
        // digest never matches a digest that parse_share accepted.
        if (installed) {
            const auto present = installed(pinned.name);
            row.installed = present && present->version == pinned.version && present->sha256 == pinned.sha256;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> new_repositories(const std::vector<ShareRow>& rows) {
    // Keeps the order of first appearance, and a repository named by many rows appears once.
    std::vector<std::string> found;
    for (const ShareRow& row : rows)
        if (row.kind == ShareKind::new_repository &&
            std::find(found.begin(), found.end(), row.pinned.repository) == found.end())
            found.push_back(row.pinned.repository);
    return found;
}

namespace {

struct KindNames {
    ShareKind kind;
    const char* word;
    const char* text;
};
// One entry per kind; names_of searches it from the top.
constexpr KindNames KIND_NAMES[] = {
    {ShareKind::same, "same", "Same version"},
    {ShareKind::older, "older", "Older version available"},
    {ShareKind::newer, "newer", "Newer version available"},
    {ShareKind::other_archive, "other-archive", "Another archive of this version"},
    {ShareKind::missing, "missing", "Not in the catalog"},
    {ShareKind::new_repository, "new-repository", "From a repository not used yet"},
};

const KindNames& names_of(ShareKind kind) {
    for (const KindNames& names : KIND_NAMES)
        if (names.kind == kind) return names;
    // A kind not found in the table gets the first entry's names.
    return KIND_NAMES[0];
}

}  // namespace

std::string share_kind_word(ShareKind kind) {
    return names_of(kind).word;
}

std::string share_kind_text(ShareKind kind) {
    return names_of(kind).text;
}

std::string share_row_text(const ShareRow& row) {
    // A share may pin an empty version; it is shown as "N/A".
    const auto version = [](const std::string& text) { return text.empty() ? std::string("N/A") : display_text(text); };
    std::string text = display_text(row.pinned.name) + ": " + share_kind_text(row.kind);
    // Example: a row of kind older for "tool" reads "tool: Older version available (shared 2.0,
    // available 1.5)".
    switch (row.kind) {
        case ShareKind::same:
            text += " (" + version(row.pinned.version) + (row.installed ? ", installed)" : ")");
            break;
        case ShareKind::older:
        case ShareKind::newer:
        case ShareKind::other_archive:
            text += " (shared " + version(row.pinned.version) + ", available " + version(row.available) + ")";
            break;
        case ShareKind::missing:
            text += " (shared " + version(row.pinned.version) + ")";
            break;
        case ShareKind::new_repository:
            text += " (" + display_text(row.pinned.repository) + ")";
            break;
    }
    return text;
}

// Everything except the version and checksum, including the address, stays as the catalog record
// has it.
PackageRecord pinned_record(const PackageRecord& catalog, const SharedPackage& pinned) {
    PackageRecord record = catalog;
    record.version = pinned.version;
    record.checksum = pinned.sha256;
    return record;
}

}  // namespace zuno
