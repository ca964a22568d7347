/*
 * Tests the helpers that read archive listings: the plain table, the technical key-and-value
 * listing with its link fields, and the search for entries that would land outside the extraction
 * folder. parse_7zip_listing reads names from the column where the last dashed field starts.
 * names_are_content then judges whether every name sits under a known content folder. HEAD, FOOT
 * and row() frame each table, so a case only changes the body. find_escaping_entry takes a
 * callback that reads a link's stored target by entry name.
 */
#include "core/helpers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace zuno {
namespace {

// The dashed line at the end fixes the name column. Its last field starts at column 53.
const char* const HEAD =
    "\n7-Zip [64] 16.02 : Copyright (c) 1999-2016 Igor Pavlov : 2016-05-21\n\n"
    "Listing archive: pack.zip\n\n--\nPath = pack.zip\nType = zip\n\n"
    "   Date      Time    Attr         Size   Compressed  Name\n"
    "------------------- ----- ------------ ------------  ------------------------\n";
// The second dashed line ends the table, so the totals line after it is never read as a name.
const char* const FOOT =
    "------------------- ----- ------------ ------------  ------------------------\n"
    "2024-01-01 10:00:00                  3            3  1 files, 2 folders\n";

// The fields before the name fill exactly 53 characters, lining the name up with the last dashed
// field.
std::string row(const std::string& name) {
    return "2024-01-01 10:00:00 .....            3            3  " + name + "\n";
}

// These cases pin down how the table is read. A blank or short line inside the table gives an
// empty name, and an empty name fails the content check. A dashed line without blanks sets no
// column, so the column comes from the next one: 12 dashes and a space give column 13. With no
// closing dashed line, the empty text after the final newline counts as one more name. Carriage
// returns are dropped. A name passes the content check by its leading text alone, so "levelsx"
// passes and "Cars" does not. An empty list passes.
TEST(SevenZipListing, NamesUnderTheLastColumn) {
    struct Case {
        const char* title;
        std::string listing;
        std::vector<std::string> names;
        bool content;
    } cases[] = {
        {"content folders only",
         std::string(HEAD) + row("cars") + row("cars/x") + row("levels/a b/c.txt") + FOOT,
         {"cars", "cars/x", "levels/a b/c.txt"},
         true},
        {"a capital letter", std::string(HEAD) + row("Cars/car.w") + FOOT, {"Cars/car.w"}, false},
        {"no separator needed",
         std::string(HEAD) + row("levelsx") + row("levels\\x") + FOOT,
         {"levelsx", "levels\\x"},
         true},
        {"a file at the root",
         std::string(HEAD) + row("cars/a") + row("readme.txt") + FOOT,
         {"cars/a", "readme.txt"},
         false},
        {"an empty line inside the table", std::string(HEAD) + row("cars/a") + "\n" + FOOT, {"cars/a", ""}, false},
        {"a short line", std::string(HEAD) + "short\n" + FOOT, {""}, false},
        {"no entries", std::string(HEAD) + FOOT, {}, true},
        {"no table at all", "7-Zip cannot open the file\n", {}, true},
        {"windows line breaks", "Name\r\n----- -----\r\n12345 cars/a\r\n----- -----\r\n", {"cars/a"}, true},
        {"a dashed line without blanks leaves the column unset",
         "--------\nignored line\n------------ -----\nabcdefghijklmcups/x\n------------ -----\n",
         {"cups/x"},
         true},
        {"no closing dashed line", std::string(HEAD) + row("gfx/a"), {"gfx/a", ""}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto names = parse_7zip_listing(c.listing);
        EXPECT_EQ(names, c.names);
        // The content check runs on the parsed names, so a parsing error shows up in both
        // expectations.
        EXPECT_EQ(names_are_content(names), c.content);
    }
}

// A technical listing (l -slt) as 7-Zip prints it for a tar with a link, a
// hard link and a file, with the archive's own block before the dashes.
TEST(SevenZipTechnicalListing, EntriesWithTheirLinks) {
    // The block before the first dashed line describes the archive itself and gives no entry.
    // Blank lines separate entries. An entry is a link when its Mode starts with 'l' or its
    // Attributes' last word does, which covers the empty first word in " lrwxrwxrwx".
    const std::string listing =
        "7-Zip [64] 16.02\r\n\r\nListing archive: x.tar\r\n\r\n--\r\nPath = x.tar\r\nType = tar\r\n\r\n"
        "----------\r\nPath = cars/link\r\nFolder = -\r\nMode = lrw-r--r--\r\nSymbolic Link = /etc\r\nHard Link = "
        "\r\n\r\n"
        "Path = cars/hard\r\nMode = -rw-r--r--\r\nSymbolic Link = \r\nHard Link = ../y\r\n\r\n"
        "Path = cars/zipped link\r\nAttributes =  lrwxrwxrwx\r\n\r\n"
        "Path = cars/7z link\r\nAttributes = A lrwxrwxrwx\r\n\r\n"
        "Path = cars/file.txt\r\nAttributes = V 01800000 0rw-------\r\nCreated =\r\n";
    const auto entries = parse_7zip_technical_listing(listing);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].path, "cars/link");
    EXPECT_TRUE(entries[0].symlink);
    EXPECT_EQ(entries[0].link_target, "/etc");
    EXPECT_EQ(entries[1].hard_link, "../y");
    EXPECT_FALSE(entries[1].symlink);
    EXPECT_TRUE(entries[2].symlink);
    EXPECT_EQ(entries[2].path, "cars/zipped link");
    // A zipped link has no Symbolic Link field, so its target stays empty and must be read from
    // the entry's content instead.
    EXPECT_EQ(entries[2].link_target, "");
    EXPECT_TRUE(entries[3].symlink);
    EXPECT_FALSE(entries[4].symlink);
    // Output without a dashed line yields no entries.
    EXPECT_TRUE(parse_7zip_technical_listing("Can not open the file as archive\n").empty());
}

