// The launcher model's pure decisions: which controls work in which job
// state, and how progress values are thinned out.
#include "model/launcher.hpp"

#include <gtest/gtest.h>

namespace zuno {
namespace {

TEST(ViewStateOf, FollowsTheJobs) {
    const auto all = [](bool on) { return ViewState{on, on, on, on, on, on, on, on, on, on, on}; };
    struct Case {
        const char* name;
        JobState jobs;
        bool installed;
        ViewState expected;
    };
    ViewState catalog_installed = all(true);
    catalog_installed.preset_choice = catalog_installed.packs_page = catalog_installed.repositories_page =
        catalog_installed.local_page = catalog_installed.clean = catalog_installed.repair = catalog_installed.retry =
            false;
    ViewState catalog_first = catalog_installed;
    catalog_first.game_page = false;
    catalog_first.event_controls = false;
    ViewState events = all(true);
    events.events_page = events.repositories_page = false;
    ViewState update = catalog_installed;
    update.game_page = update.event_list = update.event_controls = false;
    // A clean-up leaves the launch page usable, its preset choice aside.
    ViewState cleanup = catalog_installed;
    ViewState game = all(false);
    game.preset_choice = game.event_list = game.event_controls = true;
    ViewState not_installed = all(true);
    not_installed.repair = not_installed.retry = not_installed.event_controls = false;
    ViewState closing = all(false);
    closing.event_controls = true;
    const Case cases[] = {
        {"idle", {}, true, all(true)},
        {"idle before the first install", {}, false, not_installed},
        {"catalog build", {true, false, PackageJob::none, false, false}, true, catalog_installed},
        {"catalog build before the first install", {true, false, PackageJob::none, false, false}, false, catalog_first},
        {"event refresh", {false, true, PackageJob::none, false, false}, true, events},
        {"update", {false, false, PackageJob::update, false, false}, true, update},
        {"local install", {false, false, PackageJob::local, false, false}, true, update},
        {"clean-up", {false, false, PackageJob::cleanup, false, false}, true, cleanup},
        {"game runs", {false, false, PackageJob::none, true, false}, true, game},
        {"closing", {false, false, PackageJob::none, false, true}, true, closing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ViewState got = view_state_of(c.jobs, c.installed);
        EXPECT_EQ(got.game_page, c.expected.game_page);
        EXPECT_EQ(got.preset_choice, c.expected.preset_choice);
        EXPECT_EQ(got.event_list, c.expected.event_list);
        EXPECT_EQ(got.event_controls, c.expected.event_controls);
        EXPECT_EQ(got.events_page, c.expected.events_page);
        EXPECT_EQ(got.packs_page, c.expected.packs_page);
        EXPECT_EQ(got.repositories_page, c.expected.repositories_page);
        EXPECT_EQ(got.local_page, c.expected.local_page);
        EXPECT_EQ(got.clean, c.expected.clean);
        EXPECT_EQ(got.repair, c.expected.repair);
        EXPECT_EQ(got.retry, c.expected.retry);
    }
}

TEST(ProgressThrottleTest, LetsThroughWhatMattersAtMostTenTimesASecond) {
    const auto batch = [](const std::string& label, int percent, std::uint64_t done) {
        Progress value{label, percent};
        value.batch_done = done;
        return value;
    };
    auto now = std::chrono::steady_clock::time_point{};
    ProgressThrottle throttle(std::chrono::milliseconds(100), [&] { return now; });
    using P = std::optional<Progress>;
    struct Step {
        int at_ms;
        P value;
        bool passes;
    };
    const Step steps[] = {
        {0, std::nullopt, true},       // a first value that hides the display still counts
        {1, std::nullopt, false},      // equal to the last one
        {2, Progress{"a", 0}, true},   // the display comes back
        {3, Progress{"a", 1}, false},  // too soon
        {50, Progress{"a", 7}, false},     {103, Progress{"a", 9}, true},    // the interval has passed
        {104, Progress{"a", 9}, false},    {110, Progress{"a", 100}, true},  // a finished item always shows
        {111, Progress{"b", 0}, true},                                       // so does a new one
        {300, batch("b", 0, 1000), true},   // the percentage stands, the batch moved on
        {450, batch("b", 0, 1000), false},  // nothing moved
        {460, batch("b", 0, 2000), true},  {470, batch("b", 0, 3000), false},  // too soon
        {480, std::nullopt, true},                                             // and the end
    };
    for (const Step& step : steps) {
        now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(step.at_ms);
        EXPECT_EQ(throttle.pass(step.value), step.passes) << "at " << step.at_ms << " ms";
    }
}

// The speed follows a steady download without jumping at its bursts, comes
// down when the download slows, and the time left moves in steps.
TEST(RateMeterTest, ASteadySpeedFromBurstySamples) {
    using namespace std::chrono_literals;
    RateMeter meter;
    const auto start = RateMeter::Clock::now();
    EXPECT_EQ(meter.speed(), 0);
    EXPECT_EQ(meter.seconds_left(1000), -1);
    // 1 MB/s on average, in alternate bursts of 1.8 and 0.2 MB per second,
    // sampled ten times a second.
    std::uint64_t bytes = 0;
    double lowest = 1e12;
    double highest = 0;
    for (int tick = 1; tick <= 100; ++tick) {
        bytes += (tick / 10) % 2 ? 180000 : 20000;
        meter.add(bytes, start + tick * 100ms);
        if (tick >= 60) {
            lowest = std::min(lowest, meter.speed());
            highest = std::max(highest, meter.speed());
        }
    }
    EXPECT_GT(lowest, 0.6e6);
    EXPECT_LT(highest, 1.4e6);
    // The samples themselves range from 0.2 to 1.8 MB/s.
    EXPECT_LT(highest - lowest, 0.8e6);

    // A download that slows to a tenth: the speed follows within seconds.
    for (int tick = 101; tick <= 250; ++tick) {
        bytes += 10000;
        meter.add(bytes, start + tick * 100ms);
    }
    EXPECT_NEAR(meter.speed(), 0.1e6, 0.02e6);

    struct Case {
        std::uint64_t remaining;
        std::int64_t shown;
    };
    RateMeter exact;
    exact.add(0, start);
    exact.add(1000000, start + 1s);  // 1 MB/s
    for (const Case& c : std::vector<Case>{
             {3400000, 4}, {9000000, 9}, {11000000, 15}, {59000000, 60}, {61000000, 70}, {601000000, 660}}) {
        EXPECT_EQ(exact.seconds_left(c.remaining), c.shown) << c.remaining;
    }
    // A restart (fewer bytes than before) starts the measurement over.
    exact.add(10, start + 2s);
    EXPECT_EQ(exact.speed(), 0);
}

// No speed and no time left from less than a second of data; during a
// silence the speed falls towards zero and the time left is unknown; bytes
// that come again bring both back.
TEST(RateMeterTest, AWarmUpAndASilence) {
    using namespace std::chrono_literals;
    RateMeter meter;
    const auto start = RateMeter::Clock::now();
    // A slow first half second, then 1 MB/s.
    meter.add(0, start);
    meter.add(1000, start + 500ms);
    EXPECT_EQ(meter.speed(), 0);
    EXPECT_EQ(meter.seconds_left(1000000), -1);
    meter.add(200000, start + 900ms);
    EXPECT_EQ(meter.seconds_left(1000000), -1) << "less than a second of data";
    std::uint64_t bytes = 200000;
    auto at = start + 900ms;
    for (int tick = 0; tick < 30; ++tick) {
        bytes += 100000;
        at += 100ms;
        meter.add(bytes, at);
    }
    EXPECT_GT(meter.speed(), 0.5e6);
    EXPECT_GE(meter.seconds_left(1000000), 1);
    const double flowing = meter.speed();

    // Silence, ticked once a second: the speed falls every tick, the time
    // left goes once two seconds passed without a byte.
    double last = flowing;
    for (int second = 1; second <= 15; ++second) {
        meter.tick(at + second * 1s);
        EXPECT_LT(meter.speed(), last) << second << " s of silence";
        last = meter.speed();
        EXPECT_EQ(meter.silent(), second >= 2) << second;
        if (second >= 2) {
            EXPECT_EQ(meter.seconds_left(1000000), -1) << second;
        }
    }
    EXPECT_LT(meter.speed(), flowing / 50) << "fifteen seconds of silence";
    // Bytes again: the time left is back at once, the speed climbs.
    meter.add(bytes + 500000, at + 16s);
    EXPECT_FALSE(meter.silent());
    EXPECT_GE(meter.seconds_left(1000000), 1);
    EXPECT_GT(meter.speed(), last);
}

TEST(BatchLine, SaysWhatIsKnown) {
    TaskProgress progress;
    EXPECT_EQ(batch_line(progress), "");
    progress.batch_done = 1536;
    EXPECT_EQ(batch_line(progress), "1.5KiB");
    progress.batch_total = 10 * 1048576;
    EXPECT_EQ(batch_line(progress), "1.5KiB of 10.0MiB");
    progress.speed = 2.5 * 1048576;
    EXPECT_EQ(batch_line(progress), "1.5KiB of 10.0MiB, 2.5MiB/s");
    progress.seconds_left = 95;
    EXPECT_EQ(batch_line(progress), "1.5KiB of 10.0MiB, 2.5MiB/s, 1 min 35 s left");
    progress.seconds_left = 3 * 3600 + 60;
    EXPECT_EQ(batch_line(progress), "1.5KiB of 10.0MiB, 2.5MiB/s, 3 h 1 min left");
    progress.seconds_left = 7;
    EXPECT_EQ(batch_line(progress), "1.5KiB of 10.0MiB, 2.5MiB/s, 7 s left");
    // Shorter forms for a narrow window, longest first.
    EXPECT_EQ(batch_lines(progress),
              (std::vector<std::string>{"1.5KiB of 10.0MiB, 2.5MiB/s, 7 s left", "2.5MiB/s, 7 s left", "7 s left"}));
    progress.seconds_left = -1;
    EXPECT_EQ(batch_lines(progress), (std::vector<std::string>{"1.5KiB of 10.0MiB, 2.5MiB/s", "2.5MiB/s"}));
    progress.speed = 0;
    EXPECT_EQ(batch_lines(progress), (std::vector<std::string>{"1.5KiB of 10.0MiB"}));
}

// The time left in whole units, each unit from its first second on.
TEST(BatchLine, TheTimeLeftAcrossItsUnits) {
    struct Case {
        std::int64_t seconds;
        const char* shown;
    };
    const Case cases[] = {
        {0, "0 s"},        {1, "1 s"},          {59, "59 s"},          {60, "1 min"},
        {61, "1 min 1 s"}, {119, "1 min 59 s"}, {3599, "59 min 59 s"}, {3600, "1 h"},
        {3601, "1 h"},     {3659, "1 h"},       {3660, "1 h 1 min"},   {7199, "1 h 59 min"},
        {7200, "2 h"},     {86400, "24 h"},
    };
    TaskProgress progress;
    progress.batch_done = 1;
    progress.batch_total = 2;
    progress.speed = 1;
    for (const Case& c : cases) {
        progress.seconds_left = c.seconds;
        // The shortest form is the time left alone.
        EXPECT_EQ(batch_lines(progress).back(), std::string(c.shown) + " left") << c.seconds << " s";
    }
}

// Part of a batch without a size: its total is at least one, until the bytes
// pass it; no size at all: no total.
TEST(BatchLine, WithoutAllTheSizes) {
    struct Case {
        std::uint64_t done;
        std::uint64_t total;
        bool partial;
        const char* line;
    };
    const Case cases[] = {
        {1536, 10 * 1048576, true, "1.5KiB of at least 10.0MiB, 2.5MiB/s"},
        {10 * 1048576, 10 * 1048576, true, "10.0MiB, 2.5MiB/s"},
        {1536, 0, false, "1.5KiB, 2.5MiB/s"},
        {1536, 10 * 1048576, false, "1.5KiB of 10.0MiB, 2.5MiB/s"},
    };
    for (const Case& c : cases) {
        TaskProgress progress;
        progress.batch_done = c.done;
        progress.batch_total = c.total;
        progress.batch_total_partial = c.partial;
        progress.speed = 2.5 * 1048576;
        EXPECT_EQ(batch_line(progress), c.line);
    }
}

}  // namespace
}  // namespace zuno

namespace zuno {
namespace {

using Lines = std::vector<std::string>;

TEST(StatusStackTest, StepsComeAndGoAndHeldStatesKeepOneEntry) {
    StatusStack stack;
    EXPECT_EQ(stack.lines(), Lines{"Not doing anything"});
    stack.push("Updating pack info...");
    stack.push("Updating event info...");
    stack.hold(StatusStack::Held::offline, "No Internet connection detected.");
    // The second refresh is offline too: still one entry, now on top.
    stack.push("Launching game...");
    stack.hold(StatusStack::Held::offline, "No Internet connection detected.");
    EXPECT_EQ(stack.lines(), (Lines{"Not doing anything", "Updating pack info...", "Updating event info...",
                                    "Launching game...", "No Internet connection detected."}));
    // A step goes wherever it stands; the idle entry never goes.
    stack.remove("Updating pack info...");
    stack.remove("Not doing anything");
    stack.remove("never pushed");
    // A held text that changes takes the old one's place.
    stack.hold(StatusStack::Held::retry, "Retrying a in 2 s (attempt 2 of 3)");
    stack.hold(StatusStack::Held::retry, "Retrying a in 4 s (attempt 3 of 3)");
    EXPECT_EQ(stack.held(StatusStack::Held::retry), "Retrying a in 4 s (attempt 3 of 3)");
    EXPECT_EQ(stack.lines(), (Lines{"Not doing anything", "Updating event info...", "Launching game...",
                                    "No Internet connection detected.", "Retrying a in 4 s (attempt 3 of 3)"}));
    // Back online, and the download went on: both go.
    stack.hold(StatusStack::Held::offline, "");
    stack.hold(StatusStack::Held::retry, "");
    EXPECT_EQ(stack.lines(), (Lines{"Not doing anything", "Updating event info...", "Launching game..."}));
    // A step with the same text as a held state leaves the held one alone.
    stack.hold(StatusStack::Held::update, "Update available");
    stack.push("Update available");
    stack.hold(StatusStack::Held::update, "");
    EXPECT_EQ(stack.lines().back(), "Update available");
    EXPECT_EQ(stack.lines().size(), 4u);
}

TEST(JobProgressTest, ValuesShowUnderTheStageAndARetryIsANoticeNotAValue) {
    using namespace std::chrono_literals;
    const JobProgress::Clock::time_point start{};
    JobProgress progress;
    progress.begin("Updating packages...");
    EXPECT_FALSE(progress.shown());

    Progress value("soundtrack", 40, 400, 1000);
    value.batch_done = 400;
    value.batch_total = 1000;
    value.transferred = 400;
    EXPECT_TRUE(progress.report(value, start));
    ASSERT_TRUE(progress.shown());
    EXPECT_EQ(progress.shown()->stage, "Updating packages...");
    EXPECT_EQ(progress.shown()->item, "soundtrack");
    EXPECT_EQ(progress.shown()->percent, 40);
    EXPECT_EQ(progress.shown()->batch_total, 1000u);

    // A retry's notice leaves the bytes as they were.
    Progress retry("soundtrack", 40);
    retry.retry_attempt = 2;
    retry.retry_attempts = 5;
    retry.retry_wait = 3500ms;
    const auto before = progress.shown();
    EXPECT_FALSE(progress.report(retry, start + 1s));
    EXPECT_EQ(progress.retry_notice(), "Retrying soundtrack in 4 s (attempt 2 of 5)");
    EXPECT_EQ(progress.shown(), before);

    // The next value ends the notice; the speed comes from the batch's bytes.
    value.percent = 70;
    value.batch_done = value.transferred = 700;
    EXPECT_TRUE(progress.report(value, start + 2s));
    EXPECT_EQ(progress.retry_notice(), "");
    EXPECT_EQ(progress.shown()->percent, 70);
    EXPECT_DOUBLE_EQ(progress.shown()->speed, 150);
    EXPECT_EQ(progress.shown()->seconds_left, 2);

    // Out-of-range percentages are clamped; a hide empties the display.
    value.percent = 140;
    progress.report(value, start + 2s);
    EXPECT_EQ(progress.shown()->percent, 100);
    EXPECT_TRUE(progress.report(std::nullopt, start + 3s));
    EXPECT_FALSE(progress.shown());
    EXPECT_FALSE(progress.end());

    // The next job measures afresh under its own stage.
    progress.begin("Repairing packages...");
    value.percent = 10;
    value.batch_done = value.transferred = 100;
    progress.report(value, start + 10s);
    EXPECT_EQ(progress.shown()->stage, "Repairing packages...");
    EXPECT_EQ(progress.shown()->speed, 0);
    EXPECT_TRUE(progress.end());
    EXPECT_FALSE(progress.shown());
}

}  // namespace
}  // namespace zuno
