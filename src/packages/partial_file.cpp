/*
 * Hashes with OpenSSL's SHA-256 and writes a download into `<dest>.part` before it takes dest's
 * place. The sink gathers bytes into a buffer of CHUNK_SIZE and writes only whole chunks, feeding
 * each written chunk to the digest. digested_ tracks how many bytes the digest covers, so
 * reopening to append hashes the part file again only when the digest does not already cover it.
 * The call order is open, then take or write_gathered, then commit, which returns the hex digest.
 */
#include "packages/partial_file.hpp"

#include "core/helpers.hpp"

#include <openssl/evp.h>
#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace zuno {

namespace {

// errno is read when the exception is built, so call this straight after the failing call, before
// anything else can change errno.
[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

struct Sha256::Impl {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

// Starting the digest here lets update be called at once; a context that could not be made throws
// from reset.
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
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw_errno("cannot open '" + path.string() + "'");
    std::vector<char> block(CHUNK_SIZE);
    for (;;) {
        const size_t n = std::fread(block.data(), 1, block.size(), file.get());
        update(block.data(), n);
        // A short read means end of file or an error, and only ferror tells which.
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
    // Resetting lets the same object start a new digest.
    reset();
    return hex_string(digest, length);
}

PartialFile::PartialFile(fs::path dest, bool hash) : dest_(std::move(dest)), hash_(hash) {
    part_ = dest_;
    part_ += ".part";
    chunk_.reserve(CHUNK_SIZE);
}

PartialFile::~PartialFile() {
    abandon();
}

std::uint64_t PartialFile::size_on_disk() const {
    std::error_code code;
    if (!fs::exists(part_, code)) return 0;
    const auto size = fs::file_size(part_, code);
    return code ? 0 : size;
}

void PartialFile::open(bool append) {
    abandon();
    chunk_.clear();
    // done_ counts the bytes already in the part file, so appending begins after them.
    done_ = append ? size_on_disk() : 0;
    file_ = std::fopen(part_.c_str(), append ? "ab" : "wb");
    if (!file_) throw_errno("cannot open '" + part_.string() + "'");
    // Chunks are gathered here already; a second buffer only costs.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    if (hash_ && (!append || digested_ != done_)) {
        // The digest starts from the bytes already on disk, unless this
        // sink wrote them and holds them already.
        digest_.reset();
        if (append) digest_.update_from_file(part_);
        digested_ = done_;
    }
    // This flag is set only on the sink's first open, so a later reopen cannot clear it.
    if (!ours_) resumed_earlier_part_ = append && done_ > 0;
    ours_ = true;
}

void PartialFile::discard() {
    abandon();
    chunk_.clear();
    done_ = 0;
    fs::remove(part_);
}

// For example, with 100 bytes of room and 250 offered, 100 are taken, the chunk is written and
// true is returned, leaving 150 in data for the next call.
bool PartialFile::take(std::string_view& data) {
    const size_t room = CHUNK_SIZE - chunk_.size();
    const size_t count = std::min(room, data.size());
    chunk_.insert(chunk_.end(), data.data(), data.data() + count);
    data.remove_prefix(count);
    if (chunk_.size() < CHUNK_SIZE) return false;
    write_chunk();
    return true;
}

bool PartialFile::write_gathered() {
    if (chunk_.empty()) return false;
    write_chunk();
    return true;
}

void PartialFile::write_chunk() {
    if (!file_) throw std::runtime_error("no response body");
    if (std::fwrite(chunk_.data(), 1, chunk_.size(), file_) != chunk_.size())
        throw_errno("cannot write '" + part_.string() + "'");
    if (hash_) digest_.update(chunk_.data(), chunk_.size());
    done_ += chunk_.size();
    digested_ = done_;
    chunk_.clear();
}

// The gathered remainder goes out first, because a shorter final chunk is never written by take.
void PartialFile::close() {
    write_gathered();
    if (!file_) throw std::runtime_error("no response body");
    std::FILE* file = std::exchange(file_, nullptr);
    if (std::fclose(file) != 0) throw_errno("cannot write '" + part_.string() + "'");
}

// Closes without writing the gathered chunk, so the part file holds only whole chunks written
// earlier.
void PartialFile::abandon() {
    if (file_) std::fclose(std::exchange(file_, nullptr));
}

std::string PartialFile::commit() {
    if (file_) close();
    if (fs::exists(dest_)) fs::remove(dest_);
    fs::rename(part_, dest_);
    return hash_ ? digest_.finish() : std::string();
}

}  // namespace zuno
