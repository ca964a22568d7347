// Installing local archives into packs/local: dropped files, links, the
// layout question and fix-cases, with real 7z archives.
#include "core/config.hpp"
#include "packages/packages.hpp"
#include "support/archives.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zuno {
namespace {

using test::Content;
using test::has_line;
using test::read_file;
using test::take_log;
using test::write_file;

// What the consumer saw, in a form that is easy to compare.
struct Seen {
    // Each entry is the progress text ("item percent", or "-" when the value has no progress),
    // then "|", then either "question" or the result path followed by "true"/"false". Tests
    // compare whole sequences, so the order and number of values the callback saw both count.
    std::vector<std::string> values;  // "progress|result" or "question"
    // Each question the callback answered is kept here, so a test can check its title and message
    // after install_local has returned.
    std::vector<std::shared_ptr<Question>> questions;
};

// The fixture gives each test a temporary home and a separate drop folder. Archives are made in
// the drop folder, outside the data folder, and installs go into packs/local. One Repo serves
// every install within a test.
class LocalTest : public ::testing::Test {
protected:
    // Both folders must exist before any install: fs::is_empty(local("")) needs packs/local to be
    // there, and downloads need downloads/local as their destination.
    void SetUp() override {
        for (const char* folder : {"downloads/local", "packs/local"}) fs::create_directories(home.data_dir() / folder);
    }

    // Makes the archive under drops with the given entry paths and contents. It returns the full
    // path, which tests pass as the name of a dropped file.
    fs::path archive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        const fs::path path = drops / name;
        test::make_archive(path, files);
        return path;
    }

    // Runs install_local as a job whose cancel token is cancelled; answer is
    // given to every question.
    LocalResult install(const std::string& name, const std::string& url, bool download, bool answer, Seen& seen) {
        // The callback writes the test's answer into every question before returning, and it
        // returns true for every value. The token wraps the fixture's shared flag, which stays
        // unset unless a test sets it.
        return catalog.install_local(
            name, url, download,
            [&](const LocalValue& value) {
                // A value without progress reads "-", so a plain local result is recorded as
                // "-|<path> true".
                std::string text =
                    value.progress ? value.progress->item + " " + std::to_string(value.progress->percent) : "-";
                // value.second holds either a question or the final LocalResult. The std::get
                // below relies on those being the only two alternatives.
                if (auto* question = std::get_if<std::shared_ptr<Question>>(&value.second)) {
                    seen.questions.push_back(*question);
                    seen.values.push_back(text + "|question");
                    (*question)->response = answer;
                } else {
                    // A LocalResult is a path paired with a success flag, which tests read as
                    // .second.
                    const auto& [path, ok] = std::get<LocalResult>(value.second);
                    seen.values.push_back(text + "|" + path.string() + " " + (ok ? "true" : "false"));
                }
                // The callback returns true whatever the value was.
                return true;
            },
            CancelToken(cancelled));
    }
    // Every CancelToken made by install reads this one flag, so once a test sets it, every later
    // install in that test sees it.
    const std::shared_ptr<Flag> cancelled = std::make_shared<Flag>();
    // local("") is packs/local itself, the folder that the emptiness checks look at.
    fs::path local(const std::string& relative) const { return home.data_dir() / "packs" / "local" / relative; }

    // Members are built in declaration order, so the temporary home exists before drops and
    // catalog are constructed.
    test::TempHome home;
    test::TempDir drops;
    Repo catalog;
};

