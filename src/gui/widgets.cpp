/*
 * Holds the shared widgets: ListCtrl, a virtual wxDataViewCtrl whose ListModel asks it for cells
 * from stored rows or from a CellSource callback; CheckListCtrl, which adds a leading tick column
 * that posts ListEvents; and tab pages that lay out only once the frame has a sizer. Column widths
 * are found in two stages: set_column_widths and measure_some measure heading and cell texts a
 * batch at a time across idle events, caching text widths per font, then on_size fits the measured
 * widths to the view with compute_column_widths. Small helpers handle slug choices, accessible
 * names and cell margins found from hidden probe lists.
 */
#include "gui/widgets.hpp"

#include "gui/desktop_glue.hpp"

#include <wx/dcclient.h>
#include <wx/textctrl.h>
#include <algorithm>
#include <functional>
#include <map>
#include <utility>

namespace zuno {

// Braces, not wxDEFINE_EVENT: the toolkit has function-like macros of the
// same names for its static event tables.
const wxEventTypeTag<ListEvent> EVT_LIST_ITEM_CHECKED{wxNewEventType()};
// Event types are allocated at static initialisation, so each has a distinct id for the whole run.
const wxEventTypeTag<ListEvent> EVT_LIST_ITEM_UNCHECKED{wxNewEventType()};
const wxEventTypeTag<FileDropEvent> EVT_DROP_FILES{wxNewEventType()};

namespace {

// On Windows the native list reports its new client size only after the size
// event, so sizing waits until the events being handled are done.
#ifdef __WXMSW__
constexpr bool DEFER_SIZING = true;
#else
// When true, on_size handles the size event in a later CallAfter instead of at once.
constexpr bool DEFER_SIZING = false;
#endif

// Design widths are given for an 800-pixel list and scale with the real width.
constexpr long long DESIGN_WIDTH = 800;
// The floor keeps each column at least the share of its design width it would get in a 640-pixel
// list.
constexpr long long MIN_WIDTH = 640;
// The starting width of every measured column, and its width when the heading is empty.
constexpr int EMPTY_COLUMN = 20;
// The least a cell gets beside its text, whatever the toolkit says.
constexpr int CELL_MARGIN = 10;
// What a heading draws beside its text: the header button's padding on both
// sides and its separator.
constexpr int HEADING_MARGIN = 20;

}  // namespace

namespace {

// The natural width of a hidden list built by add, in font, less text.
int probe_width(wxWindow* parent, const wxFont& font, long style, const std::function<void(wxDataViewListCtrl*)>& add,
                int text) {
    // Hidden before Create so the probe never appears on screen.
    auto* probe = new wxDataViewListCtrl();
    probe->Hide();
    probe->Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style);
    probe->SetFont(font);
    add(probe);
#ifdef __WXGTK__
    const int width = natural_width(probe->GtkGetTreeView());
#else
    // Only the GTK build can read a natural width, so elsewhere every probe gives -1 and the
    // constant margins below apply.
    const int width = -1;
#endif
    probe->Destroy();
    // The result is the width around the text: a natural width of 58 with 18 of text gives 40, and
    // -1 stays -1.
    return width < 0 ? -1 : width - text;
}

}  // namespace

