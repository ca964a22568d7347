#include "core/zip_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace zuno {

namespace {

constexpr std::uint32_t LOCAL_HEADER = 0x04034b50;
constexpr std::uint32_t CENTRAL_HEADER = 0x02014b50;
constexpr std::uint32_t END_OF_DIRECTORY = 0x06054b50;
constexpr std::uint32_t ZIP64_LOCATOR = 0x07064b50;
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t CENTRAL_SIZE = 46;
constexpr std::size_t LOCAL_SIZE = 30;
constexpr std::size_t MAX_COMMENT = 0xffff;
// Extra field of Info-ZIP that gives an entry a second (UTF-8) name.
constexpr std::uint16_t UNICODE_PATH = 0x7075;
// A directory bigger than this is no package's; 7-Zip lists it.
constexpr std::uint64_t MAX_DIRECTORY = 64 * 1024 * 1024;

std::uint16_t u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

class File {
public:
    explicit File(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // The size of a regular file; nothing for anything else.
    std::optional<std::uint64_t> size() const {
        struct stat info {};
        if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
        return static_cast<std::uint64_t>(info.st_size);
    }
    // Exactly size bytes at offset.
    bool read(std::uint64_t offset, std::size_t size, std::string& out) const {
        out.resize(size);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd_, out.data() + done, size - done, static_cast<off_t>(offset + done));
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_;
};

// Whether extra (an entry's extra fields) holds a field of the given id;
// malformed fields count as holding it.
bool has_field(std::string_view extra, std::uint16_t id) {
    while (!extra.empty()) {
        if (extra.size() < 4) return true;
        const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
        const std::size_t size = u16(p + 2);
        if (u16(p) == id || extra.size() < 4 + size) return true;
        extra.remove_prefix(4 + size);
    }
    return false;
}

// Where the central directory lies and how many entries it names, from
// the end record; nothing for an archive 7-Zip could read another way
// (several disks, zip64, data after the end record).
struct Directory {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint16_t count = 0;
};

std::optional<Directory> find_directory(const File& file, std::uint64_t size) {
    // The end record, whose comment must reach exactly to the end.
    const std::uint64_t tail_size = std::min<std::uint64_t>(size, END_SIZE + MAX_COMMENT);
    std::string tail;
    if (!file.read(size - tail_size, static_cast<std::size_t>(tail_size), tail)) return std::nullopt;
    const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
    std::optional<std::size_t> end;
    for (std::size_t at = tail.size() - END_SIZE + 1; at-- > 0;) {
        if (u32(t + at) == END_OF_DIRECTORY && at + END_SIZE + u16(t + at + 20) == tail.size()) {
            end = at;
            break;
        }
    }
    if (!end) return std::nullopt;
    const unsigned char* e = t + *end;
    const std::uint64_t end_offset = size - tail_size + *end;
    const std::uint16_t disk = u16(e + 4);
    const std::uint16_t directory_disk = u16(e + 6);
    const std::uint16_t here = u16(e + 8);
    const std::uint16_t count = u16(e + 10);
    const std::uint32_t directory_size = u32(e + 12);
    const std::uint32_t directory_offset = u32(e + 16);
    if (disk != 0 || directory_disk != 0 || here != count || count == 0xffff || directory_size == 0xffffffff ||
        directory_offset == 0xffffffff || directory_size > MAX_DIRECTORY ||
        std::uint64_t{directory_offset} + directory_size != end_offset)
        return std::nullopt;
    if (end_offset >= 20) {
        std::string locator;
        if (!file.read(end_offset - 20, 4, locator) ||
            u32(reinterpret_cast<const unsigned char*>(locator.data())) == ZIP64_LOCATOR)
            return std::nullopt;
    }

    return Directory{directory_offset, directory_size, count};
}

}  // namespace

std::optional<std::vector<ArchiveEntry>> plain_zip_entries(const std::filesystem::path& path) {
    try {
        File file(path);
        const std::optional<std::uint64_t> size = file.size();
        if (!size || *size < END_SIZE + LOCAL_SIZE) return std::nullopt;
        std::string head;
        if (!file.read(0, 4, head) || u32(reinterpret_cast<const unsigned char*>(head.data())) != LOCAL_HEADER)
            return std::nullopt;

        const std::optional<Directory> found = find_directory(file, *size);
        if (!found) return std::nullopt;
        const auto [directory_offset, directory_size, count] = *found;

        std::string directory;
        if (!file.read(directory_offset, directory_size, directory)) return std::nullopt;
        const auto* d = reinterpret_cast<const unsigned char*>(directory.data());
        std::vector<ArchiveEntry> entries;
        // Where each entry's local header begins and its data ends: together
        // they must fill the archive up to the directory, leaving no room
        // for an entry the directory does not name.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
        std::size_t at = 0;
        std::string local;
        for (std::uint16_t i = 0; i < count; ++i) {
            if (directory.size() - at < CENTRAL_SIZE || u32(d + at) != CENTRAL_HEADER) return std::nullopt;
            const unsigned char* c = d + at;
            const std::size_t name_size = u16(c + 28);
            const std::size_t extra_size = u16(c + 30);
            const std::size_t comment_size = u16(c + 32);
            const std::uint16_t flags = u16(c + 8);
            const std::uint32_t packed = u32(c + 20);
            const std::uint16_t entry_disk = u16(c + 34);
            const std::uint32_t external = u32(c + 38);
            const std::uint32_t local_offset = u32(c + 42);
            const std::size_t record = CENTRAL_SIZE + name_size + extra_size + comment_size;
            if (directory.size() - at < record || entry_disk != 0 || local_offset == 0xffffffff ||
                u32(c + 20) == 0xffffffff || u32(c + 24) == 0xffffffff)
                return std::nullopt;
            const std::string name(directory, at + CENTRAL_SIZE, name_size);
            const std::string_view extra(directory.data() + at + CENTRAL_SIZE + name_size, extra_size);
            // A link (in the Unix mode, whatever system made the entry),
            // a name 7-Zip may read otherwise, or a second name: 7-Zip lists it.
            if ((external >> 16 & 0170000) == 0120000 || name.empty() ||
                name.find_first_of(std::string_view("\\\0", 2)) != std::string::npos || has_field(extra, UNICODE_PATH))
                return std::nullopt;
            // The entry's own header must name it the same way, and alone.
            if (std::uint64_t{local_offset} + LOCAL_SIZE > directory_offset ||
                !file.read(local_offset, LOCAL_SIZE, local))
                return std::nullopt;
            const auto* l = reinterpret_cast<const unsigned char*>(local.data());
            const std::size_t local_name_size = u16(l + 26);
            const std::size_t local_extra_size = u16(l + 28);
            const std::uint64_t data = std::uint64_t{local_offset} + LOCAL_SIZE + local_name_size + local_extra_size;
            if (u32(l) != LOCAL_HEADER || local_name_size != name_size || data > directory_offset ||
                !file.read(local_offset + LOCAL_SIZE, name_size + local_extra_size, local) ||
                local.compare(0, name_size, name) != 0 ||
                has_field(std::string_view(local).substr(name_size), UNICODE_PATH))
                return std::nullopt;
            spans.emplace_back(local_offset, data + packed);
            // A data descriptor may follow the data (12 or 16 bytes, with
            // its optional signature).
            if (flags & 0x8) spans.emplace_back(data + packed, 0);
            // 7-Zip lists a folder without its closing slash.
            // (A rooted name stays as it is: it is refused as it stands.)
            const bool folder = name.size() > 1 && name.back() == '/' && name.front() != '/';
            entries.push_back({folder ? name.substr(0, name.size() - 1) : name, false, {}, {}});
            at += record;
        }
        if (at != directory.size()) return std::nullopt;
        std::sort(spans.begin(), spans.end());
        std::uint64_t reached = 0;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            const auto [begin, finish] = spans[i];
            if (finish == 0) {  // a descriptor's place: the next span starts 12 or 16 bytes on
                const std::uint64_t next = i + 1 < spans.size() ? spans[i + 1].first : directory_offset;
                if (begin != reached || (next - begin != 12 && next - begin != 16)) return std::nullopt;
                reached = next;
                continue;
            }
            if (begin != reached) return std::nullopt;
            reached = finish;
        }
        if (reached != directory_offset) return std::nullopt;
        return entries;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace zuno
