// The Events, Repositories and Local tabs on the real main window against a
// loopback world, driven through their own controls. Texts are compared
// exactly.
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "core/logging.hpp"
#include "events/events.hpp"
#include "gui/gui_fixture.hpp"
#include "gui/tabs/events_tab.hpp"
#include "gui/tabs/game_tab.hpp"
#include "gui/tabs/local_tab.hpp"
#include "gui/tabs/packs_tab.hpp"
#include "gui/tabs/repository_tab.hpp"
#include "gui/test_access.hpp"
#include "integration/instance_lock.hpp"
#include "packages/packages.hpp"
#include "presets/recipes.hpp"
#include "support/archives.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <httplib.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <cstdlib>

namespace zuno {
namespace {

namespace fs = std::filesystem;

using test::Content;
using test::pump_until;
using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// The preset of the event keyed grand-prix.
const std::string SLUG = slugify("grand-prix");

// Collects each button's label as UTF-8, in the order given, so a whole control row can be
// compared with one expected list.
std::vector<std::string> labels(const std::vector<wxButton*>& buttons) {
    std::vector<std::string> out;
    for (wxButton* button : buttons) out.push_back(button->GetLabel().utf8_string());
    return out;
}

// Reports each button's own enabled flag. IsThisEnabled ignores a disabled parent, so a join
// button can read as enabled here even while its page is greyed out during a refresh.
std::vector<bool> enabled(const std::vector<wxButton*>& buttons) {
    std::vector<bool> out;
    for (wxButton* button : buttons) out.push_back(button->IsThisEnabled());
    return out;
}

// --- Events --------------------------------------------------------------

class EventsPage : public test::EventWorld {
protected:
    // Builds a portal of three events. grand-prix and old-cup get pages, while gone is listed but
    // never served, so its lookup fails and is logged. The soundtrack pack is served but not
    // installed, so joining the Grand Prix first asks to install it.
    void SetUp() override {
        test::EventWorld::SetUp();
        // 150 minutes ahead of the test's clock, and one long over.
        portal = {{"grand-prix", {{"url", "events/grand-prix"}}},
                  {"gone", {{"url", "events/gone"}}},
                  {"old-cup", {{"url", "events/old-cup"}}}};
        publish_portal();
        // The Grand Prix has two hosts: EU with a joinable address, and US with "tba", which shows
        // as a disabled "[Unavailable]" join button.
        serve_page("grand-prix", {{"title", "Grand Prix"},
                                  {"date", "01-06-2030 14:30"},
                                  {"event",
                                   {{"category", "time trial"},
                                    {"packages", {"soundtrack"}},
                                    {"hosts", {{"EU", "127.0.0.1:2310"}, {"US", "tba"}}}}}});
        // Old Cup gives a single host and ip instead of a hosts table, and the list shows it under
        // the host name "Main".
        serve_page("old-cup", {{"title", "Old Cup"},
                               {"date", "25-05-2030 18:00"},
                               {"event", {{"host", "Main"}, {"ip", "10.0.0.1:2310"}}}});
        // The soundtrack the Grand Prix needs, on the server but not installed.
        const fs::path archive = home.root() / "soundtrack.zip";
        // The archive is written into the test home and served from there, so installing the pack
        // downloads and unpacks real bytes.
        test::make_archive(archive, {{"music/theme.ogg", "ogg"}});
        server.serve("/files/soundtrack.zip", Content::from_file(archive));
        packages["soundtrack"] = {{"url", server.url("/files/soundtrack.zip")}, {"version", "2"}};
        publish();
    }