CellMargins cell_margins(wxWindow* parent, const wxFont& font, bool check_boxes) {
    // Fonts and kinds of list are few; building a list for each ask is not cheap.
    static std::map<std::pair<std::string, bool>, CellMargins> known;
    const auto key = std::make_pair(font.GetNativeFontInfoDesc().utf8_string(), check_boxes);
    if (const auto it = known.find(key); it != known.end()) return it->second;

    // The toolkit's autosizing counts exactly what it draws around a text
    // (padding, separators, the check box), which no constant here could
    // know for every theme: hidden lists of one autosized column tell.
    const wxString sample = "Mg";
    wxClientDC dc(parent);
    dc.SetFont(font);
    const int text = dc.GetTextExtent(sample).GetWidth();
    const auto text_column = [&](wxDataViewListCtrl* probe, const wxString& heading) {
        auto* renderer = new wxDataViewTextRenderer("string", wxDATAVIEW_CELL_INERT);
        renderer->DisableEllipsize();
        probe->AppendColumn(new wxDataViewColumn(heading, renderer, probe->GetColumnCount(), wxCOL_WIDTH_AUTOSIZE));
    };
    // other is what a plain text cell adds around its text, measured with the header off.
    const int other = probe_width(
        parent, font, wxDV_NO_HEADER,
        [&](wxDataViewListCtrl* probe) {
            text_column(probe, wxString());
            wxVector<wxVariant> row;
            row.push_back(wxVariant(sample));
            probe->AppendItem(row);
        },
        text);
    // heading is what a header adds around the same sample text.
    const int heading = probe_width(
        parent, font, 0, [&](wxDataViewListCtrl* probe) { text_column(probe, sample); }, text);
    int box = 0;
    if (check_boxes) {
        // box is the whole width of a toggle column, so no text is subtracted.
        box = probe_width(
            parent, font, wxDV_NO_HEADER,
            [&](wxDataViewListCtrl* probe) {
                probe->AppendToggleColumn(wxString(), wxDATAVIEW_CELL_ACTIVATABLE, wxCOL_WIDTH_AUTOSIZE);
                wxVector<wxVariant> row;
                row.push_back(wxVariant(true));
                probe->AppendItem(row);
            },
            0);
        box = std::max(box, CELL_MARGIN);
    }
    // Worked values where no probe can measure: other -1 becomes 10, heading -1 becomes 20, box
    // becomes 10, and the first column, which shares the box, gets 10 + 10 = 20.
    const CellMargins found{std::max(other, CELL_MARGIN) + box, std::max(other, CELL_MARGIN),
                            std::max(heading, HEADING_MARGIN), box};
    known.emplace(key, found);
    return found;
}

void name_for_readers(wxWindow* control, const std::string& name, const std::string& description) {
    if (!control) return;
    // A ListCtrl handles its own naming, because it may wait until it has rows or is shown.
    if (auto* list = dynamic_cast<ListCtrl*>(control)) {
        list->name_for_readers(name, description);
        return;
    }
#ifdef __WXGTK__
    if (auto* list = dynamic_cast<wxDataViewCtrl*>(control)) {
        set_accessible_name(list->GtkGetTreeView(), name, description);
        return;
    }
    // A multi-line field's text view sits inside a scrolled window.
    if (dynamic_cast<wxTextCtrl*>(control)) {
        set_accessible_name(control->GetConnectWidget(), name, description);
        return;
    }
    // Every other control is named through its native handle.
    set_accessible_name(control->GetHandle(), name, description);
#else
    (void)name;
    (void)description;
#endif
}

wxString wx(const std::string& text) {
    return wxString::FromUTF8(text);
}

void set_slugs(wxChoice* choice, const std::vector<std::string>& slugs) {
    wxArrayString items;
    for (const std::string& slug : slugs) items.Add(wxString::FromUTF8(slug));
    choice->Set(items);
}

// When neither the wanted slug nor "default" is listed, false is returned and the selection is
// left unchanged.
bool select_slug(wxChoice* choice, const std::vector<std::string>& slugs, const std::string& wanted) {
    auto it = std::find(slugs.begin(), slugs.end(), wanted);
    if (it == slugs.end()) it = std::find(slugs.begin(), slugs.end(), "default");
    if (it == slugs.end()) return false;
    choice->SetSelection(static_cast<int>(it - slugs.begin()));
    return true;
}

void show_slugs(wxChoice* choice, std::vector<std::string>& shown, const std::vector<std::string>& slugs,
                const std::string& wanted) {
    // The items are refilled only when the slug list changes, so an unchanged choice is not
    // rebuilt.
    if (shown != slugs) {
        shown = slugs;
        set_slugs(choice, shown);
    }
    select_slug(choice, shown, wanted);
}

ListEvent::ListEvent(wxEventType type, long item_, bool value_)
    : wxCommandEvent(type, -1), item(item_), value(value_) {}

FileDropEvent::FileDropEvent(wxEventType type, wxCoord x_, wxCoord y_, std::vector<std::string> filenames_)
    : wxCommandEvent(type, -1), x(x_), y(y_), filenames(std::move(filenames_)) {}

