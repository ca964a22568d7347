// Download links kept for the next start: CONFIG_DIR/pending-links.json, a
// list of [name, url] pairs. The running launcher writes it while it closes
// and takes it in when it starts; a second start that could not hand its
// links over adds them. Every reader and writer holds an exclusive lock on
// pending-links.lock beside it (bounded wait), so none of them loses what
// another one wrote.
#pragma once

#include "packages/ordered_map.hpp"

#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuno {

using PendingLink = std::pair<std::string, std::string>;  // name, url

std::filesystem::path pending_links_path();

// Takes every link out of the file and removes it. A file that cannot be
// read is logged ("Could not read '<path>'.") and removed. Any thread.
std::vector<PendingLink> take_pending_links();

// Replaces the links this process wrote last time (written) with queue and
// keeps those others added meanwhile, after queue; the file is removed when
// nothing is left. written becomes what the file holds. Returns the others'
// links, for the caller's queue. Failures are logged. Any thread.
std::vector<PendingLink> store_pending_links(const std::vector<PendingLink>& queue, std::vector<PendingLink>& written);

// Adds links at the end of the file, creating its folder. Throws on failure.
void append_pending_links(const std::vector<PendingLink>& links);

// The download links of a command line, as the running launcher would
// queue them (parse_uri's name and address).
std::vector<PendingLink> download_links_of(const std::vector<std::string>& args);

// For a second start whose command line did not reach the running
// launcher: keeps its download links for the next start and says so on
// standard error. True when every link of the command line was kept (there
// was at least one and nothing else to act on). Writes no log.
bool keep_links_for_next_start(const std::vector<std::string>& args);

// The download links a launcher holds until a local install takes them. UI
// thread.
class LinkQueue {
public:
    bool empty() const { return links_.empty(); }
    const std::deque<PendingLink>& links() const { return links_; }
    void push(std::string name, std::string url);
    void clear() { links_.clear(); }
    // Takes every link, in the order they came.
    std::vector<PendingLink> take();
    // Takes in the links an earlier run kept; each is logged as queued.
    void load();
    // Keeps the queue in the pending links' file for the next start (while
    // closing): what second starts added meanwhile joins the queue, so each
    // later save keeps it too.
    void save();

private:
    std::deque<PendingLink> links_;
    std::vector<PendingLink> written_;  // what this launcher last wrote to the file
};

// What a local install downloads: a name given twice keeps its first place
// and its last address.
OrderedMap<std::string> download_files(const std::vector<PendingLink>& links);

}  // namespace zuno
