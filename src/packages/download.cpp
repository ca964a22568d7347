#include "packages/download.hpp"

#include "core/common.hpp"
#include "core/helpers.hpp"
#include "core/http.hpp"
#include "core/logging.hpp"

#include <openssl/evp.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace zuno {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void write_all(std::FILE* file, const char* data, size_t size, const fs::path& path) {
    if (size && std::fwrite(data, 1, size, file) != size) throw_errno("cannot write '" + path.string() + "'");
}

int percentage(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 0;
    return static_cast<int>(std::min<std::uint64_t>(done * 100 / total, 100));
}

}  // namespace

bool download_file(const std::string& url, const fs::path& dest, bool force, bool resume,
                   const DownloadConsumer& consumer, const ByteCounter& bytes) {
    auto hand_out = [&](int value) { return consumer ? consumer(value) : true; };

    if (close_event.is_set()) {
        hand_out(-1);
        return false;
    }
    std::error_code code;
    if (!force && fs::exists(dest, code)) {
        print_log("File " + dest.string() + " exists.");
        return true;
    }

    std::uint64_t total = 0;
    try {
        http::Response head = http::session().head(url);
        total = head.content_length > 0 ? static_cast<std::uint64_t>(head.content_length) : 0;
    } catch (const std::exception& error) {
        print_error("Could not fetch headers for " + url + ".", error);
        hand_out(-1);
        return false;
    }

    // Set when the sequence ends early on purpose: the consumer stopped
    // asking, or the launcher is closing.
    bool stopped = false;
    try {
        print_log("Downloading: " + url + " (" + pretty_size(static_cast<double>(total)) + ")");
        fs::path part = dest;
        part += ".part";
        std::uint64_t done = 0;
        bool append = false;
        if (resume && fs::exists(part)) {
            done = fs::file_size(part);
            if (total > 0 && done >= total) {
                // Nothing is left to ask for: the partial file is not a piece
                // of this archive, and resuming it would fail every time.
                print_log("Discarding partial file " + part.string() + " (" + pretty_size(static_cast<double>(done)) +
                          ").");
                done = 0;
            } else {
                print_log("Resuming from " + pretty_size(static_cast<double>(done)) + "...");
                append = true;
            }
        }

        File file;
        std::vector<char> chunk;
        chunk.reserve(CHUNK_SIZE);

        // Writes the gathered chunk and reports it; false ends the transfer.
        auto flush = [&]() {
            write_all(file.get(), chunk.data(), chunk.size(), part);
            done += chunk.size();
            chunk.clear();
            if (bytes) bytes(done, total);
            if (!hand_out(percentage(done, total))) {
                stopped = true;
                return false;
            }
            if (close_event.is_set()) {
                hand_out(-1);
                stopped = true;
                return false;
            }
            return true;
        };

        auto on_head = [&](const http::Response& head) {
            if (append && head.status != 206) {
                // The server ignored the range and sends the whole file.
                print_log("The server sends the whole file; starting over.");
                append = false;
                done = 0;
            }
            file.reset(std::fopen(part.c_str(), append ? "ab" : "wb"));
            if (!file) throw_errno("cannot open '" + part.string() + "'");
            // Chunks are already gathered here; a second buffer only costs.
            std::setvbuf(file.get(), nullptr, _IONBF, 0);
            if (bytes) bytes(done, total);
            if (!hand_out(percentage(done, total))) {
                stopped = true;
                return false;
            }
            return true;
        };
        auto on_data = [&](std::string_view data) {
            while (!data.empty()) {
                const size_t take = std::min(CHUNK_SIZE - chunk.size(), data.size());
                chunk.insert(chunk.end(), data.data(), data.data() + take);
                data.remove_prefix(take);
                if (chunk.size() == CHUNK_SIZE && !flush()) return false;
            }
            return true;
        };

        auto range = [&]() {
            http::Headers headers;
            if (append) headers.emplace_back("Range", "bytes=" + std::to_string(done) + "-");
            return headers;
        };
        try {
            http::session().stream(url, range(), on_head, on_data);
        } catch (const http::Error& error) {
            // 416: the server has nothing past the partial file's end, so the
            // partial file cannot be a piece of the archive. Discard it once
            // and start over.
            if (!append || error.kind() != http::Error::Kind::status || error.status() != 416) throw;
            print_log("Discarding partial file " + part.string() + " (" + pretty_size(static_cast<double>(done)) +
                      "): the server cannot continue it.");
            fs::remove(part);
            append = false;
            done = 0;
            http::session().stream(url, range(), on_head, on_data);
        }
        if (!chunk.empty() && !flush()) return false;
        if (!file) throw std::runtime_error("no response body");
        if (std::fclose(file.release()) != 0) throw_errno("cannot write '" + part.string() + "'");
        if (fs::exists(dest)) fs::remove(dest);
        fs::rename(part, dest);
        return true;
    } catch (const std::exception& error) {
        if (stopped) return false;
        print_error("Could not download file " + url + ".", error);
        hand_out(-1);
        return false;
    }
}

std::string file_sha256(const fs::path& path) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) throw_errno("cannot open '" + path.string() + "'");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot start a SHA-256 digest");
    std::vector<char> block(CHUNK_SIZE);
    for (;;) {
        size_t n = std::fread(block.data(), 1, block.size(), file.get());
        if (n > 0 && EVP_DigestUpdate(context.get(), block.data(), n) != 1)
            throw std::runtime_error("cannot update a SHA-256 digest");
        if (n < block.size()) {
            if (std::ferror(file.get())) throw_errno("cannot read '" + path.string() + "'");
            break;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        throw std::runtime_error("cannot end a SHA-256 digest");
    return hex_string(digest, length);
}

bool verify_file(const fs::path& path, const std::string& checksum) {
    if (checksum.empty()) return true;
    print_log("Verifying " + path.string());
    try {
        return file_sha256(path) == checksum;
    } catch (const std::exception& error) {
        print_error("Could not verify checksum for " + path.string() + ".", error);
        return false;
    }
}

long long parse_int(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

VersionTriple parse_version(std::string_view text) {
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    auto digits_at = [&](size_t at) {
        size_t end = at;
        while (end < text.size() && is_digit(text[end])) ++end;
        return end;
    };
    // Bytes of the UTF-8 character starting at `at` (1 for anything odd).
    auto char_length = [&](size_t at) -> size_t {
        const auto lead = static_cast<unsigned char>(text[at]);
        size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (at + n > text.size()) return 1;
        for (size_t i = 1; i < n; ++i)
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
        return n;
    };

    size_t pos = 0;
    size_t end = digits_at(pos);
    if (end == pos) return {0, 0, 0};
    const long long major = parse_int(text.substr(pos, end - pos));
    pos = end;

    long long minor = 0;
    if (pos < text.size() && text[pos] == '.') {
        end = digits_at(pos + 1);
        if (end > pos + 1) {
            minor = parse_int(text.substr(pos + 1, end - pos - 1));
            pos = end;
        }
    }

    while (pos < text.size() && text[pos] >= 'a' && text[pos] <= 'z') ++pos;

    long long revision = 0;
    if (pos < text.size()) {
        // One separator character, else none.
        const size_t after = pos + char_length(pos);
        end = digits_at(after);
        if (end > after) {
            revision = parse_int(text.substr(after, end - after));
        } else {
            end = digits_at(pos);
            if (end > pos) revision = parse_int(text.substr(pos, end - pos));
        }
    }
    return {major, minor, revision};
}

}  // namespace zuno
