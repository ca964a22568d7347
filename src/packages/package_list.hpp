// A list of packages as a source gives it (the main list, or the packages of
// a repository index), before its entries become catalog records.
//
// A cache file is read straight into entries, without a document in between
// for its packages: a big catalog is hundreds of thousands of small objects.
// What that reader is not sure of it leaves to the library's parser, so both
// ways read every text alike.
#pragma once

#include "core/json_io.hpp"
#include "core/memory_budget.hpp"
#include "packages/ordered_map.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuno {

// What the catalog reads of one package: each member present as text (a
// version given as a number as its shortest decimal form).
struct PackageEntry {
    enum Member : std::uint8_t { url, file, description, version, checksum, members };
    std::string text[members];
    std::uint8_t present = 0;  // bit per Member

    bool has(Member member) const { return (present >> member) & 1u; }
    void set(Member member, std::string value) {
        text[member] = std::move(value);
        present = static_cast<std::uint8_t>(present | (1u << member));
    }
};

// By name, in the list's order; of a name given twice, the last entry in the
// place of the first.
using PackageEntries = OrderedMap<PackageEntry>;

// The text form of a version member: a string as it is, a number as its
// shortest decimal form (1.10 -> "1.1", 2.0 -> "2.0", 20 -> "20"); empty for
// anything else.
std::string version_text(const Json& value);

// One entry of a package object: its members that are text (and a version
// that is a number); members of other types and a value that is no object
// give nothing.
PackageEntry package_entry(const Json& entry);

// The entries of a package list document that has passed the catalog's
// shape checks (an object of objects).
PackageEntries package_entries(const Json& packages);

// A cache file's content: the main list (its top level is the package list)
// or a repository index (its packages member is).
enum class ListKind { main_list, index };

struct ScannedList {
    // An index's other members as the index shape keeps them, and an empty
    // "packages" object in the place of its packages; empty for a main list.
    Json document = Json::object();
    PackageEntries packages;
};

// Reads text, a cache file of the given kind, when it is a document of the
// shape the catalog accepts whose packages are all objects of text members
// (a version may be a number); counts what it keeps on lease as parse_json
// does. Nothing (and nothing counted) for any other text: that one is read
// by parse_json and checked as a fetched document is.
std::optional<ScannedList> scan_package_list(std::string_view text, ListKind kind, const JsonShape& index_shape,
                                             MemoryBudget::Lease& lease);

}  // namespace zuno
