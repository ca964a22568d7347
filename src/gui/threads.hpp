// How the launcher model reaches the UI thread: calls queued on the
// application object, which outlives every window, behind a gate that start-up
// closes before the toolkit goes away.
#pragma once

#include "model/launcher.hpp"

#include <functional>
#include <memory>
#include <mutex>

namespace zuno {

class AppQueue : public UiQueue {
public:
    // Any thread. The call runs on the UI thread in posting order; false
    // once the gate is closed (the call is dropped).
    bool post(std::function<void()> call) override;
    // UI thread, before the application object is destroyed.
    void close();

private:
    mutable std::mutex mutex_;
    bool open_ = true;
};

}  // namespace zuno
