/*
 * Keeps download links in a JSON file under the config folder across launcher starts. Each
 * read-modify-write is wrapped in a LinksLock, an flock on a sibling lock file. A starting
 * launcher drains the file through LinkQueue::load. On closing, LinkQueue::save calls
 * store_pending_links, which uses written_ to tell this launcher's own earlier write from links
 * other starts appended. A second start that fails to reach the running launcher adds its links
 * through keep_links_for_next_start.
 */
#include "model/pending_links.hpp"

#include "core/common.hpp"
#include "core/json_io.hpp"
#include "core/logging.hpp"
#include "integration/links.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace zuno {

namespace fs = std::filesystem;

namespace {

// The file's lock for one read-modify-write. Held by another process only
// for such a moment; a holder that hangs is waited for five seconds, then
// the work goes on without the lock rather than losing the links.
class LinksLock {
public:
    LinksLock() {
        const fs::path path = CONFIG_DIR() / "pending-links.lock";
        // O_NOFOLLOW makes the open fail when the lock path is a symlink; any failed open leaves
        // fd_ at -1 and the caller proceeds unlocked.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The non-blocking attempt is retried every 10 ms, roughly 500 times within five seconds.
        // EINTR and EWOULDBLOCK retry; any other error gives up at once.
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= give_up) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~LinksLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    LinksLock(const LinksLock&) = delete;
    LinksLock& operator=(const LinksLock&) = delete;

private:
    int fd_ = -1;
};

// The file's links; nothing when there is no file. Throws when it cannot be
// read or is not a list; entries of another form are skipped.
std::vector<PendingLink> read_links(const fs::path& path) {
    std::vector<PendingLink> links;
    std::error_code code;
    // symlink_status inspects the entry itself, so a symlink counts as present even when its
    // target is missing.
    if (!fs::exists(fs::symlink_status(path, code))) return links;
    const Json list = read_json_file(path);
    if (!list.is_array()) throw std::runtime_error("the top level is not a JSON list");
    for (const Json& link : list) {
        // Entries such as ["a"] or ["a", 1] are dropped without an error, while the rest of the
        // list is kept.
        if (link.is_array() && link.size() == 2 && link[0].is_string() && link[1].is_string())
            links.emplace_back(link[0].get<std::string>(), link[1].get<std::string>());
    }
    return links;
}

void write_links(const fs::path& path, const std::vector<PendingLink>& links) {
    std::error_code code;
    if (links.empty()) {
        // An empty list removes the file instead of writing "[]"; a failed removal is ignored.
        fs::remove(path, code);
        return;
    }
    Json list = Json::array();
    for (const auto& [name, url] : links) list.push_back(Json::array({name, url}));
    write_json_file(path, list);
}

}  // namespace

fs::path pending_links_path() {
    return CONFIG_DIR() / "pending-links.json";
}

std::vector<PendingLink> take_pending_links() {
    const fs::path path = pending_links_path();
    std::error_code code;
    if (!fs::exists(fs::symlink_status(path, code))) return {};
    LinksLock lock;
    std::vector<PendingLink> links;
    try {
        links = read_links(path);
    } catch (const std::exception& error) {
        print_error("Could not read '" + path.string() + "'.", error);
    }
    // The file is removed even when it could not be read, still under the lock.
    fs::remove(path, code);
    return links;
}

