// The list and page widgets in real windows under a (virtual) display.
#include "gui/widgets.hpp"
#include "gui/wx_harness.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/renderer.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <numeric>
#include <string>
#include <vector>

namespace zuno {
namespace {

using namespace std::chrono_literals;

const std::vector<int> EVENT_LIST = {180, 180, 180, 220};

int sum(const std::vector<int>& values) {
    return std::accumulate(values.begin(), values.end(), 0);
}

// ---------------------------------------------------------------- column arithmetic

struct WidthCase {
    const char* name;
    std::vector<int> design;
    std::vector<int> measured;
    int window_width;
    std::vector<int> expected;
};

TEST(WidgetColumnWidths, SharesOutTheWindow) {
    const WidthCase cases[] = {
        {"800 px", EVENT_LIST, {100, 150, 90, 200}, 800, {184, 190, 184, 242}},
        // Every column keeps its floor; the cut column gets what is left.
        {"800 px, first text cut", EVENT_LIST, {400, 150, 90, 200}, 800, {306, 150, 144, 200}},
        // Below 640 px the floor is the scaled design width.
        {"600 px, scaled design wins", EVENT_LIST, {100, 150, 90, 200}, 600, {135, 150, 135, 180}},
        // The Events tab at the minimum window size: the hosts column keeps
        // its floor, the first column gets the room that is left.
        {"716 px, texts just fit", EVENT_LIST, {225, 160, 125, 205}, 716, {216, 160, 144, 196}},
        // One long description at the start size cannot squeeze the pack
        // list's version column below its floor.
        {"Packs tab, long description", {225, 100, 275, 160}, {120, 60, 2400, 120}, 936, {180, 80, 548, 128}},
        {"1000 px", EVENT_LIST, {100, 150, 90, 200}, 1000, {234, 240, 234, 292}},
        // Below 640 px the scaled design width beats the four-fifths floor;
        // the 20 px left go to the first two cut columns.
        {"400 px", EVENT_LIST, {100, 150, 90, 200}, 400, {100, 100, 90, 110}},
        // Every text too wide: the first column takes all the room left.
        {"texts wider than the window", EVENT_LIST, {1000, 1000, 1000, 1000}, 800, {220, 180, 180, 220}},
        // Design wider than the window: room never goes below 0, nothing is
        // handed out and the list scrolls sideways.
        {"columns wider than the window", {500, 500}, {600, 600}, 800, {500, 500}},
        // Fewer measured widths than columns: only those are sized, the
        // remainder of the share goes to the last of them.
        {"fewer measured widths", EVENT_LIST, {100, 150, 90}, 800, {264, 270, 266}},
        {"nothing measured", EVENT_LIST, {}, 800, {}},
        {"no width", EVENT_LIST, {100, 150, 90, 200}, 0, {}},
    };
    for (const WidthCase& c : cases) {
        const std::vector<int> widths = compute_column_widths(c.design, c.measured, c.window_width);
        EXPECT_EQ(widths, c.expected) << c.name;
        if (!c.expected.empty() && sum(c.expected) <= c.window_width) {
            EXPECT_EQ(sum(widths), c.window_width) << c.name << ": columns that fit fill the window";
        }
        // Texts and floors that fit together: nothing is cut, no column is
        // below its floor.
        std::vector<int> needed;
        for (size_t i = 0; i < widths.size(); ++i) needed.push_back(std::max(c.measured[i], c.design[i] * 640 / 800));
        if (!widths.empty() && sum(needed) <= c.window_width) {
            for (size_t i = 0; i < widths.size(); ++i)
                EXPECT_GE(widths[i], needed[i]) << c.name << ": column " << i << " cut with room to spare";
        }
    }
}

// ---------------------------------------------------------------- real lists

std::vector<int> column_widths(const ListCtrl& list) {
    std::vector<int> widths;
    for (int i = 0; i < list.column_count(); ++i) widths.push_back(list.column_width(i));
    return widths;
}

// What the toolkit draws beside a text in this list, and beside a heading.
CellMargins margins_of(ListCtrl* list, bool check_boxes = false) {
    return cell_margins(list->GetParent(), list->GetFont(), check_boxes);
}

// Lets every event posted to handler so far be handled: a call queued after
// them runs after them, so anything not seen by then was never posted.
void drain(wxEvtHandler* handler) {
    bool reached = false;
    handler->CallAfter([&] { reached = true; });
    ASSERT_TRUE(test::pump_until([&] { return reached; }));
}

class WidgetList : public test::WxTest {
protected:
    // A list filling a frame of the given client size.
    template <class List>
    List* make_list(wxSize size, const std::vector<int>& design, const std::vector<std::string>& labels,
                    long style = wxDV_MULTIPLE) {
        frame = test::show_frame(size);
        auto* list = new List(frame, design, wxID_ANY, style);
        for (size_t i = 0; i < design.size(); ++i) list->add_column(labels.at(i), design[i]);
        auto* box = new wxBoxSizer(wxVERTICAL);
        box->Add(list, 1, wxEXPAND);
        frame->SetSizer(box);
        frame->Layout();
        EXPECT_TRUE(test::pump_until([&] { return list->GetClientSize().x > 0; }));
        return list;
    }