    // Looks the tab's controls up again through TestAccess on each call, so the widgets always
    // belong to the current frame.
    TestAccess::Events page() const { return TestAccess::events(*frame); }
    // The events summary line sits on the Game tab, not on the Events tab.
    std::string events_line() const { return TestAccess::game(*frame).events_message->GetLabel().utf8_string(); }
    // The buttons inside the control row, which stays empty while no event is selected.
    std::vector<wxButton*> controls() const { return buttons_in(page().box_controls); }
    // One tick of the page's own timer.
    void tick() { page().timer->Notify(); }
};

// The test clock starts 150 minutes before the Grand Prix's 14:30, that is at 12:00 on 01-06-2030,
// so its status reads "2 hours from now". Kart Party, with no date, is listed after the portal's
// events.
TEST_F(EventsPage, ListsPortalThenRepositoryEventsWithLiveStatuses) {
    open();
    EXPECT_EQ(rows(page().event_list),
              (Rows{{"Grand Prix (Time Trial)", "01-06-2030 14:30 UTC", "EU and US", "Upcoming (2 hours from now)"},
                    {"Old Cup", "25-05-2030 18:00 UTC", "Main", "Ended (6 days ago)"},
                    {"Kart Party", "N/A UTC", "TBA", "Upcoming (a day from now)"}}));
    // The two upcoming events are the Grand Prix and Kart Party; Old Cup has already ended.
    EXPECT_EQ(events_line(), "There are 2 upcoming events.");
    const std::string log = log_text();
    // The refresh still logs "Done!" although one event failed; that failure gets a log line of
    // its own.
    EXPECT_TRUE(test::has_line(log, "Updating event info... Done!")) << log;
    EXPECT_TRUE(test::has_line(log, "Could not get information for event gone.")) << log;

    // The clock moves past the start: the next tick says so without a refresh.
    const std::size_t requests = server.requests().size();
    // 12:00 plus 151 minutes is 14:31, one minute after the start. The row keeps its old text
    // until the timer ticks.
    now += std::chrono::minutes(151);
    EXPECT_EQ(page().event_list->GetItemText(0, 3), "Upcoming (2 hours from now)") << "nothing changes between ticks";
    tick();
    EXPECT_EQ(page().event_list->GetItemText(0, 3), "In Progress (for a minute)");
    EXPECT_EQ(events_line(), "There is 1 ongoing event.");

    // Another 120 minutes brings the clock to 16:31. "Ended (a minute ago)" means the event counts
    // as over at 16:30, two hours after it began, which leaves only Kart Party upcoming.
    now += std::chrono::minutes(120);
    tick();
    EXPECT_EQ(page().event_list->GetItemText(0, 3), "Ended (a minute ago)");
    EXPECT_EQ(events_line(), "There is 1 upcoming event.");
    // The request count is unchanged: ticks only recompute statuses from the clock and never fetch
    // anything.
    EXPECT_EQ(server.requests().size(), requests) << "the statuses follow the clock, not the network";

    // While a refresh runs the tick leaves the page alone.
    Content slow = Content::json(portal.dump());
    // The 300 ms pause keeps the refresh job alive long enough for the tick below to land while it
    // is still running.
    slow.pause = std::chrono::milliseconds(300);
    server.serve("/portal/events-data", slow);
    click(page().button_update_event_info);
    // Confirms that the events job is registered, so the tick really happens during the refresh.
    ASSERT_TRUE(frame->model().jobs().events);
    // Thirty days on would change every status, so the unchanged text shows the tick skipped the
    // list while the job ran.
    now += std::chrono::hours(24 * 30);
    tick();
    EXPECT_EQ(page().event_list->GetItemText(0, 3), "Ended (a minute ago)");
    // Lets the slow refresh finish so the test does not end with a job still running.
    ASSERT_TRUE(wait_idle());
}

TEST_F(EventsPage, SelectingAnEventShowsItsButtonsAndItsPacks) {
    open();
    // Nothing is selected yet, so the control row has no buttons.
    EXPECT_TRUE(controls().empty());

    select_row(page().event_list, 0);
    // "Select Packs" comes first, then one join button per host in table order. The US host's
    // "tba" gives an "[Unavailable]" label and a disabled button.
    ASSERT_EQ(labels(controls()), (Names{"Select Packs", "Join EU [127.0.0.1:2310]", "Join US [Unavailable]"}));
    EXPECT_EQ(enabled(controls()), (std::vector<bool>{true, true, false}));
    EXPECT_TRUE(page().box->IsShown(page().box_controls));

    // Kart Party has no hosts, so besides "Select Packs" it shows only a disabled "To be
    // announced" button.
    select_row(page().event_list, 2);
    EXPECT_EQ(labels(controls()), (Names{"Select Packs", "To be announced"}));
    EXPECT_EQ(enabled(controls()), (std::vector<bool>{true, false}));

    // "Select Packs" shows the event's preset on the Game and Packs tabs.
    select_row(page().event_list, 0);
    click(controls().at(0));
    // The click stores a preset under the slug of the event's key. Its title is the key rather
    // than the page title, and it holds the event's packages.
    const auto preset = recipes.get(SLUG);
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->title, "grand-prix");
    EXPECT_EQ(preset->packages, Names{"soundtrack"});
    EXPECT_EQ(TestAccess::game(*frame).choice_preset->GetStringSelection(), SLUG);
    EXPECT_EQ(TestAccess::packs(*frame).choice_preset->GetStringSelection(), SLUG);
    // Besides picking the preset on both tabs, the click brings the Packs tab to the front.
    EXPECT_EQ(TestAccess::window(*frame).tab_bar->GetCurrentPage(), TestAccess::packs(*frame).page);

    // A double click opens the event's page.
    wxDataViewEvent activated(wxEVT_DATAVIEW_ITEM_ACTIVATED, page().event_list, page().event_list->item_of(1));
    // Sends the activation straight to the list, as a double click would. Row 1 is Old Cup, whose
    // relative URL is resolved against the portal address.
    page().event_list->ProcessWindowEvent(activated);
    EXPECT_EQ(opened_urls, Names{server.url("/portal/events/old-cup")});

    // A refresh clears the selection and the control row.
    click(page().button_update_event_info);
    // The page disables itself while the refresh runs, and the summary line shows the running
    // status.
    EXPECT_FALSE(page().page->IsThisEnabled());
    EXPECT_EQ(events_line(), "Updating event info...");
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    EXPECT_TRUE(controls().empty());
    EXPECT_EQ(page().event_list->GetSelectedItemCount(), 0);

