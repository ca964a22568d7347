// A batch of package installs as a plan: which archives come, which sizes
// to ask for, the room the batch needs, and the batch's bytes as its
// downloads go. Pure: the facts are gathered by the caller.
#pragma once

#include "packages/packages.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuno {

// What is known of one package of a batch before anything is downloaded.
struct BatchItem {
    std::string name;
    bool known = false;      // in the catalog
    bool installed = false;  // its folder is there
    bool current = false;    // installed and current
    bool reinstall = false;  // unpacked again even when current (a repair)
    bool download = false;   // the archive has to come (as far as can be told before)
    bool has_url = false;    // the catalog names where the archive is
    // The archive's size from HEAD (0: the server named none); nothing when
    // it was not asked or could not be had.
    std::optional<std::uint64_t> size;
    // Bytes of a partial file a download will continue.
    std::uint64_t partial = 0;
    // Bytes of the archive on disk, for a package whose archive stays.
    std::uint64_t archive = 0;

    // Nothing to do for it.
    bool skipped() const { return !known || (current && !reinstall); }
};

// The batch's figures, from its items.
struct BatchPlan {
    std::uint64_t total = 0;    // bytes of the downloads whose size is known
    std::size_t downloads = 0;  // archives that come
    std::size_t unsized = 0;    // downloads whose server named no size
    // The room the batch needs: what it downloads, and what it unpacks
    // (taken as the archive's size, which it rarely is below). A package
    // already there gives its room back once its new folder took its place,
    // so only the largest of those counts; a new package keeps what it
    // takes.
    std::uint64_t needed = 0;
};

// The items whose size is asked before the batch starts: the downloads with
// an address, in order.
std::vector<std::size_t> sizes_to_ask(const std::vector<BatchItem>& items);

// The figures of a batch whose sizes were asked.
BatchPlan plan_batch(const std::vector<BatchItem>& items);

// The batch cannot be held: the volume of folder has less room than it
// needs. Nothing when the room is not known.
std::optional<SpaceShortage> room_check(const BatchPlan& plan, const fs::path& folder,
                                        std::optional<std::uint64_t> available);

// The batch's bytes across its packages, added to each progress value of
// the package downloading now. One thread at a time.
class BatchBytes {
public:
    explicit BatchBytes(const BatchPlan& plan) : plan_(plan) {}
    // The value with the batch's figures: bytes on disk of the finished
    // downloads and this one, the batch's total (0 without any size; with
    // some, at least what is on disk), and the bytes that came over the
    // network since the batch began. A package's first value, and one after
    // a restart, counts what was on disk already, which did not come now.
    Progress add(const Progress& value);
    // The package's download ended: what it had on disk counts as done.
    void next_item();

private:
    BatchPlan plan_;
    std::uint64_t finished_ = 0;
    std::uint64_t transferred_ = 0;
    std::optional<std::uint64_t> baseline_;  // the package's bytes at its last value
};

}  // namespace zuno
