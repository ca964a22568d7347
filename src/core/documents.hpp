// Documents from outside (package lists, repository indexes, event pages and
// their cache files), read within the fetch budget (memory_budget.hpp): only
// the parts a reader keeps are built, and everything read is counted.
#pragma once

#include "core/http.hpp"
#include "core/json_io.hpp"
#include "core/memory_budget.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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
// called once the answer has come, before its body is parsed. Throws
// http::Error, nlohmann::json::parse_error, DocumentTooLarge, or
// std::runtime_error for a document nested too deep. Any thread.
Document fetch_document(const std::string& url, const JsonShape& shape, const std::function<void()>& fetched = {});

// The same for a file; one over http::DOCUMENT_SIZE_LIMIT is refused with
// DocumentTooLarge before it is read. Throws std::system_error when it
// cannot be read. Any thread.
Document read_document(const std::filesystem::path& path, const JsonShape& shape);

// The text of value for a cache file of a document that came as fetched_size
// bytes, never longer than that: the launcher's format, or the same JSON
// without layout when that would be longer; nothing when even that would be
// (escaped non-ASCII text, numbers written longer).
std::optional<std::string> cache_text(const Json& value, std::size_t fetched_size);

}  // namespace zuno