    // So does one that cannot reach the portal: the rows are built again
    // from what the launcher holds.
    select_row(page().event_list, 0);
    ASSERT_FALSE(controls().empty());
    // A free loopback port that nothing listens on makes the portal unreachable. The refresh still
    // ends and re-enables the page.
    CONFIG.set("portal-url", "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/");
    click(page().button_update_event_info);
    ASSERT_TRUE(pump_until([&] { return page().page->IsThisEnabled(); }));
    EXPECT_EQ(status_text(), "No Internet connection detected.");
    EXPECT_TRUE(controls().empty());
    EXPECT_EQ(page().event_list->GetSelectedItemCount(), 0);
    // The rows are rebuilt from the events the model still holds, one row per event.
    EXPECT_EQ(page().event_list->GetItemCount(), static_cast<long>(frame->model().events()->size()));
}

TEST_F(EventsPage, JoiningAHostStartsTheGameWithTheEventsPacklist) {
    open();
    select_row(page().event_list, 0);
    // A lambda rather than a stored pointer, because every selection rebuilds the control row and
    // frees the old buttons.
    auto join = [&] { return controls().at(1); };
    ASSERT_EQ(join()->GetLabel(), "Join EU [127.0.0.1:2310]");

    // The soundtrack is missing: first the question; No starts the game
    // as it is.
    answers = {wxID_NO};
    // The first question takes its answer from answers, and questions records each title and
    // message that was asked.
    click(join());
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Update Game");
    EXPECT_EQ(questions[0].message, "Packages need to be installed.\nInstall them now?");
    // No starts the game as it is, without installing, so the test waits for one recorded run and
    // an idle model.
    ASSERT_TRUE(pump_until([&] { return runs().size() == 1 && idle(); }));
    const std::vector<std::string> args = runs()[0]["args"];
    // The game gets -packlist followed by the preset slug, and its last two arguments are -lobby
    // and the host address.
    auto at = std::find(args.begin(), args.end(), "-packlist");
    ASSERT_NE(at, args.end());
    EXPECT_EQ(*(at + 1), SLUG);
    EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()), (Names{"-lobby", "127.0.0.1:2310"}));
    const std::string packlist = runs()[0]["packlist"];
    // The recorded packlist names the soundtrack on a line of its own, in quotes.
    EXPECT_NE(packlist.find("\"soundtrack\"\n"), std::string::npos) << packlist;
    EXPECT_TRUE(test::has_line(log_text(), "Joining event 127.0.0.1:2310..."));
    // The join made the event's preset, and the presets list it at once.
    const auto listed = [](const std::vector<std::string>& slugs) {
        return std::find(slugs.begin(), slugs.end(), SLUG) != slugs.end();
    };
    // The new preset is launchable and appears in the Game tab's preset choice at once, without a
    // refresh; the choice holds exactly one entry per recipe.
    EXPECT_TRUE(listed(frame->model().launchable()));
    EXPECT_TRUE(listed(TestAccess::game(*frame).recipes));
    EXPECT_EQ(TestAccess::game(*frame).choice_preset->GetCount(), TestAccess::game(*frame).recipes.size());

    // Yes installs the soundtrack instead of starting the game.
    answers = {wxID_YES};
    // Selecting again rebuilds the control row, so join() returns a fresh button.
    select_row(page().event_list, 0);
    click(join());
    ASSERT_EQ(questions.size(), 2u);
    // Yes runs an install job that downloads and unpacks the soundtrack, so the wait allows 30
    // seconds.
    ASSERT_TRUE(pump_until([&] { return idle(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(fs::exists(data / "packs" / "soundtrack" / "music" / "theme.ogg")) << log_text();
    // The number of runs so far, so the run made by the next join can be told apart.
    const std::size_t after_install = runs().size();

    // Now everything is there: straight into the game, with the same preset.
    select_row(page().event_list, 0);
    click(join());
    // Everything is installed now, so no new question is asked.
    EXPECT_EQ(questions.size(), 2u);
    ASSERT_TRUE(pump_until([&] { return runs().size() == after_install + 1 && idle(); }));
    const std::vector<std::string> again = runs()[after_install]["args"];
    EXPECT_EQ(*(std::find(again.begin(), again.end(), "-packlist") + 1), SLUG);
    EXPECT_EQ(std::vector<std::string>(again.end() - 2, again.end()), (Names{"-lobby", "127.0.0.1:2310"}));
}

TEST_F(EventsPage, AnEmptyOrUnreachablePortal) {
    // An empty portal, plus a community repository without events, leaves nothing to list.
    portal = Json::object();
    publish_portal();
    server.serve("/community.json", Content::json(R"({"name": "Demo Community", "packages": {}})"));
    open();
    EXPECT_EQ(page().event_list->GetItemCount(), 0);
    EXPECT_EQ(events_line(), "There are no upcoming events.");
    // With no events the summary says so, and the model reports only its idle status.
    EXPECT_EQ(frame->model().statuses(), Names{"Not doing anything"});

    CONFIG.set("portal-url", "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/");
    click(page().button_update_event_info);
    ASSERT_TRUE(pump_until([&] { return page().page->IsThisEnabled(); }));
    EXPECT_EQ(status_text(), "No Internet connection detected.");

    // Pointing back at the working portal clears the connection error once the refresh ends.
    CONFIG.set("portal-url", server.url("/portal/"));
    click(page().button_update_event_info);
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    EXPECT_EQ(status_text(), "Not doing anything");
}

// --- Repositories --------------------------------------------------------

// Hosts whose address the game could not join, or would read as an option,
// get a disabled button; names that would reorder the text show visibly.
TEST_F(EventsPage, HostsWithoutAJoinableAddressAndSpoofingNamesAreShownSafely) {
    // Four hosts. A leading dash would be read by the game as an option, port 99999 is above the
    // 65535 maximum, and an empty address gives nothing to join, so only the last host is
    // joinable. The title and the last host name both carry U+202E, the right-to-left override.
    portal = {{"odd", {{"url", "events/odd"}}}};
    publish_portal();
    serve_page("odd", {{"title", "Odd \u202Eevil"},
                       {"date", "01-06-2030 14:30"},
                       {"event",
                        {{"hosts",
                          {{"Dash", "-basepath"},
                           {"Port", "127.0.0.1:99999"},
                           {"Empty", ""},
                           {"Good \u202Eevil", "127.0.0.1:2310"}}}}}});
    open();
    ASSERT_GE(page().event_list->GetItemCount(), 1);
    const std::string title = page().event_list->GetItemText(0, 0).utf8_string();
    // The listed title must lose the override character but still begin with its visible part "Odd
    // ".
    EXPECT_EQ(title.find("\u202E"), std::string::npos) << "the override never reaches the list";
    EXPECT_EQ(title.rfind("Odd ", 0), 0u) << title;
    select_row(page().event_list, 0);
    std::vector<std::pair<std::string, bool>> buttons;
    for (wxButton* button : controls()) buttons.push_back({button->GetLabel().utf8_string(), button->IsThisEnabled()});
    // Five buttons: "Select Packs", then the four hosts in table order, so indices 1 to 4 follow
    // the table.
    ASSERT_EQ(buttons.size(), 5u);
    EXPECT_EQ(buttons[1], (std::pair<std::string, bool>{"Join Dash [Unavailable]", false}));
    EXPECT_EQ(buttons[2], (std::pair<std::string, bool>{"Join Port [Unavailable]", false}));
    EXPECT_EQ(buttons[3], (std::pair<std::string, bool>{"Join Empty [Unavailable]", false}));
    EXPECT_TRUE(buttons[4].second);
    // The joinable host's label keeps its address but not the override character.
    EXPECT_EQ(buttons[4].first.find("\u202E"), std::string::npos) << buttons[4].first;
    EXPECT_NE(buttons[4].first.find("[127.0.0.1:2310]"), std::string::npos) << buttons[4].first;
}

// Six hosts at the minimum window size: every join button shows whole, on
// as many rows as they need, inside the page.
TEST_F(EventsPage, EveryHostCanBeJoinedAtTheMinimumSize) {
    // Six hosts with long IPv4 and bracketed IPv6 addresses give the widest control row.
    portal = {{"world-cup", {{"url", "events/world-cup"}}}};
    publish_portal();
    serve_page("world-cup", {{"title", "World Cup"},
                             {"date", "01-06-2030 14:30"},
                             {"event",
                              {{"hosts",
                                {{"Europe", "192.168.100.201:27015"},
                                 {"America", "192.168.100.202:27015"},
                                 {"Oceania", "192.168.100.203:27015"},
                                 {"Asia", "192.168.100.204:27015"},
                                 {"Africa", "[2001:db8::1]:27015"},
                                 {"Antarctica", "[2001:db8:85a3::8a2e:370:7334]:27015"}}}}}});
    open();
    // Checks the layout at 960 by 640 and again at 720 by 480.
    for (const wxSize& size : {wxSize(960, 640), wxSize(720, 480)}) {
        SCOPED_TRACE(size.x);
        frame->SetSize(size);
        // Runs the event loop until the frame reports the new size, so the layout is measured only
        // after the resize.
        ASSERT_TRUE(pump_until([&] { return frame->GetSize() == size; }));
        frame->select_page(FrameMain::Page::events);
        select_row(page().event_list, 0);
        const std::vector<wxButton*> buttons = controls();
        ASSERT_EQ(buttons.size(), 7u);
        // The page's client area in screen coordinates; each button's screen rectangle must lie
        // inside it.
        const wxRect area(page().page->ClientToScreen(wxPoint(0, 0)), page().page->GetClientSize());
        ASSERT_TRUE(pump_until([&] {
            return std::all_of(buttons.begin(), buttons.end(), [&](wxButton* button) {
                // A button narrower than its best size would show a cut-off label, so width is
                // checked as well as position.
                return area.Contains(button->GetScreenRect()) && button->GetSize().x >= button->GetBestSize().x;
            });
        })) << "a host button is cut or off the page";
        // Index 0 is "Select Packs". Every address here is joinable, so each of the six join
        // buttons is enabled.
        for (std::size_t i = 1; i < buttons.size(); ++i) EXPECT_TRUE(buttons[i]->IsEnabled()) << i;
        // When ZUNO_SHOTS_DIR names a folder, ImageMagick's import crops the window out of the
        // root window into one PNG per size.
        if (const char* folder = std::getenv("ZUNO_SHOTS_DIR")) {
            const wxRect rect = frame->GetScreenRect();
            const std::string command = "import -window root -crop " + std::to_string(rect.width) + "x" +
                                        std::to_string(rect.height) + "+" + std::to_string(rect.x) + "+" +
                                        std::to_string(rect.y) + " +repage '" + folder + "/six-hosts-" +
                                        std::to_string(size.x) + ".png'";
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
        }
    }
}

// Without the game nothing can be joined: no join buttons, also after a job.
TEST_F(EventsPage, NoJoinButtonsWithoutTheGame) {
    // Marks the game as not installed and deletes its executable from the data folder.
    CONFIG.set("installed", false);
    fs::remove(data / get_zuno_command());
    open();
    ASSERT_GE(page().event_list->GetItemCount(), 1);
    select_row(page().event_list, 0);
    // Selecting an event leaves the control row hidden.
    EXPECT_FALSE(page().box->IsShown(page().box_controls));
    const fs::path archive = home.root() / "car.zip";
    test::make_archive(archive, {{"cars/mine/body.prm", "1"}});
    OrderedMap<std::string> files;
    files.append(archive.string(), "");
    // A local install runs as a job, and the page must not bring the join buttons back when it
    // ends.
    ASSERT_TRUE(frame->model().install_local(files));
    ASSERT_TRUE(wait_idle());
    // Deselects and then reselects, so the control row is built again after the job.
    select_row(page().event_list, 0, false);
    select_row(page().event_list, 0);
    EXPECT_FALSE(page().box->IsShown(page().box_controls));
}

class RepositoriesPage : public test::EventWorld {
protected:
    // Serves a user repository with one pack and one event. It joins the configured lists only
    // when a test types its address.
    void SetUp() override {
        test::EventWorld::SetUp();
        user_url = server.url("/user.json");
        const fs::path archive = home.root() / "user_pack.zip";
        test::make_archive(archive, {{"cars/user/body.prm", "body"}});
        server.serve("/files/user_pack.zip", Content::from_file(archive));
        server.serve("/user.json",
                     Content::json(Json{
                         {"name", "User Repo"},
                         {"version", "7"},
                         {"packages", {{"user_pack", {{"url", server.url("/files/user_pack.zip")}, {"version", "1"}}}}},
                         {"events", {{"user-race", {{"title", "User Race"}}}}}}
                                       .dump()));
    }

    TestAccess::Repositories page() const { return TestAccess::repositories(*frame); }
    // The row whose first column is the user repository's address, or wxNOT_FOUND when there is
    // none.
    long user_row() const { return page().list->FindItem(-1, wxString::FromUTF8(user_url)); }
    int list_requests() const {
        // GET and HEAD requests for the main package list are both counted; either one shows that
        // a build has started fetching the catalog.
        return server.count("GET", "/dist/packages.json") + server.count("HEAD", "/dist/packages.json");
    }
    void refresh() {
        // The event refresh reads the table of the last finished build. The
        // portal answers once this build holds the catalog, so the events
        // come from the table this build makes, whichever worker ran first.
        const int before = list_requests();
        // The portal handler blocks its answer until the list request count passes the count taken
        // before the click.
        server.handle("/portal/events-data",
                      [this, before, body = portal.dump()](const httplib::Request&, httplib::Response& response) {
                          test::wait_until([&] { return list_requests() > before; });
                          response.set_content(body, "application/json");
                      });
        click(page().button_update_info);
        // The page disables as soon as the refresh is clicked.
        EXPECT_FALSE(page().page->IsThisEnabled());
        ASSERT_TRUE(pump_until([&] { return idle(); }, std::chrono::seconds(30)));
    }
    bool in_packs() const { return TestAccess::packs(*frame).pack_list->FindItem(-1, "user_pack") != wxNOT_FOUND; }
    bool in_events() const { return TestAccess::events(*frame).event_list->FindItem(-1, "User Race") != wxNOT_FOUND; }
    // Pairs the saved repos and disabled-repos lists in one two-element array, so a single
    // comparison checks both.
    Json user_lists() const {
        const Json config = saved_config();
        return Json{config.at("repos"), config.at("disabled-repos")};
    }
    // Ticks or unticks a row as a click does, and waits for the saved lists.
    void toggle(long row, bool ticked) {
        page().list->CheckItem(row, ticked);
        // Ticked means the address is in repos with nothing disabled; unticked means the reverse.
        const Json expected = ticked ? Json{{user_url}, Json::array()} : Json{Json::array(), {user_url}};
        EXPECT_TRUE(pump_until([&] { return user_lists() == expected; })) << user_lists().dump();
    }

    std::string user_url;
};

TEST_F(RepositoriesPage, AddTickRefreshUntickRemove) {
    open();
    const std::string main_list = server.url("/dist/packages.json");
    const std::string community = server.url("/community.json");
    // The server's two repositories come first. The main list has no version ("N/A"); the
    // community repository is at version 3.
    EXPECT_EQ(rows(page().list),
              (Rows{{main_list, "Kelmo I/O", "N/A", "Online"}, {community, "Demo Community", "3", "Online"}}));

    // Added: last, unticked, unknown, and saved as disabled.
    page().repo_add_text->SetValue(wxString::FromUTF8(user_url));
    // Adding empties the text box. The new row comes third: unticked, offline and "N/A" until a
    // refresh reads it, and saved as disabled. Remove stays disabled because nothing is selected.
    click(page().repo_add_button);
    EXPECT_EQ(page().repo_add_text->GetValue(), "");
    ASSERT_EQ(user_row(), 2);
    EXPECT_EQ(row_texts(page().list, 2), (Names{user_url, "N/A", "N/A", "Offline"}));
    EXPECT_FALSE(page().list->IsItemChecked(2));
    EXPECT_TRUE(page().list->IsItemChecked(0));
    EXPECT_EQ(user_lists(), (Json{Json::array(), {user_url}}));
    EXPECT_FALSE(page().repo_remove_button->IsEnabled());

    // Ticked and refreshed: it is read, its packs and events join the lists.
    toggle(2, true);
    EXPECT_EQ(user_lists(), (Json{{user_url}, Json::array()}));
    EXPECT_FALSE(in_packs());
    // Ticking only saves the lists. The repository is read by the refresh, so its pack appears
    // only afterwards.
    refresh();
    // Once read, the row shows its name, version 7 and Online, and its pack and event join the
    // Packs and Events lists.
    EXPECT_EQ(row_texts(page().list, user_row()), (Names{user_url, "User Repo", "7", "Online"}));
    EXPECT_TRUE(page().list->IsItemChecked(user_row()));
    EXPECT_TRUE(in_packs());
    EXPECT_TRUE(in_events());

    // Unticked and refreshed: they leave.
    toggle(user_row(), false);
    EXPECT_EQ(user_lists(), (Json{Json::array(), {user_url}}));
    // After unticking, the next refresh drops the pack and the event, and the row stays listed but
    // unticked.
    refresh();
    EXPECT_FALSE(in_packs());
    EXPECT_FALSE(in_events());
    EXPECT_FALSE(page().list->IsItemChecked(user_row()));

    // Removed.
    select_row(page().list, user_row());
    // Selecting the row enables Remove, and removing it leaves both saved lists empty.
    EXPECT_TRUE(page().repo_remove_button->IsEnabled());
    click(page().repo_remove_button);
    EXPECT_EQ(user_row(), wxNOT_FOUND);
    EXPECT_EQ(page().list->GetItemCount(), 2);
    EXPECT_EQ(user_lists(), (Json{Json::array(), Json::array()}));
}

TEST_F(RepositoriesPage, AddressesThatCanNeverBeFetchedAreRefusedWithAMessage) {
    open();
    const long rows = page().list->GetItemCount();
    // Empty and blank text, non-http schemes and a scheme with no host are each refused with their
    // own message.
    const std::pair<std::string, std::string> cases[] = {
        {"", "The repository address is empty."},
        {"   ", "The repository address is empty."},
        {"file:///etc/passwd", "The repository address must begin with http:// or https://."},
        {"ftp://example.org/repo.json", "The repository address must begin with http:// or https://."},
        {"http://", "The repository address names no host."},
    };
    for (const auto& [typed, message] : cases) {
        SCOPED_TRACE(typed);
        // Questions are cleared for each case, so a size of one counts only this case's message.
        questions.clear();
        page().repo_add_text->SetValue(wxString::FromUTF8(typed));
        click(page().repo_add_button);
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0].message, message);
        // The typed text stays in the box, no row is added and nothing is stored.
        EXPECT_EQ(page().repo_add_text->GetValue().utf8_string(), typed) << "the text stays to be mended";
        EXPECT_EQ(page().list->GetItemCount(), rows);
        EXPECT_TRUE(CONFIG.get_list("repos").empty()) << "nothing stored";
    }
}

TEST_F(RepositoriesPage, TheServersRepositoriesStayAndStayTicked) {
    open();
    const long community = page().list->FindItem(-1, wxString::FromUTF8(server.url("/community.json")));
    ASSERT_EQ(community, 1);
    // Unticking a server repository is undone: the box comes back ticked, and its repository info
    // stays enabled.
    page().list->CheckItem(community, false);
    ASSERT_TRUE(pump_until([&] { return page().list->IsItemChecked(community); }));
    EXPECT_FALSE(repo.repo_info()->at(server.url("/community.json")).disabled);

    // Removing a mixed selection removes only the user's.
    page().repo_add_text->SetValue("  " + wxString::FromUTF8(user_url) + " ");
    // Surrounding blanks are trimmed before the address is stored.
    click(page().repo_add_button);
    EXPECT_EQ(user_lists(), (Json{Json::array(), {user_url}})) << "stored as it can be fetched, without the blanks";
    // Row 1 is the community repository and row 2 the user's. Removing both leaves the community
    // row in place.
    select_row(page().list, 1);
    select_row(page().list, 2);
    click(page().repo_remove_button);
    EXPECT_EQ(page().list->GetItemCount(), 2);
    EXPECT_EQ(user_lists(), (Json{Json::array(), Json::array()}));

    // Nothing typed, nothing added; a double click opens the topmost selected.
    click(page().repo_add_button);
    // Clicking Add with the box empty adds no row.
    EXPECT_EQ(page().list->GetItemCount(), 2);
    select_row(page().list, 0);
    select_row(page().list, 1);
    wxDataViewEvent activated(wxEVT_DATAVIEW_ITEM_ACTIVATED, page().list, page().list->item_of(1));
    // Rows 0 and 1 are selected and the event names row 1, yet the main list's URL opens: the
    // topmost selected row wins.
    page().list->ProcessWindowEvent(activated);
    EXPECT_EQ(opened_urls, Names{server.url("/dist/packages.json")});

    // A refresh from the menu disables the page until it ends.
    menu(TestAccess::window(*frame).menu_events_update);
    // The menu's update item is disabled along with the page and comes back when the refresh ends.
    EXPECT_FALSE(page().page->IsThisEnabled());
    EXPECT_FALSE(TestAccess::window(*frame).menu_events_update->IsEnabled());
    ASSERT_TRUE(pump_until([&] { return page().page->IsThisEnabled(); }));
    EXPECT_TRUE(TestAccess::window(*frame).menu_events_update->IsEnabled());
}

// --- Local ---------------------------------------------------------------

class LocalPage : public test::EventWorld {
protected:
    TestAccess::Local page() const { return TestAccess::local(*frame); }
    std::string drop_area() const { return page().file_text_ctrl->GetValue().utf8_string(); }
    // The local pack folder under the data directory, where dropped and linked content is
    // unpacked.
    fs::path local() const { return data / "packs" / "local"; }
    Names listed() const {
        Names names;
        for (long row = 0; row < page().list->GetItemCount(); ++row)
            names.push_back(page().list->GetItemText(row).utf8_string());
        return names;
    }
    // SetStringSelection raises no event, so the test builds wxEVT_CHOICE itself, with the new
    // selection as its int, and sends it to the choice.
    void choose_type(const std::string& type) {
        page().choice_type->SetStringSelection(type);
        wxCommandEvent event(wxEVT_CHOICE, page().choice_type->GetId());
        event.SetEventObject(page().choice_type);
        event.SetInt(page().choice_type->GetSelection());
        page().choice_type->ProcessWindowEvent(event);
    }
};

TEST_F(LocalPage, ALinkFromASecondStartAndADroppedArchive) {
    // Download sites are reached through a proxy that is this loopback server.
    const fs::path canyon = home.root() / "Canyon.zip";
    test::make_archive(canyon, {{"levels/Canyon/track.inf", "name=Canyon"}});
    // Served under an absolute http URL; with http_proxy pointing at the loopback server, requests
    // for that host arrive here.
    server.serve("http://zunotracks.org/tracks/Canyon.zip", Content::from_file(canyon, "application/zip"));
    setenv("http_proxy", server.url("/").c_str(), 1);
    // no_proxy keeps requests to the loopback server itself direct.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    struct Unset {
        // Clears both variables when the test ends, including when a failed assertion returns
        // early.
        ~Unset() {
            unsetenv("http_proxy");
            unsetenv("no_proxy");
        }
    } unset;

    open();
    // This process is the running instance; a second start forwards its link.
    const std::string name = make_instance_name(wxGetUserId().utf8_string());
    InstanceLock lock;
    ASSERT_TRUE(lock.acquire(DATA_DIR(), name));
    frame->model().start_ipc_listener(name);
    // The child runs the launcher binary with the test home's environment and writes its output to
    // second.out; an exit code of 0 means the link was passed on.
    test::ChildProcess second({ZUNO_LAUNCHER_EXE, "qoxa://zunotracks.org/tracks/Canyon.zip"},
                              test::home_environment(home.root()), home.root() / "second.out");
    // The listener answers on its own thread, so the window may wait here.
    EXPECT_EQ(second.wait(), 0) << second.output();

    // The linked file is saved under downloads/local with its own name.
    const fs::path downloaded = data / "downloads" / "local" / "Canyon.zip";
    ASSERT_TRUE(pump_until([&] { return drop_area().find("Unpacking") != std::string::npos && idle(); },
                           std::chrono::seconds(30)))
        << log_text();
    // The drop area holds exactly one queue line and one unpack line, in that order.
    EXPECT_EQ(drop_area(),
              "Queueing file for download: Canyon.zip\nUnpacking file '" + downloaded.string() + "': Success\n");
    // Receiving the link brings the Local tab to the front.
    EXPECT_EQ(TestAccess::window(*frame).tab_bar->GetCurrentPage(), page().page);
    // The level is stored in lower case: the archive's Canyon folder becomes canyon.
    EXPECT_TRUE(fs::exists(local() / "levels" / "canyon" / "track.inf"));
    EXPECT_TRUE(test::has_line(log_text(), "Installing local content... Done!"));
    choose_type("levels");
    EXPECT_EQ(listed(), Names{"canyon"});

    // A dropped archive that does not look like content asks once; No
    // installs nothing.
    const fs::path odd = home.root() / "odd.zip";
    // An archive holding only a readme has no content folders.
    test::make_archive(odd, {{"readme.txt", "not content"}});
    // Calls the text box's FileDropTarget directly, with no real drag involved.
    auto* target = dynamic_cast<FileDropTarget*>(page().file_text_ctrl->GetDropTarget());
    ASSERT_NE(target, nullptr);
    wxArrayString dropped;
    dropped.Add(wxString::FromUTF8(odd.string()));
    answers = {wxID_NO};
    EXPECT_TRUE(target->OnDropFiles(0, 0, dropped));
    ASSERT_TRUE(pump_until([&] { return drop_area().find("odd.zip") != std::string::npos && idle(); }));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Warning");
    EXPECT_EQ(questions[0].message,
              "The archive '" + odd.string() +
                  "' doesn't contain a valid folder structure.\nDo you really want to install it?");
    // After No, the line for odd.zip reads Failed, and the earlier lines stay.
    EXPECT_EQ(drop_area(), "Queueing file for download: Canyon.zip\nUnpacking file '" + downloaded.string() +
                               "': Success\nUnpacking file '" + odd.string() + "': Failed\n");
    EXPECT_FALSE(fs::exists(local() / "readme.txt"));
    EXPECT_TRUE(fs::exists(odd)) << "a dropped archive stays where it lies";
}

