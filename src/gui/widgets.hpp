// The widgets every tab is built from: report lists whose columns share out
// the list's width, a list with check boxes that reports changes as events,
// the notebook and its two page bases, and a file drop target.
//
// Everything here runs on the UI thread only.
#pragma once

#include <wx/choice.h>
#include <wx/dataview.h>
#include <wx/dnd.h>
#include <wx/event.h>
#include <wx/font.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zuno {

// A row's check state changed (posted by CheckListCtrl). A command event with
// id -1, so it travels up to the tab when the list does not handle it.
class ListEvent : public wxCommandEvent {
public:
    explicit ListEvent(wxEventType type = wxEVT_NULL, long item = -1, bool value = false);
    wxEvent* Clone() const override { return new ListEvent(*this); }

    long item;   // row index
    bool value;  // the row's new check state
};

// Files dropped on a FileDropTarget. A command event with id -1.
class FileDropEvent : public wxCommandEvent {
public:
    FileDropEvent(wxEventType type = wxEVT_NULL, wxCoord x = 0, wxCoord y = 0, std::vector<std::string> filenames = {});
    wxEvent* Clone() const override { return new FileDropEvent(*this); }

    wxCoord x;  // drop position in the target window
    wxCoord y;
    std::vector<std::string> filenames;  // dropped paths, UTF-8
};

// Our own kinds, separate from the toolkit's wxEVT_LIST_ITEM_CHECKED & co.
wxDECLARE_EVENT(EVT_LIST_ITEM_CHECKED, ListEvent);
wxDECLARE_EVENT(EVT_LIST_ITEM_UNCHECKED, ListEvent);
wxDECLARE_EVENT(EVT_DROP_FILES, FileDropEvent);

// Column widths for a list window_width pixels wide: each column gets its
// measured width up to the design width scaled to the window (designs are for
// 800 pixels); room left over goes first to columns that were cut, then
// raises columns to four fifths of their design width (never past the scaled
// design width), then is shared out evenly, the remainder of the division to
// the last column. So while the measured widths fit, no text is cut. One
// width per column for the smaller of design and measured; empty when that
// is 0 or the window has no width.
std::vector<int> compute_column_widths(const std::vector<int>& design, const std::vector<int>& measured,
                                       int window_width);

// What a list in the given font draws beside a cell's text, as the toolkit's
// own column autosizing counts it: the first column's (with the check box
// when check_boxes), the others', and a heading's beside its label; box is
// the width of the check box column alone (0 without check boxes). Asked of
// a hidden list under parent once per font and kind, then kept.
struct CellMargins {
    int first;
    int other;
    int heading;
    int box;
};
CellMargins cell_margins(wxWindow* parent, const wxFont& font, bool check_boxes);

// Gives a control the name a screen reader reads for it, for controls whose
// own label does not say what they are (fields, choices, lists, gauges). A
// list's name goes to the native view inside it, which is what the reader
// lands on.
void name_for_readers(wxWindow* control, const std::string& name, const std::string& description = {});

// A text of the launcher's, in UTF-8, as the toolkit takes it.
wxString wx(const std::string& text);

// Fills a preset choice with slugs.
void set_slugs(wxChoice* choice, const std::vector<std::string>& slugs);
// Selects wanted among the slugs a choice lists, or "default" when wanted is
// not there; false (and no change) when neither is.
bool select_slug(wxChoice* choice, const std::vector<std::string>& slugs, const std::string& wanted);
// Shows slugs in choice (refilled only when they differ from shown, which
// then takes them) and selects wanted as select_slug does.
void show_slugs(wxChoice* choice, std::vector<std::string>& shown, const std::vector<std::string>& slugs,
                const std::string& wanted);

class ListModel;

// A list of rows of texts whose columns follow the window's width (see
// compute_column_widths) once its rows have been measured.
//
// The toolkit's native list view (a screen reader reads it row by row and
// cell by cell) over a virtual model: the list holds its cells itself
// (set_rows), or asks a source for each cell when it is needed (set_source),
// and the toolkit asks only for the rows it draws, so a list of many
// thousands of rows fills at once.
class ListCtrl : public wxDataViewCtrl {
public:
    // style: wxDV_MULTIPLE for several highlighted rows, wxDV_NO_HEADER for
    // a list without headings. The caller adds the columns (add_column).
    ListCtrl(wxWindow* parent, std::vector<int> widths, wxWindowID id = wxID_ANY, long style = 0);
    ~ListCtrl() override;

