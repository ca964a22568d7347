#include "gui/tabs/repository_tab.hpp"

#include "gui/main_app.hpp"
#include "gui/tabs/events_tab.hpp"
#include "gui/tabs/packs_tab.hpp"

namespace zuno {

RepositoryTab::RepositoryTab(TabBar* parent) : TabPage(parent) {}

void RepositoryTab::refresh_repos() {}

void RepositoryTab::set_state() {
    auto* main = static_cast<FrameMain*>(frame);
    Enable(main->packs_tab->IsThisEnabled() && main->events_tab->IsThisEnabled());
}

}  // namespace zuno
