// The entries of a plain zip archive, read from its central directory
// without starting 7-Zip.
#pragma once

#include "core/helpers.hpp"

#include <filesystem>
#include <optional>
#include <vector>

namespace zuno {

// The entries of the zip archive at path, as 7-Zip would list them, when
// the archive is a plain one that 7-Zip can only read one way: it begins
// with a local header, ends with its directory (no trailing data, no zip64
// records), every local header names its entry as the directory does, and
// no entry is a link, holds a backslash, carries another name of its own
// (the Unicode path field) or is empty. Nothing for anything else, which the
// caller then has 7-Zip list. Never throws; any thread.
std::optional<std::vector<ArchiveEntry>> plain_zip_entries(const std::filesystem::path& path);

}  // namespace zuno
