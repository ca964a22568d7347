// The Events tab: online events with their live status, and joining them.
#pragma once

#include "gui/threads.hpp"
#include "gui/widgets.hpp"

class wxBoxSizer;
class wxButton;

namespace zuno {

class EventsTab : public TabPage {
public:
    explicit EventsTab(TabBar* parent);

    wxBoxSizer* box = nullptr;
    ListCtrl* event_list = nullptr;
    wxBoxSizer* box_toolbar = nullptr;
    wxButton* button_update_event_info = nullptr;
    wxBoxSizer* box_controls = nullptr;
    const std::string status_text = "Updating event info...";

    // Starts a refresh unless one is under way (the page is disabled then);
    // the event is not used.
    void on_update_event_info(wxCommandEvent* e = nullptr);
    void on_update_event_info_done(ThreadEvent& e);
    void show_controls();
    void hide_controls();
};

}  // namespace zuno