    // Adds a column of texts with its heading and first width.
    void add_column(const wxString& heading, int width);
    // Number of text columns.
    int column_count() const { return static_cast<int>(text_columns_.size()); }
    wxString heading(int column) const;
    // A column's width as drawn: in a check list the first column's
    // includes its check box.
    int column_width(int column) const;
    void set_column_width(int column, int width);
    // The width the rows are shown in: the list less its border and a
    // scroll bar that takes room.
    int view_width() const;

    // Index of the last row on the visible page, 0 for an empty list.
    long get_scroll_pos() const;
    // Scrolls so that row pos (clamped to the rows) is visible; an empty
    // list does nothing. With get_scroll_pos it keeps the view across refills.
    void set_scroll_pos(long pos);
    // Index of the first row shown, 0 for an empty list.
    long top_row() const;
    // Measures every cell (its text, and what the toolkit draws beside it:
    // padding, the check box in a check list's first column) and, when the
    // measurement changed, sizes the columns. Call after every refill. Texts measured before cost nothing;
    // when many texts are new, the rest of them are measured while the
    // toolkit is idle, and the columns are sized once all are.
    void set_column_widths();
    // True while a measurement waits for idle time.
    bool measuring() const { return measure_.has_value(); }

    // The rows, one UTF-8 text per column each.
    void set_rows(std::vector<std::vector<std::string>> rows);
    // Gives a cell's UTF-8 text; called for the cells drawn, read or
    // measured, never for all at once.
    using CellSource = std::function<std::string(std::size_t row, int column)>;
    // rows rows whose texts come from source, which must answer for each of
    // them until the next set_rows or set_source.
    void set_source(std::size_t rows, CellSource source);
    // The source's texts of column (-1: every column) may have changed:
    // they are shown and measured again.
    void source_changed(int column = -1);
    // The source now has rows rows, the same ones as before up to the
    // smaller count: rows are added or taken at the end, the others and
    // their states stay (a new one is unchecked).
    void resize_source(std::size_t rows);
    // The name and description a screen reader reads for the list. The
    // toolkit gets them once the list is first shown or first has rows: a
    // list that has them announces each cell of every new set of rows on
    // its own, which a hundred thousand rows make slow.
    void name_for_readers(const std::string& name, const std::string& description);
    // Sets every row's check state at once without reporting it; states
    // beyond the rows are dropped, missing ones are unchecked.
    void set_checks(std::vector<bool> checks);
    void DeleteAllItems() { set_rows({}); }
    // Sets a cell's text unless it already reads so: a changed cell costs
    // the toolkit a redraw of its row.
    void set_text(long row, int column, const std::string& text);  // UTF-8
    long GetItemCount() const { return static_cast<long>(row_count_); }
    wxString GetItemText(long row, int column = 0) const;
    // First row from start on whose first column reads text, or wxNOT_FOUND.
    long FindItem(long start, const wxString& text) const;

    // Rows and the toolkit's items.
    long row_of(const wxDataViewItem& item) const;
    wxDataViewItem item_of(long row) const;
    // The highlighted rows, top to bottom.
    std::vector<long> selected_rows() const;
    int GetSelectedItemCount() const { return GetSelectedItemsCount(); }
    // Highlights or clears a row and reports it as a click would (a
    // selection-changed event).
    void select_row(long row, bool selected = true);
    // Where a row is drawn, in the list's client coordinates (empty when
    // not shown).
    wxRect row_rect(long row) const;

    // Sizes the columns; bound to the size event, and called with no event.
    void on_size(wxSizeEvent* e = nullptr);
    // Lets an event go on to the toolkit's own handling.
    void on_event(wxEvent* e = nullptr);

    wxWindow* parent;
    std::vector<int> default_widths;  // design widths for an 800-pixel list
    std::vector<int> widths;          // measured widths; empty: no column sizing

