// The local pack's content as the Local tab lists it, and its removal.
// Files only; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zuno {

// The kinds of content, each a folder of the local pack.
std::vector<std::string> local_content_types();

// The entries of one kind's folder: folders first, then files, each in plain
// byte order (upper case before lower case). Hidden entries are left out, and
// so are graphics of a level folder, which go with their level. Empty when
// the folder cannot be read.
std::vector<std::string> list_local_content(const std::filesystem::path& local, const std::string& type);

// Removes the entries, folders with their content; a level takes its
// graphics along. A name that is not a plain entry of the folder is skipped.
void remove_local_content(const std::filesystem::path& local, const std::string& type,
                          const std::vector<std::string>& names);

}  // namespace zuno
