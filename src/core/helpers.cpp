/*
 * Runs child programs through posix_spawn, with stdin closed off and stdout and stderr captured in
 * one pipe, and builds folder tools, 7-Zip archive checking and extraction, and small text helpers
 * on top of that. Archive extraction is done in two steps: check_archive lists the entries, from
 * the zip's own directory or from 7-Zip's technical listing, and find_escaping_entry walks every
 * path, hard link and symbolic link target with walk_inside. Only an archive with no escaping
 * entry is then extracted by extract_checked_archive. The slug and lowercase helpers share
 * for_each_code_point, so invalid bytes become U+FFFD in each of them.
 */
#include "core/helpers.hpp"

#include "core/common.hpp"
#include "core/logging.hpp"
#include "core/zip_listing.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utf8proc.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>

// Handed to posix_spawnp, so every child gets the launcher's own environment.
extern char** environ;

namespace zuno {

namespace {

// True only when utf8proc_iterate decodes every byte; an empty text is valid.
bool valid_utf8(std::string_view text) {
    auto data = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp;
        utf8proc_ssize_t n = utf8proc_iterate(data, left, &cp);
        if (n <= 0) return false;
        data += n;
        left -= n;
    }
    return true;
}

// Copying is deleted so the actions are destroyed exactly once, when spawn returns.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Both ends are close-on-exec, so a child gets an end only through spawn's dup2, whose new
// descriptor has that flag cleared. A closed end is marked -1, which makes close_end safe to call
// twice.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    }
    ~Pipe() { close_both(); }
    void close_end(int i) {
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = -1;
    }
    void close_both() {
        close_end(0);
        close_end(1);
    }
};