    // Resizes the frame and waits until the list has followed.
    void resize(ListCtrl* list, int width) {
        const int before = list->GetClientSize().x;
        frame->SetClientSize(wxSize(width, frame->GetClientSize().y));
        ASSERT_TRUE(test::pump_until([&] { return list->GetClientSize().x != before; }))
            << "list still " << before << " px wide";
    }

    wxFrame* frame = nullptr;
};

TEST_F(WidgetList, SizesColumnsOnlyAfterTheFirstMeasurement) {
    auto* list = make_list<ListCtrl>(wxSize(800, 300), EVENT_LIST, {"Title", "Date", "Hosts", "Status"});
    ASSERT_TRUE(list->widths.empty());

    // Unmeasured: size events pass by and the design widths stay.
    resize(list, 1000);
    drain(list);
    EXPECT_EQ(column_widths(*list), EVENT_LIST);

    // An empty list measures its headings (20 at the least), and from then
    // on the columns fill the list.
    list->set_column_widths();
    std::vector<int> headings;
    for (const char* label : {"Title", "Date", "Hosts", "Status"})
        headings.push_back(std::max(20, list->GetTextExtent(label).x + margins_of(list).heading));
    EXPECT_EQ(list->widths, headings);
    const int client = list->view_width();
    EXPECT_GT(client, list->GetClientSize().x - 10) << "the rows are shown in less than the list";
    EXPECT_EQ(column_widths(*list), compute_column_widths(EVENT_LIST, list->widths, client));
    EXPECT_EQ(sum(column_widths(*list)), client);

    // Size events now resize the columns.
    resize(list, 700);
    EXPECT_TRUE(test::pump_until([&] { return sum(column_widths(*list)) == list->view_width(); }))
        << "columns " << sum(column_widths(*list)) << " px in a list " << list->view_width() << " px wide";
}

TEST_F(WidgetList, MeasuresCellsAndHeadings) {
    const std::string long_label = "A header label far wider than any of its cells";
    auto* list = make_list<ListCtrl>(wxSize(800, 300), EVENT_LIST, {long_label, "Date", "Hosts", "Status"});
    const std::vector<std::vector<std::string>> rows = {
        {"ab", "12 May 2024 18:00", "", "Open"},
        {"a", "1 May", "Somebody with a very long name, really", "Running for a while now"},
    };
    list->set_rows(rows);
    list->set_column_widths();

    // A heading counts as a cell does, with the room its button draws.
    const std::vector<std::string> labels = {long_label, "Date", "Hosts", "Status"};
    const CellMargins margins = margins_of(list);
    EXPECT_GE(margins.other, 10);
    EXPECT_GE(margins.heading, margins.other);
    std::vector<int> expected(4, 20);
    for (size_t c = 0; c < 4; ++c)
        expected[c] = std::max(expected[c], list->GetTextExtent(labels[c]).x + margins.heading);
    for (const auto& row : rows)
        for (size_t c = 0; c < 4; ++c)
            expected[c] = std::max(expected[c], list->GetTextExtent(row[c]).x + margins.other);
    EXPECT_EQ(list->widths, expected);
    EXPECT_GT(list->widths[0], list->GetTextExtent(long_label).x) << "the heading was not measured";
    EXPECT_EQ(column_widths(*list), compute_column_widths(EVENT_LIST, list->widths, list->view_width()));

    // The same measurement again leaves the columns alone...
    list->set_column_width(0, 33);
    list->set_column_widths();
    EXPECT_EQ(list->column_width(0), 33);

    // ...a changed one sizes them again.
    list->set_text(0, 0, long_label + ", and a cell longer than its heading");
    list->set_column_widths();
    EXPECT_NE(list->column_width(0), 33);
    EXPECT_EQ(sum(column_widths(*list)), list->view_width());
}

// Texts measured once are remembered; the measurement must still be the one
// of the texts shown now, in the font the list has now.
TEST_F(WidgetList, AMeasurementFollowsTheTextsAndTheFont) {
    auto* list = make_list<ListCtrl>(wxSize(800, 300), {760}, {"Name"});
    const auto measured_now = [&] {
        int width = std::max(20, list->GetTextExtent("Name").x + margins_of(list).heading);
        for (long row = 0; row < list->GetItemCount(); ++row)
            width = std::max(width, list->GetTextExtent(list->GetItemText(row)).x + margins_of(list).other);
        return width;
    };
    list->set_rows({{"short"}, {"a much longer name than the first one"}});
    list->set_column_widths();
    const int wide = list->widths.at(0);
    EXPECT_EQ(wide, measured_now());

    list->set_rows({{"short"}});
    list->set_column_widths();
    EXPECT_EQ(list->widths.at(0), measured_now());
    EXPECT_LT(list->widths.at(0), wide) << "the gone text still counts";

    wxFont font = list->GetFont();
    font.SetPointSize(font.GetPointSize() * 3);
    list->SetFont(font);
    const int narrow = list->widths.at(0);
    list->set_column_widths();
    EXPECT_EQ(list->widths.at(0), measured_now());
    EXPECT_GT(list->widths.at(0), narrow) << "measured in the old font";
}

// Many new texts: the first of them are measured at once, the rest while the
// toolkit is idle; the columns are sized once, from all of them. A virtual
// list shows the rows it holds.
TEST_F(WidgetList, ManyNewTextsAreMeasuredInIdleTime) {
    auto* list = make_list<ListCtrl>(wxSize(800, 300), {400, 360}, {"Name", "Note"});
    const long count = 3 * ListCtrl::NEW_TEXTS_AT_ONCE;
    std::vector<std::vector<std::string>> rows;
    for (long i = 0; i < count; ++i) rows.push_back({"row " + std::to_string(i), "same"});
    rows.back()[0] = "the last row, with by far the longest name of them all";
    list->set_rows(rows);
    EXPECT_EQ(list->GetItemCount(), count);
    EXPECT_EQ(list->GetItemText(count - 1, 0).utf8_string(), rows.back()[0]);
    EXPECT_EQ(list->GetItemText(7, 1), "same");

    list->set_column_widths();
    EXPECT_TRUE(list->measuring());
    EXPECT_TRUE(list->widths.empty()) << "sized before every text was measured";
    ASSERT_TRUE(test::pump_until([&] { return !list->measuring(); }));
    const CellMargins margins = margins_of(list);
    const std::vector<int> expected = {
        list->GetTextExtent(wxString::FromUTF8(rows.back()[0])).x + margins.other,
        std::max(list->GetTextExtent("same").x + margins.other, list->GetTextExtent("Note").x + margins.heading)};
    EXPECT_EQ(list->widths, expected);
    EXPECT_EQ(column_widths(*list), compute_column_widths({400, 360}, expected, list->view_width()));

    // The same texts again: measured at once.
    list->set_text(0, 1, "changed");
    list->set_column_widths();
    EXPECT_FALSE(list->measuring());
    EXPECT_EQ(list->GetItemText(0, 1), "changed");
    EXPECT_EQ(list->widths.at(1), std::max(expected[1], list->GetTextExtent("changed").x + margins.other));
}

// A list of many rows takes its texts from a source: it asks only for the
// cells it shows or measures, follows the source when told, keeps its rows'
// states when rows come or go at the end, and takes a whole set of states
// at once without reporting them.
TEST_F(WidgetList, ASourceIsAskedOnlyForWhatIsShownOrMeasured) {
    auto* list =
        make_list<CheckListCtrl>(wxSize(800, 300), {225, 100, 275, 160}, {"Pack", "Version", "Description", "Status"});
    constexpr std::size_t ROWS = 30000;
    std::vector<std::string> notes(ROWS + 2, "note");
    std::vector<std::size_t> asked(4, 0);
    list->set_source(ROWS, [&](std::size_t row, int column) {
        ++asked.at(static_cast<std::size_t>(column));
        return column == 0 ? "pack " + std::to_string(row) : column == 2 ? notes.at(row) : std::string("-");
    });
    ASSERT_TRUE(test::pump_until([&] { return list->row_rect(0).height > 0; })) << "no row drawn";
    drain(list);
    EXPECT_EQ(list->GetItemCount(), static_cast<long>(ROWS));
    EXPECT_GT(asked[0], 0u) << "the rows shown were not asked for";
    EXPECT_LT(asked[0] + asked[1] + asked[2] + asked[3], ROWS / 10) << "every cell was asked for";
    EXPECT_EQ(list->GetItemText(12345, 0), "pack 12345");

    // The measurement looks at every cell, in turns of a bounded size.
    list->set_column_widths();
    EXPECT_TRUE(list->measuring());
    ASSERT_TRUE(test::pump_until([&] { return !list->measuring(); }));
    EXPECT_GE(asked[0], ROWS);
    const int description = list->widths.at(2);

    // One column changed: only it is measured again, and shows the change.
    notes[ROWS - 1] = "a note far longer than any other in this column of the list";
    std::fill(asked.begin(), asked.end(), 0);
    list->source_changed(2);
    list->set_column_widths();
    ASSERT_TRUE(test::pump_until([&] { return !list->measuring(); }));
    EXPECT_LT(asked[0], ROWS / 10) << "an unchanged column was measured again";
    EXPECT_GE(asked[2], ROWS);
    EXPECT_GT(list->widths.at(2), description);
    EXPECT_EQ(list->GetItemText(static_cast<long>(ROWS - 1), 2).utf8_string(), notes[ROWS - 1]);

    // States set at once, silently; rows added and taken at the end keep the others'.
    long reported = 0;
    list->Bind(EVT_LIST_ITEM_CHECKED, [&](ListEvent&) { ++reported; });
    std::vector<bool> checks(ROWS, false);
    for (std::size_t row = 0; row < ROWS; row += 3) checks[row] = true;
    list->set_checks(checks);
    list->resize_source(ROWS + 2);
    EXPECT_EQ(list->GetItemCount(), static_cast<long>(ROWS + 2));
    EXPECT_TRUE(list->IsItemChecked(static_cast<long>(ROWS - 3)));
    EXPECT_FALSE(list->IsItemChecked(static_cast<long>(ROWS - 2)));
    EXPECT_FALSE(list->IsItemChecked(static_cast<long>(ROWS + 1)));
    EXPECT_EQ(list->GetItemText(static_cast<long>(ROWS + 1), 0), wxString("pack " + std::to_string(ROWS + 1)));
    list->resize_source(4);
    EXPECT_EQ(list->GetItemCount(), 4);
    EXPECT_TRUE(list->IsItemChecked(3));
    EXPECT_FALSE(list->IsItemChecked(2));
    drain(list);
    EXPECT_EQ(reported, 0) << "a state set from stored state was reported";
    // The source's texts go with this test; the window stays a little longer.
    list->set_rows({});
}

// A column at its measured width shows its texts whole: the measurement
// counts what the toolkit's own autosizing counts beside a text (its cell
// padding, the check box in front of a check list's first column, and the
// heading's button).
TEST_F(WidgetList, MeasuresWhatTheToolkitDraws) {
    struct Case {
        const char* name;
        bool check_boxes;
    };
    const Case cases[] = {{"list", false}, {"check list", true}};
    const std::vector<int> design = {320, 180, 100, 160};
    const std::vector<std::vector<std::string>> rows = {
        {"http://127.0.0.1:40213/extra/index.json", "Drift Club", "1.1", "Upcoming (2 hours from now)"},
        {"https://example.org/a.json", "W", "24.03", "Loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> labels = {"URL", "Name", "Version", "Status"};
        ListCtrl* list = c.check_boxes ? make_list<CheckListCtrl>(wxSize(900, 300), design, labels)
                                       : make_list<ListCtrl>(wxSize(900, 300), design, labels);
        list->set_rows(rows);
        list->set_column_widths();
        ASSERT_FALSE(list->measuring());
        ASSERT_EQ(list->widths.size(), 4u);
        const std::vector<int> measured = list->widths;
        const std::vector<int> sized = column_widths(*list);

        // The toolkit's own sizing of every column, in a list too narrow
        // for them: no column gets more than it asks for.
        frame->SetClientSize(wxSize(150, 300));
        const unsigned shown = list->GetColumnCount();
        for (unsigned i = 0; i < shown; ++i) list->GetColumn(i)->SetWidth(wxCOL_WIDTH_AUTOSIZE);
        const unsigned first = c.check_boxes ? 1 : 0;
        const auto drawn = [&](int col) {
            int width = list->GetColumn(first + static_cast<unsigned>(col))->GetWidth();
            if (col == 0 && c.check_boxes) width += list->GetColumn(0)->GetWidth();
            return width;
        };
        ASSERT_TRUE(test::pump_until([&] {
            for (int col = 0; col < 4; ++col)
                if (drawn(col) <= 0 || drawn(col) == sized[static_cast<size_t>(col)]) return false;
            return true;
        })) << "the toolkit did not size the columns";
        for (int col = 0; col < 4; ++col)
            EXPECT_GE(measured[static_cast<size_t>(col)], drawn(col))
                << "column " << col << " measured narrower than the toolkit draws it";
        if (c.check_boxes) {
            const int box = wxRendererNative::Get().GetCheckBoxSize(list).x;
            EXPECT_GE(measured[0], list->GetTextExtent(wxString::FromUTF8(rows[0][0])).x + box)
                << "the check box is not counted";
        }
        // The room is there: every column gets at least its measurement.
        frame->SetClientSize(wxSize(900, 300));
        ASSERT_TRUE(test::pump_until([&] { return list->view_width() > 800; }));
        list->on_size();
        for (int col = 0; col < 4; ++col)
            EXPECT_GE(list->column_width(col), measured[static_cast<size_t>(col)]) << "column " << col;
        test::destroy_windows();
    }
}

// The name a screen reader reads for a list's native view.
std::string reader_name(ListCtrl* list) {
    auto* accessible_of = reinterpret_cast<void* (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_accessible"));
    auto* name_of = reinterpret_cast<const char* (*)(void*)>(::dlsym(RTLD_DEFAULT, "atk_object_get_name"));
    if (!accessible_of || !name_of) return "(no toolkit accessibility)";
    void* accessible = accessible_of(list->GtkGetTreeView());
    const char* name = accessible ? name_of(accessible) : nullptr;
    return name ? name : "";
}

// A list named while empty and unseen is named for readers once it is shown
// or once it has rows, whichever comes first.
TEST_F(WidgetList, AListIsNamedForReadersOnceShownOrFilled) {
    auto* shown = make_list<ListCtrl>(wxSize(400, 300), {760}, {"Name"});
    auto* hidden = new ListCtrl(frame, {760});
    hidden->add_column("Name", 760);
    hidden->Hide();
    shown->name_for_readers("Shown list", "");
    hidden->name_for_readers("Hidden list", "");
    EXPECT_TRUE(test::pump_until([&] { return reader_name(shown) == "Shown list"; })) << reader_name(shown);

    hidden->set_rows({{"a row"}});
    EXPECT_EQ(reader_name(hidden), "Hidden list");
}

TEST_F(WidgetList, KeepsTheViewAcrossARefill) {
    auto* list = make_list<ListCtrl>(wxSize(400, 200), {760}, {"Name"});
    EXPECT_EQ(list->get_scroll_pos(), 0);
    list->set_scroll_pos(10);
    EXPECT_EQ(list->top_row(), 0);

    const auto fill = [&] {
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < 100; ++i) rows.push_back({"row " + std::to_string(i)});
        list->set_rows(rows);
    };
    fill();
    ASSERT_TRUE(test::pump_until([&] { return list->GetCountPerPage() > 1; }));
    const long page = list->GetCountPerPage();
    ASSERT_LT(page, 100) << "the list must be shorter than its rows";
    // The last row shown whole: the one under it is cut by the bottom.
    const long shown = list->get_scroll_pos();
    EXPECT_GE(shown, page - 2);
    EXPECT_LE(shown, page - 1);
    ASSERT_FALSE(list->row_rect(shown).IsEmpty());
    EXPECT_LE(list->row_rect(shown).GetBottom(), list->GetClientSize().y);
    EXPECT_GT(list->row_rect(shown + 1).GetBottom(), list->GetClientSize().y);

    // Past the last row: the last row comes into view.
    list->set_scroll_pos(500);
    EXPECT_TRUE(test::pump_until([&] { return list->get_scroll_pos() == 99; })) << list->get_scroll_pos();
    EXPECT_GE(list->top_row(), 100 - page - 1);
    const wxRect last = list->row_rect(99);
    ASSERT_FALSE(last.IsEmpty());
    EXPECT_GT(last.GetTop(), 0);
    EXPECT_LE(last.GetBottom(), list->GetClientSize().y) << "the last row ends below the list";

    list->set_scroll_pos(-3);
    EXPECT_TRUE(test::pump_until([&] { return list->top_row() == 0; }));

    // A tab's refill: read, delete, insert, restore.
    list->set_scroll_pos(60);
    ASSERT_TRUE(test::pump_until([&] { return list->get_scroll_pos() == 60; }));
    const long pos = list->get_scroll_pos();
    fill();
    list->set_scroll_pos(pos);
    EXPECT_TRUE(test::pump_until([&] { return list->get_scroll_pos() == 60; })) << list->get_scroll_pos();
}

// ---------------------------------------------------------------- check boxes

struct Seen {
    bool checked_kind;
    long item;
    bool value;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << (seen.checked_kind ? "CHECKED(" : "UNCHECKED(") << seen.item << ", " << seen.value << ")";
}

enum class Act { click, key, call };

struct Step {
    Act act;  // a user's click on the row's check box or space key, else CheckItem
    long row;
    bool check = true;
    bool event = true;
};

Step click(long row) {
    return {Act::click, row};
}
Step space_key(long row) {
    return {Act::key, row};
}
Step check_item(long row, bool check, bool event = true) {
    return {Act::call, row, check, event};
}

struct CheckCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<Seen> expected;
    std::vector<bool> final_state;
};

class WidgetCheckList : public WidgetList {
protected:
    // Clicks the middle of the row's check box with the real pointer.
    // Successive clicks alternate between two points further apart than a
    // double-click may be, so that each counts as a click of its own.
    void click_box(CheckListCtrl* list, long row) {
        static bool left = true;
        // Laid out: the toolkit has given the columns their widths.
        ASSERT_TRUE(test::pump_until([&] { return list->GetColumn(0)->GetWidth() > 0; }));
        const wxRect rect = list->row_rect(row);
        // The boxes are the first column, each centred in its cell.
        const int centre = rect.x + margins_of(list, true).box / 2;
        const wxPoint point(left ? centre - 3 : centre + 3, rect.y + rect.height / 2);
        left = !left;
        const bool before = list->IsItemChecked(row);
        wxUIActionSimulator input;
        input.MouseMove(list->ClientToScreen(point));
        input.MouseClick();
        ASSERT_TRUE(test::pump_until([&] { return list->IsItemChecked(row) != before; }))
            << "the click at " << point.x << "," << point.y << " did not toggle row " << row;
    }

