// Real archives made with 7z for tests.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zuno::test {

namespace fs = std::filesystem;

// Writes the files (relative path, content) below a fresh folder and packs
// them into archive (zip or 7z by its extension) with their relative paths.
void make_archive(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& files);

// size bytes that no archive makes smaller, the same for the same seed.
std::string incompressible(std::size_t size, unsigned seed = 12345);

}  // namespace zuno::test
