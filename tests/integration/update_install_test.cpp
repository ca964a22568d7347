// The self-update against release information and real archives served on
// loopback, installing over a temporary application folder.
#include "core/common.hpp"
#include "core/config.hpp"
#include "packages/download.hpp"
#include "support/archives.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"
#include "update/updates.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <mutex>
#include <thread>

namespace zuno {
namespace {

using test::Content;
using test::LoopbackServer;
using test::read_file;
using test::take_log;
using test::write_file;

using Statuses = std::vector<std::string>;

// Status sequences for each place the update can end: the check, the download or verification,
// full readiness, and a failed unpack.
const Statuses CHECKING = {"Checking for updates..."};
const Statuses DOWNLOADING = {"Checking for updates...", "Downloading update..."};
// The final empty status marks the update as unpacked and waiting for the launcher to close.
const Statuses READY = {"Checking for updates...", "Downloading update...", "Unpacking update...", ""};
const Statuses UNPACKED = {"Checking for updates...", "Downloading update...", "Unpacking update..."};

// A plain substring search, so an expected text may span several log lines.
bool has(const std::string& log, const std::string& line) {
    return log.find(line) != std::string::npos;
}

class UpdateTest : public ::testing::Test {
protected:
    // Points the updater at the loopback server, creates its downloads and update folders, fills a
    // fake installed launcher and builds the release archive and its checksum.
    void SetUp() override {
        CONFIG.set("download-url", server.url("/"));
        fs::create_directories(home.data_dir() / "downloads");
        fs::create_directories(home.data_dir() / "update");
        // The installed launcher the update replaces.
        write_file(app / "zuno_launcher", "old launcher");
        write_file(app / "icons" / "old.png", "old icon");
        write_file(app / "repos" / "main.json", "old repo");
        // 7z.exe and icons/old.png are old files the install removes; notes.txt is the user's and
        // must stay.
        write_file(app / "7z.exe", "old tool");
        write_file(app / "notes.txt", "the user's");

        // The release brings a new launcher, icon, repository file and a library folder that the
        // old install lacks.
        test::make_archive(work / "release.zip", {{"zuno_launcher", "new launcher"},
                                                  {"icons/icon.png", "new icon"},
                                                  {"repos/main.json", "new repo"},
                                                  {"lib/libextra.so", "new library"}});
        archive = read_file(work / "release.zip");
        checksum = checksum_of(archive);
    }

    // Hashes the bytes through file_sha256, the same function the code under test uses, by writing
    // them to a scratch file first.
    std::string checksum_of(const std::string& bytes) {
        write_file(work / "sum", bytes);
        return file_sha256(work / "sum");
    }

    // Publishes release information at the launcher's address for it.
    void publish(const Json& info) { server.serve("/downloads/zuno_launcher.json", Content::json(info.dump())); }
    // A release of version 0.1.24 whose archive is served at the default
    // address (or the given path, named in the information).
    void publish_release(const std::string& sum, const std::string& path = "") {
        // The information names a checksum and, only when a path is given, an address; without one
        // the archive is served at the default address the updater derives itself.
        Json platform = {{"checksum", sum}};
        const std::string served = path.empty() ? "/downloads/zuno_launcher_linux.zip" : path;
        if (!path.empty()) platform["url"] = server.url(path);
        server.serve(served, Content::bytes(archive));
        publish({{"version", "0.1.24"}, {"linux", platform}});
    }

    // Runs the update on this thread and stops it once it is ready, so it
    // never waits for a close that the test does not bring.
    Statuses run_until_ready() {
        // install_update would otherwise block at readiness until close_event; returning false on
        // the empty ready status makes it return, leaving the installed launcher alone.
        Statuses statuses;
        install_update(
            [&](const std::string& status) {
                statuses.push_back(status);
                return !status.empty();
            },
            app.path());
        return statuses;
    }

