#include "gui/widgets.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace zuno {

// Braces, not wxDEFINE_EVENT: the toolkit has function-like macros of the
// same names for its static event tables.
const wxEventTypeTag<ListEvent> EVT_LIST_ITEM_CHECKED{wxNewEventType()};
const wxEventTypeTag<ListEvent> EVT_LIST_ITEM_UNCHECKED{wxNewEventType()};
const wxEventTypeTag<FileDropEvent> EVT_DROP_FILES{wxNewEventType()};

namespace {

// On Windows the native list reports its new client size only after the size
// event, so sizing waits until the events being handled are done.
#ifdef __WXMSW__
constexpr bool DEFER_SIZING = true;
#else
constexpr bool DEFER_SIZING = false;
#endif

constexpr long long DESIGN_WIDTH = 800;
constexpr long long MIN_WIDTH = 640;
constexpr int EMPTY_COLUMN = 20;
// The least a cell gets beside its text, whatever the toolkit says.
constexpr int CELL_MARGIN = 10;
// What a heading draws beside its text: the header button's padding on both
// sides and its separator.
constexpr int HEADING_MARGIN = 20;

}  // namespace

CellMargins cell_margins(wxWindow* parent, const wxFont& font, bool check_boxes) {
    // Fonts and kinds of list are few; building a list for each ask is not cheap.
    static std::map<std::pair<std::string, bool>, CellMargins> known;
    const auto key = std::make_pair(font.GetNativeFontInfoDesc().utf8_string(), check_boxes);
    if (const auto it = known.find(key); it != known.end()) return it->second;

    // The toolkit's autosizing counts exactly what it draws around a text
    // (padding, and the check box in the first column), which no constant
    // here could know for every theme.
    auto* probe = new wxListCtrl();
    probe->Hide();
    probe->Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    probe->SetFont(font);
    if (check_boxes) probe->EnableCheckBoxes(true);
    const wxString sample = "Mg";
    probe->AppendColumn(wxString());
    probe->AppendColumn(wxString());
    probe->InsertItem(0, sample);
    probe->SetItem(0, 1, sample);
    probe->SetColumnWidth(0, wxLIST_AUTOSIZE);
    probe->SetColumnWidth(1, wxLIST_AUTOSIZE);
    const int text = probe->GetTextExtent(sample).GetWidth();
    const CellMargins found{std::max(probe->GetColumnWidth(0) - text, CELL_MARGIN),
                            std::max(probe->GetColumnWidth(1) - text, CELL_MARGIN)};
    probe->Destroy();
    known.emplace(key, found);
    return found;
}

void set_slugs(wxChoice* choice, const std::vector<std::string>& slugs) {
    wxArrayString items;
    for (const std::string& slug : slugs) items.Add(wxString::FromUTF8(slug));
    choice->Set(items);
}

bool select_slug(wxChoice* choice, const std::vector<std::string>& slugs, const std::string& wanted) {
    auto it = std::find(slugs.begin(), slugs.end(), wanted);
    if (it == slugs.end()) it = std::find(slugs.begin(), slugs.end(), "default");
    if (it == slugs.end()) return false;
    choice->SetSelection(static_cast<int>(it - slugs.begin()));
    return true;
}

