// A page of the main window as a view of the launcher model: the window
// makes it with the model, tells it of each change and of which controls
// work, and it sends the model commands.
#pragma once

#include "gui/widgets.hpp"
#include "model/launcher.hpp"

namespace zuno {

class FrameMain;

class PageView {
public:
    virtual ~PageView() = default;
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;
    // The model changed: the page shows what concerns it.
    virtual void changed(Change) {}
    // Which of the page's controls work now.
    virtual void apply(const ViewState&) {}

protected:
    PageView(FrameMain& window, Launcher& model) : window_(window), model_(model) {}
    FrameMain& window() const { return window_; }
    Launcher& model() const { return model_; }

private:
    FrameMain& window_;
    Launcher& model_;
};

// Page is the kind of page: TabPage, or ScrolledTabPage for a page that
// scrolls.
template <class Page>
class View : public Page, public PageView {
protected:
    View(TabBar* parent, FrameMain& window, Launcher& model) : Page(parent), PageView(window, model) {}
};

}  // namespace zuno