// The whole page takes dropped archives, not only the text box below: the
// list in its frame, the instruction, the page itself. While a package job
// runs, a drop anywhere installs nothing.
TEST_F(LocalPage, ADropAnywhereOnThePageInstalls) {
    open();
    EXPECT_EQ(page().content_box->GetLabel(), "Local Pack Content");
    // The list must sit inside the "Local Pack Content" static box.
    EXPECT_EQ(page().list->GetParent(), page().content_box) << "the list is not in the frame";
    // busy marks a drop made while a worker holds the slot.
    struct Case {
        const char* name;
        wxWindow* window;
        bool busy;
    };
    const Case cases[] = {
        {"list", page().list, false},
        {"instruction", page().drop_label, false},
        {"page", page().page, false},
        {"frame", page().content_box, false},
        {"type choice", page().choice_type, false},
        {"text box", page().file_text_ctrl, false},
        {"list during a job", page().list, true},
        {"page during a job", page().page, true},
    };
    std::string expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case index, taken by pointer difference, names the archive car_0 to car_7, so each
        // drop has its own file and folder.
        const std::string name = std::string("car_") + std::to_string(&c - cases);
        const fs::path archive = home.root() / (name + ".zip");
        test::make_archive(archive, {{"cars/" + name + "/body.prm", "x"}});
        // Each of these windows must carry a FileDropTarget of its own.
        auto* target = dynamic_cast<FileDropTarget*>(c.window->GetDropTarget());
        ASSERT_NE(target, nullptr) << "refuses drops";
        // An event refresh worker placed in the slot makes the model busy without running.
        if (c.busy) frame->model().set_worker(std::make_shared<UpdateEventInfoThread>());
        wxArrayString dropped;
        dropped.Add(wxString::FromUTF8(archive.string()));
        EXPECT_TRUE(target->OnDropFiles(5, 5, dropped));
        if (c.busy) {
            // The drop's event is handled once everything posted before it is.
            bool reached = false;
            // A call posted after the drop runs only once the earlier events have been handled, so
            // reaching it shows the drop's event was processed.
            page().page->CallAfter([&] { reached = true; });
            ASSERT_TRUE(pump_until([&] { return reached; }));
            frame->model().set_worker(nullptr);
            // The slot is freed again; the drop area is unchanged and no folder was created.
            EXPECT_EQ(drop_area(), expected);
            EXPECT_FALSE(fs::exists(local() / "cars" / name)) << "installed during a job";
            continue;
        }
        // Each accepted drop appends one line, so the expected text grows case by case.
        expected += "Unpacking file '" + archive.string() + "': Success\n";
        ASSERT_TRUE(pump_until([&] { return drop_area() == expected && idle(); })) << drop_area();
        EXPECT_TRUE(fs::exists(local() / "cars" / name / "body.prm"));
    }
    choose_type("cars");
    // Only the six idle cases, car_0 to car_5, are installed; the two busy drops never are.
    EXPECT_EQ(listed(), (Names{"car_0", "car_1", "car_2", "car_3", "car_4", "car_5"}));
}

