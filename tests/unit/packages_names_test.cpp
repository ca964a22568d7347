// Version texts, archive and cache file names, plain-name checks, checksums
// and version files.
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "packages/packages.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

namespace zuno {
namespace {

using test::take_log;
using test::write_file;

TEST(ParseVersion, ReadsTheWholeTable) {
    // The table shows the rules: up to three numbers are read. A single letter or a dash can come
    // before the third one, leading zeros are dropped, and two letters or an empty part stop the
    // reading. Text that does not start with a digit gives zero, and a fourth part is ignored.
    const std::vector<std::pair<std::string, VersionTriple>> cases = {
        {"1.2.3", {1, 2, 3}},
        {"3.05a", {3, 5, 0}},
        {"3.05a-1", {3, 5, 1}},
        {"1.2b3", {1, 2, 3}},
        {"1.2B3", {1, 2, 3}},
        {"1.2BC3", {1, 2, 0}},
        {"1-5", {1, 0, 5}},
        {"1..5", {1, 0, 0}},
        {"1.2-rc3", {1, 2, 0}},
        {"1.2.3.4", {1, 2, 3}},
        {"2", {2, 0, 0}},
        {"beta2", {0, 0, 0}},
        {" 1.2", {0, 0, 0}},
        {"", {0, 0, 0}},
        {"12.345", {12, 345, 0}},
        {"1a2", {1, 0, 2}},
        {"1.2\n3", {1, 2, 3}},
        {"1.2\xc3\xa9"
         "3",
         {1, 2, 3}},
    };
    for (const auto& [text, triple] : cases) EXPECT_EQ(parse_version(text), triple) << "'" << text << "'";
    // The parts compare as numbers, not as text, so 1.10 is newer than 1.9. A third part from "-1"
    // makes 1.2-1 newer than 1.2.
    EXPECT_LT(parse_version("1.1"), parse_version("1.10"));
    EXPECT_LT(parse_version("1.9"), parse_version("1.10"));
    EXPECT_LT(parse_version("1.2"), parse_version("1.2-1"));
}

TEST(ParseVersion, ParseIntGivesZeroForAnythingButAWholeNumber) {
    const std::vector<std::pair<std::string, long long>> cases = {
        {"42", 42}, {"007", 7}, {"", 0}, {"4x", 0}, {"x", 0}, {"-3", -3}, {"99999999999999999999999", 0}};
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_int(text), value) << "'" << text << "'";
}

TEST(PackageNames, ArchiveNameFollowsTheAddress) {
    // The extension comes from the last dot in the last path segment, once any query or fragment
    // is removed. So x.tar.gz keeps only .gz, and dots in the host or in a folder give no
    // extension. An empty address gives .zip.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"pack", "", "pack.zip"},
        {"pack", "https://host/files/pack.7z", "pack.7z"},
        {"pack", "https://host/files/pack.7z?token=a.b", "pack.7z"},
        {"pack", "https://host/files/pack.7z#frag.x", "pack.7z"},
        {"pack", "https://host/files/download", "pack"},
        {"pack", "https://host/files/x.tar.gz", "pack.gz"},
        {"pack", "https://host.with.dots", "pack"},
        {"pack", "https://host/dir.v2/", "pack"},
    };
    for (const auto& [name, url, file] : cases) EXPECT_EQ(Repo::get_package_file_name(name, url), file) << url;
}

TEST(PackageNames, OnlyPlainFileNamesAreAccepted) {
    for (const std::string name : {"pack", "pack.zip", ".hidden", "a b", "..x", "x.."})
        EXPECT_TRUE(Repo::is_plain_file_name(name)) << name;
    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "/abs", "../up", std::string("a\0b", 3)})
        EXPECT_FALSE(Repo::is_plain_file_name(name)) << name;
}

// Letter case never hides one of the launcher's own names, also where a
// letter beyond ASCII lower-cases to one within it (the Kelvin sign to k).
TEST(PackageNames, ReservedNamesIgnoreLetterCase) {
    const struct {
        std::string name;
        bool archive;
        bool reserved;
    } cases[] = {
        {"pack.VER", false, true},
        {"pack.Txt", false, true},
        {".pack.UNPACKING", false, true},
        {".pack.Replaced", false, true},
        {".unpacking", false, false},
        {"pack.unpacking", false, false},
        {"LOCAL", true, true},
        {"Local", false, false},
        {"pack.zip.PART", true, true},
        {"pack.part", false, false},
        {"pack.txt", true, false},
        {"pack.zip", true, false},
        {".pack.unpac\u212Aing", false, true},
        {"pac\u212A.ver", false, true},
        {"\u212Aocal", true, false},
        {"caf\u00e9.VER", true, true},
    };
    for (const auto& c : cases) {
        const std::string name = Json::parse("\"" + c.name + "\"").get<std::string>();
        EXPECT_EQ(Repo::is_reserved_name(name, c.archive), c.reserved) << c.name << (c.archive ? " (archive)" : "");
    }
}