    // Puts the keyboard's cursor on the row and presses the space key.
    void press_space(CheckListCtrl* list, long row) {
        list->SetFocus();
        ASSERT_TRUE(test::pump_until([&] { return list->HasFocus(); })) << "the list takes no focus";
        list->SetCurrentItem(list->item_of(row));
        const bool before = list->IsItemChecked(row);
        wxUIActionSimulator input;
        input.Char(' ');
        ASSERT_TRUE(test::pump_until([&] { return list->IsItemChecked(row) != before; }))
            << "the space key did not toggle row " << row;
    }
};

TEST_F(WidgetCheckList, ReportsChangesAsPostedEvents) {
    const CheckCase cases[] = {
        {"silent CheckItem", {check_item(1, true, false), check_item(1, false, false)}, {}, {false, false, false}},
        {"reported CheckItem",
         {check_item(1, true), check_item(2, true), check_item(1, false)},
         {{true, 1, true}, {true, 2, true}, {false, 1, false}},
         {false, false, true}},
        {"unchanged state",
         {check_item(0, false), check_item(2, true, false), check_item(2, true)},
         {},
         {false, false, true}},
        {"user clicks",
         {click(0), click(2), click(0)},
         {{true, 0, true}, {true, 2, true}, {false, 0, false}},
         {false, false, true}},
        {"click after a silent CheckItem",
         {check_item(1, true, false), click(1), click(1)},
         {{false, 1, false}, {true, 1, true}},
         {false, true, false}},
        {"space key",
         {space_key(2), space_key(0), space_key(2)},
         {{true, 2, true}, {true, 0, true}, {false, 2, false}},
         {true, false, false}},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto* list = make_list<CheckListCtrl>(wxSize(800, 300), {225, 100, 275, 160},
                                              {"Pack", "Version", "Description", "Status"});
        list->set_rows({{"pack 0"}, {"pack 1"}, {"pack 2"}});
        list->set_column_widths();
        // The events travel up from the list like any command event.
        std::vector<Seen> seen;
        const auto record = [&](ListEvent& e) {
            EXPECT_EQ(e.GetId(), -1);
            seen.push_back({e.GetEventType() == EVT_LIST_ITEM_CHECKED, e.item, e.value});
        };
        frame->Bind(EVT_LIST_ITEM_CHECKED, record);
        frame->Bind(EVT_LIST_ITEM_UNCHECKED, record);

        for (const Step& step : c.steps) {
            if (step.act == Act::click) {
                click_box(list, step.row);
            } else if (step.act == Act::key) {
                press_space(list, step.row);
            } else {
                const size_t before = seen.size();
                list->CheckItem(step.row, step.check, step.event);
                EXPECT_EQ(list->IsItemChecked(step.row), step.check);
                EXPECT_EQ(seen.size(), before) << "handled before CheckItem returned";
                EXPECT_TRUE(list->send_event);
            }
            drain(list);
        }
        EXPECT_EQ(seen, c.expected);
        for (long i = 0; i < 3; ++i) EXPECT_EQ(list->IsItemChecked(i), c.final_state[static_cast<size_t>(i)]) << i;
        test::destroy_windows();
    }
}

// ---------------------------------------------------------------- drop target

class WidgetDrop : public test::WxTest {};

TEST_F(WidgetDrop, PostsOneEventToItsReceiver) {
    wxFrame* window = test::show_frame(wxSize(400, 300));
    auto* receiver = new wxPanel(window);
    auto* text = new wxTextCtrl(window, wxID_ANY);
    auto* target = new FileDropTarget(receiver);
    text->SetDropTarget(target);  // the text box owns it; events go to the receiver

    std::vector<FileDropEvent> seen;
    receiver->Bind(EVT_DROP_FILES, [&](FileDropEvent& e) { seen.push_back(e); });
    wxArrayString files;
    files.Add("/tmp/one.7z");
    files.Add(wxString::FromUTF8("/tmp/zwei \xc3\xbc.zip"));
    files.Add("/home/player/three.rar");
    EXPECT_TRUE(target->OnDropFiles(12, 34, files));
    EXPECT_TRUE(seen.empty()) << "handled during the drop";
    drain(receiver);

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].GetId(), -1);
    EXPECT_EQ(seen[0].x, 12);
    EXPECT_EQ(seen[0].y, 34);
    EXPECT_EQ(seen[0].filenames,
              (std::vector<std::string>{"/tmp/one.7z", "/tmp/zwei \xc3\xbc.zip", "/home/player/three.rar"}));
}