    // New texts measured at once by set_column_widths (about 10 ms); more wait
    // for idle time. Nor does one turn look at more cells than this.
    static constexpr int NEW_TEXTS_AT_ONCE = 500;
    static constexpr long CELLS_AT_ONCE = 20000;

protected:
    // For CheckListCtrl: the model's column of check boxes first.
    void add_check_column();
    // A user's click or key on a row's check box.
    virtual void user_checked(long, bool) {}
    ListModel* model_ = nullptr;
    wxDataViewColumn* check_column_ = nullptr;
    std::vector<wxDataViewColumn*> text_columns_;
    std::vector<bool> checks_;  // check lists: each row's state

private:
    friend class ListModel;
    void on_size_event(wxSizeEvent& e) { on_size(&e); }
    void on_idle(wxIdleEvent& e);
    // Gives the toolkit the name for readers, once.
    void give_reader_name();
    std::optional<std::pair<std::string, std::string>> reader_name_;
    std::string cell(long row, int column) const;
    // Rows that a change of many shows again: those on screen are told
    // one by one (what a screen reader holds of them), the rest redrawn.
    void changed_many();
    // Goes on with the measurement under way; false when it ran out of
    // budget for new texts before the end.
    bool measure_some(int new_texts);
    // The model's column of a text column.
    unsigned model_column(int column) const { return static_cast<unsigned>(column + (check_column_ ? 1 : 0)); }

    // A measurement under way: where it stands and what it found so far.
    struct Measurement {
        int column = 0;
        long row = 0;
        std::vector<int> found;
        std::vector<bool> columns;  // the columns measured
    };
    std::optional<Measurement> measure_;
    // What a cell needs beside its text, by column: the toolkit's padding,
    // and in the first column of a list with check boxes the box too.
    int margin(int column) const { return column == 0 ? margins_.first : margins_.other; }
    CellMargins margins_{0, 0, 0, 0};
    // Widths of the texts of the last measurement, in the font they were
    // measured in: a refill mostly shows the same texts again, and measuring
    // one is costly.
    std::unordered_map<std::string, int> measured_texts_;
    std::unordered_map<std::string, int> measuring_;
    wxFont measured_font_;
    std::vector<std::vector<std::string>> rows_;
    CellSource source_;
    std::size_t row_count_ = 0;
    // Columns whose cells changed since the last measurement began.
    std::vector<bool> changed_columns_;
    void column_changed(int column);
    // The list holds count rows now, none ticked: every column is measured
    // again and the toolkit told.
    void reset_rows(std::size_t count);
};

// A ListCtrl with a check box in front of each row. Every change of a row's
// check state, by click, the space key or CheckItem, reaches OnCheckItem,
// which posts a ListEvent to the list itself unless send_event is false.
class CheckListCtrl : public ListCtrl {
public:
    CheckListCtrl(wxWindow* parent, std::vector<int> widths, wxWindowID id = wxID_ANY, long style = 0);

    // Sets the row's check state; with event false the change is not
    // reported (used when filling a list from stored state).
    void CheckItem(long index, bool check = true, bool event = true);
    bool IsItemChecked(long index) const {
        return index >= 0 && static_cast<size_t>(index) < checks_.size() && checks_[static_cast<size_t>(index)];
    }
    // Called on each change of a row's state.
    virtual void OnCheckItem(long index, bool flag);

    bool send_event = true;

protected:
    void user_checked(long index, bool flag) override;

private:
    void on_key(wxKeyEvent& e);
};

// The main window's notebook; parent is the main window.
class TabBar : public wxNotebook {
public:
    explicit TabBar(wxWindow* parent, wxWindowID id = wxID_ANY);

    wxWindow* parent;
};

// A tab page. It does no layout until the main window has its sizer: the
// tabs are built before the window sets it.
class TabPage : public wxPanel {
public:
    explicit TabPage(TabBar* parent, wxWindowID id = wxID_ANY);
    bool Layout() override;

    TabBar* parent;
    wxWindow* frame;  // the main window, the TabBar's parent
};

// A tab page whose content scrolls vertically when it is taller than the
// page. Same layout rule as TabPage.
class ScrolledTabPage : public wxScrolledWindow {
public:
    explicit ScrolledTabPage(TabBar* parent, wxWindowID id = wxID_ANY);
    // Sets the sizer and vertical-only scrolling, keeping the scroll position.
    void SetSizer(wxSizer* sizer, bool delete_old = true);
    // Lays out, then fits the scroll range to the content.
    bool Layout() override;

    TabBar* parent;
    wxWindow* frame;

    static constexpr int SCROLL_STEP = 10;

protected:
    // A child taking the focus does not scroll the page.
    bool ShouldScrollToChildOnFocus(wxWindow*) override { return false; }

private:
    bool fitting_ = false;
};

// Turns a drop of files into an EVT_DROP_FILES event posted to parent, which
// need not be the window the target is attached to.
class FileDropTarget : public wxFileDropTarget {
public:
    explicit FileDropTarget(wxWindow* parent);
    // Posts the event and accepts the drop.
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& filenames) override;

    wxWindow* parent;
};

}  // namespace zuno