// Worked example: design {225,100,275,160}, measured {300,50,100,100}, window 1000: caps are
// {281,125,343,200}, floors {180,80,220,128}, so the first pass gives {281,80,220,128} with 291
// left; column 0 takes back 19, and the remaining 272 is split as 68 each, giving
// {368,148,288,196}.
std::vector<int> compute_column_widths(const std::vector<int>& design, const std::vector<int>& measured,
                                       int window_width) {
    const size_t count = std::min(design.size(), measured.size());
    // An empty result leaves every column as it is.
    if (count == 0 || window_width <= 0) return {};

    std::vector<int> result(count);
    long long padding = window_width;
    for (size_t i = 0; i < count; ++i) {
        const long long design_width = std::max(design[i], 0);
        const long long max_width = design_width * window_width / DESIGN_WIDTH;
        const long long min_width = design_width * MIN_WIDTH / DESIGN_WIDTH;
        // Every column keeps its floor, so one long text cannot squeeze the
        // others out of sight; in a window narrower than 640 pixels the
        // scaled design width wins.
        const long long width = std::min(std::max<long long>(measured[i], min_width), max_width);
        result[i] = static_cast<int>(width);
        // Padding stops at zero when the columns already overflow the window.
        padding = std::max(padding - width, 0LL);
    }
    // Columns cut by the scaled design width get room back, first come first
    // served.
    for (size_t i = 0; i < count; ++i) {
        const long long delta = std::clamp<long long>(static_cast<long long>(measured[i]) - result[i], 0, padding);
        result[i] += static_cast<int>(delta);
        padding -= delta;
    }
    const long long share = padding / static_cast<long long>(count);
    // The remainder of the even split goes to the last column, so the widths add up to the window
    // width whenever padding is left.
    result.back() += static_cast<int>(padding % static_cast<long long>(count));
    for (int& width : result) width += static_cast<int>(share);
    return result;
}

// The rows of a ListCtrl as the toolkit asks for them: the check box
// column first in a check list, then one text column per list column.
class ListModel : public wxDataViewVirtualListModel {
public:
    // list_ is a raw back pointer; once detach clears it, every query answers with empty defaults.
    explicit ListModel(ListCtrl* list) : list_(list) {}

    void detach() { list_ = nullptr; }

    unsigned GetColumnCount() const override {
        // The tick column counts as a model column ahead of the text columns.
        return list_ ? static_cast<unsigned>(list_->column_count() + (list_->check_column_ ? 1 : 0)) : 0;
    }

    wxString GetColumnType(unsigned column) const override {
        return list_ && list_->check_column_ && column == 0 ? "bool" : "string";
    }

    void GetValueByRow(wxVariant& value, unsigned row, unsigned column) const override {
        // Rows past row_count_ get an empty value of the column's type.
        if (!list_ || row >= list_->row_count_) {
            value = GetColumnType(column) == "bool" ? wxVariant(false) : wxVariant(wxString());
            return;
        }
        if (list_->check_column_) {
            if (column == 0) {
                // A checks_ vector shorter than the rows reads as unticked.
                value = list_->checks_.size() > row && list_->checks_[row];
                return;
            }
            // The model column is shifted so that column 1 reads text column 0.
            --column;
        }
        value = static_cast<int>(column) < list_->column_count()
                    ? wxString::FromUTF8(list_->cell(static_cast<long>(row), static_cast<int>(column)))
                    : wxString();
    }

    bool SetValueByRow(const wxVariant& value, unsigned row, unsigned column) override {
        // Only a check box is edited, by the user's click or key.
        if (!list_ || !list_->check_column_ || column != 0 || row >= list_->row_count_) return false;
        list_->user_checked(static_cast<long>(row), value.GetBool());
        return true;
    }

private:
    ListCtrl* list_;
};

ListCtrl::ListCtrl(wxWindow* parent_, std::vector<int> widths_, wxWindowID id, long style)
    : wxDataViewCtrl(parent_, id, wxDefaultPosition, wxDefaultSize, style),
      parent(parent_),
      default_widths(std::move(widths_)) {
    // AssociateModel takes its own reference, so dropping the creation reference leaves the
    // control as the model's holder while model_ stays usable.
    model_ = new ListModel(this);
    AssociateModel(model_);
    model_->DecRef();  // the control holds it
    // The columns follow the list's width, never the other way round: the
    // list asks for no more room than a few rows.
    SetMinSize(wxSize(100, 50));
    // Both handlers are bound at construction; the idle handler drives the batched measurement and
    // the delayed reader name.
    Bind(wxEVT_SIZE, &ListCtrl::on_size_event, this);
    Bind(wxEVT_IDLE, &ListCtrl::on_idle, this);
}

