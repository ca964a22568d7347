/*
 * Turns what is known of each package of a batch into the batch's figures, and then follows the
 * batch's bytes while it downloads. A caller first asks for the sizes of the items that
 * sizes_to_ask names and fills them in. It then calls plan_batch, and room_check compares the
 * plan's needed bytes with the free room of the target volume. During the downloads a BatchBytes
 * built from the same plan gets each progress value of the current package, and next_item is
 * called between packages.
 */
#include "packages/batch_plan.hpp"

#include "core/helpers.hpp"

#include <algorithm>

namespace zuno {

std::string SpaceShortage::message() const {
    return "There is not enough free space in '" + folder.string() + "': the packages need " +
           pretty_size(static_cast<double>(needed)) + " and " + pretty_size(static_cast<double>(available)) +
           " is free.";
}

std::vector<std::size_t> sizes_to_ask(const std::vector<BatchItem>& items) {
    std::vector<std::size_t> asked;
    // An address is required, because without one no HEAD request can be made. The result holds
    // indexes into items, so the caller can write each answer back into the same item.
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].known && items[i].download && items[i].has_url) asked.push_back(i);
    return asked;
}

BatchPlan plan_batch(const std::vector<BatchItem>& items) {
    BatchPlan plan;
    std::uint64_t largest_replaced = 0;
    for (const auto& item : items) {
        if (item.skipped()) continue;
        std::uint64_t unpacked = 0;
        if (item.download) {
            const std::uint64_t size = item.size.value_or(0);
            plan.total += size;
            ++plan.downloads;
            // The server answered without a length (a failed question says
            // nothing: that download most likely fails too).
            if (item.size && *item.size == 0) ++plan.unsized;
            // Only what is still missing is counted when a partial file is resumed. For example,
            // size 100 and partial 40 adds 60. A partial larger than the size (150 against 100)
            // counts the full 100, because the download cannot be a continuation.
            plan.needed += size > item.partial ? size - item.partial : size;
            unpacked = size;
        } else {
            unpacked = item.archive;
        }
        if (item.installed)
            largest_replaced = std::max(largest_replaced, unpacked);
        else
            plan.needed += unpacked;
    }
    // Installed packages are replaced one at a time, so only the biggest of them is added. Two
    // with 30 and 50 bytes unpacked add 50, not 80.
    plan.needed += largest_replaced;
    return plan;
}

std::optional<SpaceShortage> room_check(const BatchPlan& plan, const fs::path& folder,
                                        std::optional<std::uint64_t> available) {
    if (!available || plan.needed <= *available) return std::nullopt;
    return SpaceShortage{folder, plan.needed, *available};
}

Progress BatchBytes::add(const Progress& value) {
    Progress batch = value;
    // On the first value, and when the count dropped because a download restarted, the baseline is
    // set to the current count. The bytes already on disk then add nothing to transferred_.
    if (!baseline_ || value.bytes_done < *baseline_) baseline_ = value.bytes_done;
    transferred_ += value.bytes_done - *baseline_;
    baseline_ = value.bytes_done;
    batch.batch_done = finished_ + value.bytes_done;
    // Without any size there is no total; with some, what they come to is
    // the least the batch is.
    batch.batch_total =
        plan_.downloads > 0 && plan_.unsized == plan_.downloads ? 0 : std::max(plan_.total, batch.batch_done);
    batch.batch_total_partial = plan_.unsized > 0 && batch.batch_total > 0;
    batch.transferred = transferred_;
    return batch;
}

void BatchBytes::next_item() {
    finished_ += baseline_.value_or(0);
    baseline_.reset();
}

}  // namespace zuno
