// In-process toolkit harness for GUI tests.
//
// The toolkit starts lazily, on the first ensure_wx() of a test, never at
// static initialisation: test discovery runs this binary without a display.
// Everything here runs on the test's (main) thread, which becomes the UI
// thread.
//
// Typical use:
//
//   class MyWindow : public test::WxTest {};
//   TEST_F(MyWindow, Shows) {
//       auto* frame = test::show_frame();          // destroyed in TearDown
//       ...
//       ASSERT_TRUE(test::pump_until([&] { return received; }));
//   }
#pragma once

#include <gtest/gtest.h>
#include <wx/gdicmn.h>
#include <chrono>
#include <functional>

class wxFrame;
class wxWindow;

namespace zuno::test {

// Starts the toolkit once per process with a plain wxApp (X11 backend when a
// display exists). A toolkit assertion becomes a test failure, log messages
// go to stderr instead of dialogs. Adds a test failure and returns false
// when there is no display or the toolkit does not start.
bool ensure_wx();

// Lets the toolkit run for the given time: posted and pending events, input,
// sizes, paints, timers and idle work (including delayed destruction).
void pump_events(std::chrono::milliseconds duration);

// Lets the toolkit run until condition holds or the deadline passes; true
// when the condition came true. Never waits longer than needed.
bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(10));

// A top-level frame of the given client size, shown and sized; pumps until
// the toolkit has mapped it and reports the size.
wxFrame* show_frame(wxSize client_size = wxSize(800, 600));

// Destroys every top-level window and pumps until they are gone.
void destroy_windows();

// Fixture base: starts the toolkit before the test and destroys every
// top-level window after it, so no window outlives its test.
class WxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace zuno::test