// Starts argv with the given stdin and stdout/stderr descriptors (-1: inherit).
pid_t spawn(const std::vector<std::string>& argv, int stdin_fd, int output_fd) {
    FileActions actions;
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(actions.get(), stdin_fd, STDIN_FILENO);
    if (output_fd >= 0) {
        posix_spawn_file_actions_adddup2(actions.get(), output_fd, STDOUT_FILENO);
        // stdout and stderr share the one descriptor, so the caller reads both as one interleaved
        // text.
        posix_spawn_file_actions_adddup2(actions.get(), output_fd, STDERR_FILENO);
    }
    std::vector<char*> raw;
    raw.reserve(argv.size() + 1);
    for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    // Children start with no blocked signals and default handlers, whatever
    // the launcher itself has set up.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // These five signals go back to their default handling in the child; its mask is set empty
    // below.
    for (int signal : {SIGTERM, SIGINT, SIGPIPE, SIGCHLD, SIGHUP}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // posix_spawnp looks raw[0] up on PATH and reports failure as its return value, not through
    // errno.
    int rc = ::posix_spawnp(&pid, raw[0], actions.get(), &attributes, raw.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start '" + argv[0] + "'");
    return pid;
}

// Gives the exit status (0..255), the negated signal for a killed child (SIGKILL gives -9), or -1
// otherwise; EINTR is retried.
int wait_exit_code(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

std::string path_text(const fs::path& path) {
    return path.string();
}

// rename, with a copy for targets on another file system.
void move_entry(const fs::path& from, const fs::path& to) {
    std::error_code code;
    fs::rename(from, to, code);
    if (!code) return;
    if (code != std::errc::cross_device_link) throw fs::filesystem_error("cannot move", from, to, code);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::remove(from);
}

// Copies one file through a temporary name, so a running executable can be
// replaced and a reader never meets half a file.
void copy_file_replacing(const fs::path& from, const fs::path& to) {
    // The temporary sits beside the target, so the final rename stays on one file system. One left
    // by an earlier try is removed first.
    fs::path temp = to;
    temp += ".copy-tmp";
    std::error_code ignored;
    fs::remove(temp, ignored);
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing);
    // Mode and modification time are set before the rename, so the target never appears with a
    // default mode.
    fs::permissions(temp, fs::status(from).permissions());
    fs::last_write_time(temp, fs::last_write_time(from));
    std::error_code code;
    fs::rename(temp, to, code);
    if (code) {
        fs::remove(temp, ignored);
        throw fs::filesystem_error("cannot replace", temp, to, code);
    }
}

// Keeps letters of each case class and the three number classes; punctuation, symbols and marks
// are dropped.
bool is_slug_kept(utf8proc_int32_t cp) {
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

bool is_space(utf8proc_int32_t cp) {
    // Tab to carriage return, the four C0 separators and NEL count as blanks, as do Unicode space,
    // line and paragraph separators.
    if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F) || cp == 0x85) return true;
    auto category = utf8proc_category(cp);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

void append_utf8(std::string& out, utf8proc_int32_t cp) {
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// Calls visit for every code point; invalid bytes become U+FFFD.
template <class Visit>
void for_each_code_point(std::string_view text, Visit visit) {
    auto data = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp;
        utf8proc_ssize_t n = utf8proc_iterate(data, left, &cp);
        // An undecodable byte gives one U+FFFD and a step of one byte, so "\xff\xfe" gives two.
        if (n <= 0) {
            cp = 0xFFFD;
            n = 1;
        }
        visit(cp);
        data += n;
        left -= n;
    }
}

}  // namespace

// In shell mode the arguments are joined with single blanks and no quoting, so {"echo", "a b"}
// runs "echo a b" and the shell sees two words.
std::pair<std::string, int> run_command(const std::vector<std::string>& args, bool shell) {
    if (args.empty()) throw std::invalid_argument("run_command needs a program");
    print_log("Running command " + quoted_list(args) + ".");

    std::vector<std::string> argv = args;
    if (shell) {
        std::string text;
        for (size_t i = 0; i < args.size(); ++i) text += (i ? " " : "") + args[i];
        argv = {"/bin/sh", "-c", text};
    }

    // The child's stdin is the read end of a pipe whose write end is closed at once, so it reads
    // end of file immediately.
    Pipe input;
    Pipe output;
    pid_t pid = spawn(argv, input.fds[0], output.fds[1]);
    input.close_both();  // the child gets nothing on stdin
    // The parent's copy of the write end must go, or the read loop below never sees end of file
    // while the child runs.
    output.close_end(1);

    std::string text;
    char chunk[65536];
    // Reads until end of file; a read error other than EINTR also ends the loop, keeping what came
    // so far.
    for (;;) {
        ssize_t n = ::read(output.fds[0], chunk, sizeof chunk);
        if (n > 0) {
            text.append(chunk, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            break;
        }
    }
    output.close_end(0);
    // Waiting only after all output is read: a child that fills the pipe buffer would otherwise
    // block and never exit.
    int code = wait_exit_code(pid);
    // Checked after the wait, so the child is reaped even when its output is refused.
    if (!valid_utf8(text)) throw std::runtime_error("the output of '" + args[0] + "' is not valid UTF-8");
    return {std::move(text), code};
}

// Failures are logged, not thrown.
void create_folder(const fs::path& folder) {
    std::error_code code;
    if (fs::is_directory(folder, code)) return;
    fs::create_directories(folder, code);
    if (code) print_error("Could not create folder '" + path_text(folder) + "'.", code.message());
}

// Empties the folder but keeps it. A link to a folder is removed as a link, since is_directory
// follows links and the is_symlink test stops that.
void clean_folder(const fs::path& folder) {
    std::error_code code;
    if (!fs::is_directory(folder, code)) return;
    for (const auto& entry : fs::directory_iterator(folder)) {  // throws when unlistable
        std::error_code entry_code;
        if (entry.is_directory(entry_code) && !entry.is_symlink(entry_code))
            fs::remove_all(entry.path(), entry_code);
        else
            fs::remove(entry.path(), entry_code);
        if (entry_code)
            print_error("Could not remove folder entry '" + path_text(entry.path()) + "'.", entry_code.message());
    }
}

void remove_folder(const fs::path& folder) {
    std::error_code code;
    if (!fs::is_directory(folder, code)) return;
    fs::remove_all(folder, code);  // a link to a folder loses the link only
    if (code) print_error("Could not remove folder '" + path_text(folder) + "'.", code.message());
}

// Lists everything first and moves afterwards, so moving never disturbs the iteration. Names
// starting with '.' are skipped, and so is the whole content of such folders.
bool merge_folders(const fs::path& src, const fs::path& dest, bool fix_cases) {
    struct Entry {
        fs::path path;
        bool folder;
    };
    std::vector<Entry> entries;
    try {
        if (!fs::is_directory(src))
            throw fs::filesystem_error("not a folder", src, std::make_error_code(std::errc::not_a_directory));
        // src itself becomes "." below, so dest is created even for an empty source.
        entries.push_back({src, true});
        for (auto it = fs::recursive_directory_iterator(src); it != fs::recursive_directory_iterator(); ++it) {
            const std::string name = it->path().filename().string();
            if (!name.empty() && name[0] == '.') {
                if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
                continue;
            }
            entries.push_back({it->path(), it->is_directory() && !it->is_symlink()});
        }
    } catch (const std::exception& error) {
        print_error("Could not merge folders '" + path_text(src) + "' => '" + path_text(dest) + "'.", error);
        return false;
    }
    // Sorting by path puts a folder before everything under it ("a" before "a/b"), so each target
    // folder exists before files are moved in.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.path.native() < b.path.native(); });

    bool ok = true;
    for (const auto& entry : entries) {
        std::string relative = entry.path.lexically_relative(src).string();
        if (relative.empty()) relative = ".";
        // Lowercases the whole relative path: "Data/Foo.TXT" goes to "data/foo.txt", and names
        // differing only in case reach the same target.
        if (fix_cases) relative = to_lower_utf8(relative);
        const fs::path target = (dest / relative).lexically_normal();
        if (entry.folder) {
            create_folder(target);
            continue;
        }
        try {
            move_entry(entry.path, target);
        } catch (const std::exception& error) {
            print_error("Could not move folder entry '" + path_text(entry.path) + "'.", error);
            ok = false;
        }
    }
    // False when any move failed; folders that could not be created are only logged by
    // create_folder.
    return ok;
}

// Directory links are followed, and files are copied from their canonical path, so linked content
// is copied as real files. A failing entry is skipped, an iteration error stops the walk, and all
// failures end in one log line.
void copy_folder(const fs::path& src, const fs::path& dst) {
    bool failed = false;
    std::error_code code;
    fs::create_directories(dst, code);
    if (code || !fs::is_directory(dst, code)) {
        failed = true;
    } else {
        try {
            const auto options = fs::directory_options::follow_directory_symlink;
            for (auto it = fs::recursive_directory_iterator(src, options); it != fs::recursive_directory_iterator();
                 it.increment(code)) {
                if (code) {
                    failed = true;
                    break;
                }
                const fs::path target = dst / it->path().lexically_relative(src);
                try {
                    // is_directory follows links, so a linked folder becomes a real folder under
                    // dst.
                    if (fs::is_directory(it->path()))
                        fs::create_directories(target);
                    else
                        copy_file_replacing(fs::canonical(it->path()), target);
                } catch (const std::exception&) {
                    failed = true;
                }
            }
        } catch (const std::exception&) {
            failed = true;
        }
    }
    if (failed) print_log("Could not copy folder ('" + path_text(src) + "' -> '" + path_text(dst) + "').");
}

void open_folder(const fs::path& path) {
#if defined(__APPLE__)
    const char* opener = "open";
#elif defined(_WIN32)
    const char* opener = "explorer";
#else
    const char* opener = "xdg-open";
#endif
    // The opener inherits the launcher's stdin, stdout and stderr.
    pid_t pid = spawn({opener, path.string()}, -1, -1);
    // Reap the file manager in the background; nobody waits for it.
    std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

std::string get_7zip_command() {
#if defined(_WIN32)
    const std::string name = "7z.exe";
#elif defined(__APPLE__)
    const std::string name = "7zz";
#else
    const std::string name = "7z";
#endif
    const std::string dist = get_dist_path();
    // With a dist path the tool beside it is used; otherwise the bare name is resolved on PATH by
    // posix_spawnp.
    return dist.empty() ? name : (fs::path(dist) / name).string();
}

namespace {

// Splits an entry path at slashes and backslashes (both separate folders for
// some archive tool on some system).
std::vector<std::string> path_parts(std::string_view path) {
    // Empty parts are kept: "a//b/" gives "a", "", "b", "" and an empty path one empty part;
    // walk_inside skips them.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool is_rooted(std::string_view path) {
    // Rooted means a leading slash or backslash, or a drive letter with a colon, including a
    // drive-relative "C:x".
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
    const bool letter = !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return letter && path.size() >= 2 && path[1] == ':';  // a drive: C:x or C:\x
}

std::string joined(const std::vector<std::string>& parts, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += (i ? "/" : "") + parts[i];
    return text;
}

// Walks parts from the folder start (normalised parts), refusing a climb
// above the root and a step through one of the links. False when it leaves.
bool walk_inside(std::vector<std::string> folder, const std::vector<std::string>& parts,
                 const std::vector<std::string>& links, std::vector<std::string>* end = nullptr) {
    // Links are stored as normalised paths joined with '/', so the current folder is compared the
    // same way.
    auto is_link = [&](const std::vector<std::string>& at) {
        return std::find(links.begin(), links.end(), joined(at, at.size())) != links.end();
    };
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part.empty() || part == ".") continue;
        // Going on from a link of the archive would follow it on disk.
        if (!folder.empty() && is_link(folder)) return false;
        if (part == "..") {
            // ".." from the root leaves it: "a/../.." fails on the second "..".
            if (folder.empty()) return false;
            folder.pop_back();
        } else {
            folder.push_back(part);
        }
    }
    if (end) *end = std::move(folder);
    return true;
}

// Takes the last blank-separated word: "A lrwxrwxrwx" is tested as "lrwxrwxrwx".
bool is_link_mode(std::string_view mode) {
    // The Unix mode column, as in "A lrwxrwxrwx" or "lrw-r--r--".
    const size_t blank = mode.rfind(' ');
    if (blank != std::string_view::npos) mode.remove_prefix(blank + 1);
    return mode.size() == 10 && mode[0] == 'l';
}

}  // namespace

// Lines before the first one starting with ten dashes are header and skipped. Each "Path" line
// starts an entry, and the following keys fill that entry. Keys before the first Path are ignored.
std::vector<ArchiveEntry> parse_7zip_technical_listing(std::string_view listing) {
    std::vector<ArchiveEntry> entries;
    bool in_entries = false;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string_view::npos) end = listing.size();
        std::string_view line = listing.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!in_entries) {
            in_entries = line.substr(0, 10) == "----------";
            continue;
        }
        const size_t equals = line.find(" = ");
        // "Key =" with an empty value has no blank after the sign.
        const size_t bare = line.size() >= 2 && line.substr(line.size() - 2) == " =" ? line.size() - 2 : line.npos;
        const size_t split = equals != line.npos ? equals : bare;
        if (split == line.npos) continue;
        const std::string_view key = line.substr(0, split);
        const std::string_view value = split + 3 <= line.size() ? line.substr(split + 3) : std::string_view();
        if (key == "Path") {
            entries.push_back({std::string(value), false, {}, {}});
        } else if (entries.empty()) {
            continue;
        } else if (key == "Attributes" || key == "Mode") {
            if (is_link_mode(value)) entries.back().symlink = true;
        } else if (key == "Symbolic Link" && !value.empty()) {
            entries.back().symlink = true;
            entries.back().link_target = std::string(value);
        } else if (key == "Hard Link") {
            entries.back().hard_link = std::string(value);
        }
    }
    return entries;
}