TEST(PackageNames, CacheFileNames) {
    // The last path segment is used, with any query removed, and a bare file name is kept as it
    // is.
    EXPECT_EQ(Repo::get_repo_file_name("https://host/dist/packages.json"), "packages.json");
    EXPECT_EQ(Repo::get_repo_file_name("https://host/dist/packages.json?x=1"), "packages.json");
    EXPECT_EQ(Repo::get_repo_file_name("repos.json"), "repos.json");
    // With the second argument true, the name comes from hashed_string of the whole address plus
    // .json, so two addresses that end in the same file name get different cache files.
    EXPECT_EQ(Repo::get_repo_file_name("https://host/r.json", true), "570e23384f6d58e099fea192e24fe196.json");
    EXPECT_EQ(Repo::get_repo_file_name("https://host/r.json", true), hashed_string("https://host/r.json") + ".json");
}

TEST(PackageNames, PlatformPackagesAndContentTypes) {
    // Only zuno_ followed by one of the four platform names counts. The match is case-sensitive,
    // and longer names fail.
    for (const char* name : {"zuno_win32", "zuno_win64", "zuno_linux", "zuno_macos"})
        EXPECT_TRUE(Repo::is_platform_package(name)) << name;
    for (const char* name : {"zuno_", "zuno_linux2", "zuno", "Zuno_linux", "other"})
        EXPECT_FALSE(Repo::is_platform_package(name)) << name;
    // The content types come back as a fixed list in a fixed order.
    EXPECT_EQ(Repo::get_content_types(),
              (std::vector<std::string>{"cars", "levels", "cups", "gfx", "models", "music", "wavs", "strings"}));
}

TEST(RepositoryAddress, OnlyHttpOrHttpsWithAHost) {
    // The scheme is matched without regard to case, and ports, IP addresses and bracketed IPv6
    // hosts are accepted.
    for (const char* url : {"http://example.org/repo.json", "https://example.org", "HTTPS://Example.org:8443/a?b=c",
                            "http://127.0.0.1:8080/r.json", "http://[::1]/r.json"})
        EXPECT_EQ(repository_url_error(url), std::nullopt) << url;
    // Typed text is trimmed before it is judged (and stored); blanks left
    // around an address would make it one that can never be fetched.
    EXPECT_EQ(typed_repository_url("  https://example.org/r.json \t\n"), "https://example.org/r.json");
    EXPECT_EQ(repository_url_error(typed_repository_url(" \t ")), "The repository address is empty.");
    EXPECT_NE(repository_url_error("https://example.org/r.json "), std::nullopt);

    const std::string empty = "The repository address is empty.";
    const std::string scheme = "The repository address must begin with http:// or https://.";
    const std::string host = "The repository address names no host.";
    // The checks run in this order: empty first, then the scheme, then the host. An address with a
    // leading blank therefore fails the scheme check, and http:/ with one slash fails it too.
    const std::pair<std::string, std::string> bad[] = {
        {"", empty},
        {"file:///home/me/repo.json", scheme},
        {"ftp://example.org/repo.json", scheme},
        {"example.org/repo.json", scheme},
        {"javascript:alert(1)", scheme},
        {"httpx://example.org", scheme},
        {"http:/example.org", scheme},
        {"  https://example.org/r.json ", scheme},
        {"http://", host},
        {"https:///repo.json", host},
    };
    for (const auto& [url, message] : bad) EXPECT_EQ(repository_url_error(url), message) << url;
    // A blank inside the host is refused; the test does not check the message.
    EXPECT_NE(repository_url_error("http://exa mple.org/"), std::nullopt);
}

TEST(VerifyFile, ComparesTheLowerCaseDigestExactly) {
    test::TempHome home;
    const fs::path file = home.root() / "a.bin";
    write_file(file, "abc");
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(file_sha256(file), digest);
    // Clears any earlier log, so the next comparison sees only what verify_file wrote.
    take_log();
    EXPECT_TRUE(verify_file(file, digest));
    EXPECT_EQ(take_log(), "Verifying " + file.string() + "\n");

    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The digest is compared as exact text, so an uppercase or shortened digest is refused even
    // though it stands for the same bytes.
    EXPECT_FALSE(verify_file(file, upper));
    EXPECT_FALSE(verify_file(file, digest.substr(1)));

    // A large file spans several blocks.
    const std::string big(3 * CHUNK_SIZE + 5, 'z');
    write_file(file, big);
    EXPECT_EQ(file_sha256(file), "d9df92d437e1c86711fdbbf445efa270109cf78b2d13f187606f72b6db71126f");

    // An empty checksum passes without reading; a missing file fails.
    take_log();
    // An empty checksum returns true before the file is opened, so even a missing file passes and
    // nothing is logged.
    EXPECT_TRUE(verify_file(home.root() / "missing", ""));
    EXPECT_EQ(take_log(), "");
    EXPECT_FALSE(verify_file(home.root() / "missing", digest));
    EXPECT_NE(take_log().find("Could not verify checksum for " + (home.root() / "missing").string() + "."),
              std::string::npos);
}