ListCtrl::~ListCtrl() {
    // The model may still be asked for values after the list is gone, so it is cut off from the
    // list first.
    if (model_) model_->detach();
}

void ListCtrl::add_check_column() {
    // The box width comes from the probes, so the tick column fits the theme's check box.
    margins_ = cell_margins(GetParent(), GetFont(), true);
    auto* renderer = new wxDataViewToggleRenderer("bool", wxDATAVIEW_CELL_ACTIVATABLE, wxALIGN_CENTER);
    // The tick column is model column 0 and is at least 1 pixel wide.
    check_column_ = new wxDataViewColumn(wxString(), renderer, 0, std::max(margins_.box, 1), wxALIGN_CENTER, 0);
    AppendColumn(check_column_);
}

void ListCtrl::add_column(const wxString& heading, int width) {
    const int column = column_count();
    auto* renderer = new wxDataViewTextRenderer("string", wxDATAVIEW_CELL_INERT);
    renderer->EnableEllipsize(wxELLIPSIZE_END);
    // model_column gives the model index of this text column.
    auto* added = new wxDataViewColumn(heading, renderer, model_column(column), wxCOL_WIDTH_DEFAULT, wxALIGN_LEFT,
                                       wxDATAVIEW_COL_RESIZABLE);
    AppendColumn(added);
    text_columns_.push_back(added);
    // For column 0 of a check list, this width includes the box, which set_column_width subtracts.
    set_column_width(column, width);
    // Stored rows are widened so that cell() can read the new column.
    for (auto& row : rows_) row.resize(text_columns_.size());
    // The new column is marked to be measured.
    changed_columns_.push_back(true);
}

wxString ListCtrl::heading(int column) const {
    if (column < 0 || column >= column_count()) return {};
    return text_columns_[static_cast<size_t>(column)]->GetTitle();
}

int ListCtrl::column_width(int column) const {
    if (column < 0 || column >= column_count()) return 0;
    // The width given to the toolkit, which draws it once it has laid the
    // list out again.
    const auto width_of = [](wxDataViewColumn* shown) {
#ifdef __WXGTK__
        if (const int fixed = fixed_column_width(shown->GetGtkHandle()); fixed > 0) return fixed;
#endif
        return shown->GetWidth();
    };
    int width = width_of(text_columns_[static_cast<size_t>(column)]);
    // Column 0 reports its width with the tick column included, mirroring set_column_width: a
    // width of 225 with a 10-pixel box gives 10 plus 215.
    if (column == 0 && check_column_) width += width_of(check_column_);
    return width;
}

void ListCtrl::set_column_width(int column, int width) {
    if (column < 0 || column >= column_count()) return;
    if (column == 0 && check_column_) {
        check_column_->SetWidth(std::max(margins_.box, 1));
        width -= std::max(margins_.box, 1);
    }
    text_columns_[static_cast<size_t>(column)]->SetWidth(std::max(width, 1));
}

int ListCtrl::view_width() const {
#ifdef __WXGTK__
    // The tree view inside scrolls; its page is what the rows are shown in.
    if (const int page = scrollable_page_width(const_cast<ListCtrl*>(this)->GtkGetTreeView()); page > 0) return page;
#endif
    return GetClientSize().GetWidth();
}

long ListCtrl::row_of(const wxDataViewItem& item) const {
    if (!item.IsOk()) return -1;
    const long row = static_cast<long>(model_->GetRow(item));
    // An item past the current row count maps to -1.
    return row < GetItemCount() ? row : -1;
}

wxDataViewItem ListCtrl::item_of(long row) const {
    if (row < 0 || row >= GetItemCount()) return wxDataViewItem();
    return model_->GetItem(static_cast<unsigned>(row));
}

long ListCtrl::top_row() const {
#ifdef __WXGTK__
    // On GTK, shown_rows gives the first row and the last whole row in view.
    if (long first = 0, whole = 0; shown_rows(const_cast<ListCtrl*>(this)->GtkGetTreeView(), first, whole))
        return first;
#endif
    const long row = row_of(GetTopItem());
    return row < 0 ? 0 : row;
}

long ListCtrl::get_scroll_pos() const {
    const long rows = GetItemCount();
    if (rows == 0) return 0;
    // The scroll position is the bottom shown row: with the top at 40 and 20 rows per page it is
    // 59.
    long last = top_row() + std::max(GetCountPerPage(), 1) - 1;
#ifdef __WXGTK__
    if (long first = 0, whole = 0; shown_rows(const_cast<ListCtrl*>(this)->GtkGetTreeView(), first, whole))
        last = whole;
#endif
    return std::clamp(last, 0L, rows - 1);
}

