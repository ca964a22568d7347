/*
 * Exercises config.json through prepare_config, save_config and the shared CONFIG map, each test
 * inside a TempHome so folders, configuration and log start fresh. Loading merges a file over the
 * twelve defaults and keeps unknown keys; any file that cannot be read, is too large, is not a
 * regular file or is not a JSON object is logged and leaves the defaults in place, untouched until
 * the next save. Saving writes the twelve keys first in a fixed order and extra keys after them,
 * replaces the file whole, and leaves out, with a log line per key, values that are not valid
 * UTF-8.
 */
#include "core/config.hpp"
#include "core/common.hpp"
#include "support/fifo.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <optional>
#include <thread>

namespace zuno {
namespace {

using test::has_line;
using test::read_file;
using test::take_log;
using test::TempHome;
using test::write_file;

// A fresh TempHome per test resets process state and points the config folder into it; file() is
// the config.json there.
class ConfigFile : public ::testing::Test {
protected:
    TempHome home;
    fs::path file() const { return home.config_dir() / "config.json"; }
};

TEST_F(ConfigFile, NoFileKeepsDefaultsAndFirstSaveWritesAllTwelve) {
    // With no file, loading keeps the defaults and saving writes all twelve, logging nothing.
    prepare_config();
    save_config();
    EXPECT_EQ(read_file(file()), test::default_config_text(home.data_dir()));
    EXPECT_EQ(take_log(), "");
}

TEST_F(ConfigFile, PartialFileKeepsMissingDefaultsAndExtraKeyAfterTheTwelve) {
    write_file(file(),
               "{\"zz-extra\": {\"nested\": [1, 2]}, \"installed\": true,\n"
               " \"repos\": [\"https://a.example/r.json\", \"https://b.example/\\u00e9.json\"],"
               " \"distribution-url\": \"http://127.0.0.1:1/\"}");
    prepare_config();
    EXPECT_TRUE(CONFIG.get_bool("installed"));
    EXPECT_EQ(CONFIG.get_string("install-type"), "standard");
    save_config();
    const std::string expected =
        "{\n"
        "    \"install-type\": \"standard\",\n"
        "    \"data-dir\": \"" +
        home.data_dir().string() +
        "\",\n"
        "    \"launch-params\": \"\",\n"
        "    \"installed\": true,\n"
        "    \"uri-registered\": false,\n"
        "    \"lobby-registered\": false,\n"
        "    \"repos\": [\n"
        "        \"https://a.example/r.json\",\n"
        "        \"https://b.example/\\u00e9.json\"\n"
        "    ],\n"
        "    \"disabled-repos\": [],\n"
        "    \"install-recipe\": \"original\",\n"
        "    \"default-recipe\": \"default\",\n"
        "    \"show-console\": false,\n"
        "    \"fix-cases\": true,\n"
        "    \"zz-extra\": {\n"
        "        \"nested\": [\n"
        "            1,\n"
        "            2\n"
        "        ]\n"
        "    },\n"
        "    \"distribution-url\": \"http://127.0.0.1:1/\"\n"
        "}";
    EXPECT_EQ(read_file(file()), expected);
    // distribution-url, an extra key, sets the base that PACKAGELIST_URL appends packages.json to.
    EXPECT_EQ(PACKAGELIST_URL(), "http://127.0.0.1:1/packages.json");
}

TEST_F(ConfigFile, UnreadableFilesKeepDefaultsAndAreLogged) {
    struct Case {
        const char* name;
        const char* content;
    } cases[] = {
        {"not JSON", "{\"installed\": tru"}, {"a list at the top", "[\"installed\", true]"},
        {"a bare string", "\"installed\""},  {"empty", ""},
        {"nested without end", nullptr},
    };
    // A nesting 100000 levels deep, built here since the case table holds nullptr for it; it must
    // be refused and logged like the other bad files.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset per case so one case's failed load cannot hide behind another's state.
        CONFIG.reset();
        const std::string content = c.content ? c.content : "{\"x\": " + deep + "}";
        write_file(file(), content);
        prepare_config();
        EXPECT_FALSE(CONFIG.get_bool("installed"));
        EXPECT_EQ(CONFIG.snapshot(), Config::defaults());
        EXPECT_NE(take_log().find("Could not load config file.\n  "), std::string::npos);
        EXPECT_EQ(read_file(file()), content);  // untouched until the next save
    }
    save_config();
    EXPECT_EQ(read_file(file()), test::default_config_text(home.data_dir()));
}

// A huge file would hold the start for minutes and a FIFO forever: both are
// refused at once, logged, and the defaults stand until the next save
// writes a plain file in their place.
TEST_F(ConfigFile, AHugeFileOrAFifoIsRefusedAndTheDefaultsStand) {
    struct Case {
        const char* name;
        bool fifo;
        std::string reason;
    } cases[] = {
        {"a sparse gigabyte", false, "' is larger than 4 MiB"},
        {"a FIFO", true, "' is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CONFIG.reset();
        // Clears the previous case's file so the FIFO can be made at the same path.
        fs::remove(file());
        std::optional<test::FifoGuard> fifo;
        if (c.fifo) {
            fifo.emplace(file());
            ASSERT_TRUE(fifo->made());
        } else {
            write_file(file(), "{\"installed\": true}");
            // Grows the file to 1 GiB without writing its bytes, over the 4 MiB limit; the loader
            // must refuse it by size instead of reading it.
            fs::resize_file(file(), std::uintmax_t{1} << 30);
        }
        prepare_config();
        if (fifo) {
            // The test asserts that loading did not wait on the FIFO.
            EXPECT_FALSE(fifo->waited());
        }
        EXPECT_EQ(CONFIG.snapshot(), Config::defaults());
        EXPECT_TRUE(has_line(take_log(), "Could not load config file.\n  '" + file().string() + c.reason));
        save_config();
        EXPECT_EQ(read_file(file()), test::default_config_text(home.data_dir()));
    }
}

TEST_F(ConfigFile, FolderInPlaceOfTheFileIsLoggedNotFatal) {
    // A folder where config.json belongs: loading and saving each log a failure, and the folder is
    // left as it was.
    fs::create_directories(file());
    prepare_config();
    EXPECT_NE(take_log().find("Could not load config file."), std::string::npos);
    save_config();
    EXPECT_NE(take_log().find("Could not save config file.\n  "), std::string::npos);
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(ConfigFile, SaveIntoMissingFolderFailsWithoutLeavingATemporaryFile) {
    // Saving must fail when the folder is gone, log it, and not create the folder or a temporary
    // file in it.
    fs::remove_all(home.config_dir());
    save_config();
    EXPECT_NE(take_log().find("Could not save config file."), std::string::npos);
    EXPECT_FALSE(fs::exists(home.config_dir()));
}

TEST_F(ConfigFile, SaveReplacesAtomicallyAndLeavesNoTemporaryFiles) {
    write_file(file(), "{\"installed\": true}");
    prepare_config();
    CONFIG.set("launch-params", "-a \"b c\" \xC3\xA9");
    save_config();
    EXPECT_NE(read_file(file()).find("\"launch-params\": \"-a \\\"b c\\\" \\u00e9\""), std::string::npos);
    int entries = 0;
    // One regular file in the folder: the temporary file used for the replace does not stay
    // behind.
    for (const auto& entry : fs::directory_iterator(home.config_dir())) entries += entry.is_regular_file();
    EXPECT_EQ(entries, 1);

    // A new file gets the usual mode, not a temporary file's private one.
    const mode_t previous = ::umask(022);
    fs::remove(file());
    save_config();
    ::umask(previous);
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// A data folder under a HOME that is not UTF-8 (Latin-1 bytes): the file
// cannot hold it, yet everything else must still be saved, and the next start
// must come back to the very same folder.
TEST_F(ConfigFile, TextThatIsNotUtf8IsLeftOutAndEverythingElseSaved) {
    const fs::path latin1_home = home.root() / "share" / "ren\xE9" / "qoxa";
    // data-dir defaults to a path holding a byte that is not valid UTF-8, so it cannot be written
    // to JSON.
    set_user_dirs(latin1_home, home.config_dir());
    CONFIG.reset();
    ASSERT_EQ(CONFIG.get_string("data-dir"), latin1_home.string());
    CONFIG.set("installed", true);
    CONFIG.set("default-recipe", "race_night");
    save_config();
    EXPECT_EQ(take_log(), "") << "nothing is lost while data-dir is at its default";
    std::string saved = read_file(file());
    // data-dir is left out without a log because it equals its default, which the next start
    // derives again from the same folder.
    EXPECT_EQ(saved.find("data-dir"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"installed\": true"), std::string::npos) << saved;

    CONFIG.reset();
    prepare_config();
    EXPECT_TRUE(CONFIG.get_bool("installed"));
    EXPECT_EQ(CONFIG.get_string("default-recipe"), "race_night");
    EXPECT_EQ(get_data_dir(), latin1_home);

    // Values the user set: a list keeps its readable items; each loss is logged.
    const std::string bad = "https://r\xE9po.example/index.json";
    CONFIG.set("install-type", "custom");
    CONFIG.set("data-dir", (home.root() / "g\xFCme").string());
    CONFIG.set("repos", Json::array({"https://a.example/r.json", bad}));
    CONFIG.set("launch-params", "-x \xFF");
    CONFIG.set("zz-extra", Json{{"ok", "\xC3\xA9"}, {"k\xFF", 1}});
    save_config();
    const std::string log = take_log();
    EXPECT_FALSE(has_line(log, "Could not save config file."));
    for (const char* key : {"data-dir", "repos", "launch-params", "zz-extra"})
        EXPECT_TRUE(has_line(log, std::string("Could not save config value '") + key + "'.\n  ")) << key << log;
    saved = read_file(file());
    EXPECT_EQ(saved.find("data-dir"), std::string::npos);
    EXPECT_EQ(saved.find("launch-params"), std::string::npos);
    EXPECT_NE(saved.find("\"install-type\": \"custom\""), std::string::npos);
    EXPECT_NE(saved.find("\"repos\": [\n        \"https://a.example/r.json\"\n    ],"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"zz-extra\": {\n        \"ok\": \"\\u00e9\"\n    }"), std::string::npos) << saved;
    // Neither a replacement character nor its escape is written in place of a bad value.
    EXPECT_EQ(saved.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(saved.find("\\ufffd"), std::string::npos);
    // The map itself is untouched: the values live on for this run.
    EXPECT_EQ(CONFIG.get_list("repos").back(), bad);
}

TEST(ConfigMap, WrongTypesReadAsTheKeysDefaultsButAreKept) {
    TempHome home;
    // Values of the wrong type: the typed getters return each key's default, while get returns
    // what was stored.
    CONFIG.merge(Json::parse(R"({"installed": "yes", "fix-cases": 0, "repos": "https://x/", "install-type": 7})"));
    EXPECT_FALSE(CONFIG.get_bool("installed"));
    EXPECT_TRUE(CONFIG.get_bool("fix-cases"));
    EXPECT_TRUE(CONFIG.get_list("repos").empty());
    EXPECT_EQ(CONFIG.get_string("install-type"), "standard");
    EXPECT_EQ(CONFIG.get("installed"), "yes");
}

TEST(ConfigMap, ConcurrentSingleKeyWritesAndSnapshots) {
    TempHome home;
    std::vector<std::thread> threads;
    // Four threads each write only their own key 2000 times and snapshot the whole map; the map
    // must stay an object throughout and keep each key's last write, 1999.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                CONFIG.set("key-" + std::to_string(t), i);
                Json copy = CONFIG.snapshot();
                ASSERT_TRUE(copy.is_object());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(CONFIG.get("key-" + std::to_string(t)), 1999);
}

}  // namespace
}  // namespace zuno
