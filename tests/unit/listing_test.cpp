#include "core/helpers.hpp"

#include <gtest/gtest.h>

namespace zuno {
namespace {

const char* const HEAD =
    "\n7-Zip [64] 16.02 : Copyright (c) 1999-2016 Igor Pavlov : 2016-05-21\n\n"
    "Listing archive: pack.zip\n\n--\nPath = pack.zip\nType = zip\n\n"
    "   Date      Time    Attr         Size   Compressed  Name\n"
    "------------------- ----- ------------ ------------  ------------------------\n";
const char* const FOOT =
    "------------------- ----- ------------ ------------  ------------------------\n"
    "2024-01-01 10:00:00                  3            3  1 files, 2 folders\n";

std::string row(const std::string& name) { return "2024-01-01 10:00:00 .....            3            3  " + name + "\n"; }

TEST(SevenZipListing, NamesUnderTheLastColumn) {
    struct Case {
        const char* title;
        std::string listing;
        std::vector<std::string> names;
        bool content;
    } cases[] = {
        {"content folders only", std::string(HEAD) + row("cars") + row("cars/x") + row("levels/a b/c.txt") + FOOT,
         {"cars", "cars/x", "levels/a b/c.txt"}, true},
        {"a capital letter", std::string(HEAD) + row("Cars/car.w") + FOOT, {"Cars/car.w"}, false},
        {"no separator needed", std::string(HEAD) + row("levelsx") + row("levels\\x") + FOOT, {"levelsx", "levels\\x"}, true},
        {"a file at the root", std::string(HEAD) + row("cars/a") + row("readme.txt") + FOOT, {"cars/a", "readme.txt"}, false},
        {"an empty line inside the table", std::string(HEAD) + row("cars/a") + "\n" + FOOT, {"cars/a", ""}, false},
        {"a short line", std::string(HEAD) + "short\n" + FOOT, {""}, false},
        {"no entries", std::string(HEAD) + FOOT, {}, true},
        {"no table at all", "7-Zip cannot open the file\n", {}, true},
        {"windows line breaks", "Name\r\n----- -----\r\n12345 cars/a\r\n----- -----\r\n", {"cars/a"}, true},
        {"a dashed line without blanks leaves the column unset",
         "--------\nignored line\n------------ -----\nabcdefghijklmcups/x\n------------ -----\n", {"cups/x"}, true},
        {"no closing dashed line", std::string(HEAD) + row("gfx/a"), {"gfx/a", ""}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto names = parse_7zip_listing(c.listing);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(names_are_content(names), c.content);
    }
}

}  // namespace
}  // namespace zuno
