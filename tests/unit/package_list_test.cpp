// The reader that takes a cache file's packages straight from its text
// against the document reader it stands in for: whatever it takes, it must
// read exactly as parse_json and the catalog's entry rules do, and whatever
// it is not sure of it must leave whole, with nothing counted.
#include "packages/package_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuno {
namespace {

// The five members the catalog reads from a package. It is built once and shared, so every call
// returns the same shape.
const JsonShape& entry_shape() {
    static const JsonShape shape = JsonShape::object({{"url", JsonShape::scalar()},
                                                      {"file", JsonShape::scalar()},
                                                      {"description", JsonShape::scalar()},
                                                      {"version", JsonShape::scalar()},
                                                      {"checksum", JsonShape::scalar()}});
    return shape;
}

const JsonShape& list_shape() {
    // A main package list: a map from package name to entry.
    static const JsonShape shape = JsonShape::map(entry_shape());
    return shape;
}

const JsonShape& index_shape() {
    // The index shape keeps events whole through any(), which lets the test compare them with what
    // the scanner kept.
    static const JsonShape shape = JsonShape::object({{"name", JsonShape::scalar()},
                                                      {"version", JsonShape::scalar()},
                                                      {"events", JsonShape::map(JsonShape::any())},
                                                      {"packages", list_shape()}});
    return shape;
}

// Entries as name -> member texts, with "-" for an absent member.
std::vector<std::pair<std::string, std::vector<std::string>>> flat(const PackageEntries& entries) {
    // The member order follows PackageEntry::Member. A "-" marks an absent member, so a member
    // that is missing and one that is present but empty do not compare equal.
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const auto& [name, entry] : entries) {
        std::vector<std::string> members;
        for (int m = 0; m < PackageEntry::members; ++m) {
            const auto member = static_cast<PackageEntry::Member>(m);
            members.push_back(entry.has(member) ? entry.text[m] : "-");
        }
        out.emplace_back(name, members);
    }
    return out;
}

struct Case {
    const char* what;
    ListKind kind;
    std::string text;
    // Cases with taken set to false must give no result from the scanner, so the caller falls back
    // to parse_json.
    bool taken;  // the reader takes it; else it leaves it to parse_json
};

