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
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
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

namespace {

std::mutex policy_lock;
RetryPolicy policy;

// "0.5 s", "12 s", "2 min 5 s", "3 h 20 min".
std::string describe_wait(std::chrono::milliseconds wait) {
    const auto ms = wait.count();
    if (ms < 10000) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
        return text;
    }
    const auto seconds = (ms + 500) / 1000;
    if (seconds < 120) return std::to_string(seconds) + " s";
    if (seconds < 7200) return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
}

// The wait before attempt `next` (2 or later) after a transient failure:
// the server's Retry-After as it asked, else the backoff with its jitter.
std::chrono::milliseconds wait_before(int next, const RetryPolicy& rules, const http::Error* error) {
    if (error && error->retry_after()) return *error->retry_after();
    auto backoff = rules.first_delay;
    for (int n = 2; n < next && backoff < rules.max_delay; ++n) backoff *= 2;
    backoff = std::min(backoff, rules.max_delay);
    double share = 0;
    if (rules.jitter) {
        share = rules.jitter();
    } else {
        thread_local std::mt19937 random(std::random_device{}());
        share = std::uniform_real_distribution<double>(0, 1)(random);
    }
    const auto half = backoff / 2;
    return half + std::chrono::milliseconds(
                      std::llround(static_cast<double>((backoff - half).count()) * std::clamp(share, 0.0, 1.0)));
}

// The failure as an HTTP error, or null for any other kind (disk errors and
// the like, which do not mend themselves).
const http::Error* as_http_error(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const http::Error& error) {
        return &error;  // the exception object lives as long as failure
    } catch (...) {
        return nullptr;
    }
}

std::string what_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

// What a download may still wait between its attempts, and what it waited.
struct Waiting {
    std::chrono::milliseconds left;
    std::chrono::milliseconds waited{0};
};

// Runs attempt(n) until it returns (true: done, false: stopped on purpose,
// in ok), fails for good, the next wait does not fit in what is left of
// waiting, or the launcher closes. Returns the last failure, or null once
// attempt has returned.
template <class Attempt>
std::exception_ptr with_retries(const std::string& url, const RetryPolicy& rules, Attempt attempt, bool& ok,
                                Waiting& waiting, const decltype(DownloadOptions::retrying)& retrying = {}) {
    ok = false;
    for (int n = 1;; ++n) {
        std::exception_ptr failure;
        try {
            ok = attempt(n);
            return nullptr;
        } catch (...) {
            failure = std::current_exception();
        }
        const http::Error* error = as_http_error(failure);
        if (n >= rules.attempts || !error || !error->transient() || close_event.is_set()) return failure;
        const auto wait = wait_before(n + 1, rules, error);
        if (wait > waiting.left) {
            // Waiting that long would hold every package after this one.
            print_log("Download of " + url + " failed (" + what_of(failure) + "); not waiting " + describe_wait(wait) +
                      " for attempt " + std::to_string(n + 1) + " of " + std::to_string(rules.attempts) + " (" +
                      describe_wait(waiting.left) + " left to wait).");
            if (!error->retry_after()) return failure;
            return std::make_exception_ptr(
                http::Error(error->kind(), what_of(failure) + "; the server asks to wait " + describe_wait(wait),
                            error->status(), true, error->retry_after()));
        }
        print_log("Download of " + url + " failed (" + what_of(failure) + "); attempt " + std::to_string(n + 1) +
                  " of " + std::to_string(rules.attempts) + " in " + describe_wait(wait) + "...");
        if (retrying) retrying(n + 1, rules.attempts, wait);
        waiting.left -= wait;
        waiting.waited += wait;
        if (rules.sleep ? rules.sleep(wait) : close_event.wait_for(wait)) return failure;
    }
}

}  // namespace

void set_retry_policy(const RetryPolicy& rules) {
    std::lock_guard guard(policy_lock);
    policy = rules;
}

RetryPolicy retry_policy() {
    std::lock_guard guard(policy_lock);
    return policy;
}

