#include "core/json_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace zuno {

namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

constexpr std::string_view TEMPORARY_SUFFIX = ".qoxa-tmp";

// Builds a document as the library's own parser does (the last of equal keys
// wins, in the place of the first), with these differences. Nesting is
// bounded: copying, comparing and writing a document recurse once per level,
// so a document from outside may not nest deeper than any real one does. The
// keys of a big object are found through an index, so an index of thousands
// of packages costs linear time, not quadratic. Only what the shape keeps is
// built; skipped values cost nothing. And what is built is counted on the
// lease, if any.
class DocumentBuilder {
public:
    DocumentBuilder(Json& root, const JsonShape& shape, MemoryBudget::Lease* lease)
        : root_(root), root_shape_(&shape), lease_(lease) {}

    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(Json::number_integer_t v) { return value(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(v); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return value(v); }
    bool string(Json::string_t& v) {
        const std::size_t size = v.size();
        return value(std::move(v), size);
    }
    bool binary(Json::binary_t& v) { return value(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& name) {
        check_depth();
        if (skipping_ > 0) return true;
        Open& object = top();
        next_shape_ = object.shape->child(name);
        if (!next_shape_) return true;  // a member nobody reads
        auto& members = object.members;
        std::size_t at = members.size();
        if (members.size() < INDEXED_FROM) {
            for (std::size_t i = 0; i < members.size(); ++i)
                if (members[i].first == name) at = i;
        } else {
            if (object.index.empty())
                for (std::size_t i = 0; i < members.size(); ++i) object.index.emplace(members[i].first, i);
            at = object.index.try_emplace(name, members.size()).first->second;
        }
        if (at == members.size()) {
            count(MEMBER_COST + 2 * name.size());
            members.emplace_back(std::move(name), nullptr);
        }
        next_ = &members[at].second;
        return true;
    }

    // Every way a text fails to be a document ends as a parse_error: a
    // number out of range (1e309) comes from the library as out_of_range,
    // which callers would not expect.
    template <class Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& error) {
        if constexpr (std::is_same_v<Exception, Json::parse_error>)
            throw error;
        else
            throw Json::parse_error::create(101, position, error.what(), nullptr);
    }

    // Hands the last uncounted bytes to the lease.
    void finish() { flush(); }

private:
    // Objects this big look their keys up in an index.
    static constexpr std::size_t INDEXED_FROM = 16;
    static constexpr std::size_t VALUE_COST = JSON_VALUE_COST;
    static constexpr std::size_t MEMBER_COST = JSON_MEMBER_COST;
    // The lease is asked this many bytes at a time.
    static constexpr std::size_t BATCH = 64 * 1024;

    // An object's members gather in a list of their own and become the
    // object when it ends: the object's own list holds pairs whose key is
    // const, which cannot move, so each time it grew it would copy every
    // member read so far.
    using Members = std::vector<std::pair<std::string, Json>>;
    struct Open {
        Json* value = nullptr;
        const JsonShape* shape = nullptr;
        Members members;                                     // objects only
        std::unordered_map<std::string, std::size_t> index;  // objects only
        bool rest_skipped = false;                           // arrays only
    };

    Open& top() { return open_[depth_ - 1]; }
    const Open& top() const { return open_[depth_ - 1]; }

    // A child's value points into its parent's members: growing open_ must
    // move them, never copy.
    static_assert(std::is_nothrow_move_constructible_v<Open>);

    // Depth counts from 0 at the top level; a value, a key or a container
    // that starts at depth MAX_JSON_DEPTH is one level too deep.
    void check_depth() const {
        if (depth_ + skipping_ >= static_cast<std::size_t>(MAX_JSON_DEPTH))
            throw std::runtime_error("the document nests deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    }

    void count(std::size_t bytes) {
        if (!lease_) return;
        pending_ += bytes;
        if (pending_ >= BATCH) flush();
    }
    void flush() {
        if (lease_ && pending_ > 0) lease_->grow(pending_);
        pending_ = 0;
    }

    // The shape the next value must have; nullptr when it is skipped.
    const JsonShape* expected() {
        if (depth_ == 0) return root_shape_;
        const Open& container = top();
        if (container.value->is_array()) return container.rest_skipped ? nullptr : container.shape->child({});
        const JsonShape* shape = next_shape_;
        next_shape_ = nullptr;
        return shape;
    }

    static bool fits(const JsonShape& shape, const Json& v) {
        switch (shape.kind()) {
            case JsonShape::Kind::any:
                return true;
            case JsonShape::Kind::scalar:
                return v.is_primitive();
            case JsonShape::Kind::object:
            case JsonShape::Kind::map:
                return v.is_object();
            case JsonShape::Kind::list:
                return v.is_array();
        }
        return false;
    }

    // The empty value of v's own type, for a value of the wrong kind.
    static Json emptied(const Json& v) {
        switch (v.type()) {
            case Json::value_t::string:
                return "";
            case Json::value_t::object:
                return Json::object();
            case Json::value_t::array:
                return Json::array();
            case Json::value_t::boolean:
                return false;
            case Json::value_t::number_integer:
            case Json::value_t::number_unsigned:
            case Json::value_t::number_float:
                return 0;
            default:
                return nullptr;
        }
    }

    // A list with an element of the wrong kind is refused whole by its
    // reader: nothing after that element is kept.
    void wrong_kind() {
        if (depth_ > 0 && top().value->is_array()) top().rest_skipped = true;
    }

    Json* place(Json&& v) {
        if (depth_ == 0) {
            root_ = std::move(v);
            return &root_;
        }
        Json& container = *top().value;
        if (container.is_array()) {
            auto& elements = container.get_ref<Json::array_t&>();
            elements.push_back(std::move(v));
            return &elements.back();
        }
        *next_ = std::move(v);
        return next_;
    }

    bool value(Json&& v, std::size_t extra = 0) {
        check_depth();
        if (skipping_ > 0) return true;
        const JsonShape* shape = expected();
        if (!shape) return true;
        if (!fits(*shape, v)) {
            v = emptied(v);
            extra = 0;
            wrong_kind();
        }
        count(VALUE_COST + extra);
        place(std::move(v));
        return true;
    }

    bool open(Json&& container) {
        check_depth();
        if (skipping_ > 0) {
            ++skipping_;
            return true;
        }
        const JsonShape* shape = expected();
        if (!shape) {
            skipping_ = 1;
            return true;
        }
        count(VALUE_COST);
        if (!fits(*shape, container)) {
            place(std::move(container));
            wrong_kind();
            skipping_ = 1;
            return true;
        }
        Json* placed = place(std::move(container));
        if (depth_ == open_.size()) open_.emplace_back();
        Open& opened = open_[depth_++];
        opened.value = placed;
        opened.shape = shape;
        opened.rest_skipped = false;
        return true;
    }

    bool close() {
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        Open& done = top();
        if (done.value->is_object() && !done.members.empty()) {
            auto& items = static_cast<Json::object_t::Container&>(*done.value->get_ptr<Json::object_t*>());
            items.reserve(done.members.size());
            for (auto& [name, member] : done.members) items.emplace_back(std::move(name), std::move(member));
        }
        // Kept with their room for the next container at this depth.
        done.members.clear();
        done.index.clear();
        --depth_;
        return true;
    }

    Json& root_;
    const JsonShape* root_shape_;
    MemoryBudget::Lease* lease_;
    // The containers being read are open_[0, depth_); the ones beyond keep
    // their lists' room from earlier containers at that depth.
    std::vector<Open> open_;
    std::size_t depth_ = 0;
    Json* next_ = nullptr;
    const JsonShape* next_shape_ = nullptr;
    // Depth inside a value being skipped; 0 when building.
    std::size_t skipping_ = 0;
    std::size_t pending_ = 0;
};

// A fresh file beside the target, created with the usual mode of a new file
// (0666 less the umask, applied by the system).
int create_temporary(const std::filesystem::path& folder, const std::string& name, std::string& path) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = (folder / temporary_file_name(name, static_cast<long>(::getpid()), random())).string();
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool process_gone(long pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return true;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string temporary_file_name(std::string_view target_name, long pid, std::uint64_t random) {
    char middle[48];
    std::snprintf(middle, sizeof middle, ".%ld-%016llx", pid, static_cast<unsigned long long>(random));
    return "." + std::string(target_name) + middle + std::string(TEMPORARY_SUFFIX);
}

namespace {

// The pid in a temporary file's name, or -1 when the name is not one.
long temporary_file_pid(std::string_view name) {
    if (name.size() < 2 || name.front() != '.' || !name.ends_with(TEMPORARY_SUFFIX)) return -1;
    name.remove_suffix(TEMPORARY_SUFFIX.size());
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot < 2) return -1;  // the target's name may not be empty
    const std::string_view tag = name.substr(dot + 1);        // <pid>-<16 hex>
    const size_t dash = tag.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 10 || tag.size() - dash - 1 != 16) return -1;
    long pid = 0;
    for (char c : tag.substr(0, dash)) {
        if (c < '0' || c > '9') return -1;
        pid = pid * 10 + (c - '0');
    }
    for (char c : tag.substr(dash + 1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return -1;
    return pid;
}

}  // namespace

bool is_temporary_file_name(std::string_view name) {
    return temporary_file_pid(name) >= 0;
}

void remove_stale_temporary_files(const std::vector<std::filesystem::path>& folders) {
    for (const auto& folder : folders) {
        std::error_code code;
        for (auto it = std::filesystem::directory_iterator(folder, code);
             !code && it != std::filesystem::directory_iterator(); it.increment(code)) {
            const long pid = temporary_file_pid(it->path().filename().string());
            std::error_code ignored;
            if (pid < 0 || !it->is_regular_file(ignored) || it->is_symlink(ignored) || !process_gone(pid)) continue;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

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

JsonShape JsonShape::object(std::vector<Member> members) {
    JsonShape shape(Kind::object);
    shape.members_ = std::move(members);
    return shape;
}

JsonShape JsonShape::map(JsonShape values) {
    JsonShape shape(Kind::map);
    shape.members_.emplace_back(std::string(), std::move(values));
    return shape;
}

JsonShape JsonShape::list(JsonShape elements) {
    JsonShape shape(Kind::list);
    shape.members_.emplace_back(std::string(), std::move(elements));
    return shape;
}

const JsonShape* JsonShape::child(const std::string& key) const {
    static const JsonShape anything = any();
    switch (kind_) {
        case Kind::any:
            return &anything;
        case Kind::map:
        case Kind::list:
            return &members_.front().second;
        case Kind::object:
            for (const auto& [name, shape] : members_)
                if (name == key) return &shape;
            return nullptr;
        case Kind::scalar:
            return nullptr;
    }
    return nullptr;
}

Json parse_json(std::string_view text, const JsonShape& shape, MemoryBudget::Lease* lease) {
    // The library's reader copies every character of a run without strings,
    // numbers or literals ("[[],[],...]") into a buffer of its own, which
    // grows by doubling: up to one and a half times the text while it reads.
    struct Reading {
        MemoryBudget::Lease* lease;
        std::size_t bytes;
        ~Reading() {
            if (lease) lease->shrink(bytes);
        }
    } reading{lease, json_reading_cost(text.size())};
    if (lease) lease->grow(reading.bytes);
    Json document;
    DocumentBuilder builder(document, shape, lease);
    Json::sax_parse(text.begin(), text.end(), &builder);
    builder.finish();
    return document;
}

Json parse_json(std::string_view text) {
    return parse_json(text, JsonShape::any());
}

int open_regular_file(const std::filesystem::path& path, std::uintmax_t limit, std::uintmax_t& size) {
    const auto refuse_kind = [&] { throw LocalFileRefused("'" + path.string() + "' is not a regular file"); };
    // Looked at before it is opened: opening a device may already do
    // something, and a FIFO's open waits for a writer.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw_errno("cannot open '" + path.string() + "'");
    if (!S_ISREG(info.st_mode)) refuse_kind();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw_errno("cannot open '" + path.string() + "'");
    try {
        // The name may have been given to something else in between.
        if (::fstat(fd, &info) != 0) throw_errno("cannot read '" + path.string() + "'");
        if (!S_ISREG(info.st_mode)) refuse_kind();
        const auto bytes = static_cast<std::uintmax_t>(info.st_size);
        if (bytes > limit) {
            const std::string bound = limit >= 1024 * 1024 && limit % (1024 * 1024) == 0
                                          ? std::to_string(limit / (1024 * 1024)) + " MiB"
                                          : std::to_string(limit) + " bytes";
            throw LocalFileRefused("'" + path.string() + "' is larger than " + bound);
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            throw_errno("cannot read '" + path.string() + "'");
        size = bytes;
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

std::string read_text_file(const std::filesystem::path& path, std::uintmax_t limit) {
    std::uintmax_t size = 0;
    const int fd = open_regular_file(path, limit, size);
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    // A file that grows while it is read is still read up to the limit only.
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == text.size()) {
            if (text.size() > limit) throw LocalFileRefused("'" + path.string() + "' grew while it was read");
            text.resize(std::min<std::uintmax_t>(text.size() + 4096, limit + 1));
        }
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_errno("cannot read '" + path.string() + "'");
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return text;
}

void write_text_file_atomic(const std::filesystem::path& path, std::string_view content, bool durable) {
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
    if (durable && ::fsync(fd) != 0) fail("cannot write '" + path.string() + "'");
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

Json read_json_file(const std::filesystem::path& path, std::uintmax_t limit) {
    return parse_json(read_text_file(path, limit));
}

void write_json_file(const std::filesystem::path& path, const Json& value) {
    write_text_file_atomic(path, dump_json(value));
}

}  // namespace zuno
