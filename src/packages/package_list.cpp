/*
 * Turns package lists into PackageEntries in one of two ways. The first takes an already parsed
 * Json document, through package_entries and package_entry. The second scans cache text directly
 * with a JsonScanner: scan_package_list starts either scan_packages (main list) or scan_index
 * (index), and both call scan_entry for each package. While scanning, memory is charged to the
 * lease in batches through Tally. Any JsonScanner::Unsure thrown during the scan hands back
 * everything Tally charged, and the function returns nothing so that the text is read the other
 * way.
 */
#include "packages/package_list.hpp"

#include "core/json_scan.hpp"

namespace zuno {

std::string version_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return value.dump();
    return {};
}

PackageEntry package_entry(const Json& entry) {
    PackageEntry read;
    if (!entry.is_object()) return read;
    // Only these four members must be strings; version is read separately because a number is also
    // accepted there.
    static constexpr std::pair<const char*, PackageEntry::Member> TEXTS[] = {{"url", PackageEntry::url},
                                                                             {"file", PackageEntry::file},
                                                                             {"description", PackageEntry::description},
                                                                             {"checksum", PackageEntry::checksum}};
    for (const auto& [key, member] : TEXTS) {
        const auto it = entry.find(key);
        // A member of the wrong type is skipped, and its present bit stays clear.
        if (it != entry.end() && it->is_string()) read.set(member, it->get<std::string>());
    }
    if (const auto version = entry.find("version");
        version != entry.end() && (version->is_string() || version->is_number()))
        read.set(PackageEntry::version, version_text(*version));
    return read;
}

PackageEntries package_entries(const Json& packages) {
    PackageEntries entries;
    if (!packages.is_object()) return entries;
    // Reserving room up front keeps the appends that follow from rehashing as the map grows.
    entries.reserve(packages.size());
    for (const auto& [name, entry] : packages.items()) entries.append(name, package_entry(entry));
    return entries;
}

namespace {

// Counts on the lease in batches, and gives back all it counted when the
// text is left to the library.
class Tally {
public:
    explicit Tally(MemoryBudget::Lease& lease) : lease_(lease) {}
    void count(std::size_t bytes) {
        pending_ += bytes;
        // The lease is grown once for each 65536 bytes or more, so counts adding up to 70000
        // become a single grow of 70000.
        if (pending_ >= BATCH) flush();
    }
    void flush() {
        if (pending_ == 0) return;
        lease_.grow(pending_);
        grown_ += pending_;
        pending_ = 0;
    }
    // Only flushed bytes were ever granted by the lease, so only those are given back; pending
    // bytes are simply dropped.
    void undo() {
        lease_.shrink(grown_);
        grown_ = 0;
        pending_ = 0;
    }

private:
    static constexpr std::size_t BATCH = 64 * 1024;
    MemoryBudget::Lease& lease_;
    std::size_t grown_ = 0;
    std::size_t pending_ = 0;
};

// The member a key names, or members for one the catalog does not read.
PackageEntry::Member member_of(std::string_view key) {
    // Checking the length first means each key is compared with at most one name.
    switch (key.size()) {
        case 3:
            if (key == "url") return PackageEntry::url;
            break;
        case 4:
            if (key == "file") return PackageEntry::file;
            break;
        case 7:
            if (key == "version") return PackageEntry::version;
            break;
        case 8:
            if (key == "checksum") return PackageEntry::checksum;
            break;
        case 11:
            if (key == "description") return PackageEntry::description;
            break;
        default:
            break;
    }
    // Here members is used as "not a member the catalog reads".
    return PackageEntry::members;
}

// One package object, counted as the document reader counts it.
void scan_entry(JsonScanner& in, PackageEntry& entry, std::string& key, Tally& tally) {
    in.expect('{');
    tally.count(JSON_VALUE_COST);
    if (in.take('}')) return;
    do {
        in.string(key);
        in.expect(':');
        const PackageEntry::Member member = member_of(key);
        // A member the catalog does not read is skipped and costs nothing.
        if (member == PackageEntry::members) {
            in.skip();
            continue;
        }
        // The member cost is charged only the first time a key appears. A repeated key overwrites
        // the text, and its value cost is charged again.
        if (!entry.has(member)) tally.count(JSON_MEMBER_COST + 2 * key.size());
        std::string& text = entry.text[member];
        if (in.peek() == '"') {
            in.string(text);
            tally.count(JSON_VALUE_COST + text.size());
        } else if (member == PackageEntry::version) {
            // A number, or a value the catalog refuses (then in.number
            // gives up).
            text = in.number().dump();
            tally.count(JSON_VALUE_COST);
        } else {
            // Any other type abandons the whole scan, leaving the text for parse_json.
            throw JsonScanner::Unsure{};  // a member of the wrong type
        }
        entry.present = static_cast<std::uint8_t>(entry.present | (1u << member));
    } while (in.take(','));
    in.expect('}');
}

// An object of package objects.
void scan_packages(JsonScanner& in, PackageEntries& packages, Tally& tally) {
    // The packages are cleared first, so that nothing from an earlier scan stays behind.
    packages.clear();
    in.expect('{');
    tally.count(JSON_VALUE_COST);
    if (in.take('}')) return;
    std::string key;
    do {
        std::string name;
        in.string(name);
        in.expect(':');
        PackageEntry entry;
        scan_entry(in, entry, key, tally);
        // A repeated name does not add to the name cost a second time.
        if (PackageEntry* present = packages.find(name)) {
            // The last of equal names, in the place of the first.
            *present = std::move(entry);
        } else {
            tally.count(JSON_MEMBER_COST + 2 * name.size());
            packages.append(std::move(name), std::move(entry));
        }
    } while (in.take(','));
    in.expect('}');
}

// Members missing from the shape are skipped. All other members except packages go to parse_json,
// which charges the lease itself instead of going through the tally.
void scan_index(JsonScanner& in, ScannedList& list, const JsonShape& shape, MemoryBudget::Lease& lease, Tally& tally) {
    in.expect('{');
    tally.count(JSON_VALUE_COST);
    if (in.take('}')) return;
    std::string key;
    do {
        in.string(key);
        in.expect(':');
        const JsonShape* member = shape.child(key);
        if (!member) {
            in.skip();
            continue;
        }
        if (!list.document.contains(key)) tally.count(JSON_MEMBER_COST + 2 * key.size());
        if (key == "packages") {
            scan_packages(in, list.packages, tally);
            // The document keeps an empty object in place of the packages, which are held in
            // list.packages.
            list.document[key] = Json::object();
        } else {
            // The small members as the library reads them.
            list.document[key] = parse_json(in.value_text(), *member, &lease);
        }
    } while (in.take(','));
    in.expect('}');
}

}  // namespace

std::optional<ScannedList> scan_package_list(std::string_view text, ListKind kind, const JsonShape& index_shape,
                                             MemoryBudget::Lease& lease) {
    // The room the library's reader would take while it reads, as parse_json counts it.
    const std::size_t reading = json_reading_cost(text.size());
    lease.grow(reading);
    Tally tally(lease);
    try {
        JsonScanner in(text);
        ScannedList list;
        if (kind == ListKind::main_list)
            scan_packages(in, list.packages, tally);
        else
            scan_index(in, list, index_shape, lease, tally);
        in.finish();
        // Flushing counts the pending remainder on the lease, so it keeps everything the returned
        // list holds.
        tally.flush();
        lease.shrink(reading);
        return list;
    } catch (const JsonScanner::Unsure&) {
        tally.undo();
        lease.shrink(reading);
        return std::nullopt;
    }
}

}  // namespace zuno
