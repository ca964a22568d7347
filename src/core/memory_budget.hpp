// The memory that documents from outside may take while they are read.
//
// A catalog build and an event refresh fetch many documents at once (indexes,
// event pages) and hold them until each is turned into records. Each
// document's body and the parts of it that are kept draw on one process-wide
// budget through a lease. Two limits apply:
//
//   - one document may take at most DOCUMENT_MEMORY_LIMIT (its body, then
//     what is kept of it); beyond that it is refused;
//   - all documents being read at once may take at most FETCH_MEMORY_BUDGET;
//     when they would take more, the largest document still being read is
//     refused, so that the small documents of honest sources get through
//     while a hostile one is stopped.
//
// A refused document throws DocumentTooLarge, whose text names its source.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zuno {

inline constexpr std::size_t MIB = 1024 * 1024;
// A document's body may be 16 MiB (http::DOCUMENT_SIZE_LIMIT); reading it may
// take one and a half times that again (json_io.cpp), and 8 MiB are left for
// what is kept of it: some 20,000 packages, several times the largest real
// index.
inline constexpr std::size_t DOCUMENT_MEMORY_LIMIT = 48 * MIB;
// Two documents of the largest size at once, or any number of real ones; with
// the rest of the launcher well under 256 MiB.
inline constexpr std::size_t FETCH_MEMORY_BUDGET = 96 * MIB;

class DocumentTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MemoryBudget {
    struct Holder;

public:
    MemoryBudget(std::size_t total, std::size_t per_document);
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // The share of one document. Movable; gives its bytes back when
    // destroyed. One thread at a time.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease();

        // Takes bytes more; throws DocumentTooLarge (and gives everything
        // back) when the document is over its limit, or when it is the one
        // refused to keep the documents being read within the budget. A
        // lease without a budget takes anything.
        void grow(std::size_t bytes);
        // Throws DocumentTooLarge (and gives everything back) when the
        // document was refused to keep the others within the budget; for
        // readers that took their room at once and go on filling it.
        void check();
        // Gives bytes back.
        void shrink(std::size_t bytes);
        // The document is read: it is no longer refused in favour of others.
        // Throws DocumentTooLarge when it was refused before.
        void settle();
        std::size_t size() const;

    private:
        friend class MemoryBudget;
        std::shared_ptr<Holder> holder_;
    };

    // A lease for the document from source (an address or a path).
    Lease lease(std::string source);

    // Bytes held now by all leases, and the most held since the limits were
    // last set. Any thread.
    std::size_t used() const;
    std::size_t peak() const;
    // The limits; tests lower them. Any thread.
    void set_limits(std::size_t total, std::size_t per_document);
    std::size_t total_limit() const;
    std::size_t document_limit() const;

private:
    struct Holder {
        MemoryBudget* budget = nullptr;
        std::string source;
        std::size_t size = 0;
        bool settled = false;
        bool refused = false;  // chosen to give way; told at its next grow
    };

    // Under mutex_: gives back what holder holds and throws.
    [[noreturn]] void refuse(Holder& holder);
    void settle(Holder& holder);
    void check(Holder& holder);
    void grow(Holder& holder, std::size_t bytes);
    void shrink(Holder& holder, std::size_t bytes);
    void drop(Holder& holder);

    mutable std::mutex mutex_;
    std::size_t total_;
    std::size_t per_document_;
    std::size_t used_ = 0;
    std::size_t refused_bytes_ = 0;  // still held by refused leases
    std::size_t peak_ = 0;
    std::vector<Holder*> holders_;
};

// The budget of the catalog builds and event refreshes. Any thread.
MemoryBudget& fetch_budget();

// Hands memory that is free again back to the system, after a build or a
// refresh has dropped what it read. Any thread.
void return_free_memory();

}  // namespace zuno
