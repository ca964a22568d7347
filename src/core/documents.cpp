#include "core/documents.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>

namespace zuno {

namespace {

// Parses text into document and gives back the room of the text, counted as
// `counted` on the lease.
void keep(Document& document, std::string&& text, std::size_t counted, const JsonShape& shape) {
    document.size = text.size();
    document.value = parse_json(text, shape, &document.lease);
    text = std::string();
    document.lease.shrink(counted);
    document.lease.settle();
}

}  // namespace

Document fetch_document(const std::string& url, const JsonShape& shape, const std::function<void()>& fetched) {
    Document document;
    document.lease = fetch_budget().lease(url);
    http::Response response = http::session().get(url, {}, &document.lease);
    if (fetched) fetched();
    keep(document, std::move(response.body), document.lease.size(), shape);
    return document;
}

Document read_document(const std::filesystem::path& path, const JsonShape& shape) {
    Document document;
    document.lease = fetch_budget().lease(path.string());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open '" + path.string() + "'");
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot read '" + path.string() + "'");
    const auto size = static_cast<std::size_t>(info.st_size);
    if (info.st_size > http::DOCUMENT_SIZE_LIMIT)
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
    keep(document, std::move(text), size + 1, shape);
    return document;
}

std::optional<std::string> cache_text(const Json& value, std::size_t fetched_size) {
    std::string text = dump_json(value);
    if (text.size() <= fetched_size) return text;
    text = value.dump(-1, ' ', true);
    if (text.size() <= fetched_size) return text;
    return std::nullopt;
}

}  // namespace zuno
