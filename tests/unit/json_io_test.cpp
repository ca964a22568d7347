#include "core/json_io.hpp"
#include "support/fifo.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <functional>

namespace zuno {
namespace {

namespace fs = std::filesystem;

std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// What the launcher's reader of its own files takes: regular files within
// the bound, through links too; everything else is refused before a byte is
// read and without waiting.
TEST(LocalFiles, OnlyRegularFilesWithinTheBoundAreRead) {
    test::TempDir dir;
    constexpr std::uintmax_t LIMIT = 1000;
    test::write_file(dir / "small", "{}");
    test::write_file(dir / "at-limit", std::string(LIMIT, 'x'));
    test::write_file(dir / "over-limit", std::string(LIMIT + 1, 'x'));
    {
        // A gigabyte that takes no room: only its size says what it is.
        test::write_file(dir / "sparse", "");
        fs::resize_file(dir / "sparse", std::uintmax_t{1} << 30);
    }
    fs::create_symlink(dir / "small", dir / "link");
    fs::create_directories(dir / "folder");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / "socket").c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    test::FifoGuard fifo(dir / "fifo");
    ASSERT_TRUE(fifo.made());

    struct Case {
        const char* name;
        fs::path path;
        const char* refusal;  // nullptr: read whole
    } cases[] = {
        {"small", dir / "small", nullptr},
        {"exactly the bound", dir / "at-limit", nullptr},
        {"a link to a small file", dir / "link", nullptr},
        {"one byte over", dir / "over-limit", "' is larger than 1000 bytes"},
        {"a sparse gigabyte", dir / "sparse", "' is larger than 1000 bytes"},
        {"a FIFO", dir / "fifo", "' is not a regular file"},
        {"a socket", dir / "socket", "' is not a regular file"},
        {"a device", "/dev/zero", "' is not a regular file"},
        {"a folder", dir / "folder", "' is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.refusal) {
            EXPECT_EQ(read_text_file(c.path, LIMIT), test::read_file(c.path));
            continue;
        }
        try {
            read_text_file(c.path, LIMIT);
            ADD_FAILURE() << "read";
        } catch (const LocalFileRefused& error) {
            EXPECT_EQ(std::string(error.what()), "'" + c.path.string() + c.refusal);
        }
    }
    EXPECT_FALSE(fifo.waited());
    ::close(sock);

    // A missing file is an error of another kind, for callers that treat it
    // as "none yet".
    EXPECT_THROW(read_text_file(dir / "missing"), std::system_error);
}

TEST(ParseJson, NestingIsBoundedSoCopiesCannotOverflowTheStack) {
    EXPECT_NO_THROW(parse_json(nested(MAX_JSON_DEPTH)));
    EXPECT_THROW(parse_json(nested(MAX_JSON_DEPTH + 1)), std::runtime_error);
    EXPECT_THROW(parse_json("{\"events\": {\"e\": " + nested(200000) + "}}"), std::runtime_error);
    EXPECT_THROW(parse_json("{\"a\": "), nlohmann::json::parse_error);
}

// The same document as the library's own parser builds, member order and
// repeated keys (the last value wins, in the first one's place) included, in
// small objects and in big ones that look their keys up in an index.
TEST(ParseJson, BuildsWhatTheLibrarysParserBuilds) {
    std::string big = "{";
    for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string((i * 37) % 60) + "\": " + std::to_string(i) + ", ";
    big += "\"last\": {\"inner\": [1, {\"x\": null}], \"inner\": \"again\"}}";
    const std::vector<std::string> documents = {
        "{}",
        "[]",
        "\"text\"",
        "-12.5e3",
        R"({"b": 1, "a": [true, false, null, "s", 18446744073709551615, -3], "b": 2})",
        R"([{"z": {}}, [[]], {"y": [{"w": "\u00e9"}]}])",
        big,
    };
    for (const std::string& text : documents) {
        const Json built = parse_json(text);
        const Json reference = Json::parse(text);
        EXPECT_EQ(built, reference) << text;
        EXPECT_EQ(built.dump(), reference.dump()) << text;
    }
    const Json repeated = parse_json(big);
    EXPECT_EQ(repeated.size(), 61u);
    EXPECT_EQ(repeated.begin().key(), "k0");
    EXPECT_EQ(repeated["k0"], 60) << "the last of the equal keys";
    for (const char* text : {"{\"a\": 1,}", "[1 2]", "{\"a\": 1} x", "", "1e309", "{\"version\": -1e400}"})
        EXPECT_THROW(parse_json(text), nlohmann::json::parse_error) << text;
}

// A repository index as big as a busy one: thousands of packages in an order
// no sort gives back, names and members repeated (the last value wins, in the
// first one's place), read whole and through a shape that keeps some members.
TEST(ParseJson, ABigObjectKeepsItsOrderAndItsRepeatedKeys) {
    constexpr int PACKAGES = 5000;
    auto name = [](int i) { return "p" + std::to_string((i * 7919) % PACKAGES); };
    std::string text = R"({"name": "Busy", "packages": {)";
    for (int i = 0; i < PACKAGES; ++i)
        text += "\"" + name(i) + "\": {\"version\": \"1." + std::to_string(i) + R"(", "junk": [1, {"x": 2}], )" +
                R"("version": ")" + std::to_string(i) + "\"}, ";
    // Again, later: each takes the place of the first.
    for (int i = 0; i < 3; ++i) text += "\"" + name(i) + "\": {\"version\": \"again\"}, ";
    text += R"("last": {}}, "name": "Renamed"})";

    const Json whole = parse_json(text);
    EXPECT_EQ(whole, Json::parse(text));
    EXPECT_EQ(whole.dump(), Json::parse(text).dump());

    const JsonShape shape =
        JsonShape::object({{"packages", JsonShape::map(JsonShape::object({{"version", JsonShape::scalar()}}))},
                           {"name", JsonShape::scalar()}});
    const Json kept = parse_json(text, shape);
    EXPECT_EQ(kept.begin().key(), "name");
    EXPECT_EQ(kept["name"], "Renamed");
    const Json& packages = kept["packages"];
    ASSERT_EQ(packages.size(), static_cast<std::size_t>(PACKAGES + 1));
    int i = 0;
    for (const auto& [key, entry] : packages.items()) {
        if (i < PACKAGES) {
            EXPECT_EQ(key, name(i));
            EXPECT_EQ(entry, (Json{{"version", i < 3 ? "again" : std::to_string(i)}})) << key;
        } else {
            EXPECT_EQ(key, "last");
        }
        ++i;
    }
}

