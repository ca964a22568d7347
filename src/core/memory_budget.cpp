#include "core/memory_budget.hpp"

#include <malloc.h>

#include <algorithm>

namespace zuno {

namespace {

// Blocks from this size up are mapped on their own.
constexpr std::size_t LARGE_BLOCK = 1024 * 1024;

std::string mib(std::size_t bytes) {
    return std::to_string((bytes + MIB - 1) / MIB) + " MiB";
}

}  // namespace

MemoryBudget::MemoryBudget(std::size_t total, std::size_t per_document) : total_(total), per_document_(per_document) {}

MemoryBudget::Lease::Lease(Lease&& other) noexcept : holder_(std::move(other.holder_)) {}

MemoryBudget::Lease& MemoryBudget::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        if (holder_ && holder_->budget) holder_->budget->drop(*holder_);
        holder_ = std::move(other.holder_);
    }
    return *this;
}

MemoryBudget::Lease::~Lease() {
    if (holder_ && holder_->budget) holder_->budget->drop(*holder_);
}

void MemoryBudget::Lease::grow(std::size_t bytes) {
    if (holder_ && holder_->budget && bytes > 0) holder_->budget->grow(*holder_, bytes);
}

void MemoryBudget::Lease::check() {
    if (holder_ && holder_->budget) holder_->budget->check(*holder_);
}

void MemoryBudget::Lease::shrink(std::size_t bytes) {
    if (holder_ && holder_->budget) holder_->budget->shrink(*holder_, bytes);
}

void MemoryBudget::Lease::settle() {
    if (holder_ && holder_->budget) holder_->budget->settle(*holder_);
}

std::size_t MemoryBudget::Lease::size() const {
    if (!holder_ || !holder_->budget) return 0;
    std::lock_guard guard(holder_->budget->mutex_);
    return holder_->size;
}

MemoryBudget::Lease MemoryBudget::lease(std::string source) {
    Lease lease;
    lease.holder_ = std::make_shared<Holder>();
    lease.holder_->budget = this;
    lease.holder_->source = std::move(source);
    std::lock_guard guard(mutex_);
    holders_.push_back(lease.holder_.get());
    return lease;
}

void MemoryBudget::refuse(Holder& holder) {
    used_ -= holder.size;
    if (holder.refused) refused_bytes_ -= holder.size;
    holder.size = 0;
    holder.refused = false;
    throw DocumentTooLarge("The documents being read at once would take more than " + mib(total_) +
                           " of memory; the largest, from '" + holder.source + "', was refused.");
}

void MemoryBudget::check(Holder& holder) {
    std::lock_guard guard(mutex_);
    if (holder.refused) refuse(holder);
}

void MemoryBudget::settle(Holder& holder) {
    std::lock_guard guard(mutex_);
    if (holder.refused) refuse(holder);
    holder.settled = true;
}

void MemoryBudget::grow(Holder& holder, std::size_t bytes) {
    std::lock_guard guard(mutex_);
    if (holder.refused) refuse(holder);
    if (holder.size + bytes > per_document_) {
        used_ -= holder.size;
        holder.size = 0;
        throw DocumentTooLarge("The document from '" + holder.source + "' would take more than " + mib(per_document_) +
                               " of memory.");
    }
    holder.size += bytes;
    used_ += bytes;
    peak_ = std::max(peak_, used_);
    // Over the budget: the largest document still being read gives way,
    // this one when none is larger (so those well under way go on). Settled
    // ones are done and soon dropped.
    while (used_ - refused_bytes_ > total_) {
        Holder* largest = &holder;
        for (Holder* other : holders_)
            if (!other->settled && !other->refused && other->size > largest->size) largest = other;
        if (largest == &holder) refuse(holder);
        largest->refused = true;
        refused_bytes_ += largest->size;
    }
}

void MemoryBudget::shrink(Holder& holder, std::size_t bytes) {
    std::lock_guard guard(mutex_);
    bytes = std::min(bytes, holder.size);
    holder.size -= bytes;
    used_ -= bytes;
    if (holder.refused) refused_bytes_ -= bytes;
}

void MemoryBudget::drop(Holder& holder) {
    std::lock_guard guard(mutex_);
    used_ -= holder.size;
    if (holder.refused) refused_bytes_ -= holder.size;
    holder.size = 0;
    holder.budget = nullptr;
    holders_.erase(std::remove(holders_.begin(), holders_.end(), &holder), holders_.end());
}

std::size_t MemoryBudget::used() const {
    std::lock_guard guard(mutex_);
    return used_;
}

std::size_t MemoryBudget::peak() const {
    std::lock_guard guard(mutex_);
    return peak_;
}

void MemoryBudget::set_limits(std::size_t total, std::size_t per_document) {
    std::lock_guard guard(mutex_);
    total_ = total;
    per_document_ = per_document;
    peak_ = used_;
}

std::size_t MemoryBudget::total_limit() const {
    std::lock_guard guard(mutex_);
    return total_;
}

std::size_t MemoryBudget::document_limit() const {
    std::lock_guard guard(mutex_);
    return per_document_;
}

MemoryBudget& fetch_budget() {
    // Never destroyed: workers abandoned at exit may still hold leases.
    static MemoryBudget* instance = [] {
        // Document bodies of megabytes are mapped on their own and given
        // back the moment they are freed. By default the allocator would,
        // after the first such body, keep the next ones in the heaps of the
        // threads that read them, where they stay resident once freed: one
        // per reading thread.
        ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGE_BLOCK));
        return new MemoryBudget(FETCH_MEMORY_BUDGET, DOCUMENT_MEMORY_LIMIT);
    }();
    return *instance;
}

void return_free_memory() {
    ::malloc_trim(0);
}

}  // namespace zuno