// ---------------------------------------------------------------- pages

class WidgetPages : public test::WxTest {
protected:
    void SetUp() override {
        test::WxTest::SetUp();
        frame = test::show_frame(wxSize(600, 400));
        tab_bar = new TabBar(frame);
    }

    // The main window's last construction step: its sizer around the notebook.
    void set_frame_sizer() {
        auto* box = new wxBoxSizer(wxVERTICAL);
        box->Add(tab_bar, 1, wxEXPAND);
        frame->SetSizer(box);
        frame->Layout();
    }

    wxFrame* frame = nullptr;
    TabBar* tab_bar = nullptr;
};

TEST_F(WidgetPages, TabPageLaysOutOnlyOnceTheFrameHasItsSizer) {
    auto* page = new TabPage(tab_bar);
    EXPECT_EQ(page->parent, tab_bar);
    EXPECT_EQ(page->frame, frame);
    EXPECT_EQ(tab_bar->parent, frame);

    auto* content = new wxPanel(page);
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(content, 1, wxEXPAND);
    page->SetSizer(box);
    tab_bar->AddPage(page, "Game");
    content->SetSize(1, 1);

    // The page gets its size and its size events, but lays nothing out.
    frame->SendSizeEvent();
    ASSERT_TRUE(test::pump_until([&] { return page->GetClientSize().x > 100; }));
    page->SendSizeEvent();
    EXPECT_FALSE(page->Layout());
    drain(page);
    EXPECT_EQ(content->GetSize(), wxSize(1, 1));

    // From then on its size events lay it out.
    set_frame_sizer();
    page->SendSizeEvent();
    EXPECT_TRUE(test::pump_until([&] { return content->GetSize() == page->GetClientSize(); }))
        << content->GetSize().x << "x" << content->GetSize().y << " in a page of " << page->GetClientSize().x << "x"
        << page->GetClientSize().y;
}

