#include "gui/tabs/local_tab.hpp"

namespace zuno {

LocalTab::LocalTab(TabBar* parent) : TabPage(parent) {}

void LocalTab::on_reload_local_files(wxCommandEvent*) {}

}  // namespace zuno