void ListCtrl::set_scroll_pos(long pos) {
    const long rows = GetItemCount();
    if (rows == 0) return;
    // A list that shrank puts its last row at the bottom instead.
    pos = std::clamp(pos, 0L, rows - 1);
#ifdef __WXGTK__
    // At the bottom, where get_scroll_pos found it.
    if (scroll_row_to_bottom(GtkGetTreeView(), pos)) return;
#endif
    // Without the GTK path, the row is only scrolled into view, not placed at the bottom.
    EnsureVisible(item_of(pos));
}

std::vector<long> ListCtrl::selected_rows() const {
    wxDataViewItemArray items;
    GetSelections(items);
    std::vector<long> rows;
    rows.reserve(items.size());
    for (const wxDataViewItem& item : items)
        if (const long row = row_of(item); row >= 0) rows.push_back(row);
    // Sorted so that callers get rows top to bottom whatever order the toolkit gives.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void ListCtrl::select_row(long row, bool selected) {
    const wxDataViewItem item = item_of(row);
    if (!item.IsOk()) return;
    if (selected) {
        Select(item);
        SetCurrentItem(item);
    } else {
        Unselect(item);
    }
    // Selection handlers, such as RepositoryTab::on_selected, see this change through the event
    // sent here.
    wxDataViewEvent changed(wxEVT_DATAVIEW_SELECTION_CHANGED, this, item);
    ProcessWindowEvent(changed);
}

wxRect ListCtrl::row_rect(long row) const {
    if (row < 0 || row >= GetItemCount()) return {};
#ifdef __WXGTK__
    auto* self = const_cast<ListCtrl*>(this);
    if (int x = 0, y = 0, width = 0, height = 0;
        row_area(self->GtkGetTreeView(), self->GetHandle(), row, x, y, width, height))
        return {x, y, std::max(GetClientSize().GetWidth() - x, 1), height};
    return {};
#else
    return GetItemRect(item_of(row));
#endif
}

wxString ListCtrl::GetItemText(long row, int column) const {
    if (row < 0 || row >= GetItemCount() || column < 0 || column >= column_count()) return {};
    return wxString::FromUTF8(cell(row, column));
}

long ListCtrl::FindItem(long start, const wxString& text) const {
    const std::string wanted = text.utf8_string();
    if (column_count() == 0) return wxNOT_FOUND;
    for (long row = std::max(start, 0L); row < GetItemCount(); ++row)
        if (cell(row, 0) == wanted) return row;
    return wxNOT_FOUND;
}

void ListCtrl::column_changed(int column) {
    // -1 marks every column for measuring.
    if (column < 0)
        changed_columns_.assign(changed_columns_.size(), true);
    else if (static_cast<size_t>(column) < changed_columns_.size())
        changed_columns_[static_cast<size_t>(column)] = true;
}

void ListCtrl::set_column_widths() {
    // Cached text widths hold only for one font, so a new font drops them and re-measures every
    // column.
    if (GetFont() != measured_font_) {
        measured_texts_.clear();
        measuring_.clear();
        measured_font_ = GetFont();
        column_changed(-1);
    }
    // Changed margins change every measured width.
    if (const CellMargins now = cell_margins(GetParent(), GetFont(), check_column_ != nullptr);
        now.first != margins_.first || now.other != margins_.other || now.heading != margins_.heading ||
        now.box != margins_.box) {
        margins_ = now;
        column_changed(-1);
    }
    // Columns measured before keep their width until one of their cells changes.
    if (widths.size() != static_cast<size_t>(column_count())) column_changed(-1);
    std::vector<bool> columns = changed_columns_;
    const bool changed = std::find(columns.begin(), columns.end(), true) != columns.end();
    // The list knows when its cells changed: unchanged ones measure as before.
    if (!changed) {
        // With nothing new to measure, an unfinished measurement takes another batch.
        if (measure_) measure_some(NEW_TEXTS_AT_ONCE);
        return;
    }
    changed_columns_.assign(changed_columns_.size(), false);
    // A measurement cut short by this one keeps what it measured, and
    // measures its columns again.
    if (measure_)
        for (size_t column = 0; column < columns.size() && column < measure_->columns.size(); ++column)
            columns[column] = columns[column] || measure_->columns[column];
    // Texts measured by a run cut short are kept in the cache.
    measured_texts_.merge(measuring_);
    measuring_.clear();
    // A heading is measured with the room its button draws: it is never cut.
    std::vector<int> found(static_cast<size_t>(column_count()), EMPTY_COLUMN);
    for (int column = 0; column < column_count(); ++column) {
        if (!columns[static_cast<size_t>(column)]) {
            found[static_cast<size_t>(column)] = widths[static_cast<size_t>(column)];
            continue;
        }
        const wxString text = heading(column);
        if (text.empty()) continue;
        found[static_cast<size_t>(column)] = std::max(EMPTY_COLUMN, GetTextExtent(text).GetWidth() + margins_.heading);
    }
    // Measurement restarts at column 0, row 0 of the marked columns.
    measure_ = Measurement{0, 0, std::move(found), std::move(columns)};
    measure_some(NEW_TEXTS_AT_ONCE);
}