TEST_F(WidgetPages, ScrolledTabPageScrollsVerticallyAndStaysPut) {
    auto* page = new ScrolledTabPage(tab_bar);
    EXPECT_EQ(page->parent, tab_bar);
    EXPECT_EQ(page->frame, frame);

    // Content three times as tall as the page, a text box at the bottom.
    auto* box = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxTextCtrl(page, wxID_ANY, "top");
    box->Add(top, 0, wxEXPAND);
    box->Add(new wxPanel(page, wxID_ANY, wxDefaultPosition, wxSize(100, 1200)), 0, wxEXPAND);
    auto* bottom = new wxTextCtrl(page, wxID_ANY, "bottom");
    box->Add(bottom, 0, wxEXPAND);
    page->SetSizer(box);
    tab_bar->AddPage(page, "Packs");

    int step_x = -1, step_y = -1;
    page->GetScrollPixelsPerUnit(&step_x, &step_y);
    EXPECT_EQ(step_x, 0) << "horizontal scrolling";
    EXPECT_GT(step_y, 0);

    // No layout before the frame's sizer.
    frame->SendSizeEvent();
    ASSERT_TRUE(test::pump_until([&] { return page->GetClientSize().y > 100; }));
    page->SendSizeEvent();
    EXPECT_FALSE(page->Layout());
    drain(page);
    EXPECT_EQ(bottom->GetPosition(), wxPoint(0, 0)) << "the content was laid out";

    // Afterwards the content is laid out and the scroll range follows it.
    set_frame_sizer();
    page->SendSizeEvent();
    ASSERT_TRUE(test::pump_until([&] { return bottom->GetPosition().y > 1200; })) << bottom->GetPosition().y;
    EXPECT_GE(page->GetVirtualSize().y, 1200 + 2 * bottom->GetSize().y);
    EXPECT_FALSE(page->HasScrollbar(wxHORIZONTAL));
    const int grown = page->GetVirtualSize().y;
    box->Add(new wxPanel(page, wxID_ANY, wxDefaultPosition, wxSize(100, 300)), 0, wxEXPAND);
    EXPECT_TRUE(page->Layout());
    EXPECT_GE(page->GetVirtualSize().y, grown + 300);

    // Setting a sizer again, or focusing a child out of view, keeps the position.
    page->Scroll(0, 5);
    ASSERT_TRUE(test::pump_until([&] { return page->GetViewStart().y == 5; }));
    page->SetSizer(box, false);
    EXPECT_EQ(page->GetViewStart().y, 5);
    bottom->SetFocus();
    ASSERT_TRUE(test::pump_until([&] { return wxWindow::FindFocus() == bottom; })) << "no focus under this display";
    drain(page);
    EXPECT_EQ(page->GetViewStart().y, 5);
}

// ---------------------------------------------------------------- the harness itself

class WidgetHarness : public test::WxTest {};

TEST_F(WidgetHarness, DeliversPostedEventsTimersAndDestruction) {
    wxFrame* window = test::show_frame(wxSize(300, 200));
    EXPECT_TRUE(window->IsShownOnScreen());

    bool called = false;
    window->CallAfter([&] { called = true; });
    EXPECT_TRUE(test::pump_until([&] { return called; }));

    int ticks = 0;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; });
    timer.Start(20);
    EXPECT_TRUE(test::pump_until([&] { return ticks >= 2; }));
    timer.Stop();

    EXPECT_FALSE(test::pump_until([] { return false; }, 50ms));

    bool destroyed = false;
    window->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& e) {
        if (e.GetEventObject() == window) destroyed = true;
        e.Skip();
    });
    test::destroy_windows();
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(wxTopLevelWindows.empty());
}

}  // namespace
}  // namespace zuno