TEST(DumpJson, TheLaunchersFileFormat) {
    const Json value = parse_json(R"({"b": [], "a": ["x", 1.5], "\u00e9": {"k": true}})");
    EXPECT_EQ(dump_json(value),
              "{\n    \"b\": [],\n    \"a\": [\n        \"x\",\n        1.5\n    ],\n"
              "    \"\\u00e9\": {\n        \"k\": true\n    }\n}");
}

// Names of the entries directly inside folder.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs write_text_file_atomic in a child process that the system kills
// part-way through the write (it passes the file size limit), as a kill
// during a save does. Returns the child's pid, reaped.
pid_t killed_write(const std::filesystem::path& target, const std::string& content) {
    const pid_t child = ::fork();
    if (child == 0) {
        rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            write_text_file_atomic(target, content);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    return child;
}

TEST(TemporaryFiles, NamesAreDistinctFromAnythingAUserKeeps) {
    const std::string made = temporary_file_name("config.json", 4242, 0x0123456789abcdefULL);
    EXPECT_EQ(made, ".config.json.4242-0123456789abcdef.qoxa-tmp");
    struct Case {
        std::string name;
        bool temporary;
    };
    const Case cases[] = {
        {made, true},
        {temporary_file_name("default.json", 1, 0), true},
        {temporary_file_name("pack.ver", 4194304, ~0ULL), true},
        {"config.json", false},
        {".config.json.tmp", false},
        {".config.json.0123456789abcdef", false},               // no process, no suffix
        {"config.json.4242-0123456789abcdef.qoxa-tmp", false},  // not hidden
        {".config.json.4242-0123456789abcdef.qoxa-tmp.bak", false},
        {".config.json.4242-0123456789ABCDEF.qoxa-tmp", false},
        {".config.json.4242-0123456789abcde.qoxa-tmp", false},
        {".config.json.-0123456789abcdef.qoxa-tmp", false},
        {".config.json.42x2-0123456789abcdef.qoxa-tmp", false},
        {"..4242-0123456789abcdef.qoxa-tmp", false},
        {".qoxa-tmp", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_temporary_file_name(c.name), c.temporary) << c.name;
}

TEST(TemporaryFiles, AKilledWriteLeavesOneThatTheCleanupRemovesAndNothingElse) {
    test::TempDir dir;
    const auto target = dir / "config.json";
    test::write_file(target, "{}");
    const pid_t dead = killed_write(target, std::string(5000, ' '));

    // The kill left the old file whole and one temporary file beside it.
    EXPECT_EQ(test::read_file(target), "{}");
    std::vector<std::string> names = names_in(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(is_temporary_file_name(names[0])) << names[0];
    EXPECT_NE(names[0].find(std::to_string(dead)), std::string::npos) << names[0];

    // Beside it: a write of this very process (under way), and files of the
    // user's that look alike.
    const std::string live = temporary_file_name("presets.json", static_cast<long>(::getpid()), 7);
    const std::vector<std::string> kept = {live, ".config.json.tmp", ".config.json.0123456789abcdef",
                                           "config.json.4242-0123456789abcdef.qoxa-tmp"};
    for (const auto& name : kept) test::write_file(dir / name, "mine");
    const std::string dead_folder = temporary_file_name("folder", dead, 8);  // a folder, not a file
    std::filesystem::create_directory(dir / dead_folder);

    remove_stale_temporary_files({dir.path(), dir / "missing"});

    std::vector<std::string> expected = kept;
    expected.push_back("config.json");
    expected.push_back(dead_folder);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(TemporaryFiles, AFailedWriteRemovesItsOwn) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& target)> arrange;
        std::function<void()> undo;
    };
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    const Case cases[] = {
        // Renaming a file over a folder fails even for root.
        {"target is a folder", [](const std::filesystem::path& target) { test::write_file(target / "inside", "x"); },
         [] {}},
        // So does writing past the file size limit, once the signal is ignored.
        {"write past the size limit",
         [&](const std::filesystem::path&) {
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit limit{1000, previous.rlim_max};
             ::setrlimit(RLIMIT_FSIZE, &limit);
         },
         [&] {
             ::setrlimit(RLIMIT_FSIZE, &previous);
             std::signal(SIGXFSZ, SIG_DFL);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto target = dir / "config.json";
        c.arrange(target);
        EXPECT_THROW(write_text_file_atomic(target, std::string(5000, ' ')), std::system_error);
        c.undo();
        for (const auto& name : names_in(dir.path())) EXPECT_FALSE(is_temporary_file_name(name)) << name;
    }
}

}  // namespace
}  // namespace zuno
