// The Repositories tab: the package sources and the user's own repositories.
#pragma once

#include "gui/widgets.hpp"

namespace zuno {

class RepositoryTab : public TabPage {
public:
    explicit RepositoryTab(TabBar* parent);

    // Rebuilds the rows from the catalog's repository table.
    void refresh_repos();
    // Enabled exactly when both the Packs and the Events page are enabled.
    void set_state();
};

}  // namespace zuno