TEST(SevenZipTechnicalListing, EntriesThatWouldLandOutsideTheFolder) {
    // ArchiveEntry here is built from the path, the link flag, the link target and the hard link
    // target, in that order.
    auto file = [](std::string path) { return ArchiveEntry{std::move(path), false, {}, {}}; };
    auto link = [](std::string path, std::string target) {
        return ArchiveEntry{std::move(path), true, std::move(target), {}};
    };
    // Zip and 7z keep a link's target as its content: read through this map.
    auto zipped = [](std::string path) { return ArchiveEntry{std::move(path), true, {}, {}}; };
    const std::map<std::string, std::string> contents = {
        {"cars/in", "a.txt"}, {"cars/out", "../../x"}, {"cars/abs", "/etc/passwd"}};
    struct Case {
        const char* title;
        std::vector<ArchiveEntry> entries;
        std::optional<std::string> escaping;
    } cases[] = {
        {"plain content", {file("cars"), file("cars/a.txt"), file("levels/x/./y.txt")}, std::nullopt},
        {"a climb that stays inside", {file("cars/../levels/a.txt")}, std::nullopt},
        {"a climb out", {file("cars/a.txt"), file("../evil.txt")}, "../evil.txt"},
        {"a deeper climb out", {file("cars/../../evil.txt")}, "cars/../../evil.txt"},
        {"a climb with backslashes", {file("cars\\..\\..\\evil.txt")}, "cars\\..\\..\\evil.txt"},
        {"an absolute path", {file("/abs/evil.txt")}, "/abs/evil.txt"},
        {"a rooted Windows path", {file("\\evil.txt")}, "\\evil.txt"},
        {"a drive", {file("C:evil.txt")}, "C:evil.txt"},
        {"a link inside", {file("cars/a.txt"), link("cars/b", "a.txt"), link("cars/c", "../levels")}, std::nullopt},
        {"a link to an absolute path", {link("cars/l", "/etc")}, "cars/l"},
        {"a link that climbs out", {link("cars/l", "../../x")}, "cars/l"},
        {"an entry through a link", {link("cars/l", "../levels"), file("cars/l/x.txt")}, "cars/l/x.txt"},
        {"a link through a link", {link("d/x", ".."), link("d/m", "x/..")}, "d/m"},
        {"a link to a link", {link("d/x", ".."), link("d/m", "x")}, std::nullopt},
        {"a hard link inside", {file("cars/a"), ArchiveEntry{"cars/h", false, {}, "cars/a"}}, std::nullopt},
        {"a hard link out", {ArchiveEntry{"cars/h", false, {}, "../../y"}}, "cars/h"},
        {"a hard link to an absolute path", {ArchiveEntry{"cars/h", false, {}, "/etc/passwd"}}, "cars/h"},
        {"a zipped link inside", {file("cars/a.txt"), zipped("cars/in")}, std::nullopt},
        {"a zipped link out", {zipped("cars/in"), zipped("cars/out")}, "cars/out"},
        {"a zipped absolute link", {zipped("cars/abs")}, "cars/abs"},
        {"a link that cannot be read", {zipped("cars/unknown")}, "cars/unknown"},
        {"a link whose name is a wildcard", {zipped("cars/i?")}, "cars/i?"},
    };
    // Throws for any name not in the map. Such a link counts as escaping, since its target cannot
    // be checked.
    const auto read_link = [&](const std::string& name) {
        auto it = contents.find(name);
        if (it == contents.end()) throw std::runtime_error("no such entry");
        return it->second;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The result is the first escaping entry's path as the archive wrote it, or nullopt when
        // none escapes. Links are resolved against earlier links. If d/x points at the top, d/m =
        // x/.. climbs out from there and escapes, while d/m = x stays at the top. A leading slash
        // or backslash, or a drive prefix, counts as escaping, and so does any climb past the top.
        EXPECT_EQ(find_escaping_entry(c.entries, read_link), c.escaping);
    }
}

}  // namespace
}  // namespace zuno
