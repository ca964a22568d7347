// plain_zip_entries against the real 7z: for every archive it reads, 7-Zip
// lists the same entries; anything it cannot be sure of is left to 7-Zip.
#include "core/zip_listing.hpp"
#include "core/helpers.hpp"
#include "support/archives.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace zuno {
namespace {

using test::write_file;

// Python 3 writes what 7z itself would not make.
constexpr const char* CRAFT = R"(import struct, tarfile, zipfile, io
def plain(name, entries):
    with zipfile.ZipFile(name, "w") as z:
        for entry, data in entries:
            z.writestr(entry, data)
plain("escaping.zip", [("cars/ok.txt", "ok"), ("../../escaped.txt", "evil"), ("/abs/olute.txt", "x"),
                       ("cars/../../up.txt", "x"), ("C:/drive.txt", "x")])
plain("unicode.zip", [("cars/\u00e9t\u00e9/car.txt", "ok"), ("levels/", "")])
# Written to a stream that cannot seek: every entry is followed by a data
# descriptor.
class Stream(io.RawIOBase):
    def __init__(self, out): self.out = out
    def writable(self): return True
    def write(self, data): self.out.write(data); return len(data)
with open("descriptors.zip", "wb") as out:
    with zipfile.ZipFile(Stream(out), "w", zipfile.ZIP_DEFLATED) as z:
        for name in ("cars/a.txt", "cars/b.txt"):
            with z.open(name, "w") as entry:
                entry.write(b"data" * 100)
link = zipfile.ZipInfo("cars/link")
link.create_system, link.external_attr = 3, 0o120777 << 16
with zipfile.ZipFile("link.zip", "w") as z:
    z.writestr(link, "/tmp")
    z.writestr("cars/link/x.txt", "evil")
plain("backslash.zip", [("cars\\..\\..\\x.txt", "evil")])
unicode_path = zipfile.ZipInfo("cars/plain.txt")
name = "../../other.txt".encode()
import zlib
unicode_path.extra = struct.pack("<HHBI", 0x7075, 5 + len(name), 1, zlib.crc32(b"cars/plain.txt")) + name
with zipfile.ZipFile("unicode-path.zip", "w") as z:
    z.writestr(unicode_path, "x")
plain("base.zip", [("cars/a.txt", "a"), ("cars/b.txt", "b")])
base = open("base.zip", "rb").read()
open("trailing.zip", "wb").write(base + b"junk")
open("prefixed.zip", "wb").write(b"MZ" + b"\0" * 100 + base)
open("truncated.zip", "wb").write(base[:-10])
# The second entry's own header names it otherwise than the directory.
at = base.index(b"cars/b.txt")
open("renamed.zip", "wb").write(base[:at] + b"cars/../x" + base[at + 9:])
# An entry the directory does not name, between two it names.
hidden = io.BytesIO()
with zipfile.ZipFile(hidden, "w") as z:
    z.writestr("cars/a.txt", "a")
    z.writestr("../../hidden.txt", "evil")
    z.writestr("cars/b.txt", "b")
data = bytearray(hidden.getvalue())
start = data.index(b"PK\x01\x02")
second = data.index(b"PK\x01\x02", start + 4)
third = data.index(b"PK\x01\x02", second + 4)
end = data.index(b"PK\x05\x06")
directory = data[start:second] + data[third:end]
record = data[end:end + 22]
record[8:10] = struct.pack("<H", 2)
record[10:12] = struct.pack("<H", 2)
record[12:16] = struct.pack("<I", len(directory))
open("hidden.zip", "wb").write(bytes(data[:start] + directory + record))
with tarfile.open("plain.tar", "w") as t:
    info = tarfile.TarInfo("cars/a.txt")
    info.size = 1
    t.addfile(info, io.BytesIO(b"a"))
)";

// The paths 7-Zip lists for the archive.
std::vector<std::string> listed_by_7zip(const fs::path& archive) {
    // Runs 7-Zip's technical listing ("l -slt") and keeps each parsed record's path in the order
    // 7-Zip prints them. The comparison with plain_zip_entries is therefore order-sensitive. The
    // exit code is not looked at.
    const auto [listing, code] = run_command({get_7zip_command(), "l", "-slt", archive.string()});
    std::vector<std::string> paths;
    for (const ArchiveEntry& entry : parse_7zip_technical_listing(listing)) paths.push_back(entry.path);
    return paths;
}

