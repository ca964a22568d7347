#include "gui/widgets.hpp"

#include <algorithm>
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
constexpr int CELL_MARGIN = 10;

}  // namespace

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
        const long long min_width = design_width * MIN_WIDTH / DESIGN_WIDTH;
        const long long max_width = design_width * window_width / DESIGN_WIDTH;
        // The scaled design width wins over the floor in narrow windows.
        const long long width = std::min(std::max<long long>(measured[i], min_width), max_width);
        result[i] = static_cast<int>(width);
        padding = std::max(padding - width, 0LL);
    }
    // Columns cut by the scaled design width get room back, first come first served.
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
    const int columns = GetColumnCount();
    const long rows = GetItemCount();
    if (GetFont() != measured_font_) {
        measured_texts_.clear();
        measured_font_ = GetFont();
    }
    std::vector<int> measured(static_cast<size_t>(std::max(columns, 0)), EMPTY_COLUMN);
    for (int column = 0; column < columns; ++column) {
        int& width = measured[static_cast<size_t>(column)];
        for (long row = 0; row < rows; ++row)
            width = std::max(width, text_width(GetItemText(row, column)) + CELL_MARGIN);
    }
    // Only the texts shown now are kept.
    measured_texts_.swap(measuring_);
    measuring_.clear();
    if (measured == widths) return;
    widths = std::move(measured);
    on_size();
}

int ListCtrl::text_width(const wxString& text) {
    if (const auto it = measuring_.find(text); it != measuring_.end()) return it->second;
    const auto known = measured_texts_.find(text);
    const int width = known != measured_texts_.end() ? known->second : GetTextExtent(text).GetWidth();
    measuring_.emplace(text, width);
    return width;
}

void ListCtrl::set_text(long row, int column, const wxString& text) {
    if (GetItemText(row, column) != text) SetItem(row, column, text);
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
    hook_called_ = false;
    wxListCtrl::CheckItem(index, check);
    // A toolkit that does not report programmatic changes still reaches the hook.
    if (!hook_called_) OnCheckItem(index, check);
    send_event = true;
}

void CheckListCtrl::OnCheckItem(long index, bool flag) {
    if (!send_event) return;
    // Posted, so the tab sees it after the click or call has returned.
    wxPostEvent(this, ListEvent(flag ? EVT_LIST_ITEM_CHECKED : EVT_LIST_ITEM_UNCHECKED, index, flag));
}

void CheckListCtrl::on_toolkit_check(wxListEvent& e) {
    hook_called_ = true;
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