void show_slugs(wxChoice* choice, std::vector<std::string>& shown, const std::vector<std::string>& slugs,
                const std::string& wanted) {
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

std::vector<int> compute_column_widths(const std::vector<int>& design, const std::vector<int>& measured,
                                       int window_width) {
    const size_t count = std::min(design.size(), measured.size());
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
    result.back() += static_cast<int>(padding % static_cast<long long>(count));
    for (int& width : result) width += static_cast<int>(share);
    return result;
}

ListCtrl::ListCtrl(wxWindow* parent_, std::vector<int> widths_, wxWindowID id, long style)
    : wxListCtrl(parent_, id, wxDefaultPosition, wxDefaultSize, style),
      parent(parent_),
      default_widths(std::move(widths_)) {
    Bind(wxEVT_SIZE, &ListCtrl::on_size_event, this);
    Bind(wxEVT_IDLE, &ListCtrl::on_idle, this);
}

long ListCtrl::get_scroll_pos() const {
    const long rows = GetItemCount();
    if (rows == 0) return 0;
    const long last_visible = GetTopItem() + GetCountPerPage() - 1;
    return std::clamp(last_visible, 0L, rows - 1);
}

void ListCtrl::set_scroll_pos(long pos) {
    const long rows = GetItemCount();
    if (rows == 0) return;
    EnsureVisible(std::clamp(pos, 0L, rows - 1));
}

void ListCtrl::set_column_widths() {
    if (GetFont() != measured_font_) {
        measured_texts_.clear();
        measuring_.clear();
        measured_font_ = GetFont();
        rows_changed_ = true;
    }
    if (const CellMargins now = cell_margins(GetParent(), GetFont(), HasCheckBoxes());
        now.first != margins_.first || now.other != margins_.other) {
        margins_ = now;
        rows_changed_ = true;
    }
    // A virtual list knows when its cells changed: unchanged ones measure
    // as before.
    if (HasFlag(wxLC_VIRTUAL) && !rows_changed_ && !measure_) return;
    rows_changed_ = false;
    // A measurement cut short by this one keeps what it measured.
    measured_texts_.merge(measuring_);
    measuring_.clear();
    // A heading is measured as a cell is: it is cut as a cell would be.
    std::vector<int> found(static_cast<size_t>(std::max(GetColumnCount(), 0)), EMPTY_COLUMN);
    for (int column = 0; column < static_cast<int>(found.size()); ++column) {
        wxListItem heading;
        heading.SetMask(wxLIST_MASK_TEXT);
        if (!GetColumn(column, heading) || heading.GetText().empty()) continue;
        found[static_cast<size_t>(column)] =
            std::max(EMPTY_COLUMN, GetTextExtent(heading.GetText()).GetWidth() + HEADING_MARGIN);
    }
    measure_ = Measurement{0, 0, std::move(found)};
    measure_some(NEW_TEXTS_AT_ONCE);
}

bool ListCtrl::measure_some(int new_texts) {
    Measurement& m = *measure_;
    const int columns = std::min(GetColumnCount(), static_cast<int>(m.found.size()));
    for (; m.column < columns; ++m.column, m.row = 0) {
        int& width = m.found[static_cast<size_t>(m.column)];
        for (; m.row < GetItemCount(); ++m.row) {
            const std::string& text = cell(m.row, m.column);
            int text_width = 0;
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
            width = std::max(width, text_width + margin(m.column));
        }
    }
    // Only the texts shown now are kept.
    std::vector<int> measured = std::move(m.found);
    measure_.reset();
    measured_texts_.swap(measuring_);
    measuring_.clear();
    if (measured == widths) return true;
    widths = std::move(measured);
    on_size();
    return true;
}

void ListCtrl::on_idle(wxIdleEvent& e) {
    e.Skip();
    if (measure_ && !measure_some(NEW_TEXTS_AT_ONCE)) e.RequestMore();
}

const std::string& ListCtrl::cell(long row, int column) const {
    if (HasFlag(wxLC_VIRTUAL)) return rows_[static_cast<size_t>(row)][static_cast<size_t>(column)];
    cell_ = GetItemText(row, column).utf8_string();
    return cell_;
}

wxString ListCtrl::OnGetItemText(long item, long column) const {
    if (item < 0 || static_cast<size_t>(item) >= rows_.size()) return {};
    const auto& row = rows_[static_cast<size_t>(item)];
    return column >= 0 && static_cast<size_t>(column) < row.size()
               ? wxString::FromUTF8(row[static_cast<size_t>(column)])
               : wxString();
}

void ListCtrl::set_text(long row, int column, const std::string& text) {
    if (!HasFlag(wxLC_VIRTUAL)) {
        const wxString shown = wxString::FromUTF8(text);
        if (GetItemText(row, column) != shown) SetItem(row, column, shown);
        return;
    }
    std::string& stored = rows_.at(static_cast<size_t>(row)).at(static_cast<size_t>(column));
    if (stored == text) return;
    stored = text;
    rows_changed_ = true;
    RefreshItem(row);
}

void ListCtrl::set_rows(std::vector<std::vector<std::string>> rows) {
    for (auto& row : rows) row.resize(static_cast<size_t>(std::max(GetColumnCount(), 0)));
    rows_ = std::move(rows);
    rows_changed_ = true;
    SetItemCount(static_cast<long>(rows_.size()));
    Refresh();
}

void ListCtrl::on_size(wxSizeEvent* e) {
    if (e != nullptr && DEFER_SIZING) {
        CallAfter([this] { on_size(); });
        e->Skip();
        return;
    }
    const size_t columns = static_cast<size_t>(std::max(GetColumnCount(), 0));
    const std::vector<int> design(default_widths.begin(),
                                  default_widths.begin() + static_cast<long>(std::min(columns, default_widths.size())));
    const std::vector<int> sized = compute_column_widths(design, widths, GetClientSize().GetWidth());
    for (size_t i = 0; i < sized.size(); ++i) SetColumnWidth(static_cast<int>(i), sized[i]);
    on_event(e);
}

void ListCtrl::on_event(wxEvent* e) {
    if (e != nullptr) e->Skip();
}

CheckListCtrl::CheckListCtrl(wxWindow* parent_, std::vector<int> widths_, wxWindowID id, long style)
    : ListCtrl(parent_, std::move(widths_), id, style) {
    EnableCheckBoxes(true);
    // Clicks, the space key and (in the generic list) CheckItem itself all
    // arrive as the toolkit's check events.
    Bind(wxEVT_LIST_ITEM_CHECKED, &CheckListCtrl::on_toolkit_check, this);
    Bind(wxEVT_LIST_ITEM_UNCHECKED, &CheckListCtrl::on_toolkit_check, this);
}

void CheckListCtrl::CheckItem(long index, bool check, bool event) {
    if (index < 0 || index >= GetItemCount() || IsItemChecked(index) == check) return;
    send_event = event;
    if (HasFlag(wxLC_VIRTUAL)) {
        // The state lives here; the toolkit only draws it.
        store_check(index, check);
        RefreshItem(index);
        OnCheckItem(index, check);
    } else {
        hook_called_ = false;
        wxListCtrl::CheckItem(index, check);
        // A toolkit that does not report programmatic changes still reaches the hook.
        if (!hook_called_) OnCheckItem(index, check);
    }
    send_event = true;
}

bool CheckListCtrl::OnGetItemIsChecked(long item) const {
    return item >= 0 && static_cast<size_t>(item) < checks_.size() && checks_[static_cast<size_t>(item)];
}

void CheckListCtrl::store_check(long index, bool flag) {
    if (index < 0) return;
    if (static_cast<size_t>(index) >= checks_.size()) checks_.resize(static_cast<size_t>(GetItemCount()), false);
    if (static_cast<size_t>(index) < checks_.size()) checks_[static_cast<size_t>(index)] = flag;
}

void CheckListCtrl::OnCheckItem(long index, bool flag) {
    if (!send_event) return;
    // Posted, so the tab sees it after the click or call has returned.
    wxPostEvent(this, ListEvent(flag ? EVT_LIST_ITEM_CHECKED : EVT_LIST_ITEM_UNCHECKED, index, flag));
}

void CheckListCtrl::on_toolkit_check(wxListEvent& e) {
    hook_called_ = true;
    // A click on a virtual row's box: the toolkit keeps no state of its own.
    if (HasFlag(wxLC_VIRTUAL)) store_check(e.GetIndex(), e.GetEventType() == wxEVT_LIST_ITEM_CHECKED);
    OnCheckItem(e.GetIndex(), e.GetEventType() == wxEVT_LIST_ITEM_CHECKED);
}

TabBar::TabBar(wxWindow* parent_, wxWindowID id) : wxNotebook(parent_, id), parent(parent_) {}

TabPage::TabPage(TabBar* parent_, wxWindowID id) : wxPanel(parent_, id), parent(parent_), frame(parent_->GetParent()) {}

bool TabPage::Layout() {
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
    return true;
}

}  // namespace zuno
