#include "core/documents.hpp"

#include "core/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>

namespace zuno {

namespace {

DocumentReader parse_with(const JsonShape& shape) {
    return [&shape](std::string_view text, MemoryBudget::Lease& lease) { return parse_json(text, shape, &lease); };
}

// Reads text into document and gives back the room of the text, counted as
// `counted` on the lease.
void keep(Document& document, std::string&& text, std::size_t counted, const DocumentReader& read) {
    document.size = text.size();
    document.value = read(text, document.lease);
    text = std::string();
    document.lease.shrink(counted);
    document.lease.settle();
}

// GET url with headers into document, within the budget. A 304 comes back
// unparsed, with document empty, when not_modified allows it.
http::Response get_document(Document& document, const std::string& url, const http::Headers& headers,
                            const JsonShape& shape, const std::function<void()>& fetched, const CancelToken& cancel,
                            bool not_modified = false) {
    document.lease = fetch_budget().lease(url);
    http::Response response = http::session().get(url, headers, &document.lease, cancel);
    if (not_modified && response.status == 304) {
        document = Document();
        return response;
    }
    if (fetched) fetched();
    keep(document, std::move(response.body), document.lease.size(), parse_with(shape));
    return response;
}

// What no real server exceeds; a validators file beyond it is not read.
constexpr std::size_t VALIDATOR_LIMIT = 1024;
constexpr std::uintmax_t VALIDATORS_FILE_LIMIT = 16 * 1024;

// Whether text may go back to a server as a header value: validators are
// printable ASCII, and the file they are read from may have been edited.
bool usable(const std::string& text) {
    return !text.empty() && text.size() <= VALIDATOR_LIMIT &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// Tells a cache file from the one written in its place since.
struct Fingerprint {
    std::int64_t size = 0;
    std::int64_t modified = 0;  // ns
};

std::optional<Fingerprint> fingerprint(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return Fingerprint{static_cast<std::int64_t>(info.st_size),
                       static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// A member that is a whole number within 64 bits; nothing for anything else
// (1e300, 1.5, text), which then matches no file.
std::optional<std::int64_t> whole_number(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    return found->get<std::int64_t>();
}

struct Stored {
    Validators validators;
    std::string location;
};

// The validators kept for url with the cache file at cache, while that file
// is still the one they were kept with and can be read.
std::optional<Stored> stored_validators(const std::string& url, const std::filesystem::path& cache) {
    const std::filesystem::path path = validators_path(cache);
    const std::optional<Fingerprint> now = fingerprint(cache);
    if (!now || ::access(cache.c_str(), R_OK) != 0) return std::nullopt;
    std::string text;
    try {
        text = read_text_file(path, VALIDATORS_FILE_LIMIT);
    } catch (const LocalFileRefused& error) {
        print_error("Could not read '" + path.string() + "'.", error);
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;  // none kept
    }
    try {
        const Json kept = parse_json(text);
        if (!kept.is_object() || kept.value("url", std::string()) != url || whole_number(kept, "size") != now->size ||
            whole_number(kept, "modified") != now->modified)
            return std::nullopt;
        Stored stored;
        stored.location = kept.value("location", std::string());
        stored.validators.etag = kept.value("etag", std::string());
        stored.validators.last_modified = kept.value("last_modified", std::string());
        if (!usable(stored.validators.etag) && !usable(stored.validators.last_modified)) return std::nullopt;
        return stored;
    } catch (const std::exception&) {
        return std::nullopt;  // damaged: as if there were none
    }
}

http::Headers conditions(const Validators& validators) {
    http::Headers headers;
    if (usable(validators.etag)) headers.emplace_back("If-None-Match", validators.etag);
    if (usable(validators.last_modified)) headers.emplace_back("If-Modified-Since", validators.last_modified);
    return headers;
}

// One try of refresh_document, conditional on stored when given; nothing
// when its 304 cannot be used.
std::optional<Refreshed> refresh_once(const std::string& url, const std::filesystem::path& cache,
                                      const JsonShape& shape, const Stored* stored,
                                      const std::function<void(const http::Response&)>& check_head,
                                      const std::function<void()>& fetched, const CancelToken& cancel) {
    const http::Headers headers = stored ? conditions(stored->validators) : http::Headers();
    // Only an answer to the validators, from where they came, says the
    // cache is current.
    auto from_cache = [&](const http::Response& answer) -> std::optional<Refreshed> {
        if (answer.url != stored->location) return std::nullopt;
        Refreshed refreshed;
        try {
            refreshed.document = read_document(cache, shape);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        refreshed.unchanged = true;
        refreshed.location = answer.url;
        if (fetched) fetched();
        return refreshed;
    };
    if (check_head) {
        const http::Response head = http::session().head(url, headers, cancel);
        if (stored && head.status == 304) return from_cache(head);
        check_head(head);
    }
    Refreshed refreshed;
    const http::Response response =
        get_document(refreshed.document, url, headers, shape, fetched, cancel, stored != nullptr);
    if (stored && response.status == 304) return from_cache(response);
    refreshed.location = response.url;
    for (auto [name, text] : {std::pair{"ETag", &refreshed.validators.etag},
                              std::pair{"Last-Modified", &refreshed.validators.last_modified}}) {
        *text = response.header(name);
        if (!usable(*text)) text->clear();
    }
    return refreshed;
}

}  // namespace

Document fetch_document(const std::string& url, const JsonShape& shape, const std::function<void()>& fetched,
                        const CancelToken& cancel) {
    Document document;
    get_document(document, url, {}, shape, fetched, cancel);
    return document;
}

Refreshed refresh_document(const std::string& url, const std::filesystem::path& cache, const JsonShape& shape,
                           const std::function<void(const http::Response&)>& check_head,
                           const std::function<void()>& fetched, const CancelToken& cancel) {
    const std::optional<Stored> stored = stored_validators(url, cache);
    if (stored) {
        if (auto refreshed = refresh_once(url, cache, shape, &*stored, check_head, fetched, cancel))
            return std::move(*refreshed);
    }
    return std::move(*refresh_once(url, cache, shape, nullptr, check_head, fetched, cancel));
}

void keep_refreshed(const std::string& url, const std::filesystem::path& cache, const Refreshed& refreshed) {
    if (refreshed.unchanged) return;
    write_cache_file(cache, refreshed.document.value, refreshed.document.size);
    const std::filesystem::path path = validators_path(cache);
    const Validators& validators = refreshed.validators;
    const std::optional<Fingerprint> written = fingerprint(cache);
    if (!written || (validators.etag.empty() && validators.last_modified.empty())) {
        std::error_code ignored;  // left behind, they no longer match the file
        std::filesystem::remove(path, ignored);
        return;
    }
    const Json kept = {{"url", url},
                       {"location", refreshed.location},
                       {"etag", validators.etag},
                       {"last_modified", validators.last_modified},
                       {"size", written->size},
                       {"modified", written->modified}};
    write_text_file_atomic(path, kept.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::filesystem::path validators_path(const std::filesystem::path& cache) {
    std::filesystem::path path = cache;
    path += ".validators";
    return path;
}

Document read_document(const std::filesystem::path& path, const JsonShape& shape) {
    return read_document(path, parse_with(shape));
}

Document read_document(const std::filesystem::path& path, const DocumentReader& read) {
    Document document;
    document.lease = fetch_budget().lease(path.string());
    // Only a regular file, never waiting on a FIFO's open; the size is
    // judged below, as for a fetched document.
    std::uintmax_t file_size = 0;
    const int fd = open_regular_file(path, std::numeric_limits<std::uintmax_t>::max(), file_size);
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    const auto size = static_cast<std::size_t>(file_size);
    if (file_size > static_cast<std::uintmax_t>(http::DOCUMENT_SIZE_LIMIT))
        throw DocumentTooLarge("'" + path.string() + "' is larger than " +
                               std::to_string(http::DOCUMENT_SIZE_LIMIT / MIB) + " MiB.");
    document.lease.grow(size + 1);
    std::string text(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, text.data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot read '" + path.string() + "'");
        if (n == 0) break;  // shorter than it was a moment ago
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    keep(document, std::move(text), size + 1, read);
    return document;
}

std::optional<std::string> cache_text(const Json& value, std::size_t fetched_size) {
    std::string text = dump_json(value);
    if (text.size() <= fetched_size) return text;
    text = value.dump(-1, ' ', true);
    if (text.size() <= fetched_size) return text;
    // Escaping grows non-ASCII text (each \u00e4 is six bytes for two), but
    // the text as it came is never longer without layout.
    text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() <= fetched_size) return text;
    return std::nullopt;
}

void write_cache_file(const std::filesystem::path& path, const Json& value, std::size_t fetched_size) {
    const std::optional<std::string> text = cache_text(value, fetched_size);
    if (!text)
        throw std::runtime_error("'" + path.string() + "' would be larger than the " + std::to_string(fetched_size) +
                                 " bytes fetched");
    write_text_file_atomic(path, *text);
}

}  // namespace zuno