// The archive has mixed-case entry names, and a lowercase file with other content already exists
// at the path they fold to.
TEST_F(LocalTest, ADroppedArchiveOfContentInstallsInPlaceWithFixCases) {
    // With fix-cases on, "cars/MyCar/Body.PRM" goes to cars/mycar/body.prm and replaces "older".
    // The ".hidden" entry is dropped.
    const fs::path path = archive("cars.7z", {{"cars/MyCar/Body.PRM", "body"}, {"levels/Track/.hidden", "h"}});
    write_file(local("cars/mycar/body.prm"), "older");
    Seen seen;
    // Passing an empty URL with download false makes the name a local archive path that is
    // installed directly.
    const LocalResult result = install(path.string(), "", false, false, seen);
    EXPECT_EQ(result, LocalResult(path, true));
    // A dropped archive yields exactly one value: no progress and no question, just the successful
    // result.
    EXPECT_EQ(seen.values, (std::vector<std::string>{"-|" + path.string() + " true"}));
    EXPECT_EQ(read_file(local("cars/mycar/body.prm")), "body") << "replaces the existing file";
    EXPECT_FALSE(fs::exists(local("levels/track/.hidden"))) << "dot entries stay behind";
    // The staging folder used during extraction is gone once the install returns.
    EXPECT_FALSE(fs::exists(catalog.get_local_staging_dir()));
    EXPECT_TRUE(fs::exists(path)) << "a dropped archive stays where it is";

    // With fix-cases off, the same archive keeps its case and writes cars/MyCar/Body.PRM. On a
    // case-sensitive file system that is a different file from the lowercase one.
    CONFIG.set("fix-cases", false);
    Seen again;
    EXPECT_TRUE(install(path.string(), "", false, false, again).second);
    EXPECT_EQ(read_file(local("cars/MyCar/Body.PRM")), "body");
}

TEST_F(LocalTest, ADoubtfulLayoutAsksOnceAndNoInstallsNothing) {
    // Three layouts that trigger the question: a stray file at the top beside cars, everything
    // inside a wrapper folder, and a top folder spelled "Cars".
    const std::vector<std::vector<std::pair<std::string, std::string>>> doubtful = {
        {{"readme.txt", "r"}, {"cars/a/a.txt", "a"}},
        {{"wrapper/cars/a/a.txt", "a"}},
        {{"Cars/a/a.txt", "a"}},
    };
    int index = 0;
    for (const auto& files : doubtful) {
        // Each case gets its own archive name, doubt0.zip to doubt2.zip, which the messages use to
        // tell the cases apart.
        const std::string name = "doubt" + std::to_string(index++) + ".zip";
        const fs::path path = archive(name, files);
        Seen no;
        // Answering no returns the archive's path with false, after exactly one question.
        EXPECT_EQ(install(path.string(), "", false, false, no), LocalResult(path, false)) << name;
        ASSERT_EQ(no.questions.size(), 1u) << name;
        EXPECT_EQ(no.questions[0]->title, "Warning");
        EXPECT_EQ(no.questions[0]->message,
                  "The archive '" + path.string() +
                      "' doesn't contain a valid folder structure.\nDo you really want to install it?");
        // The question value comes before the final result, and neither carries progress.
        EXPECT_EQ(no.values, (std::vector<std::string>{"-|question", "-|" + path.string() + " false"})) << name;
        // Nothing is written to packs/local when the answer is no.
        EXPECT_TRUE(fs::is_empty(local(""))) << name;

        Seen yes;
        EXPECT_EQ(install(path.string(), "", false, true, yes), LocalResult(path, true)) << name;
        EXPECT_EQ(yes.questions.size(), 1u) << name;
        EXPECT_FALSE(fs::is_empty(local(""))) << name;
        // packs/local is emptied and recreated after each case, so the next case's emptiness
        // checks are about that case alone.
        fs::remove_all(local(""));
        fs::create_directories(local(""));
    }
    // Yes installs the whole archive as it is (with fix-cases).
    Seen yes;
    // With yes, Wrapper/Cars/A.txt lands at wrapper/cars/a.txt. The wrapper folder is kept rather
    // than stripped, and every part is lowercased.
    install(archive("wrap.zip", {{"Wrapper/Cars/A.txt", "a"}}).string(), "", false, true, yes);
    EXPECT_EQ(read_file(local("wrapper/cars/a.txt")), "a");
}