bool ListCtrl::measure_some(int new_texts) {
    Measurement& m = *measure_;
    const int columns = std::min(column_count(), static_cast<int>(m.found.size()));
    // Each call reads at most CELLS_AT_ONCE cells and measures at most new_texts unseen texts;
    // returning false keeps m.column and m.row for the next call.
    long cells = CELLS_AT_ONCE;
    for (; m.column < columns; ++m.column, m.row = 0) {
        if (!m.columns[static_cast<size_t>(m.column)]) continue;
        int& width = m.found[static_cast<size_t>(m.column)];
        for (; m.row < GetItemCount(); ++m.row) {
            if (cells-- <= 0) return false;
            const std::string text = cell(m.row, m.column);
            int text_width = 0;
            // Lookup order: texts already met in this run, then the cache, then a new measurement
            // while the budget lasts.
            if (const auto it = measuring_.find(text); it != measuring_.end()) {
                text_width = it->second;
            } else if (const auto known = measured_texts_.find(text); known != measured_texts_.end()) {
                text_width = known->second;
                measuring_.emplace(text, text_width);
            } else if (new_texts-- > 0) {
                text_width = GetTextExtent(wxString::FromUTF8(text)).GetWidth();
                measuring_.emplace(text, text_width);
            } else {
                return false;
            }
            // Each column ends as wide as its widest text plus the column's margin.
            width = std::max(width, text_width + margin(m.column));
        }
    }
    // Only the texts shown now are kept; those of columns not measured again
    // stay as they were.
    std::vector<int> measured = std::move(m.found);
    // When every column was measured, the cache is replaced, dropping texts no longer in any cell;
    // otherwise new widths are merged in.
    const bool all = std::find(m.columns.begin(), m.columns.end(), false) == m.columns.end();
    measure_.reset();
    if (all)
        measured_texts_.swap(measuring_);
    else
        measured_texts_.merge(measuring_);
    measuring_.clear();
    // Equal widths need no re-layout.
    if (measured == widths) return true;
    widths = std::move(measured);
    // Called without an event, so sizing runs at once even where it is otherwise deferred.
    on_size();
    return true;
}

void ListCtrl::name_for_readers(const std::string& name, const std::string& description) {
    reader_name_.emplace(name, description);
    // The name waits until the list has rows or is on screen; reset_rows and on_idle give it
    // later.
    if (row_count_ > 0 || IsShownOnScreen()) give_reader_name();
}

void ListCtrl::give_reader_name() {
    if (!reader_name_) return;
#ifdef __WXGTK__
    set_accessible_name(GtkGetTreeView(), reader_name_->first, reader_name_->second);
#endif
    // Cleared, so the name is given only once.
    reader_name_.reset();
}

void ListCtrl::on_idle(wxIdleEvent& e) {
    // Skipped first, so other idle handlers still run.
    e.Skip();
    if (reader_name_ && IsShownOnScreen()) give_reader_name();
    // RequestMore keeps idle events coming until the measurement ends.
    if (measure_ && !measure_some(NEW_TEXTS_AT_ONCE)) e.RequestMore();
}