std::vector<PendingLink> store_pending_links(const std::vector<PendingLink>& queue, std::vector<PendingLink>& written) {
    const fs::path path = pending_links_path();
    std::vector<PendingLink> others;
    std::error_code code;
    // Nothing to write and nothing to keep: not even the lock file is made.
    if (queue.empty() && written.empty() && !fs::exists(fs::symlink_status(path, code))) return others;
    try {
        LinksLock lock;
        // mine is a copy so that each on-disk match consumes one entry. With written [a] and a
        // file [a, a], one a is ours and the second counts as another start's.
        std::vector<PendingLink> mine = written;
        std::vector<PendingLink> on_disk;
        try {
            on_disk = read_links(path);
        } catch (const std::exception& error) {
            print_error("Could not read '" + path.string() + "'.", error);
        }
        // What is there beyond our own last write came from other starts.
        for (auto& link : on_disk) {
            const auto own = std::find(mine.begin(), mine.end(), link);
            if (own != mine.end())
                mine.erase(own);
            else
                others.push_back(std::move(link));
        }
        // The new queue comes first and the other starts' links follow it.
        std::vector<PendingLink> content = queue;
        content.insert(content.end(), others.begin(), others.end());
        write_links(path, content);
        // written changes only after write_links returns; if it throws, written keeps the previous
        // write.
        written = std::move(content);
    } catch (const std::exception& error) {
        print_error("Could not write '" + path.string() + "'.", error);
    }
    return others;
}

void append_pending_links(const std::vector<PendingLink>& links) {
    const fs::path path = pending_links_path();
    // create_directories throws on failure, which propagates to the caller together with a failed
    // write.
    fs::create_directories(path.parent_path());
    LinksLock lock;
    std::vector<PendingLink> content;
    try {
        content = read_links(path);
    } catch (const std::exception&) {
        // A damaged file holds nothing to keep; ours take its place.
    }
    content.insert(content.end(), links.begin(), links.end());
    write_links(path, content);
}

std::vector<PendingLink> download_links_of(const std::vector<std::string>& args) {
    std::vector<PendingLink> links;
    for (const std::string& arg : args) {
        if (arg.rfind(APP_URI, 0) != 0) continue;
        const UriRequest request = parse_uri(arg);
        if (request.type == "download") links.emplace_back(request.filename, request.url);
    }
    return links;
}

bool keep_links_for_next_start(const std::vector<std::string>& args) {
    const std::vector<PendingLink> links = download_links_of(args);
    if (links.empty()) return false;
    try {
        append_pending_links(links);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Could not keep the download for the next start of %s.\n  %s\n",
                     std::string(APP_TITLE).c_str(), error.what());
        return false;
    }
    for (const auto& [name, url] : links)
        std::fprintf(stderr, "Could not hand the download '%s' to the running %s: it is kept for the next start.\n",
                     url.c_str(), std::string(APP_TITLE).c_str());
    // Links of other kinds (join, lobby) in the same command line are lost.
    const auto other = std::count_if(args.begin() + (args.empty() ? 0 : 1), args.end(), [](const std::string& arg) {
        return arg.rfind(APP_URI, 0) == 0 || arg.rfind("discord", 0) == 0;
    });
    return static_cast<std::size_t>(other) == links.size();
}

void LinkQueue::push(std::string name, std::string url) {
    links_.emplace_back(std::move(name), std::move(url));
}

std::vector<PendingLink> LinkQueue::take() {
    // The strings are moved out, and clear() then drops the emptied entries.
    std::vector<PendingLink> taken(std::make_move_iterator(links_.begin()), std::make_move_iterator(links_.end()));
    links_.clear();
    return taken;
}

void LinkQueue::load() {
    for (auto& [name, url] : take_pending_links()) {
        print_log("Adding download to queue: " + name + " => " + url);
        push(std::move(name), std::move(url));
    }
}

void LinkQueue::save() {
    const std::vector<PendingLink> queue(links_.begin(), links_.end());
    // The other starts' links join links_, so the next save writes them as part of the queue and
    // they become this launcher's own in written_.
    for (auto& link : store_pending_links(queue, written_)) links_.push_back(std::move(link));
}

OrderedMap<std::string> download_files(const std::vector<PendingLink>& links) {
    OrderedMap<std::string> files;
    for (const auto& [name, url] : links) {
        // For [("a", u1), ("b", u2), ("a", u3)], the result is a => u3, b => u2.
        if (std::string* present = files.find(name))
            *present = url;
        else
            files.append(name, url);
    }
    return files;
}

}  // namespace zuno
