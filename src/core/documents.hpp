// Documents from outside (package lists, repository indexes, event pages and
// their cache files), read within the fetch budget (memory_budget.hpp): only
// the parts a reader keeps are built, and everything read is counted.
//
// A document refreshed again and again (refresh_document) is asked for with
// the validators its server gave last time, so an unchanged one comes back
// as a 304 without body and is read from its cache file instead. The
// validators live beside the cache file, in <cache>.validators:
//
//   {"url": address asked, "location": address that answered,
//    "etag": ETag, "last_modified": Last-Modified,
//    "size": bytes of the cache file, "modified": its mtime in ns}
//
// They count only while the cache file is still the one they were stored
// with, and only for the address they came from.
#pragma once

#include "core/http.hpp"
#include "core/json_io.hpp"
#include "core/memory_budget.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zuno {

struct Document {
    // What the shape kept.
    Json value;
    // Bytes of the text it was read from.
    std::size_t size = 0;
    // Counts what value holds until the document is dropped.
    MemoryBudget::Lease lease;
};

// GET url through the shared session and keep what shape names. fetched is
// called once the answer has come, before its body is parsed. cancel ends
// the request (http::Session). Throws http::Error,
// nlohmann::json::parse_error, DocumentTooLarge, or std::runtime_error for a
// document nested too deep. Any thread.
Document fetch_document(const std::string& url, const JsonShape& shape, const std::function<void()>& fetched = {},
                        const CancelToken& cancel = {});

// The same for a file; one over http::DOCUMENT_SIZE_LIMIT is refused with
// DocumentTooLarge before it is read. Throws std::system_error when it
// cannot be read. Any thread.
Document read_document(const std::filesystem::path& path, const JsonShape& shape);

// Reads a document's text in place of parse_json, counting what it keeps on
// the lease; what it returns is the document's value.
using DocumentReader = std::function<Json(std::string_view text, MemoryBudget::Lease& lease)>;
// read_document with read in place of parse_json.
Document read_document(const std::filesystem::path& path, const DocumentReader& read);

// The validators a server gave with a document; empty text for one it did
// not give.
struct Validators {
    std::string etag;
    std::string last_modified;
};

// What refresh_document gives.
struct Refreshed {
    Document document;
    // The server answered 304: document was read from the cache file.
    bool unchanged = false;
    // Of a document that came with a body, for keep_refreshed.
    Validators validators;
    // Address of the answer (after redirects).
    std::string location;
};

// fetch_document for a document whose last copy is the cache file at cache,
// written by keep_refreshed: the request carries If-None-Match and
// If-Modified-Since from the validators stored for url with that very file
// (none when there are none, or the file is gone, unreadable or another
// one), and a 304 answer reads the document from cache. A 304 whose cache
// cannot be read after all, or that came from another address than the one
// that gave the validators, is asked for again without them. With
// check_head, a HEAD request asks first (with the same headers): a 304 to
// it reads the cache at once, any other answer goes to check_head, which
// may refuse the document before its body comes by throwing. fetched is
// called once the answer has come, before anything is parsed. Throws as
// fetch_document. Any thread.
Refreshed refresh_document(const std::string& url, const std::filesystem::path& cache, const JsonShape& shape,
                           const std::function<void(const http::Response&)>& check_head = {},
                           const std::function<void()>& fetched = {}, const CancelToken& cancel = {});

// After a refresh of url: a document that came with a body is written to
// cache (write_cache_file) and its validators beside it (no validators
// file when it had none); one read from cache is left as it is. Throws as
// write_cache_file, or std::system_error when the validators cannot be
// written (the cache file is then written and its old validators no longer
// count). Any thread; one writer per cache file.
void keep_refreshed(const std::string& url, const std::filesystem::path& cache, const Refreshed& refreshed);

// Where the validators of the cache file at cache are kept.
std::filesystem::path validators_path(const std::filesystem::path& cache);

// The text of value for a cache file of a document that came as fetched_size
// bytes, never longer than that: the launcher's format; else the same JSON
// without layout; else that with its non-ASCII text as UTF-8 rather than
// escaped; nothing when even that would be longer (numbers written longer,
// such as 1e5 as 100000.0).
std::optional<std::string> cache_text(const Json& value, std::size_t fetched_size);

// Writes cache_text(value, fetched_size) to path, atomically. Throws
// std::runtime_error when there is none (the old file stays), or
// std::system_error when it cannot be written.
void write_cache_file(const std::filesystem::path& path, const Json& value, std::size_t fetched_size);

}  // namespace zuno