// Main lists and indexes the launcher meets, and the ways they go wrong.
std::vector<Case> cases() {
    using K = ListKind;
    // Every case before the blank line must be taken; every case after it must be left alone. Some
    // texts left alone are still valid JSON, such as a version that is null or a package that is a
    // string: the scanner leaves these to the full reader.
    return {
        {"an empty list", K::main_list, "{}", true},
        {"order kept, not sorted", K::main_list, R"({"zeta": {}, "alpha": {"url": "http://a/x.7z"}, "mid": {}})", true},
        {"every member, blanks of all kinds", K::main_list,
         "{\r\n\t\"p\" :\n {\"url\":\"u\",\"file\" : \"f.zip\", \"description\": \"d\", \"version\": \"1.2\", "
         "\"checksum\": \"ab\"}\n}\n",
         true},
        {"a name given twice: the last, in the place of the first", K::main_list,
         R"({"a": {"version": "1"}, "b": {}, "a": {"description": "second"}})", true},
        {"a member given twice: the last", K::main_list, R"({"a": {"version": "1", "version": "2"}})", true},
        {"members the catalog does not read, of any kind", K::main_list,
         R"({"a": {"tags": [1, {"x": [null, true, false]}], "size": 1e300, "url": "u", "note": {"deep": [[[]]]}}})",
         true},
        {"versions as numbers", K::main_list,
         R"({"a": {"version": 1.10}, "b": {"version": 2.0}, "c": {"version": 20}, "d": {"version": -0},
             "e": {"version": 1e2}, "f": {"version": 18446744073709551615}, "g": {"version": -12.5e-3}})",
         true},
        {"escapes and text beyond ASCII", K::main_list,
         R"({"caf\u00e9": {"description": "tab\there \"q\" \\ \/ \b\f\n\r \ud83d\ude00 \u0000end"},
             "raw": {"description": "é – 😀"}})",
         true},
        {"an index with its events and name", K::index,
         R"({"name": "Repo", "version": 3, "events": {"e1": {"title": "T", "hosts": {"a": "b"}}},
             "extra": [1, 2], "packages": {"p1": {"version": "1"}, "p2": {}}})",
         true},
        {"an index whose packages come twice: the last list", K::index,
         R"({"packages": {"old": {}}, "name": "R", "packages": {"new": {}}})", true},
        {"an index of the wrong member types is taken, the build checks it", K::index,
         R"({"name": 5, "events": [], "packages": {}})", true},
        {"an index without packages", K::index, R"({"name": "R"})", true},

        {"a package that is no object", K::main_list, R"({"a": {}, "b": "text"})", false},
        {"a member of the wrong type", K::main_list, R"({"a": {"url": 5}})", false},
        {"a version that is null", K::main_list, R"({"a": {"version": null}})", false},
        {"a version that is a list", K::main_list, R"({"a": {"version": []}})", false},
        {"packages that are no object", K::index, R"({"packages": []})", false},
        {"a top level that is no object", K::main_list, R"([{"a": {}}])", false},
        {"a trailing comma", K::main_list, R"({"a": {},})", false},
        {"text after the document", K::main_list, R"({"a": {}} x)", false},
        {"nothing at all", K::main_list, "", false},
        {"a control character in text", K::main_list, "{\"a\": {\"description\": \"x\ty\"}}", false},
        {"bytes that are not UTF-8", K::main_list, "{\"a\": {\"description\": \"\xff\"}}", false},
        {"an overlong UTF-8 form", K::main_list, "{\"a\": {\"description\": \"\xc0\xaf\"}}", false},
        {"a surrogate in UTF-8", K::main_list, "{\"a\": {\"description\": \"\xed\xa0\x80\"}}", false},
        {"a lone surrogate escape", K::main_list, R"({"a": {"description": "\ud800x"}})", false},
        {"a low surrogate escape alone", K::main_list, R"({"a": {"description": "\udc00"}})", false},
        {"an unknown escape", K::main_list, R"({"a": {"description": "\q"}})", false},
        {"a number out of range in a member not read", K::main_list, R"({"a": {"size": 1e309}})", false},
        {"a number with a leading zero", K::main_list, R"({"a": {"size": 01}})", false},
        {"a whole number beyond 64 bits", K::main_list, R"({"a": {"version": 18446744073709551616}})", false},
        {"a byte-order mark", K::main_list, "\xEF\xBB\xBF{}", false},
        {"nesting deeper than the reader goes", K::main_list,
         "{\"a\": {\"x\": " + std::string(80, '[') + std::string(80, ']') + "}}", false},
        {"a literal cut short", K::main_list, R"({"a": {"x": tru}})", false},
    };
}

TEST(PackageList, TheReaderReadsWhatTheDocumentReaderReadsOrLeavesIt) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        // A fresh budget with a 1 GiB limit for each case, so sizes from one case cannot carry
        // into the next and no limit is reached.
        MemoryBudget budget(1 << 30, 1 << 30);
        MemoryBudget::Lease scanning = budget.lease("scan");
        const auto scanned = scan_package_list(c.text, c.kind, index_shape(), scanning);
        EXPECT_EQ(scanned.has_value(), c.taken);
        if (!scanned) {
            // A text left alone is read again by parse_json, which counts it from the start, so
            // any bytes the scanner had counted would be counted twice.
            EXPECT_EQ(scanning.size(), 0u) << "a text left to the library counts nothing";
            continue;
        }
        // The document reader on the same text, and the catalog's entries of it.
        MemoryBudget::Lease parsing = budget.lease("parse");
        // The same shape the scanner was given for this kind, so both readers see the same kept
        // document.
        const Json document = parse_json(c.text, c.kind == ListKind::index ? index_shape() : list_shape(), &parsing);
        const Json* packages = &document;
        if (c.kind == ListKind::index) {
            const auto found = document.find("packages");
            // An index without packages leaves this null, and the expected entries are then empty.
            packages = found == document.end() ? nullptr : &*found;
            for (const char* key : {"name", "version", "events"}) {
                // Only the members the scanner keeps for an index are compared, and they must be
                // present exactly when the document reader kept them.
                EXPECT_EQ(scanned->document.contains(key), document.contains(key)) << key;
                if (document.contains(key)) {
                    EXPECT_EQ(scanned->document[key], document[key]) << key;
                }
            }
            EXPECT_EQ(scanned->document.contains("packages"), packages != nullptr);
        }
        // The expected entries always come from package_entries, so the scanner must follow the
        // catalog's rules for each member, such as the text it gives a number.
        const PackageEntries expected = packages ? package_entries(*packages) : PackageEntries();
        EXPECT_EQ(flat(scanned->packages), flat(expected));
    }
}

