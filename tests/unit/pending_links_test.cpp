// The pending links' file between a closing launcher, second starts that add
// to it and the next start that takes it in.
#include "model/pending_links.hpp"

#include "core/common.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <thread>

namespace zuno {
namespace {

using Links = std::vector<PendingLink>;

PendingLink link(const std::string& name) {
    return {name, "http://zunotracks.org/tracks/" + name};
}

class PendingLinks : public ::testing::Test {
protected:
    test::TempHome home;
};

TEST_F(PendingLinks, AClosingLauncherKeepsWhatSecondStartsAddedMeanwhile) {
    Links written;
    // The launcher closes with one link queued; a second start adds one.
    EXPECT_TRUE(store_pending_links({link("own-1")}, written).empty());
    append_pending_links({link("second-1")});
    // A link arrives while it closes: its next write keeps the other's, once.
    EXPECT_EQ(store_pending_links({link("own-1"), link("own-2")}, written), Links{link("second-1")});
    append_pending_links({link("second-2")});
    // The launcher's queue now holds the first other one; the second is new.
    EXPECT_EQ(store_pending_links({link("own-1"), link("own-2"), link("second-1")}, written), Links{link("second-2")});
    EXPECT_EQ(written, (Links{link("own-1"), link("own-2"), link("second-1"), link("second-2")}));

    // The next start takes them all, and the file is gone.
    EXPECT_EQ(take_pending_links(), written);
    EXPECT_FALSE(fs::exists(pending_links_path()));
    EXPECT_TRUE(take_pending_links().empty());

    // A launcher whose queue emptied removes only its own links.
    written.clear();
    store_pending_links({link("own-3")}, written);
    append_pending_links({link("second-3")});
    store_pending_links({}, written);
    EXPECT_EQ(take_pending_links(), Links{link("second-3")});
}

TEST_F(PendingLinks, SecondStartsWritingAtOnceLoseNothing) {
    constexpr int STARTS = 8;
    constexpr int EACH = 25;
    std::vector<std::thread> starts;
    for (int s = 0; s < STARTS; ++s)
        starts.emplace_back([s] {
            for (int i = 0; i < EACH; ++i) append_pending_links({link(std::to_string(s) + "-" + std::to_string(i))});
        });
    // A closing launcher queues links meanwhile and takes the others' into
    // its queue at each write.
    Links queue;
    Links written;
    for (int i = 0; i < EACH; ++i) {
        queue.push_back(link("own-" + std::to_string(i)));
        const Links others = store_pending_links(queue, written);
        queue.insert(queue.end(), others.begin(), others.end());
    }
    for (auto& start : starts) start.join();
    const Links kept = take_pending_links();
    EXPECT_EQ(kept.size(), static_cast<size_t>(STARTS * EACH + EACH));
    for (int s = 0; s < STARTS; ++s)
        for (int i = 0; i < EACH; ++i)
            EXPECT_NE(std::find(kept.begin(), kept.end(), link(std::to_string(s) + "-" + std::to_string(i))),
                      kept.end())
                << s << "-" << i;
}

TEST_F(PendingLinks, ASecondStartKeepsOnlyDownloadLinks) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool all_kept;
        Links kept;
    } cases[] = {
        {"one download", {"zuno_launcher", "qoxa://zunotracks.org/tracks/A.zip"}, true, {link("A.zip")}},
        {"a download and a join",
         {"zuno_launcher", "qoxa://zunotracks.org/tracks/B.zip", "qoxa://join/192.0.2.7"},
         false,
         {link("B.zip")}},
        {"a join alone", {"zuno_launcher", "qoxa://join/192.0.2.7"}, false, {}},
        {"nothing", {"zuno_launcher"}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(keep_links_for_next_start(c.args), c.all_kept);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(take_pending_links(), c.kept);
        for (const auto& [name, url] : c.kept)
            EXPECT_NE(said.find("Could not hand the download '" + url +
                                "' to the running ZUNO Launcher: it is kept "
                                "for the next start.\n"),
                      std::string::npos)
                << said;
        if (c.kept.empty()) {
            EXPECT_EQ(said, "");
        }
    }
}

TEST_F(PendingLinks, AQueueKeptAtCloseComesBackAtTheNextStart) {
    LinkQueue closing;
    closing.push("a.zip", "http://zunotracks.org/a.zip");
    closing.save();
    // A second start adds one while the launcher closes; the next save keeps it.
    append_pending_links({link("second")});
    closing.push("b.zip", "http://zunotracks.org/b.zip");
    closing.save();
    EXPECT_EQ(closing.links().back(), link("second"));

    LinkQueue next;
    next.load();
    const Links expected{
        {"a.zip", "http://zunotracks.org/a.zip"}, {"b.zip", "http://zunotracks.org/b.zip"}, link("second")};
    EXPECT_EQ(Links(next.links().begin(), next.links().end()), expected);
    EXPECT_TRUE(test::has_line(test::take_log(), "Adding download to queue: second => " + link("second").second));
    EXPECT_FALSE(fs::exists(pending_links_path()));
    EXPECT_EQ(next.take(), expected);
    EXPECT_TRUE(next.empty());
}

TEST(DownloadFiles, ANameGivenTwiceKeepsItsFirstPlaceAndItsLastAddress) {
    const auto files = download_files({{"a", "http://x/1"}, {"b", "http://x/2"}, {"a", "http://x/3"}});
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.begin()->first, "a");
    EXPECT_EQ(files.begin()->second, "http://x/3");
    EXPECT_EQ(*files.find("b"), "http://x/2");
}

}  // namespace
}  // namespace zuno