// Makes two passes: the first collects the normalised paths of all link entries, and the second
// checks each entry's own path, its hard link and its link target against them. The path of the
// first entry that fails is returned.
std::optional<std::string> find_escaping_entry(const std::vector<ArchiveEntry>& entries,
                                               const std::function<std::string(const std::string&)>& read_link) {
    std::vector<std::string> links;
    for (const auto& entry : entries) {
        if (!entry.symlink) continue;
        std::vector<std::string> at;
        // A link whose own path climbs out is not collected; the second pass refuses it anyway.
        if (walk_inside({}, path_parts(entry.path), {}, &at)) links.push_back(joined(at, at.size()));
    }
    for (const auto& entry : entries) {
        std::vector<std::string> at;
        // With the links known, a file stored under one is refused: with link "l", the entry
        // "l/evil" fails here.
        if (is_rooted(entry.path) || !walk_inside({}, path_parts(entry.path), links, &at)) return entry.path;
        if (!entry.hard_link.empty() &&
            (is_rooted(entry.hard_link) || !walk_inside({}, path_parts(entry.hard_link), links)))
            return entry.path;
        if (!entry.symlink) continue;
        std::string target = entry.link_target;
        if (target.empty()) {
            // A wildcard in the name would make 7-Zip read other entries too.
            if (entry.path.find_first_of("*?") != std::string::npos) return entry.path;
            try {
                target = read_link(entry.path);
            } catch (const std::exception&) {
                return entry.path;
            }
        }
        // at is empty when the path normalises to the root, such as "." or "a/..", leaving no
        // folder for the link to sit in.
        if (target.empty() || is_rooted(target) || at.empty()) return entry.path;
        // A relative target is resolved from the link's folder: for "a/b/l", "../x" reaches "a/x",
        // while "../../../x" climbs out.
        at.pop_back();  // the link's own folder
        if (!walk_inside(at, path_parts(target), links)) return entry.path;
    }
    return std::nullopt;
}