TEST_F(LocalPage, LinksWaitWhileTheSlotIsTaken) {
    open();
    // Any worker in the slot holds the links back.
    frame->model().set_worker(std::make_shared<UpdateEventInfoThread>());
    // The link is queued while a worker holds the slot.
    frame->model().queue_download("a.zip", server.url("/files/a.zip"));
    bool drained = false;
    // Once events posted earlier are handled, the link is still queued and the drop area is still
    // empty.
    frame->CallAfter([&] { drained = true; });
    ASSERT_TRUE(pump_until([&] { return drained; }));
    EXPECT_FALSE(frame->model().queued_downloads().empty());
    EXPECT_EQ(drop_area(), "");
    // Asked for anyway, the links stay and the log says why.
    EXPECT_FALSE(frame->model().take_downloads());
    EXPECT_TRUE(test::has_line(log_text(), "Worker thread is currently busy!"));
    EXPECT_FALSE(frame->model().queued_downloads().empty());
    frame->model().set_worker(nullptr);

    // Two links with one name: two queue lines, one download from the last.
    const fs::path first = home.root() / "first" / "a.zip";
    const fs::path second = home.root() / "second" / "a.zip";
    test::make_archive(first, {{"cars/first/body.prm", "1"}});
    test::make_archive(second, {{"cars/second/body.prm", "2"}});
    server.serve("/files/first/a.zip", Content::from_file(first));
    server.serve("/files/second/a.zip", Content::from_file(second));
    // Drops the held a.zip link before the two new ones are queued.
    frame->model().clear_downloads();
    frame->model().queue_download("a.zip", server.url("/files/first/a.zip"));
    // Two links with one file name give two queue lines, but only the last is downloaded; the
    // first URL is never requested.
    frame->model().queue_download("a.zip", server.url("/files/second/a.zip"));
    ASSERT_TRUE(pump_until([&] { return drop_area().find("Unpacking") != std::string::npos && idle(); }));
    EXPECT_EQ(drop_area(), "Queueing file for download: a.zip\nQueueing file for download: a.zip\nUnpacking file '" +
                               (data / "downloads" / "local" / "a.zip").string() + "': Success\n");
    EXPECT_EQ(server.count("GET", "/files/first/a.zip"), 0);
    EXPECT_TRUE(fs::exists(local() / "cars" / "second" / "body.prm"));
    EXPECT_FALSE(fs::exists(local() / "cars" / "first"));
}

