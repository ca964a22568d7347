#include "core/json_io.hpp"

#include <cerrno>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zuno {

namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// A fresh file beside the target, created with the usual mode of a new file
// (0666 less the umask, applied by the system).
int create_temporary(const std::filesystem::path& folder, const std::string& name, std::string& path) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random()));
        path = (folder / ("." + name + suffix)).string();
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

std::string with_platform_line_breaks(std::string_view text) {
    if (LINE_BREAK == "\n") return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out += LINE_BREAK;
        else
            out += c;
    }
    return out;
}

std::string dump_json(const Json& value) {
    return with_platform_line_breaks(value.dump(4, ' ', true));
}

Json parse_json(std::string_view text) {
    // Copying, comparing and writing a document recurse once per level, so a
    // document from outside may not nest deeper than any real one does.
    const Json::parser_callback_t limit_depth = [](int depth, Json::parse_event_t, Json&) {
        if (depth >= MAX_JSON_DEPTH)  // depth counts from 0 at the top level
            throw std::runtime_error("the document nests deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
        return true;
    };
    return Json::parse(text.begin(), text.end(), limit_depth);
}

std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw_errno("cannot open '" + path.string() + "'");
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) throw_errno("cannot read '" + path.string() + "'");
    return out.str();
}

void write_text_file_atomic(const std::filesystem::path& path, std::string_view content) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string tmpl;
    int fd = create_temporary(folder, path.filename().string(), tmpl);
    if (fd < 0) throw_errno("cannot create a temporary file for '" + path.string() + "'");
    auto fail = [&](const std::string& what) {
        int saved = errno;
        ::close(fd);
        ::unlink(tmpl.c_str());
        errno = saved;
        throw_errno(what);
    };
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write '" + path.string() + "'");
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) fail("cannot write '" + path.string() + "'");
    if (::close(fd) != 0) {
        int saved = errno;
        ::unlink(tmpl.c_str());
        errno = saved;
        throw_errno("cannot write '" + path.string() + "'");
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(tmpl.c_str());
        errno = saved;
        throw_errno("cannot replace '" + path.string() + "'");
    }
}

Json read_json_file(const std::filesystem::path& path) {
    return parse_json(read_text_file(path));
}

void write_json_file(const std::filesystem::path& path, const Json& value) {
    write_text_file_atomic(path, dump_json(value));
}

}  // namespace zuno
