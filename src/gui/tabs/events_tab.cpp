/*
 * Lists the model's online events with a status column, and offers per-event buttons to select its
 * packs or join a host. The rows are built from a snapshot of the model's event map (shown_); a
 * row's index is its position in that map, which selection, joining and double-click all rely on.
 * changed() rebuilds the rows only when the model publishes a new map or a new refresh, and
 * otherwise only rewrites the statuses. A 15-second timer asks the model to tick the events, which
 * leads to those changes.
 */
#include "gui/tabs/events_tab.hpp"

#include "core/common.hpp"
#include "core/display_text.hpp"
#include "core/logging.hpp"
#include "gui/main_app.hpp"
#include "model/event_rows.hpp"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/timer.h>
#include <wx/wrapsizer.h>

namespace zuno {

namespace {

constexpr int TICK_MS = 15000;

}  // namespace

EventsTab::EventsTab(TabBar* parent, FrameMain& main, Launcher& launcher) : View(parent, main, launcher) {
    box = new wxBoxSizer(wxVERTICAL);

    box_toolbar = new wxBoxSizer(wxHORIZONTAL);
    button_update_event_info = new wxButton(this, wxID_ANY, "Update Event Info");
    box_toolbar->Add(button_update_event_info, 1, wxEXPAND | wxALL, 5);
    box->Add(box_toolbar, 0, wxEXPAND);

    event_list = new ListCtrl(this, {180, 180, 180, 220}, wxID_ANY, wxDV_SINGLE);
    event_list->add_column("Title", 180);
    event_list->add_column("Date", 180);
    event_list->add_column("Hosts", 180);
    event_list->add_column("Status", 220);
    name_for_readers(event_list, "Events");
    box->Add(event_list, 1, wxEXPAND);

    // As many rows as the buttons need: every host can be joined, however
    // narrow the window.
    box_controls = new wxWrapSizer(wxHORIZONTAL);
    box->Add(box_controls, 0, wxEXPAND);
    SetSizer(box);

    // A double click opens the event's page from the same snapshot.
    event_list->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, &EventsTab::on_double_click_event, this);
    event_list->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent& e) { on_select_event(&e); });
    button_update_event_info->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { model().refresh_events(); });

    timer = main.add_timer(this);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent& e) { on_timer(&e); }, timer->GetId());
    timer->Start(TICK_MS);
}

void EventsTab::changed(Change what) {
    if (what != Change::events) return;
    // Compares the snapshot pointer and the refresh count. Example: a status-only change keeps
    // both equal, so the rows, scroll position and selection stay and only the statuses are
    // rewritten.
    if (shown_ != model().events() || shown_refreshes_ != model().event_refreshes()) refresh_rows();
    refresh_events();
}

void EventsTab::apply(const ViewState& view) {
    Enable(view.events_page);
    event_list->Enable(view.event_list);
    // Remembered so that on_select_event, which rebuilds the buttons, applies the same visibility
    // afterwards.
    controls_allowed_ = view.event_controls;
    if (controls_allowed_)
        show_controls();
    else
        hide_controls();
}

void EventsTab::refresh_rows() {
    // set_rows replaces every row, so the scroll position is saved first and restored after the
    // statuses are filled in.
    const long pos = event_list->get_scroll_pos();
    shown_ = model().events();
    shown_refreshes_ = model().event_refreshes();
    std::vector<std::vector<std::string>> rows;
    // Rows follow the map's iteration order, so row n stands for the nth entry of shown_.
    for (const auto& [key, event] : *shown_) {
        rows.push_back(event_row_texts(event));
        rows.back().emplace_back();  // the status, filled in by refresh_events
    }
    event_list->set_rows(std::move(rows));
    Layout();
    refresh_events();
    event_list->set_scroll_pos(pos);
    // The buttons are rebuilt for whatever selection remains after the rows were replaced; with
    // none, the button row is left empty.
    on_select_event();
}

void EventsTab::refresh_events() {
    // Statuses are indexed for the model's current list. If the rows were built from an older map,
    // the indices would not line up, so nothing is written until refresh_rows catches up.
    if (shown_ != model().events()) return;
    const auto& statuses = model().event_statuses();
    // Bounded by both sizes. Example: with 5 rows and 3 statuses, rows 0 to 2 are updated and rows
    // 3 and 4 keep their old text.
    for (long row = 0; row < event_list->GetItemCount() && static_cast<std::size_t>(row) < statuses.size(); ++row)
        event_list->set_text(row, 3, statuses[static_cast<std::size_t>(row)]);
    event_list->set_column_widths();
}

void EventsTab::show_controls() {
    box->Show(box_controls, true);
    Layout();
}

void EventsTab::hide_controls() {
    box->Show(box_controls, false);
    Layout();
}

std::optional<std::string> EventsTab::get_selected_event() const {
    const std::vector<long> rows = event_list->selected_rows();
    // No selection gives -1, and a row past the snapshot's end also yields no key.
    const long row = rows.empty() ? -1 : rows.front();
    if (row < 0 || static_cast<std::size_t>(row) >= shown_->size()) return std::nullopt;
    return (shown_->begin() + row)->first;
}

void EventsTab::on_select_event(wxDataViewEvent*) {
    // Passing true deletes the old buttons' windows as well as removing them from the sizer.
    box_controls->Clear(true);
    Layout();
    const auto key = get_selected_event();
    if (!key) return;

    auto* select_packs = new wxButton(this, wxID_ANY, "Select Packs");
    select_packs->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_select_packs(&e); });
    box_controls->Add(select_packs, 1, wxEXPAND | wxALL, 5);

    // Disabled join buttons get no handler. Enabled ones capture their address by value, so a
    // click does not depend on the JoinButton list that built it.
    for (const JoinButton& join : join_buttons(shown_->at(*key))) {
        auto* button = new wxButton(this, wxID_ANY, wx(join.label));
        if (join.enabled())
            button->Bind(wxEVT_BUTTON, [this, to = join.address](wxCommandEvent& e) { on_join_event(&e, to); });
        else
            button->Disable();
        box_controls->Add(button, 1, wxEXPAND | wxALL, 5);
    }

    if (controls_allowed_)
        show_controls();
    else
        hide_controls();
}

void EventsTab::on_join_event(wxCommandEvent*, const std::string& address) {
    model().join_event(get_selected_event().value_or(""), address);
}

void EventsTab::on_select_packs(wxCommandEvent*) {
    model().select_event_preset(get_selected_event().value_or(""));
    // After the model takes the event's preset, the Packs tab is brought forward to show it.
    window().select_page(FrameMain::Page::packs);
}

void EventsTab::on_double_click_event(wxDataViewEvent& e) {
    const long row = event_list->row_of(e.GetItem());
    // Same bounds check as get_selected_event, since the activated row comes from the list control
    // and not from the snapshot.
    if (row < 0 || static_cast<std::size_t>(row) >= shown_->size()) return;
    window().open_url((shown_->begin() + row)->second.url);
}

void EventsTab::on_timer(wxTimerEvent*) {
    // The tick is skipped while the model reports an events job as running.
    if (!model().jobs().events) model().tick_events();
}

}  // namespace zuno
