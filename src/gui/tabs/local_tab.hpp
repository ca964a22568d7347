// The Local tab: archives installed into the local pack, and its content.
#pragma once

#include "gui/widgets.hpp"

namespace zuno {

class LocalTab : public TabPage {
public:
    explicit LocalTab(TabBar* parent);

    // Reloads the list of local content (also after the data folder changed).
    void on_reload_local_files(wxCommandEvent* e = nullptr);
};

}  // namespace zuno