TEST_F(LocalPage, AFailedDownloadSaysSoAndWhy) {
    open();
    // The server has no route for gone.zip, so the download fails with a 404.
    frame->model().queue_download("gone.zip", server.url("/files/gone.zip"));
    ASSERT_TRUE(pump_until([&] { return drop_area().find("gone.zip':") != std::string::npos && idle(); }));
    const std::string text = drop_area();
    // The failure line starts with this text and puts the reason in parentheses; no unpacking
    // follows.
    EXPECT_EQ(text.rfind("Queueing file for download: gone.zip\nDownloading file 'gone.zip': Failed (", 0), 0u) << text;
    EXPECT_NE(text.find("404"), std::string::npos) << text;
    EXPECT_EQ(text.find("Unpacking"), std::string::npos) << text;
}

TEST_F(LocalPage, ListsByTypeAndRemovesALevelWithItsGraphics) {
    // Level and graphics files are written before the window opens, so the first listing sees
    // them.
    for (const char* path : {"levels/Zed/track.inf", "levels/alpha/track.inf", "levels/beta.txt", "levels/.hidden",
                             "gfx/alpha.bmx", "gfx/alpha.png", "gfx/Zed.bmp", "gfx/beta.png", "gfx/other.png"})
        test::write_file(data / "packs" / "local" / path, "x");
    open();
    // Cars is chosen first and has no folder, so the list is empty and Remove is disabled.
    EXPECT_EQ(listed(), Names{}) << "cars is chosen first and has no folder";
    EXPECT_FALSE(page().remove_button->IsEnabled());

    choose_type("levels");
    // Levels lists both folders and plain files but skips names starting with a dot; the order
    // puts upper-case Zed before alpha.
    EXPECT_EQ(listed(), (Names{"Zed", "alpha", "beta.txt"}));
    choose_type("gfx");
    // Only beta.png and other.png appear; the graphics named after the level folders alpha and Zed
    // are left out.
    EXPECT_EQ(listed(), (Names{"beta.png", "other.png"}));

    choose_type("levels");
    // Row 1 is alpha. Removing it deletes alpha.bmx and alpha.png from gfx and leaves Zed's
    // graphic.
    select_row(page().list, 1);
    EXPECT_TRUE(page().remove_button->IsEnabled());
    click(page().remove_button);
    EXPECT_EQ(listed(), (Names{"Zed", "beta.txt"}));
    EXPECT_FALSE(fs::exists(local() / "gfx" / "alpha.bmx"));
    EXPECT_FALSE(fs::exists(local() / "gfx" / "alpha.png"));
    EXPECT_TRUE(fs::exists(local() / "gfx" / "Zed.bmp"));

    // A level that is a file takes no graphics with it.
    select_row(page().list, 1);
    // Row 1 is now beta.txt. Removing it leaves beta.png, and the hidden file is neither listed
    // nor removed.
    click(page().remove_button);
    EXPECT_EQ(listed(), Names{"Zed"});
    EXPECT_TRUE(fs::exists(local() / "gfx" / "beta.png"));
    EXPECT_TRUE(fs::exists(local() / "levels" / ".hidden"));
}

}  // namespace
}  // namespace zuno