std::optional<std::uint64_t> fetch_size(const std::string& url) {
    try {
        const http::Response head = http::session().head(url);
        return head.content_length > 0 ? static_cast<std::uint64_t>(head.content_length) : 0;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool download_file(const std::string& url, const fs::path& dest, bool force, bool resume,
                   const DownloadConsumer& consumer, const ByteCounter& bytes, const DownloadOptions& options) {
    auto hand_out = [&](int value) { return consumer ? consumer(value) : true; };
    DownloadReport unused;
    DownloadReport& report = options.report ? *options.report : unused;
    report = {};

    if (close_event.is_set()) {
        hand_out(-1);
        return false;
    }
    std::error_code code;
    if (!force && fs::exists(dest, code)) {
        print_log("File " + dest.string() + " exists.");
        return true;
    }

    const RetryPolicy rules = retry_policy();
    Waiting waiting{std::min(rules.patience, options.patience.value_or(rules.patience))};
    std::uint64_t total = 0;
    if (options.size) {
        total = *options.size;
    } else {
        bool ok = false;
        const auto failure = with_retries(
            url, rules,
            [&](int) {
                http::Response head = http::session().head(url);
                total = head.content_length > 0 ? static_cast<std::uint64_t>(head.content_length) : 0;
                return true;
            },
            ok, waiting, options.retrying);
        report.waited = waiting.waited;
        if (failure) {
            print_error("Could not fetch headers for " + url + ".", what_of(failure));
            hand_out(-1);
            return false;
        }
    }

    // Set when the sequence ends early on purpose: the consumer stopped
    // asking, or the launcher is closing.
    bool stopped = false;
    fs::path part = dest;
    part += ".part";
    std::uint64_t done = 0;
    // The partial file on disk was written by this call: a later attempt
    // may always continue it.
    bool ours = false;
    Sha256 digest;
    std::uint64_t digested = 0;  // bytes of the partial file the digest holds
    File file;
    std::vector<char> chunk;
    chunk.reserve(CHUNK_SIZE);

    // Writes the gathered chunk to the partial file (and the digest).
    auto write_chunk = [&]() {
        write_all(file.get(), chunk.data(), chunk.size(), part);
        if (options.digest) digest.update(chunk.data(), chunk.size());
        done += chunk.size();
        digested = done;
        chunk.clear();
    };
    // Writes the gathered chunk and reports it; false ends the transfer.
    auto flush = [&]() {
        write_chunk();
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

    auto attempt = [&](int n) {
        report.attempts = n;
        file.reset();
        chunk.clear();
        done = 0;
        bool append = false;
        if ((resume || ours) && fs::exists(part)) {
            done = fs::file_size(part);
            if (total > 0 && done >= total) {
                // Nothing is left to ask for: the partial file is not a piece
                // of this archive, and resuming it would fail every time.
                print_log("Discarding partial file " + part.string() + " (" + pretty_size(static_cast<double>(done)) +
                          ").");
                done = 0;
            } else if (done > 0) {
                print_log("Resuming from " + pretty_size(static_cast<double>(done)) + "...");
                append = true;
            }
        }

        auto on_head = [&](const http::Response& head) {
            if (append && head.status != 206) {
                // The server ignored the range and sends the whole file.
                print_log("The server sends the whole file; starting over.");
                append = false;
                done = 0;
            }
            file.reset(std::fopen(part.c_str(), append ? "ab" : "wb"));
            if (!file) throw_errno("cannot open '" + part.string() + "'");
            if (options.digest && (!append || digested != done)) {
                // The digest starts from the bytes already on disk, unless
                // this call wrote them and has them in it already.
                digest.reset();
                if (append) digest.update_from_file(part);
                digested = done;
            }
            if (!ours) report.resumed_earlier_part = append;
            ours = true;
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
            try {
                http::session().stream(url, range(), on_head, on_data);
            } catch (const http::Error& error) {
                // 416: the server has nothing past the partial file's end, so
                // the partial file cannot be a piece of the archive. Discard
                // it once and start over.
                if (!append || error.kind() != http::Error::Kind::status || error.status() != 416) throw;
                print_log("Discarding partial file " + part.string() + " (" + pretty_size(static_cast<double>(done)) +
                          "): the server cannot continue it.");
                fs::remove(part);
                append = false;
                done = 0;
                http::session().stream(url, range(), on_head, on_data);
            }
        } catch (...) {
            // What came stays on disk for the next attempt to continue.
            if (file && !stopped) {
                try {
                    write_chunk();
                } catch (...) {
                }
            }
            file.reset();
            throw;
        }
        if (!chunk.empty() && !flush()) return false;
        if (!file) throw std::runtime_error("no response body");
        if (std::fclose(file.release()) != 0) throw_errno("cannot write '" + part.string() + "'");
        return true;
    };

    try {
        print_log("Downloading: " + url + " (" + pretty_size(static_cast<double>(total)) + ")");
        bool ok = false;
        const auto failure = with_retries(url, rules, attempt, ok, waiting, options.retrying);
        report.waited = waiting.waited;
        if (failure) std::rethrow_exception(failure);
        if (!ok) return false;
        if (fs::exists(dest)) fs::remove(dest);
        fs::rename(part, dest);
        if (options.digest) report.sha256 = digest.finish();
        return true;
    } catch (const std::exception& error) {
        if (stopped) return false;
        print_error("Could not download file " + url + ".", error);
        hand_out(-1);
        return false;
    }
}

struct Sha256::Impl {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    reset();
}

Sha256::~Sha256() = default;

void Sha256::reset() {
    if (!impl_->context || EVP_DigestInit_ex(impl_->context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot start a SHA-256 digest");
}

void Sha256::update(const void* data, std::size_t size) {
    if (size > 0 && EVP_DigestUpdate(impl_->context.get(), data, size) != 1)
        throw std::runtime_error("cannot update a SHA-256 digest");
}

void Sha256::update_from_file(const fs::path& path) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) throw_errno("cannot open '" + path.string() + "'");
    std::vector<char> block(CHUNK_SIZE);
    for (;;) {
        const size_t n = std::fread(block.data(), 1, block.size(), file.get());
        update(block.data(), n);
        if (n < block.size()) {
            if (std::ferror(file.get())) throw_errno("cannot read '" + path.string() + "'");
            break;
        }
    }
}

std::string Sha256::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(impl_->context.get(), digest, &length) != 1)
        throw std::runtime_error("cannot end a SHA-256 digest");
    reset();
    return hex_string(digest, length);
}

std::string file_sha256(const fs::path& path) {
    Sha256 digest;
    digest.update_from_file(path);
    return digest.finish();
}

bool verify_digest(const fs::path& path, const std::string& checksum, const std::string& sha256) {
    if (checksum.empty()) return true;
    print_log("Verifying " + path.string());
    return sha256 == checksum;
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
