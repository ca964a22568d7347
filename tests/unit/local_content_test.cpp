// The local pack's content as listed and removed, on real folders.
#include "model/local_content.hpp"

#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace zuno {
namespace {

namespace fs = std::filesystem;

// Makes the missing parent folders, then writes one byte so the file exists.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// Folders are listed before files, each group in byte order, so capitals come first. A leading dot
// hides an entry. A graphic whose stem names an existing level is hidden, and level names match
// case-sensitively, so alpha.png stays.
TEST(LocalContent, ListsFoldersFirstAndHidesLevelGraphics) {
    test::TempDir local;
    touch(local / "levels" / "beta" / "level.ini");
    touch(local / "levels" / "Alpha" / "level.ini");
    touch(local / "levels" / "zeta.zip");
    touch(local / "levels" / "Beta.zip");
    touch(local / "levels" / ".hidden");
    touch(local / "gfx" / "beta.png");  // the beta level's graphic
    touch(local / "gfx" / "Zed.bmp");
    touch(local / "gfx" / "alpha.png");  // levels are case-sensitive: no "alpha" level

    EXPECT_EQ(list_local_content(local.path(), "levels"),
              (std::vector<std::string>{"Alpha", "beta", "Beta.zip", "zeta.zip"}));
    EXPECT_EQ(list_local_content(local.path(), "gfx"), (std::vector<std::string>{"Zed.bmp", "alpha.png"}));
    EXPECT_TRUE(list_local_content(local.path(), "sounds").empty()) << "a missing folder lists nothing";
}

TEST(LocalContent, RemovesALevelWithItsGraphicsAndNothingOutside) {
    test::TempDir root;
    const fs::path local = root / "local";
    touch(local / "levels" / "beta" / "level.ini");
    touch(local / "gfx" / "beta.png");
    touch(local / "gfx" / "beta.bmx");
    touch(local / "gfx" / "gamma.png");
    touch(local / "levels" / "keep.zip");
    touch(root / "outside.txt");
    touch(local / "outside" / "kept.txt");

    // Only plain names are removed. "..", an empty name and any name with a slash are skipped.
    // Removing the beta level also removes every graphic with that stem, whatever its extension.
    remove_local_content(local, "levels", {"beta", "../outside.txt", "..", "", "../../outside.txt"});
    // ".." is not taken as a category, so nothing above the local folder is touched.
    remove_local_content(local, "..", {"outside"});

    EXPECT_FALSE(fs::exists(local / "levels" / "beta"));
    EXPECT_FALSE(fs::exists(local / "gfx" / "beta.png"));
    EXPECT_FALSE(fs::exists(local / "gfx" / "beta.bmx"));
    EXPECT_TRUE(fs::exists(local / "gfx" / "gamma.png"));
    EXPECT_TRUE(fs::exists(local / "levels" / "keep.zip"));
    EXPECT_TRUE(fs::exists(root / "outside.txt")) << "a name is an entry of the folder, never a path";
    EXPECT_TRUE(fs::exists(local / "outside" / "kept.txt"));
}

}  // namespace
}  // namespace zuno
