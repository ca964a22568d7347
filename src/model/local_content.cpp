/*
 * Lists and removes the entries of one content kind's folder in the local pack, where a level
 * folder and the graphics files sharing its name belong together. Listing sorts folders before
 * files and hides those graphics; removal deletes them along with their level.
 */
#include "model/local_content.hpp"

#include "core/helpers.hpp"
#include "packages/packages.hpp"

#include <algorithm>

namespace zuno {

namespace {

namespace fs = std::filesystem;

// The name without its last extension.
std::string stem_of(const std::string& name) {
    return fs::path(name).stem().string();
}

// Folders and files are gathered apart, each sorted with std::string's byte comparison, then the
// files are appended after the folders. An entry whose kind cannot be read counts as a file. A
// folder that cannot be opened yields an empty list.
std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::error_code code;
    fs::directory_iterator it(folder, code);
    if (code) return {};
    for (const fs::directory_entry& entry : it) {
        std::error_code kind;
        (entry.is_directory(kind) ? folders : files).push_back(entry.path().filename().string());
    }
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    folders.insert(folders.end(), files.begin(), files.end());
    return folders;
}

bool plain_entry(const std::string& name) {
    // Rejecting "", ".", ".." and any '/' keeps a joined path exactly one entry below its folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

void remove_entry(const fs::path& path) {
    std::error_code code;
    // A symlink to a folder is removed as a link, without remove_folder walking into its target.
    if (fs::is_directory(path, code) && !fs::is_symlink(path, code))
        remove_folder(path);
    else
        fs::remove(path, code);
}

}  // namespace

std::vector<std::string> local_content_types() {
    return Repo::get_content_types();
}

std::vector<std::string> list_local_content(const fs::path& local, const std::string& type) {
    std::vector<std::string> shown;
    for (std::string& entry : entries_of(local / type)) {
        // rfind('.', 0) == 0 means the name starts with a dot.
        if (entry.rfind('.', 0) == 0) continue;
        std::error_code code;
        // For example, gfx/forest.png is hidden while levels/forest is a folder. stem_of strips
        // only the last extension, so gfx/forest.tar.gz would stay listed.
        if (type == "gfx" && fs::is_directory(local / "levels" / stem_of(entry), code)) continue;
        shown.push_back(std::move(entry));
    }
    return shown;
}

void remove_local_content(const fs::path& local, const std::string& type, const std::vector<std::string>& names) {
    // type is joined into the path as well, so it passes the same check as each name.
    if (!plain_entry(type)) return;
    for (const std::string& name : names) {
        if (!plain_entry(name)) continue;
        const fs::path path = local / type / name;
        std::error_code code;
        // Only a level that is a folder takes its graphics. Removing "forest" also deletes
        // gfx/forest.png and gfx/forest.jpg, but not gfx/forest2.png.
        if (type == "levels" && fs::is_directory(path, code)) {
            for (const std::string& graphic : entries_of(local / "gfx"))
                if (stem_of(graphic) == name) remove_entry(local / "gfx" / graphic);
        }
        remove_entry(path);
    }
}

}  // namespace zuno