// Any exception, including a failing listing, refuses the archive.
bool check_archive(const fs::path& path) {
    try {
        std::optional<std::string> escaping;
        if (const auto entries = plain_zip_entries(path)) {
            // A plain zip's own directory tells all 7-Zip would list, so
            // no process is started for it; it holds no links to read.
            escaping = find_escaping_entry(
                *entries, [](const std::string&) -> std::string { throw std::runtime_error("cannot read the link"); });
        } else {
            const std::string tool = get_7zip_command();
            auto [listing, listed] = run_command({tool, "l", "-slt", path.string()});
            (void)listed;  // a damaged archive lists in part and fails when extracted
            escaping = find_escaping_entry(parse_7zip_technical_listing(listing), [&](const std::string& name) {
                // Extracts only that entry to stdout, where a link's content is its target text.
                // The other streams are silenced because run_command mixes stderr into the same
                // text, and "--" keeps a name starting with '-' from being taken as a switch.
                auto [target, code] =
                    run_command({tool, "x", "-so", "-bso0", "-bsp0", "-bse0", path.string(), "--", name});
                if (code != 0) throw std::runtime_error("cannot read the link");
                return target;
            });
        }
        if (escaping) {
            print_error("Refusing archive '" + path_text(path) + "'.",
                        "The entry '" + *escaping + "' would land outside the target folder.");
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        print_error("Could not launch 7-Zip.", error);
        return false;
    }
}

// True on a known out-of-space message, or when the known free space is below FULL_DISK_SLACK;
// with no measure only the messages count.
bool out_of_space(std::string_view output, std::optional<std::uint64_t> available) {
    for (std::string_view says : {"No space left on device", "errno=28 ", "not enough space on the disk"})
        if (output.find(says) != std::string_view::npos) return true;
    return available && *available < FULL_DISK_SLACK;
}

// Success is judged only by 7-Zip's "Everything is Ok" line.
bool extract_checked_archive(const fs::path& path, const fs::path& dest) {
    try {
        auto [output, code] = run_command({get_7zip_command(), "x", path.string(), "-y", "-o" + dest.string()});
        (void)code;  // 7-Zip's own words decide, not its exit code
        if (output.find("Everything is Ok") != std::string::npos) return true;
        // Measured before the caller clears what was extracted.
        fs::path folder = dest.parent_path().empty() ? dest : dest.parent_path();
        std::error_code failed;
        while (!folder.empty() && !fs::exists(folder, failed) && folder != folder.parent_path())
            folder = folder.parent_path();
        const fs::space_info space = fs::space(folder, failed);
        const std::optional<std::uint64_t> available =
            failed ? std::nullopt : std::optional<std::uint64_t>(space.available);
        // Only a full disk is reported here; any other failure returns false without a message.
        if (out_of_space(output, available))
            print_error("Could not extract archive '" + path_text(path) + "'.",
                        "The disk is full: '" + path_text(folder) + "' has " +
                            pretty_size(static_cast<double>(available.value_or(0))) + " free.");
        return false;
    } catch (const std::exception& error) {
        print_error("Could not launch 7-Zip.", error);
        return false;
    }
}

bool extract_archive(const fs::path& path, const fs::path& dest) {
    // Extraction runs only after the check found no escaping entry.
    return check_archive(path) && extract_checked_archive(path, dest);
}

// The name column starts after the last blank of the first dashed line; the lines up to the next
// dashed line are entries, and a line shorter than the column gives an empty name.
std::vector<std::string> parse_7zip_listing(std::string_view listing) {
    std::vector<std::string> names;
    std::optional<size_t> column;
    size_t start = 0;
    while (start <= listing.size()) {
        size_t end = listing.find('\n', start);
        std::string_view line =
            listing.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.substr(0, 5) == "-----") {
            if (column) break;
            size_t blank = line.rfind(' ');
            if (blank != std::string_view::npos) column = blank + 1;
        } else if (column) {
            names.emplace_back(line.size() > *column ? line.substr(*column) : std::string_view());
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return names;
}

// Every name must begin with one of CONTENT_TYPES; an empty list passes.
bool names_are_content(const std::vector<std::string>& names) {
    return std::all_of(names.begin(), names.end(), [](const std::string& name) {
        return std::any_of(CONTENT_TYPES.begin(), CONTENT_TYPES.end(),
                           [&](std::string_view type) { return name.compare(0, type.size(), type) == 0; });
    });
}

// When 7-Zip cannot be run or its listing cannot be parsed, the archive is accepted and only an
// error is logged.
bool validate_archive(const fs::path& path) {
    std::string output;
    try {
        output = run_command({get_7zip_command(), "l", path.string()}).first;
    } catch (const std::exception& error) {
        print_error("Could not launch 7-Zip.", error);
        return true;
    }
    try {
        return names_are_content(parse_7zip_listing(output));
    } catch (const std::exception& error) {
        print_error("Could not parse 7-Zip output.", error);
        return true;
    }
}

// Divides by 1024 until the value is below it and prints one decimal: 1536 gives "1.5KiB" and 1023
// gives "1023.0B". Past Zi it stays in YiB.
std::string pretty_size(double size) {
    static constexpr std::array<const char*, 8> prefixes = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei", "Zi"};
    char text[64];
    for (const char* prefix : prefixes) {
        if (std::fabs(size) < 1024.0) {
            std::snprintf(text, sizeof text, "%.1f%sB", size, prefix);
            return text;
        }
        size /= 1024.0;
    }
    std::snprintf(text, sizeof text, "%.1fYiB", size);
    return text;
}

// MD5 digest of the text as lowercase hex, 32 characters long.
std::string hashed_string(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
    return hex_string(digest, length);
}

std::string hex_string(const unsigned char* bytes, std::size_t size) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    // High nibble first, so byte 0xA5 gives "a5".
    for (std::size_t i = 0; i < size; ++i) {
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 0x0F];
    }
    return out;
}

