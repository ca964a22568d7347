// The package summary from rows, install states and presets alone.
#include "model/pack_summary.hpp"

#include "core/common.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuno {
namespace {

// The install package for the platform being built, which decides the ZUNO line of each summary.
const std::string GAME = "zuno_" + std::string(PLATFORM);

struct Row {
    std::string name;
    bool installed;
    bool outdated;
};

// Builds the inputs summarize_packs expects. Rows and states are matched by position, and every
// row gets version 2.0, which is the version shown in "ZUNO 2.0 is available.". Each inner list of
// names becomes one preset.
PackSummary summary_of(const std::vector<Row>& table, const std::vector<std::vector<std::string>>& wanted) {
    PackageMap rows;
    std::vector<Repo::InstallState> states;
    for (const Row& row : table) {
        PackageRecord record;
        record.version = "2.0";
        rows.append(row.name, record);
        states.push_back({row.installed, row.outdated});
    }
    std::vector<Recipe> presets;
    for (const auto& packages : wanted) presets.emplace_back(packages, "Preset");
    return summarize_packs(rows, states, presets);
}

// Statuses follow row order. A wanted package that is not installed is Pending Install, while one
// nobody wants stays Not Installed and is not counted. The game package is counted whether or not
// a preset names it.
TEST(PackSummaryOf, CountsWhatIsWantedAndSaysWhatIsMissing) {
    const struct {
        const char* what;
        std::vector<Row> rows;
        std::vector<std::vector<std::string>> presets;
        std::vector<std::string> statuses;
        std::string packs_line;
        std::string update_label;
        std::string zuno_line;
    } cases[] = {
        {"all current",
         {{GAME, true, false}, {"cars", true, false}, {"music", false, false}},
         {{"cars"}},
         {"Installed", "Installed", "Not Installed"},
         "All packages are up to date.",
         "No Updates Available",
         "ZUNO is up to date."},
        {"installs come before updates",
         {{GAME, true, true}, {"cars", false, false}, {"music", true, true}},
         {{"cars", "music"}},
         {"Update Available", "Pending Install", "Update Available"},
         "1 package needs to be installed.",
         "Install Packages",
         "ZUNO 2.0 is available."},
        {"updates only, wanted by either preset",
         {{GAME, true, false}, {"cars", true, true}, {"music", true, true}},
         {{"cars"}, {"music"}},
         {"Installed", "Update Available", "Update Available"},
         "2 packages can be updated.",
         "Update Packages",
         "ZUNO is up to date."},
        {"missing from the catalog, once across presets",
         {{GAME, true, false}},
         {{"io_cars", "local"}, {"io_cars", "io_music"}},
         {"Installed"},
         "2 packages are not available: io_cars, io_music.",
         "No Updates Available",
         "ZUNO is up to date."},
        {"an install and a missing package",
         {{GAME, false, false}, {"zuno_win64", false, false}},
         {{"gone"}},
         {"Pending Install", "Not Applicable"},
         "1 package needs to be installed.\n1 package is not available: gone.",
         "Install Packages",
         "ZUNO 2.0 is available."},
    };
    for (const auto& c : cases) {
        const PackSummary summary = summary_of(c.rows, c.presets);
        EXPECT_EQ(summary.statuses, c.statuses) << c.what;
        EXPECT_EQ(summary.packs_line, c.packs_line) << c.what;
        EXPECT_EQ(summary.update_label, c.update_label) << c.what;
        // In every case the button is enabled exactly when its label offers something to do.
        EXPECT_EQ(summary.update_enabled, c.update_label != "No Updates Available") << c.what;
        EXPECT_EQ(summary.zuno_line, c.zuno_line) << c.what;
    }
}

TEST(PackSummaryOf, NamesAtMostFiveMissingPackages) {
    EXPECT_EQ(unavailable_line({"a"}), "1 package is not available: a.");
    // Only the first five names are given, and the rest are counted, so 7 names give a to e and "2
    // more".
    EXPECT_EQ(unavailable_line({"a", "b", "c", "d", "e", "f", "g"}),
              "7 packages are not available: a, b, c, d, e and 2 more.");
}

TEST(FailureNoticeOf, CountsAndNamesEachFailure) {
    // No failures give an empty notice. Otherwise there is a heading with the count, one indented
    // line per package with its reason, even an empty one as with b, and a one-line summary naming
    // the packages.
    EXPECT_EQ(failure_notice({}), FailureNotice{});
    EXPECT_EQ(failure_notice({{"soundtrack", "HTTP 404"}}),
              (FailureNotice{{"1 package could not be installed:", "  soundtrack: HTTP 404"},
                             "1 package could not be installed: soundtrack."}));
    EXPECT_EQ(failure_notice({{"a", "checksum mismatch"}, {"b", ""}}),
              (FailureNotice{{"2 packages could not be installed:", "  a: checksum mismatch", "  b: "},
                             "2 packages could not be installed: a, b."}));
}

}  // namespace
}  // namespace zuno
