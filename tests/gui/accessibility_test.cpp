// What a screen reader finds in the window: the rows, cells and check boxes
// of its lists, read over AT-SPI by a small pyatspi script. The window runs
// in a child of this binary that starts the toolkit with the accessibility
// bridge, in a D-Bus session of its own.
#include "gui/gui_fixture.hpp"
#include "gui/tabs/events_tab.hpp"
#include "gui/tabs/packs_tab.hpp"
#include "gui/tabs/repository_tab.hpp"
#include "gui/test_access.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace zuno {
namespace {

using namespace test;

const char* const OUTPUT = "ZUNO_ATSPI_OUT";

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool succeeds(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class ScreenReader : public EventWorld {
protected:
    // What the reader found for a list, against the list's own rows and
    // check boxes.
    static void expect_read(const Json& found, ListCtrl* list, const CheckListCtrl* checks) {
        ASSERT_TRUE(found.is_object()) << "the reader did not find the list";
        const auto shown = rows(list);
        ASSERT_FALSE(shown.empty());
        std::vector<std::vector<std::string>> read;
        for (const Json& row : found.at("rows")) read.push_back(row.get<std::vector<std::string>>());
        EXPECT_EQ(read, shown);
        std::vector<std::string> headings;
        for (int column = 0; column < list->column_count(); ++column)
            headings.push_back(list->heading(column).utf8_string());
        std::vector<std::string> columns = found.at("columns").get<std::vector<std::string>>();
        // A check list's first column, the boxes, has no heading.
        if (checks) {
            ASSERT_FALSE(columns.empty());
            EXPECT_EQ(columns.front(), "");
            columns.erase(columns.begin());
        }
        EXPECT_EQ(columns, headings);
        const Json& checked = found.at("checked");
        ASSERT_EQ(checked.size(), shown.size());
        for (long row = 0; row < static_cast<long>(shown.size()); ++row) {
            if (checks) {
                ASSERT_TRUE(checked[static_cast<size_t>(row)].is_boolean()) << "row " << row << " has no check box";
                EXPECT_EQ(checked[static_cast<size_t>(row)].get<bool>(), checks->IsItemChecked(row)) << "row " << row;
            } else {
                EXPECT_TRUE(checked[static_cast<size_t>(row)].is_null()) << "row " << row << " has a check box";
            }
        }
    }
};

// Runs in the child (see below): the window is read while it runs.
TEST_F(ScreenReader, DISABLED_ReadsTheListsInTheBridge) {
    const char* output = std::getenv(OUTPUT);
    if (!output) GTEST_SKIP() << OUTPUT << " is not set";
    open();
    // A ticked and an unticked box in each check list.
    ASSERT_GE(TestAccess::repositories(*frame).list->GetItemCount(), 2);
    TestAccess::repositories(*frame).list->CheckItem(1, false, false);
    ASSERT_GE(TestAccess::packs(*frame).pack_list->GetItemCount(), 2);

    std::atomic<int> status{-1};
    std::thread reader([&] {
        const std::string command = "/usr/bin/python3 " +
                                    quoted(std::string(ZUNO_GUI_TESTS_DIR) + "/accessibility/read_lists.py") + " " +
                                    std::to_string(::getpid()) + " " + quoted(output);
        const int code = std::system(command.c_str());
        status = WIFEXITED(code) ? WEXITSTATUS(code) : 1000;
    });
    const bool ended = pump_until([&] { return status >= 0; }, std::chrono::seconds(120));
    reader.join();
    ASSERT_TRUE(ended) << "the reader did not end";
    if (status == 77) GTEST_SKIP() << "no accessibility registry";
    ASSERT_EQ(status, 0);

    std::ifstream in(output);
    const Json found = Json::parse(in);
    const Json& lists = found.at("lists");
    expect_read(lists.value("Packs", Json()), TestAccess::packs(*frame).pack_list, TestAccess::packs(*frame).pack_list);
    expect_read(lists.value("Events", Json()), TestAccess::events(*frame).event_list, nullptr);
    expect_read(lists.value("Repositories", Json()), TestAccess::repositories(*frame).list,
                TestAccess::repositories(*frame).list);
    EXPECT_TRUE(TestAccess::packs(*frame).pack_list->IsItemChecked(1) !=
                    TestAccess::packs(*frame).pack_list->IsItemChecked(0) ||
                TestAccess::repositories(*frame).list->IsItemChecked(0) !=
                    TestAccess::repositories(*frame).list->IsItemChecked(1))
        << "no list shows both states";
}

TEST_F(ScreenReader, ReadsEveryRowCellAndCheckBox) {
    // The bridge needs a session bus, the AT-SPI bus launcher and a reader.
    if (!succeeds("command -v dbus-run-session") || !succeeds("command -v xvfb-run") ||
        !succeeds("test -x /usr/libexec/at-spi-bus-launcher") || !succeeds("/usr/bin/python3 -c 'import pyatspi'"))
        GTEST_SKIP() << "no accessibility bridge here (scripts/install-deps installs it)";
    const fs::path output = home.root() / "read.json";
    const fs::path log = home.root() / "child.log";
    // A display of its own as well: the AT-SPI bus launcher announces its
    // bus on the display's root window, and every later GTK program on a
    // shared display would try that bus once it is gone.
    const std::string command =
        "xvfb-run -a -s '-screen 0 1280x1024x24' dbus-run-session -- "
        "env -u NO_AT_BRIDGE ZUNO_ACCESSIBILITY_BRIDGE=1 " +
        std::string(OUTPUT) + "=" + quoted(output.string()) + " " +
        quoted(fs::read_symlink("/proc/self/exe").string()) +
        " --gtest_also_run_disabled_tests"
        " --gtest_filter=ScreenReader.DISABLED_ReadsTheListsInTheBridge > " +
        quoted(log.string()) + " 2>&1";
    const int code = std::system(command.c_str());
    std::ifstream in(log);
    std::stringstream said;
    said << in.rdbuf();
    if (said.str().find("no accessibility registry") != std::string::npos)
        GTEST_SKIP() << "the accessibility bridge did not start:\n" << said.str();
    ASSERT_EQ(code, 0) << said.str();
    ASSERT_NE(said.str().find("[  PASSED  ] 1 test"), std::string::npos) << said.str();
    // What a reader reads, for the curious: ZUNO_ATSPI_TREE names a copy.
    if (const char* keep = std::getenv("ZUNO_ATSPI_TREE"))
        fs::copy_file(output, keep, fs::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace zuno