std::string ListCtrl::cell(long row, int column) const {
    // A source, when set, wins over stored rows.
    if (source_) return source_(static_cast<size_t>(row), column);
    return rows_[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

void ListCtrl::set_text(long row, int column, const std::string& text) {
    // at() throws for a row or column out of range.
    std::string& stored = rows_.at(static_cast<size_t>(row)).at(static_cast<size_t>(column));
    if (stored == text) return;
    stored = text;
    column_changed(column);
    model_->RowValueChanged(static_cast<unsigned>(row), model_column(column));
}

void ListCtrl::set_rows(std::vector<std::vector<std::string>> rows) {
    // Each row is padded or cut to the number of text columns.
    for (auto& row : rows) row.resize(text_columns_.size());
    rows_ = std::move(rows);
    source_ = nullptr;
    reset_rows(rows_.size());
}

void ListCtrl::set_source(std::size_t rows, CellSource source) {
    rows_.clear();
    source_ = std::move(source);
    // A null source leaves the list empty.
    reset_rows(source_ ? rows : 0);
}

void ListCtrl::reset_rows(std::size_t count) {
    row_count_ = count;
    // Every tick is cleared whenever the rows are replaced.
    if (check_column_) checks_.assign(row_count_, false);
    column_changed(-1);
#ifdef __WXGTK__
    // Every column has its width set: rows of one line are as high as the
    // first, and the toolkit need not measure thousands of them.
    set_fixed_row_height(GtkGetTreeView());
#endif
    model_->Reset(static_cast<unsigned>(row_count_));
    if (row_count_ > 0) give_reader_name();
}

void ListCtrl::resize_source(std::size_t rows) {
    // Only source-backed lists resize this way, and only when the count changes.
    if (!source_ || rows == row_count_) return;
    if (check_column_) checks_.resize(rows, false);
    column_changed(-1);
    if (rows > row_count_) {
        // Rows are appended one at a time so existing rows and their selection stay.
        while (row_count_ < rows) {
            ++row_count_;
            model_->RowAppended();
        }
        return;
    }
    wxArrayInt gone;
    // Only the trailing rows, from rows up to the old count, are deleted.
    for (std::size_t row = rows; row < row_count_; ++row) gone.Add(static_cast<int>(row));
    row_count_ = rows;
    model_->RowsDeleted(gone);
}

void ListCtrl::source_changed(int column) {
    column_changed(column);
    changed_many();
}

void ListCtrl::changed_many() {
#ifdef __WXGTK__
    // Only the rows in view, plus one partly shown below, are told; other rows read fresh values
    // when they are drawn.
    if (long first = 0, last = 0; shown_rows(GtkGetTreeView(), first, last)) {
        // The row below the last whole one shows in part.
        for (long row = std::max(first, 0L); row <= last + 1 && row < GetItemCount(); ++row)
            model_->RowChanged(static_cast<unsigned>(row));
    }
#endif
    Refresh();
}

void ListCtrl::set_checks(std::vector<bool> checks) {
    if (!check_column_) return;
    // The new ticks are padded or cut to the row count.
    checks.resize(row_count_, false);
    // A few changes are told row by row; many at once are drawn again.
    constexpr long FEW = 64;
    std::vector<long> changed;
    // Counting stops once more than FEW changes are found, so a large list is not scanned to its
    // end.
    for (size_t row = 0; row < row_count_ && static_cast<long>(changed.size()) <= FEW; ++row)
        if (checks[row] != checks_[row]) changed.push_back(static_cast<long>(row));
    checks_ = std::move(checks);
    if (static_cast<long>(changed.size()) > FEW) {
        changed_many();
        return;
    }
    for (const long row : changed) model_->RowValueChanged(static_cast<unsigned>(row), 0);
}

void ListCtrl::on_size(wxSizeEvent* e) {
    // The deferred call passes no event, so it does not defer again; the size event is still
    // skipped for default handling.
    if (e != nullptr && DEFER_SIZING) {
        CallAfter([this] { on_size(); });
        e->Skip();
        return;
    }
    const size_t columns = static_cast<size_t>(column_count());
    // Design widths are cut to the number of columns.
    const std::vector<int> design(default_widths.begin(),
                                  default_widths.begin() + static_cast<long>(std::min(columns, default_widths.size())));
    // An empty result leaves the widths as they are.
    const std::vector<int> sized = compute_column_widths(design, widths, view_width());
    for (size_t i = 0; i < sized.size(); ++i) set_column_width(static_cast<int>(i), sized[i]);
    on_event(e);
}

void ListCtrl::on_event(wxEvent* e) {
    if (e != nullptr) e->Skip();
}

CheckListCtrl::CheckListCtrl(wxWindow* parent_, std::vector<int> widths_, wxWindowID id, long style)
    : ListCtrl(parent_, std::move(widths_), id, style) {
    add_check_column();
    Bind(wxEVT_KEY_DOWN, &CheckListCtrl::on_key, this);
}

void CheckListCtrl::CheckItem(long index, bool check, bool event) {
    // With event false, no ListEvent is posted; send_event is restored afterwards so user clicks
    // still post.
    if (index < 0 || index >= GetItemCount() || IsItemChecked(index) == check) return;
    send_event = event;
    checks_[static_cast<size_t>(index)] = check;
    model_->RowValueChanged(static_cast<unsigned>(index), 0);
    OnCheckItem(index, check);
    send_event = true;
}

void CheckListCtrl::user_checked(long index, bool flag) {
    if (index < 0 || index >= GetItemCount() || IsItemChecked(index) == flag) return;
    // No redraw notice is sent here, because a click arrives through SetValueByRow with the new
    // value already shown; on_key sends its own notice.
    checks_[static_cast<size_t>(index)] = flag;
    OnCheckItem(index, flag);
}

void CheckListCtrl::OnCheckItem(long index, bool flag) {
    if (!send_event) return;
    // Posted, so the tab sees it after the click or call has returned.
    wxPostEvent(this, ListEvent(flag ? EVT_LIST_ITEM_CHECKED : EVT_LIST_ITEM_UNCHECKED, index, flag));
}

void CheckListCtrl::on_key(wxKeyEvent& e) {
    // The space key ticks or unticks the row under the cursor.
    const long row = row_of(GetCurrentItem());
    // Every other key, a modified space, or a space with no current row goes on to default
    // handling.
    if (e.GetKeyCode() != WXK_SPACE || e.HasAnyModifiers() || row < 0) {
        e.Skip();
        return;
    }
    const bool flag = !IsItemChecked(row);
    user_checked(row, flag);
    model_->RowValueChanged(static_cast<unsigned>(row), 0);
}

TabBar::TabBar(wxWindow* parent_, wxWindowID id) : wxNotebook(parent_, id), parent(parent_) {}

// frame is the notebook's parent, whose sizer decides when layout may run.
TabPage::TabPage(TabBar* parent_, wxWindowID id) : wxPanel(parent_, id), parent(parent_), frame(parent_->GetParent()) {}

bool TabPage::Layout() {
    // Layout does nothing until the frame has a sizer, so pages built before that skip layout.
    if (frame == nullptr || frame->GetSizer() == nullptr) return false;
    return wxPanel::Layout();
}

ScrolledTabPage::ScrolledTabPage(TabBar* parent_, wxWindowID id)
    : wxScrolledWindow(parent_, id, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxTAB_TRAVERSAL),
      parent(parent_),
      frame(parent_->GetParent()) {}

void ScrolledTabPage::SetSizer(wxSizer* sizer, bool delete_old) {
    wxScrolledWindow::SetSizer(sizer, delete_old);
    // Vertical only, and no Scroll(0, 0): a re-set sizer keeps the position.
    SetScrollRate(0, SCROLL_STEP);
    ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_DEFAULT);
}

bool ScrolledTabPage::Layout() {
    if (frame == nullptr || frame->GetSizer() == nullptr) return false;
    const bool done = wxScrolledWindow::Layout();
    // FitInside sets the virtual size, which lays out again: that inner round
    // only places the content in the new size.
    if (!fitting_) {
        // fitting_ stops the layout that FitInside triggers from calling FitInside again.
        fitting_ = true;
        FitInside();
        fitting_ = false;
    }
    return done;
}

FileDropTarget::FileDropTarget(wxWindow* parent_) : parent(parent_) {}

bool FileDropTarget::OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& filenames) {
    std::vector<std::string> paths;
    paths.reserve(filenames.size());
    for (const wxString& name : filenames) paths.push_back(name.utf8_string());
    // Handled after the drag-and-drop operation has ended.
    if (parent != nullptr) wxPostEvent(parent, FileDropEvent(EVT_DROP_FILES, x, y, std::move(paths)));
    // Dropped files are always accepted; the window that receives the posted event decides what to
    // do with them.
    return true;
}

}  // namespace zuno
