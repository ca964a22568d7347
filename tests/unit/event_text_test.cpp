// How events read in the Events tab: title, hosts, live status against a set
// clock, and the Game tab's events line.
#include "events/event_text.hpp"
#include "core/display_text.hpp"
#include "events/time_utils.hpp"
#include "model/event_rows.hpp"

#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuno {
namespace {

using namespace std::chrono;

// Builds a record titled "Cup" whose hosts are appended in the order given, so the host text can
// be checked for keeping that order (the case "C, A and B" is not sorted). The category defaults
// to empty, which gives the bare title.
EventRecord event_with(std::vector<std::pair<std::string, std::string>> hosts, std::string category = "") {
    EventRecord event;
    event.title = "Cup";
    event.category = std::move(category);
    for (auto& [name, address] : hosts) event.hosts.append(name, address);
    return event;
}

TEST(EventText, TitleWithTitleCasedCategory) {
    const struct {
        const char* category;
        const char* title;
    } cases[] = {
        {"", "Cup"},
        {"time trial", "Cup (Time Trial)"},
        {"2nd race", "Cup (2Nd Race)"},
        {"DRIFT-king", "Cup (Drift-King)"},
        {"o'neil cup", "Cup (O'Neil Cup)"},
        {"élan über", "Cup (Élan Über)"},
    };
    // Every word is capitalised and the rest of it lowered. The cases show that any non-letter
    // starts a new word, digits included ("2nd" gives "2Nd"), and that accented letters change
    // case too. The category is streamed so that a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(get_event_title_text(event_with({}, c.category)), c.title) << c.category;
    EXPECT_EQ(title_case("bad \xff byte"), "bad \xff byte") << "text that is not UTF-8 is left alone";
}

TEST(EventText, HostsJoinedWithAndBeforeTheLast) {
    // No hosts gives an empty string and one host gives the name alone. Two are joined by "and",
    // and three or more take commas with "and" only before the last.
    EXPECT_EQ(get_event_host_text(event_with({})), "");
    EXPECT_EQ(get_event_host_text(event_with({{"A", "1"}})), "A");
    EXPECT_EQ(get_event_host_text(event_with({{"A", "1"}, {"B", "2"}})), "A and B");
    EXPECT_EQ(get_event_host_text(event_with({{"C", "1"}, {"A", "2"}, {"B", "3"}})), "C, A and B");
}

TEST(EventText, StatusFollowsTheClock) {
    // The log must be isolated because the "N/A" date at the end writes a line that take_log reads
    // back.
    test::TempHome home;  // the unreadable date logs
    // 20:00 UTC on 1 June 2030, the same instant as the date string below, which is read day
    // first.
    const sys_seconds start = sys_days{year{2030} / 6 / 1} + hours{20};
    EventRecord event;
    event.date = "01-06-2030 20:00";
    const struct {
        // A positive value is a clock before the start. For example, 9000 s is 2.5 h, shown as "2
        // hours from now", so partial units are dropped.
        seconds before_start;  // the clock's distance to the start
        const char* status;
        const char* text;
    } cases[] = {
        {seconds(9000), "Upcoming", "2 hours from now"},     {seconds(0), "Upcoming", "0 seconds from now"},
        {seconds(-1), "In Progress", "for a second"},        {seconds(-1500), "In Progress", "for 25 minutes"},
        {seconds(-7199), "In Progress", "for an hour"},      {seconds(-7200), "Ended", "0 seconds ago"},
        {seconds(-7200 - 3 * 86400), "Ended", "3 days ago"},
    };
    for (const auto& c : cases) {
        // The clock is set to start minus the offset, so -1500 puts it at 20:25 and gives "for 25
        // minutes".
        const sys_seconds now = start - c.before_start;
        // The clock is replaced by a lambda returning a fixed instant, which get_event_status
        // reads as now.
        set_time_source([now] { return system_clock::time_point(now); });
        // The cases trace the rules. Zero seconds is still Upcoming, and from one second after the
        // start it is In Progress. At 7199 s it shows "for an hour" and at 7200 s it is Ended with
        // "0 seconds ago", so events last two hours and "ago" counts from their end.
        EXPECT_EQ(get_event_status(event), (std::pair<std::string, std::string>{c.status, c.text}))
            << c.before_start.count();
    }
    event.date = "N/A";
    // An unreadable date still yields Upcoming and "a day from now", while the last case's clock
    // is still installed.
    EXPECT_EQ(get_event_status(event), (std::pair<std::string, std::string>{"Upcoming", "a day from now"}));
    // An empty function drops the fixed clock before the log is checked and other tests run.
    set_time_source({});
    EXPECT_TRUE(test::has_line(test::take_log(), "Could not get time difference."));
}

TEST(EventText, EventsLine) {
    const struct {
        std::size_t ongoing, upcoming;
        const char* line;
    } cases[] = {
        {0, 0, "There are no upcoming events."}, {0, 1, "There is 1 upcoming event."},
        {0, 3, "There are 3 upcoming events."},  {1, 4, "There is 1 ongoing event."},
        {2, 0, "There are 2 ongoing events."},
    };
    // Ongoing events take over the line: {1, 4} names only the ongoing one. The verb and noun
    // follow the count, and zero of both reads "no upcoming events".
    for (const auto& c : cases) EXPECT_EQ(events_line(c.ongoing, c.upcoming), c.line);
}

}  // namespace
}  // namespace zuno