TEST_F(LocalTest, ALinkDownloadsIntoDownloadsLocalUnderItsLastPart) {
    test::LoopbackServer server;
    const fs::path made = archive("made.zip", {{"cars/x/x.txt", "x"}});
    // The server returns the bytes of a real zip made locally, so the downloaded file can be
    // compared byte for byte with made.zip.
    server.serve("/get/pack.zip", Content::bytes(read_file(made)));
    const fs::path expected = home.data_dir() / "downloads/local/pack.zip";
    // A file of the same name already sits in downloads/local. Every download below still lands at
    // this exact path, replacing it.
    write_file(expected, "an older download of the same name");

    // The plain name, a name with both '/' and '\' separators, and an absolute name all resolve to
    // their last part, pack.zip.
    for (const std::string name : {"pack.zip", "some/folder\\pack.zip", "/abs/pack.zip"}) {
        Seen seen;
        const LocalResult result = install(name, server.url("/get/pack.zip"), true, false, seen);
        EXPECT_EQ(result, LocalResult(expected, true)) << name;
        // At least three values are expected: a 0% progress, a 100% progress and the final result.
        ASSERT_GE(seen.values.size(), 3u) << name;
        // Progress values carry the name as given. Their result part is the target path with false
        // until the install is done.
        EXPECT_EQ(seen.values.front(), name + " 0|" + expected.string() + " false") << name;
        EXPECT_EQ(seen.values[seen.values.size() - 2], name + " 100|" + expected.string() + " false") << name;
        EXPECT_EQ(seen.values.back(), "-|" + expected.string() + " true") << name;
        EXPECT_EQ(read_file(expected), read_file(made)) << name;
        // No request carries a Range header, even though an older file of the same name exists.
        EXPECT_EQ(server.requests().back().range, "") << "never resumed";
    }
    // The downloaded archive is also installed, so its entry appears under packs/local.
    EXPECT_EQ(read_file(local("cars/x/x.txt")), "x");

    // A stale partial file is not resumed either.
    write_file(fs::path(expected.string() + ".part"), "junk");
    Seen fresh;
    EXPECT_TRUE(install("pack.zip", server.url("/get/pack.zip"), true, false, fresh).second);
    EXPECT_EQ(read_file(expected), read_file(made));
}

// Downloaded names and the launcher's own names never meet: a link may name
// its file "staging" (the staging folder's old name), and every later
// install still works.
TEST_F(LocalTest, ADownloadedNameNeverTakesTheStagingFolder) {
    // The archive is served under both "staging" and "Staging", so each name below is fetched from
    // its own URL.
    test::LoopbackServer server;
    const fs::path made = archive("made.zip", {{"cars/x/x.txt", "x"}});
    server.serve("/a/staging", Content::bytes(read_file(made)));
    server.serve("/a/Staging", Content::bytes(read_file(made)));
    for (const std::string name : {"staging", "Staging"}) {
        Seen seen;
        const fs::path expected = home.data_dir() / "downloads/local" / name;
        // Each link's last part becomes a regular file with exactly that name in downloads/local.
        EXPECT_EQ(install(name, server.url("/a/" + name), true, false, seen), LocalResult(expected, true)) << name;
        EXPECT_TRUE(fs::is_regular_file(expected)) << name;
    }
    const fs::path dropped = archive("cars.7z", {{"cars/y/y.txt", "y"}});
    Seen again;
    // take_log is printed only if the check fails, to show what the install logged.
    EXPECT_TRUE(install(dropped.string(), "", false, false, again).second) << take_log();
    EXPECT_EQ(read_file(local("cars/y/y.txt")), "y");
    // After installing a dropped archive, the staging folder is removed, even though files named
    // "staging" and "Staging" were just downloaded.
    EXPECT_FALSE(fs::exists(catalog.get_local_staging_dir()));

    // Nor can a package of the catalog or a folder in packs be named like it.
    EXPECT_TRUE(Repo::is_reserved_name(catalog.get_local_staging_dir().filename().string(), false));
}

// A link whose last part ends in ".part", in any case, is refused before any request is sent.
TEST_F(LocalTest, ALinkNamedLikeAPartialDownloadIsRefused) {
    test::LoopbackServer server;
    server.serve("/a/pack.zip.part", Content::bytes("bytes"));
    // "PACK.PART" shows that the check ignores case and does not need ".zip" before ".part".
    for (const std::string name : {"pack.zip.part", "PACK.PART"}) {
        server.clear_requests();
        Seen seen;
        EXPECT_FALSE(install(name, server.url("/a/pack.zip.part"), true, false, seen).second) << name;
        const std::string log = take_log();
        EXPECT_TRUE(has_line(log, "'" + name + "' is the name of one of the launcher's own files.")) << log;
        EXPECT_TRUE(has_line(log, "Could not download " + name + ", skipping...")) << log;
        // The refusal happens before downloading, so the server sees no request at all.
        EXPECT_TRUE(server.requests().empty()) << name;
        EXPECT_FALSE(fs::exists(home.data_dir() / "downloads/local" / name)) << name;
    }
}

