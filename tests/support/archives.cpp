/*
 * Makes test archives by writing the given files into a fresh temporary folder and packing that
 * folder with the 7z command line. Also makes deterministic pseudo-random filler bytes for tests
 * that need data compression cannot shrink.
 */
#include "support/archives.hpp"

#include "support/temp_home.hpp"

#include <cstdlib>
#include <stdexcept>

namespace zuno::test {

void make_archive(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& files) {
    TempDir source;
    for (const auto& [name, content] : files) write_file(source / name, content);
    std::error_code code;
    // `7z a` adds to an archive that already exists, so any old file is removed first; a missing
    // one is not an error.
    fs::remove(archive, code);
    const std::string command =
        "cd '" + source.path().string() + "' && 7z a -bd -y '" + fs::absolute(archive).string() + "' . >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("7z could not make " + archive.string());
}

std::string incompressible(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        // One linear congruential step per byte. The byte is taken from the state's upper bits, so
        // the same seed always yields the same bytes.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return bytes;
}

}  // namespace zuno::test