namespace zuno {
namespace {

// Every host gets a button; only an address the game can join makes it work.
TEST(EventBoardTest, StatusesAndLineFollowTheClockAndEachRefresh) {
    const sys_seconds start = sys_days{year{2030} / 6 / 1} + hours{20};
    // Three hours before the cup, so the cup (20:00) is 3 hours away and the rally (22:00) is 5.
    set_time_source([start] { return system_clock::time_point(start - hours{3}); });
    EventMap list;
    // Statuses come back in the map's insertion order, cup first.
    for (const auto& [key, date] : {std::pair{"cup", "01-06-2030 20:00"}, std::pair{"rally", "01-06-2030 22:00"}}) {
        EventRecord event;
        event.date = date;
        list.append(key, event);
    }
    EventBoard board;
    // A board that was never refreshed shows the empty line.
    EXPECT_EQ(board.line(), "There are no upcoming events.");
    board.refreshing("Updating event info...");
    // While a refresh runs, the line is the message passed in rather than a count.
    EXPECT_EQ(board.line(), "Updating event info...");
    board.refreshed(std::make_shared<const EventMap>(list));
    EXPECT_EQ(board.refreshes(), 1u);
    EXPECT_EQ(board.statuses(),
              (std::vector<std::string>{"Upcoming (3 hours from now)", "Upcoming (5 hours from now)"}));
    EXPECT_EQ(board.line(), "There are 2 upcoming events.");

    // The cup starts: an ongoing event outranks the upcoming ones.
    set_time_source([start] { return system_clock::time_point(start + minutes{25}); });
    // tick recomputes statuses from the clock without a refresh. At 20:25 the rally is 1 h 35 min
    // away and shows as "an hour from now".
    board.tick();
    EXPECT_EQ(board.statuses(),
              (std::vector<std::string>{"In Progress (for 25 minutes)", "Upcoming (an hour from now)"}));
    EXPECT_EQ(board.line(), "There is 1 ongoing event.");

    // A refresh that found nothing (or failed) still counts and empties the list.
    board.refreshing("Updating event info...");
    // A null map is kept as an empty one: events() still returns a pointer that can be
    // dereferenced, and the refresh counter still rises.
    board.refreshed(nullptr);
    EXPECT_EQ(board.refreshes(), 2u);
    EXPECT_TRUE(board.events()->empty());
    EXPECT_TRUE(board.statuses().empty());
    EXPECT_EQ(board.line(), "There are no upcoming events.");
    // Dropping the fixed clock so later tests see the real time.
    set_time_source({});
}

TEST(EventRows, JoinButtonsPerHost) {
    test::TempHome home;  // refused addresses log
    // The TBA host keeps a valid address yet gets no address. The "tba", leading-dash and empty
    // addresses are refused, and the last two are accepted.
    const EventRecord event = event_with({{"TBA", "127.0.0.1:2310"},
                                          {"EU", "tba"},
                                          {"US", "-basepath"},
                                          {"Asia", ""},
                                          {"Moon\u202E", "127.0.0.1:2310"},
                                          {"Sun", "example.org"}});
    const std::vector<JoinButton> expected = {
        {"To be announced", ""},
        {"Join EU [Unavailable]", ""},
        {"Join US [Unavailable]", ""},
        {"Join Asia [Unavailable]", ""},
        {"Join " + display_text("Moon\u202E") + " [127.0.0.1:2310]", "127.0.0.1:2310"},
        {"Join Sun [example.org]", "example.org"},
    };
    EXPECT_EQ(join_buttons(event), expected);
    // Row texts are the title, the date text and the host text. With no date set, the middle
    // column is just " UTC".
    EXPECT_EQ(event_row_texts(event_with({{"A", "1"}, {"B", "2"}}, "cup")),
              (std::vector<std::string>{"Cup (Cup)", " UTC", "A and B"}));
}

}  // namespace
}  // namespace zuno