// Items are wrapped in single quotes as they are; quotes inside them are not escaped.
std::string quoted_list(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) text += ", ";
        text += "'" + items[i] + "'";
    }
    return text + "]";
}

// Maps each code point through utf8proc_tolower; an invalid byte becomes a three-byte U+FFFD, so
// the output can be longer than the input.
std::string to_lower_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_code_point(text, [&](utf8proc_int32_t cp) { append_utf8(out, utf8proc_tolower(cp)); });
    return out;
}

// Example: "Hello,  World!" lowercases, drops the comma and "!", and turns the two blanks into one
// underscore, giving "hello_world".
std::string slugify(std::string_view name) {
    std::string out;
    bool in_run = false;  // inside a run of underscores and blanks
    for_each_code_point(name, [&](utf8proc_int32_t cp) {
        cp = utf8proc_tolower(cp);
        if (cp == '_' || is_space(cp)) {
            if (!in_run) out += '_';
            in_run = true;
            return;
        }
        if (cp == '-' || is_slug_kept(cp)) {
            append_utf8(out, cp);
            in_run = false;
        }
        // Anything else is deleted, so the blanks around it join one run.
    });
    // Leading and trailing '-' and '_' are trimmed; a name made only of these gives an empty slug.
    size_t first = out.find_first_not_of("-_");
    if (first == std::string::npos) return {};
    size_t last = out.find_last_not_of("-_");
    return out.substr(first, last - first + 1);
}

}  // namespace zuno