class VersionFileTest : public ::testing::Test {
protected:
    // The folders must exist before any version file or archive is written. The zero package has a
    // version with no digits, which parses to all zeros, and summed carries the digest of the
    // bytes archive() writes.
    void SetUp() override {
        fs::create_directories(home.data_dir() / "downloads");
        fs::create_directories(home.data_dir() / "packs");
        catalog.add_package("plain", Json{{"version", "1.2"}});
        catalog.add_package("zero", Json{{"version", "alpha"}});
        catalog.add_package("summed", Json{{"version", "1.0"}, {"checksum", file_sha256(archive())}});
        // The test below expects this package to get no version file and its version to read as
        // empty.
        catalog.add_package("folder", Json::object(), "", "", true);
    }
    fs::path archive() {
        // Writes the same bytes on every call, so the checksum recorded in SetUp matches every
        // later copy.
        write_file(home.root() / "summed.zip", "archive bytes");
        return home.root() / "summed.zip";
    }
    fs::path data(const std::string& relative) const { return home.data_dir() / relative; }

    test::TempHome home;
    Repo catalog;
};

TEST_F(VersionFileTest, OutdatedComparesVersionFilesWithTheCatalog) {
    struct Case {
        std::string name;
        std::string file;  // content of packs/<name>.ver, or "<none>"
        bool outdated;
    };
    const std::vector<Case> cases = {
        {"plain", "<none>", true},    {"plain", "1.1", true},    {"plain", "1.2", false}, {"plain", "1.10", false},
        {"plain", " 1.2 \nx", false}, {"zero", "<none>", false}, {"zero", "0.1", false},  {"folder", "<none>", false},
    };
    for (const auto& c : cases) {
        std::error_code code;
        fs::remove(data("packs/" + c.name + ".ver"), code);
        if (c.file != "<none>") write_file(data("packs/" + c.name + ".ver"), c.file);
        EXPECT_EQ(catalog.is_outdated(c.name), c.outdated) << c.name << " with '" << c.file << "'";
    }

    // An archive with a checksum is judged by its bytes, not a version file.
    write_file(data("downloads/summed.ver"), "0.1");
    fs::copy_file(archive(), data("downloads/summed.zip"));
    // The version file says 0.1, yet the bytes match the checksum, so the archive is not outdated;
    // below, 9.9 with other bytes is outdated.
    EXPECT_FALSE(catalog.is_outdated("summed", "downloads"));
    write_file(data("downloads/summed.zip"), "other bytes");
    write_file(data("downloads/summed.ver"), "9.9");
    EXPECT_TRUE(catalog.is_outdated("summed", "downloads"));
}

TEST_F(VersionFileTest, VersionFilesAreWrittenWithoutLineBreakAndNeverForLocalPackages) {
    catalog.write_package_version("plain");
    catalog.write_package_version("plain", "downloads");
    // The version is written with no line break, as the exact text match shows.
    EXPECT_EQ(test::read_file(data("packs/plain.ver")), "1.2");
    EXPECT_EQ(test::read_file(data("downloads/plain.ver")), "1.2");
    EXPECT_EQ(catalog.get_package_version("plain"), "1.2");

    catalog.write_package_version("folder");
    EXPECT_FALSE(fs::exists(data("packs/folder.ver")));
    write_file(data("packs/folder.ver"), "3");
    // Even a version file placed by hand is ignored for this package.
    EXPECT_EQ(catalog.get_package_version("folder"), "");

    fs::remove_all(data("downloads"));
    take_log();
    catalog.write_package_version("plain", "downloads");
    // Writing into a folder that no longer exists does not throw; it only logs the failure.
    EXPECT_NE(take_log().find("Could not write version file."), std::string::npos);

    EXPECT_EQ(catalog.get_package_dir("default"), home.data_dir());
    EXPECT_EQ(catalog.get_package_dir("plain"), data("packs/plain"));
    // With no address, the archive name falls back to .zip, as in the archive-name table.
    EXPECT_EQ(catalog.get_package_file("plain"), data("downloads/plain.zip"));
    EXPECT_EQ(catalog.get_local_path("x.zip"), data("downloads/local/x.zip"));
    // A relative local name goes under downloads/local, while an absolute path is used as it is.
    EXPECT_EQ(catalog.get_local_path("/drop/x.zip"), fs::path("/drop/x.zip"));
}

}  // namespace
}  // namespace zuno