TEST(PackageList, EntriesFollowTheCatalogsRules) {
    // What the reader and a fetched document both come to.
    const Json list = Json::parse(R"({"a": {"url": "u", "version": 1.10, "checksum": 5, "file": null},
                                      "b": {"version": "2", "version": "3"}, "c": 7})");
    const auto entries = flat(package_entries(list));
    const decltype(entries) expected = {
        {"a", {"u", "-", "-", "1.1", "-"}}, {"b", {"-", "-", "-", "3", "-"}}, {"c", {"-", "-", "-", "-", "-"}}};
    EXPECT_EQ(entries, expected);

    // A lease made without a budget counts nothing and never refuses, so this scan cannot fail on
    // size.
    MemoryBudget::Lease unbounded;
    const auto read = scan_package_list(R"({"a": {"version": 1.10}, "b": {"version": 2.0}, "c": {"version": 20}})",
                                        ListKind::main_list, index_shape(), unbounded);
    ASSERT_TRUE(read);
    // The scanner gives number versions the same text as the library: 2.0 stays 2.0 and 1.10
    // becomes 1.1.
    EXPECT_EQ(flat(read->packages), (decltype(entries){{"a", {"-", "-", "-", "1.1", "-"}},
                                                       {"b", {"-", "-", "-", "2.0", "-"}},
                                                       {"c", {"-", "-", "-", "20", "-"}}}));
}

// A big list is counted as the document reader counts it, so the budget
// refuses the same documents whichever way they are read.
TEST(PackageList, ABigListCountsAsTheDocumentWould) {
    std::string text = "{";
    for (int i = 0; i < 3000; ++i)
        text += (i ? ", " : "") + std::string("\"pack") + std::to_string((i * 7) % 3000) + "\": {\"version\": \"1." +
                std::to_string(i) + "\", \"description\": \"Pack\", \"junk\": [1]}";
    text += "}";
    MemoryBudget budget(1 << 30, 1 << 30);
    MemoryBudget::Lease scanning = budget.lease("scan");
    const auto scanned = scan_package_list(text, ListKind::main_list, index_shape(), scanning);
    ASSERT_TRUE(scanned);
    EXPECT_EQ(scanned->packages.size(), 3000u);
    EXPECT_EQ(scanned->packages.begin()->first, "pack0");
    EXPECT_EQ((scanned->packages.begin() + 1)->first, "pack7");
    MemoryBudget::Lease parsing = budget.lease("parse");
    const Json document = parse_json(text, list_shape(), &parsing);
    // The scanner must count exactly what parse_json counts for the same text, so either reader
    // reaches a document limit at the same size.
    EXPECT_EQ(scanning.size(), parsing.size());
    EXPECT_GT(scanning.size(), text.size() / 2);

    // Within a document limit the other reader also refuses.
    MemoryBudget tight(1 << 30, parsing.size() / 2);
    MemoryBudget::Lease small = tight.lease("small");
    EXPECT_THROW(scan_package_list(text, ListKind::main_list, index_shape(), small), DocumentTooLarge);
}

}  // namespace
}  // namespace zuno