// Reduces entries to their paths, in order, so they compare directly with what listed_by_7zip
// returns.
std::vector<std::string> paths_of(const std::vector<ArchiveEntry>& entries) {
    std::vector<std::string> paths;
    for (const ArchiveEntry& entry : entries) paths.push_back(entry.path);
    return paths;
}

// Each archive must either be read by plain_zip_entries from its own directory, or be declined
// (nothing returned) so the caller falls back to 7-Zip. When one is read, its paths must equal
// 7-Zip's listing exactly.
TEST(PlainZip, ReadsWhat7ZipListsAndLeavesTheRestTo7Zip) {
    test::TempHome home;
    test::TempDir work;
    write_file(work / "craft.py", CRAFT);
    // The script writes every archive by a relative name, so it runs inside the work folder. The
    // path is single-quoted so that spaces in it survive the shell.
    ASSERT_EQ(std::system(("cd '" + work.path().string() + "' && python3 craft.py").c_str()), 0);
    // made.zip is packed by 7z itself, giving one archive whose layout 7-Zip chose rather than
    // Python.
    test::make_archive(work / "made.zip", {{"cars/x/car.txt", "car"}, {"levels/l/level.txt", "level"}});

    struct Case {
        const char* file;
        // true: entries must come back; false: plain_zip_entries must return nothing.
        bool read;  // read from its own directory, or left to 7-Zip
    };
    // The declined cases are a symlink with an entry beneath it, backslash separators, a Unicode
    // path field naming another path, bytes after or before the archive, a cut-off end, a local
    // header that disagrees with the directory, a local entry the directory skips, a tar and a
    // missing file.
    for (const Case& c : {Case{"made.zip", true}, Case{"escaping.zip", true}, Case{"unicode.zip", true},
                          Case{"descriptors.zip", true}, Case{"base.zip", true}, Case{"link.zip", false},
                          Case{"backslash.zip", false}, Case{"unicode-path.zip", false}, Case{"trailing.zip", false},
                          Case{"prefixed.zip", false}, Case{"truncated.zip", false}, Case{"renamed.zip", false},
                          Case{"hidden.zip", false}, Case{"plain.tar", false}, Case{"missing.zip", false}}) {
        // Names the archive in every failure message from this iteration.
        SCOPED_TRACE(c.file);
        const std::optional<std::vector<ArchiveEntry>> entries = plain_zip_entries(work / c.file);
        // ASSERT ends the whole test at the first archive whose read-or-decline decision differs.
        ASSERT_EQ(entries.has_value(), c.read);
        // Declined archives have nothing to compare.
        if (!entries) continue;
        // escaping.zip is read here like any plain zip. Refusing its escaping names is left to
        // check_archive below.
        EXPECT_EQ(paths_of(*entries), listed_by_7zip(work / c.file));
        // No entry read directly may be a symlink; link.zip, the archive holding one, must already
        // have been declined.
        for (const ArchiveEntry& entry : *entries) EXPECT_FALSE(entry.symlink);
    }

    // Checked either way, every escape is refused with the same words.
    for (const char* file : {"escaping.zip", "link.zip", "backslash.zip"}) {
        SCOPED_TRACE(file);
        // Draining the log first leaves only this check's lines for has_line.
        test::take_log();
        EXPECT_FALSE(check_archive(work / file));
        // Only the message's tail is matched, so escaping.zip (read directly) and link.zip and
        // backslash.zip (left to 7-Zip) must all end with the same words.
        EXPECT_TRUE(test::has_line(test::take_log(), "' would land outside the target folder."));
    }
    test::take_log();
    EXPECT_TRUE(check_archive(work / "made.zip"));
    EXPECT_TRUE(check_archive(work / "descriptors.zip"));
    // No "Running command" line means that both archives, including the one with data descriptors,
    // were checked without starting 7z.
    EXPECT_EQ(test::take_log().find("Running command"), std::string::npos) << "a plain zip needs no 7-Zip to check";
}

}  // namespace
}  // namespace zuno
