// The Events tab: online events with their live status, and joining them.
#pragma once

#include "gui/view.hpp"
#include "model/launcher.hpp"

#include <memory>
#include <optional>
#include <string>

class wxBoxSizer;
class wxButton;
class wxTimer;
class wxTimerEvent;

namespace zuno {

class EventsTab : public View<TabPage> {
public:
    EventsTab(TabBar* parent, FrameMain& main, Launcher& launcher);

    void changed(Change what) override;
    void apply(const ViewState& view) override;

    // Rebuilds the rows from the model's newest list.
    void refresh_rows();
    // Fills the status column.
    void refresh_events();
    void show_controls();
    void hide_controls();

    // The key of the selected row, if any.
    std::optional<std::string> get_selected_event() const;
    // Rebuilds the control row for the selected event.
    void on_select_event(wxDataViewEvent* e = nullptr);
    // Starts the game with the selected event's preset and the host's address.
    void on_join_event(wxCommandEvent* e, const std::string& address);
    // Makes the selected event's preset the launch preset and shows it on
    // the Packs tab.
    void on_select_packs(wxCommandEvent* e = nullptr);
    void on_double_click_event(wxDataViewEvent& e);
    void on_timer(wxTimerEvent* e = nullptr);

private:
    friend class TestAccess;

    wxBoxSizer* box = nullptr;
    ListCtrl* event_list = nullptr;
    wxBoxSizer* box_toolbar = nullptr;
    wxButton* button_update_event_info = nullptr;
    wxBoxSizer* box_controls = nullptr;
    // Every 15 s: the status column and the events line follow the clock.
    wxTimer* timer = nullptr;

    bool controls_allowed_ = true;
    // The list the rows were built from: rows stay tied to these keys until
    // the next refresh, whatever the catalog publishes meanwhile.
    std::shared_ptr<const EventMap> shown_ = std::make_shared<const EventMap>();
    std::uint64_t shown_refreshes_ = 0;  // the model's event refreshes the rows were built after
};

}  // namespace zuno