// A missing file on the server, and names whose last part is empty ("folder/") or "..", must each
// fail. Then a set cancel flag must stop both local and downloaded installs.
TEST_F(LocalTest, FailedDownloadsAndClosingReportFailure) {
    test::LoopbackServer server;
    struct Case {
        std::string name;
        std::string url;
        bool request_expected;
    };
    // Only "missing.zip" reaches the server. The two bad names are rejected before a request is
    // made.
    const std::vector<Case> cases = {
        {"missing.zip", server.url("/missing.zip"), true},
        {"folder/", server.url("/x.zip"), false},
        {"folder/..", server.url("/x.zip"), false},
    };
    for (const auto& c : cases) {
        server.clear_requests();
        Seen seen;
        const LocalResult result = install(c.name, c.url, true, true, seen);
        EXPECT_FALSE(result.second) << c.name;
        // A failed download reports one value and no progress.
        ASSERT_EQ(seen.values.size(), 1u) << c.name;
        EXPECT_EQ(seen.values[0].substr(0, 2), "-|") << c.name;
        EXPECT_TRUE(has_line(take_log(), "Could not download " + c.name + ", skipping...")) << c.name;
        EXPECT_EQ(!server.requests().empty(), c.request_expected) << c.name;
    }

    // From here on, every install in this test sees the cancel flag as set.
    cancelled->set();
    const fs::path path = archive("ok.zip", {{"cars/a.txt", "a"}});
    // With the flag set, the local path and the download path each return false after a single
    // value.
    for (bool download : {false, true}) {
        Seen seen;
        EXPECT_EQ(install(path.string(), server.url("/ok.zip"), download, true, seen).second, false);
        EXPECT_EQ(seen.values.size(), 1u);
    }
    // Either no request was made, or the last one was not for /ok.zip, so the cancelled download
    // never fetched it.
    EXPECT_TRUE(server.requests().empty() || server.requests().back().path != "/ok.zip");
    // Neither cancelled install wrote anything to packs/local.
    EXPECT_TRUE(fs::is_empty(local("")));
}

TEST_F(LocalTest, AnArchiveWithEntriesOutsideTheStagingFolderIsRefused) {
    // The symlink in link.tar points at this folder, which sits in drops and must stay empty.
    const fs::path outside = drops / "outside";
    fs::create_directories(outside);
    // Archives 7z would not make: a climb out of the folder, and a link out
    // with an entry written through it.
    write_file(drops / "craft.py", R"(import io, tarfile, zipfile
with zipfile.ZipFile("climb.zip", "w") as z:
    z.writestr("cars/ok.txt", "ok")
    z.writestr("cars/../../../../escaped.txt", "evil")
with tarfile.open("link.tar", "w") as t:
    info = tarfile.TarInfo("cars/link")
    info.type, info.linkname = tarfile.SYMTYPE, ")" +
                                       outside.string() + R"("
    t.addfile(info)
    info = tarfile.TarInfo("cars/link/escaped.txt")
    info.size = 4
    t.addfile(info, io.BytesIO(b"evil"))
)");
    // The archives are made by python3 in drops. The test stops at once if the script fails.
    ASSERT_EQ(std::system(("cd '" + drops.path().string() + "' && python3 craft.py").c_str()), 0);

    // Each archive is refused as a whole: even the harmless cars/ok.txt in climb.zip is not
    // installed.
    for (const char* file : {"climb.zip", "link.tar"}) {
        SCOPED_TRACE(file);
        const fs::path path = drops / file;
        Seen seen;
        EXPECT_EQ(install(path.string(), "", false, true, seen), LocalResult(path, false));
        const std::string log = take_log();
        // The refusal log line names the archive and then starts quoting the offending entry.
        EXPECT_TRUE(has_line(log, "Refusing archive '" + path.string() + "'.\n  The entry '"));
        EXPECT_TRUE(fs::is_empty(local("")));
        // The climbing entry must not reach the data folder.
        EXPECT_FALSE(fs::exists(home.data_dir() / "escaped.txt"));
    }
    // No file was written through the symlink into the folder it points at.
    EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace
}  // namespace zuno
