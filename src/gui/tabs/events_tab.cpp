#include "gui/tabs/events_tab.hpp"

#include "core/logging.hpp"
#include "events/events.hpp"
#include "gui/main_app.hpp"
#include "gui/tabs/game_tab.hpp"

#include <wx/button.h>
#include <wx/sizer.h>

namespace zuno {

namespace {
const std::string OFFLINE_STATUS = "No Internet connection detected.";
}

EventsTab::EventsTab(TabBar* parent) : TabPage(parent) {
    box = new wxBoxSizer(wxVERTICAL);
    event_list = new ListCtrl(this, {180, 180, 180, 220}, wxID_ANY, wxLC_REPORT | wxLC_SINGLE_SEL);
    event_list->AppendColumn("Title", wxLIST_FORMAT_LEFT, 180);
    event_list->AppendColumn("Date", wxLIST_FORMAT_LEFT, 180);
    event_list->AppendColumn("Hosts", wxLIST_FORMAT_LEFT, 180);
    event_list->AppendColumn("Status", wxLIST_FORMAT_LEFT, 220);
    box->Add(event_list, 1, wxEXPAND | wxALL, 5);

    box_toolbar = new wxBoxSizer(wxHORIZONTAL);
    button_update_event_info = new wxButton(this, wxID_ANY, "Update Event Info");
    button_update_event_info->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_update_event_info(&e); });
    box_toolbar->Add(button_update_event_info, 1, wxEXPAND | wxALL, 5);
    box->Add(box_toolbar, 0, wxEXPAND);

    box_controls = new wxBoxSizer(wxHORIZONTAL);
    box->Add(box_controls, 0, wxEXPAND);
    SetSizer(box);

    Bind(EVT_UPDATE_EVENT_INFO, &EventsTab::on_update_event_info_done, this);
}

void EventsTab::on_update_event_info(wxCommandEvent*) {
    if (!IsThisEnabled()) return;
    auto* main = static_cast<FrameMain*>(frame);
    main->disable_events();
    print_log(status_text);
    main->set_status(status_text);
    main->game_tab->set_events_message(status_text);
    start_worker<UpdateEventInfoThread>(this);
}

void EventsTab::on_update_event_info_done(ThreadEvent&) {
    auto* main = static_cast<FrameMain*>(frame);
    const long pos = event_list->get_scroll_pos();
    event_list->DeleteAllItems();
    for (const std::string& key : event_catalog.get_event_names()) {
        event_list->InsertItem(event_list->GetItemCount(), wxString::FromUTF8(key));
    }
    Layout();
    event_list->set_column_widths();
    event_list->set_scroll_pos(pos);
    main->clear_status(status_text);
    print_log(status_text + " Done!");
    main->clear_status(OFFLINE_STATUS);
    if (!event_catalog.is_connected) main->set_status(OFFLINE_STATUS);
    main->enable_events();
}

void EventsTab::show_controls() {
    box->Show(box_controls, true);
    Layout();
}

void EventsTab::hide_controls() {
    box->Show(box_controls, false);
    Layout();
}

}  // namespace zuno