    // GETs recorded for the archive, by default at its default address.
    int archive_gets(const std::string& path = "/downloads/zuno_launcher_linux.zip") const {
        return server.count("GET", path);
    }
    fs::path downloads(const std::string& name) const { return home.data_dir() / "downloads" / name; }
    fs::path update(const std::string& name) const { return home.data_dir() / "update" / name; }
    // The update folder is where the archive is unpacked before installing; empty means nothing
    // was unpacked.
    bool update_empty() const { return fs::is_empty(home.data_dir() / "update"); }
    // Checks three of the old files; notes.txt is left out since it survives every path.
    void expect_app_untouched() const {
        EXPECT_EQ(read_file(app / "zuno_launcher"), "old launcher");
        EXPECT_EQ(read_file(app / "icons" / "old.png"), "old icon");
        EXPECT_EQ(read_file(app / "7z.exe"), "old tool");
    }

    test::TempHome home;
    LoopbackServer server;
    test::TempDir app;
    test::TempDir work;
    // The release archive's bytes, kept to serve, to compare downloads against, and to hash.
    std::string archive;
    std::string checksum;
};

// Runs install_update on its own thread, as the update worker does.
class Worker {
public:
    // The callback always returns true, so the update waits at readiness until close_event is set;
    // it locks because the test thread reads the statuses meanwhile.
    Worker(const fs::path& app) {
        thread_ = std::thread([this, app] {
            install_update(
                [this](const std::string& status) {
                    std::lock_guard guard(mutex_);
                    statuses_.push_back(status);
                    return true;
                },
                app);
        });
    }
    // A failed test still ends the worker: the close releases its wait.
    ~Worker() {
        // Setting the close first releases the wait, so the join below cannot hang on a failed
        // assertion.
        close_event.set();
        thread_.join();
    }
    // Returns a copy taken under the lock, never a reference into the list the worker still
    // writes.
    Statuses statuses() const {
        std::lock_guard guard(mutex_);
        return statuses_;
    }
    // Closes and waits for the worker to finish, which lets a ready update install.
    void join() {
        close_event.set();
        thread_.join();
        // A finished empty thread replaces the joined one, so the destructor's join stays valid.
        thread_ = std::thread([] {});
    }

private:
    // Mutable so the const statuses() can lock it.
    mutable std::mutex mutex_;
    Statuses statuses_;
    std::thread thread_;
};

TEST_F(UpdateTest, DownloadsUnpacksWaitsAndInstallsOnClose) {
    // An address in the information makes the updater fetch from there instead of the default
    // path.
    publish_release(checksum, "/files/release-0.1.24.zip");
    Worker worker(app.path());

    ASSERT_TRUE(test::wait_until([&] { return worker.statuses().size() >= READY.size(); }));
    EXPECT_EQ(worker.statuses(), READY);
    // Ready, but the running launcher stays as it is until it closes.
    EXPECT_EQ(read_file(update("zuno_launcher")), "new launcher");
    EXPECT_EQ(read_file(downloads("zuno_launcher_linux.zip")), archive);
    EXPECT_EQ(read_file(downloads("zuno_launcher_linux.ver")), "0.1.24");
    EXPECT_FALSE(fs::exists(downloads("zuno_launcher_linux.zip.part")));
    EXPECT_EQ(archive_gets("/files/release-0.1.24.zip"), 1);
    expect_app_untouched();
    std::string log = take_log();
    EXPECT_TRUE(has(log,
                    "Checking for updates...\nUpdate available. (v0.1.24)\n"
                    "Downloading update...\n"))
        << log;
    EXPECT_TRUE(has(log, "Unpacking update...\n")) << log;

    // The close lets the waiting worker install.
    worker.join();
    // Exactly one more status after readiness: the install.
    EXPECT_EQ(worker.statuses().size(), READY.size() + 1);
    EXPECT_EQ(worker.statuses().back(), "Installing update...");
    EXPECT_EQ(read_file(app / "zuno_launcher"), "new launcher");
    EXPECT_EQ(read_file(app / "icons" / "icon.png"), "new icon");
    EXPECT_EQ(read_file(app / "repos" / "main.json"), "new repo");
    EXPECT_EQ(read_file(app / "lib" / "libextra.so"), "new library");
    // Listed leftovers of the old launcher are gone, the user's files stay.
    EXPECT_FALSE(fs::exists(app / "icons" / "old.png"));
    EXPECT_FALSE(fs::exists(app / "7z.exe"));
    EXPECT_EQ(read_file(app / "notes.txt"), "the user's");
    log = take_log();
    EXPECT_TRUE(has(log, "Installing update...\n")) << log;
    EXPECT_TRUE(has(log, "Successfully updated.\n")) << log;
}

// Each information either names a version not newer than the running one or none that reads as a
// version; each time only the information is fetched and nothing lands in downloads.
TEST_F(UpdateTest, NothingHappensWhenTheLauncherIsCurrent) {
    const Json infos[] = {
        {{"version", std::string(APP_VERSION)}},
        {{"version", "0.1.23.1030a2"}},
        {{"version", "0.1.23"}},
        // no version, or none that reads as one: the launcher counts as current
        {{"linux", {{"checksum", "00"}}}},
        {{"version", ""}},
        {{"version", "latest"}},
        {{"version", 24}},
    };
    for (const Json& info : infos) {
        publish(info);
        server.clear_requests();
        EXPECT_EQ(run_until_ready(), CHECKING) << info.dump();
        const std::string log = take_log();
        EXPECT_TRUE(has(log, "ZUNO Launcher is up to date.\n")) << log;
        EXPECT_FALSE(has(log, "Update available.")) << log;
        // One request: the information itself, no archive.
        EXPECT_EQ(server.requests().size(), 1u) << info.dump();
        EXPECT_TRUE(fs::is_empty(home.data_dir() / "downloads"));
    }
}

TEST_F(UpdateTest, UnreadableReleaseInformationEndsTheCheck) {
    // Error codes, truncated JSON, JSON of the wrong shape and HTML each end the check with an
    // error line followed by an indented detail.
    const Content answers[] = {
        Content::error(404),
        Content::error(500),
        Content::json("{\"version\": "),
        Content::json("[\"0.1.24\"]"),
        Content::bytes("<html>moved</html>", "text/html"),
    };
    for (const Content& answer : answers) {
        server.serve("/downloads/zuno_launcher.json", answer);
        EXPECT_EQ(run_until_ready(), CHECKING) << answer.body;
        const std::string log = take_log();
        EXPECT_TRUE(has(log, "Could not fetch app info.\n  ")) << log;
    }
    // Nobody listening at all.
    CONFIG.set("download-url", "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/");
    EXPECT_EQ(run_until_ready(), CHECKING);
    EXPECT_TRUE(has(take_log(), "Could not fetch app info.\n  "));
    expect_app_untouched();
}

// A .git folder beside the launcher ends everything before the first status and before any
// request.
TEST_F(UpdateTest, DevelopmentCheckoutIsNeverUpdated) {
    publish_release(checksum);
    fs::create_directories(app / ".git");
    EXPECT_EQ(run_until_ready(), Statuses{});
    EXPECT_TRUE(has(take_log(), "Skipping update check in development repo.\n"));
    EXPECT_TRUE(server.requests().empty());
    expect_app_untouched();

    // A file of that name is not a checkout.
    fs::remove_all(app / ".git");
    // A .git file instead of a folder does not stop the update.
    write_file(app / ".git", "gitdir: elsewhere");
    EXPECT_EQ(run_until_ready(), READY);
}

// Reuse of a downloaded archive is checked against what it holds and the version recorded beside
// it.
TEST_F(UpdateTest, ReusesOnlyACurrentVerifiedArchive) {
    struct Case {
        const char* name;
        std::string archive_bytes;  // present in downloads
        const char* recorded;       // version file; nullptr for none
        // How many times the archive must be downloaded: 0 when the file in downloads is reused.
        int gets;
    };
    // Reused only when the bytes verify and the record is the released version or newer: 0.1.25 is
    // reused, while 0.1.23.1031, no record or corrupt bytes cause a download.
    const Case cases[] = {
        {"current and verified", archive, "0.1.24", 0},
        {"newer record, verified", archive, "0.1.25", 0},
        {"current but corrupt", archive.substr(0, archive.size() / 2) + "x", "0.1.24", 1},
        {"older record, verified", archive, "0.1.23.1031", 1},
        {"no record, verified", archive, nullptr, 1},
    };
    publish_release(checksum);
    for (const Case& c : cases) {
        write_file(downloads("zuno_launcher_linux.zip"), c.archive_bytes);
        // Each case starts from its own record: the old one is removed and written back only if
        // the case has one.
        fs::remove(downloads("zuno_launcher_linux.ver"));
        if (c.recorded) write_file(downloads("zuno_launcher_linux.ver"), c.recorded);
        server.clear_requests();

        EXPECT_EQ(run_until_ready(), READY) << c.name;
        EXPECT_EQ(archive_gets(), c.gets) << c.name;
        // Whether reused or downloaded, downloads ends with the released archive and the update
        // folder with its launcher.
        EXPECT_EQ(read_file(downloads("zuno_launcher_linux.zip")), archive) << c.name;
        EXPECT_EQ(read_file(update("zuno_launcher")), "new launcher") << c.name;
        // The record is checked only after a download, which writes 0.1.24.
        if (c.gets) {
            EXPECT_EQ(read_file(downloads("zuno_launcher_linux.ver")), "0.1.24") << c.name;
        }
        take_log();
    }
}

// A verified archive recorded as current plus a close already set: one call unpacks and installs
// without waiting.
TEST_F(UpdateTest, AReadyArchiveInstallsAtOnceWhenTheLauncherIsAlreadyClosing) {
    publish_release(checksum);
    write_file(downloads("zuno_launcher_linux.zip"), archive);
    write_file(downloads("zuno_launcher_linux.ver"), "0.1.24");
    // Unpacking leaves no stale files of an earlier update behind.
    write_file(update("stale.txt"), "earlier");
    close_event.set();

    Statuses statuses;
    install_update([&](const std::string& status) { return statuses.push_back(status), true; }, app.path());

    Statuses expected = READY;
    expected.push_back("Installing update...");
    EXPECT_EQ(statuses, expected);
    // The archive in downloads is reused; nothing is fetched.
    EXPECT_EQ(archive_gets(), 0);
    EXPECT_EQ(read_file(app / "zuno_launcher"), "new launcher");
    EXPECT_FALSE(fs::exists(app / "stale.txt"));
    EXPECT_TRUE(has(take_log(), "Successfully updated.\n"));
}

TEST_F(UpdateTest, ClosingBeforeTheDownloadInstallsNothing) {
    publish_release(checksum);
    // With the close already set, the download does not start.
    close_event.set();
    EXPECT_EQ(run_until_ready(), DOWNLOADING);
    EXPECT_TRUE(has(take_log(), "Could not download update package.\n"));
    EXPECT_EQ(archive_gets(), 0);
    expect_app_untouched();
}

TEST_F(UpdateTest, ResumesAPartialDownload) {
    publish_release(checksum);
    // Half of the archive is left as a .part file, e.g. 1000 bytes gives 500 and a request for
    // bytes=500- to fetch the rest.
    const size_t half = archive.size() / 2;
    write_file(downloads("zuno_launcher_linux.zip.part"), archive.substr(0, half));

    EXPECT_EQ(run_until_ready(), READY);
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, "GET");
    // The last GET asks only for the bytes after the partial file.
    EXPECT_EQ(requests.back().range, "bytes=" + std::to_string(half) + "-");
    EXPECT_EQ(read_file(downloads("zuno_launcher_linux.zip")), archive);
}

TEST_F(UpdateTest, AnArchiveThatDoesNotMatchItsChecksumIsNotInstalled) {
    const std::string other = checksum_of("some other release");
    // A checksum of other bytes, and the right checksum in upper case; both fail verification.
    const std::string cases[] = {other, [&] {
                                     std::string upper = checksum;
                                     for (char& c : upper) c = static_cast<char>(std::toupper(c));
                                     return upper;
                                 }()};
    for (const std::string& sum : cases) {
        publish_release(sum);
        server.clear_requests();
        // Each is downloaded once, rejected, given no version record and never unpacked.
        EXPECT_EQ(run_until_ready(), DOWNLOADING) << sum;
        EXPECT_EQ(archive_gets(), 1) << sum;
        EXPECT_TRUE(has(take_log(), "Could not verify update package.\n")) << sum;
        EXPECT_FALSE(fs::exists(downloads("zuno_launcher_linux.ver")));
        EXPECT_TRUE(update_empty());
        expect_app_untouched();
    }
}

TEST_F(UpdateTest, AReleaseWithoutChecksumIsNeitherDownloadedNorInstalled) {
    server.serve("/downloads/zuno_launcher_linux.zip", Content::bytes(archive));
    server.serve("/files/release.zip", Content::bytes(archive));
    // A missing platform object, an address without checksum, an empty or null checksum and a
    // non-object all count as no checksum.
    const Json platforms[] = {
        Json(),  // no object for this platform
        Json{{"url", server.url("/files/release.zip")}},
        Json{{"url", server.url("/files/release.zip")}, {"checksum", ""}},
        Json{{"checksum", nullptr}},
        Json("not an object"),
    };
    // Even an archive already in place, recorded as current, is not used.
    write_file(downloads("zuno_launcher_linux.zip"), archive);
    write_file(downloads("zuno_launcher_linux.ver"), "0.1.24");
    for (const Json& platform : platforms) {
        // Another platform's valid checksum is not used in place of this one's.
        Json info = {{"version", "0.1.24"}, {"win64", {{"checksum", checksum}}}};
        if (!platform.is_null()) info["linux"] = platform;
        publish(info);
        server.clear_requests();

        // Stops after the check: the update is announced, then refused before any download; one
        // request, the information.
        EXPECT_EQ(run_until_ready(), CHECKING) << platform.dump();
        const std::string log = take_log();
        EXPECT_TRUE(has(log, "Update available. (v0.1.24)\nCould not verify update package.\n  ")) << log;
        EXPECT_EQ(server.requests().size(), 1u) << platform.dump();
        EXPECT_TRUE(update_empty());
        expect_app_untouched();
    }
}

TEST_F(UpdateTest, FailedDownloadOrUnpackInstallsNothing) {
    // The archive is missing on the server.
    publish({{"version", "0.1.24"}, {"linux", {{"checksum", checksum}}}});
    EXPECT_EQ(run_until_ready(), DOWNLOADING);
    std::string log = take_log();
    EXPECT_TRUE(has(log, "Could not download update package.\n")) << log;
    EXPECT_FALSE(fs::exists(downloads("zuno_launcher_linux.ver")));

    // Bytes that match their checksum but are no archive.
    archive = "not an archive at all";
    publish_release(checksum_of(archive));
    EXPECT_EQ(run_until_ready(), UNPACKED);
    log = take_log();
    EXPECT_TRUE(has(log, "Could not unpack update package.\n")) << log;
    expect_app_untouched();
}

TEST_F(UpdateTest, ACopyThatFailsIsNotReportedAsSuccess) {
    publish_release(checksum);
    write_file(downloads("zuno_launcher_linux.zip"), archive);
    write_file(downloads("zuno_launcher_linux.ver"), "0.1.24");
    // A folder where the new launcher file must go cannot be replaced.
    fs::remove(app / "zuno_launcher");
    write_file(app / "zuno_launcher" / "blocker", "x");
    close_event.set();

    Statuses statuses;
    install_update([&](const std::string& status) { return statuses.push_back(status), true; }, app.path());

    // With the close set, install_update reaches the install in this call; the failure is logged,
    // not reported as success.
    EXPECT_EQ(statuses.back(), "Installing update...");
    const std::string log = take_log();
    EXPECT_TRUE(has(log, "Could not install update.\n  ")) << log;
    EXPECT_FALSE(has(log, "Successfully updated.")) << log;
    // The rest of the copy still went in.
    EXPECT_EQ(read_file(app / "repos" / "main.json"), "new repo");
}

// Returning false for the download status stops before any archive request and leaves no archive
// in downloads.
TEST_F(UpdateTest, AConsumerThatStopsAskingEndsTheUpdate) {
    publish_release(checksum);
    Statuses statuses;
    install_update(
        [&](const std::string& status) {
            statuses.push_back(status);
            return status != "Downloading update...";
        },
        app.path());
    EXPECT_EQ(statuses, DOWNLOADING);
    EXPECT_EQ(archive_gets(), 0);
    EXPECT_FALSE(fs::exists(downloads("zuno_launcher_linux.zip")));
}

// The Debian package's layout: bin/ with the resources under share/. The
// package manager updates it; it never downloads or replaces anything.
TEST_F(UpdateTest, ACopyOfThePackageManagerOnlySaysWhereUpdatesComeFrom) {
    // A launcher under usr/bin with its resources under usr/share/zuno-launcher; that layout is
    // what keeps the updater to an announcement.
    const fs::path bin = work / "usr" / "bin";
    write_file(bin / "zuno-launcher", "packaged launcher");
    write_file(work / "usr" / "share" / "zuno-launcher" / "icons" / "icon.png", "packaged icon");
    publish_release(checksum);
    // An archive from an earlier run is not unpacked either.
    write_file(downloads("zuno_launcher_linux.zip"), archive);
    write_file(downloads("zuno_launcher_linux.ver"), "0.1.24");

    Worker worker(bin);
    const Statuses expected = {
        "Checking for updates...",
        "ZUNO Launcher v0.1.24 is available. Updates are installed by the system package manager.",
    };
    // The worker announces the release and then waits for the close like a ready update.
    ASSERT_TRUE(test::wait_until([&] { return worker.statuses().size() >= expected.size(); }));
    EXPECT_EQ(worker.statuses(), expected);
    const std::string log = take_log();
    EXPECT_TRUE(has(log, "Update available. (v0.1.24)\n" + expected[1] + "\n")) << log;

    // The status stays until the launcher closes, and the close installs nothing.
    worker.join();
    // The close adds no status, fetches no archive and leaves bin holding only the packaged
    // launcher.
    EXPECT_EQ(worker.statuses(), expected);
    EXPECT_EQ(archive_gets(), 0);
    EXPECT_TRUE(update_empty());
    EXPECT_EQ(read_file(bin / "zuno-launcher"), "packaged launcher");
    // Exactly one entry: nothing was copied into bin.
    EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 1);
    EXPECT_FALSE(has(take_log(), "Installing update..."));
}

TEST_F(UpdateTest, ACopyOfThePackageManagerThatIsCurrentShowsNothingMore) {
    // Only the share folder beside bin exists; bin itself is never created.
    const fs::path bin = work / "usr" / "bin";
    write_file(work / "usr" / "share" / "zuno-launcher" / "icons" / "icon.png", "packaged icon");
    // The running version, so the check ends as up to date with no further status.
    publish({{"version", std::string(APP_VERSION)}});
    Statuses statuses;
    install_update([&](const std::string& status) { return statuses.push_back(status), true; }, bin);
    EXPECT_EQ(statuses, CHECKING);
    EXPECT_TRUE(has(take_log(), "ZUNO Launcher is up to date.\n"));
}

}  // namespace
}  // namespace zuno
