// A batch of installs as a plan: the sizes it asks for, the room it needs,
// its bytes as the downloads go, and the maker that runs one item ahead.
#include "packages/batch_plan.hpp"
#include "core/concurrent.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace zuno {
namespace {

// Decimal, not binary, so sizes such as 10 * MB read exactly as the expected totals in the cases
// below.
constexpr std::uint64_t MB = 1000000;

// A package to download, of the given size (nothing: not asked or failed).
BatchItem fetched(const char* name, std::optional<std::uint64_t> size, bool installed = false,
                  std::uint64_t partial = 0) {
    // known, download and has_url all set: an item plan_batch counts as a download. A size of
    // nullopt stands for a size question not asked or failed, 0 for a server that gave no length,
    // and partial for the bytes of a part file an earlier run left.
    BatchItem item;
    item.name = name;
    item.known = item.download = item.has_url = true;
    item.installed = installed;
    item.size = size;
    item.partial = partial;
    return item;
}

// A package whose archive is on disk already.
BatchItem downloaded(const char* name, std::uint64_t archive, bool installed) {
    // download is not set here, so the archive is taken as already on disk and only its unpacking
    // needs room.
    BatchItem item;
    item.name = name;
    item.known = true;
    item.has_url = true;
    item.installed = installed;
    item.archive = archive;
    return item;
}

// An installed package already at its version; reinstall turns it into a repair that unpacks the
// archive again.
BatchItem current(const char* name, bool reinstall = false, std::uint64_t archive = 0) {
    BatchItem item = downloaded(name, archive, true);
    item.current = true;
    item.reinstall = reinstall;
    return item;
}

// Only a name: every other field keeps BatchItem's default, which the plan treats as unknown.
BatchItem unknown(const char* name) {
    BatchItem item;
    item.name = name;
    return item;
}

// sizes_to_ask returns indices into items, not names. Of the six items only index 0 ("a") and
// index 5 ("d") download, have an address and lack a size; "b" is on disk, "no-url" has no
// address, "ghost" is unknown and "c" is current.
TEST(BatchPlanTest, AsksTheSizesOfTheDownloadsWithAnAddressOnly) {
    BatchItem no_url = fetched("no-url", std::nullopt);
    no_url.has_url = false;
    const std::vector<BatchItem> items = {
        fetched("a", std::nullopt), unknown("ghost"), downloaded("b", 5, false), no_url, current("c"),
        fetched("d", std::nullopt)};
    EXPECT_EQ(sizes_to_ask(items), (std::vector<std::size_t>{0, 5}));
    EXPECT_TRUE(sizes_to_ask({}).empty());
}

TEST(BatchPlanTest, CountsTheBytesAndTheRoomOfWhatComesAndWhatIsReplaced) {
    struct Case {
        const char* name;
        std::vector<BatchItem> items;
        BatchPlan plan;
    };
    // Fields are {total, downloads, unsized, needed}. Worked: two new packages of 10 and 5 MB give
    // total 15 MB and need 30 MB, archive plus its unpacked copy. A 4 MB part of a 10 MB archive
    // needs 6 MB more download plus 10 MB unpacking, 16 MB. Replacing packages of 10, 30 and 20 MB
    // needs the 40 MB downloaded plus 30 MB, the largest unpack. A size of 0 counts as unsized, a
    // nullopt size only as a download.
    const Case cases[] = {
        {"nothing", {}, {0, 0, 0, 0}},
        {"new packages keep what they download and unpack",
         {fetched("a", 10 * MB), fetched("b", 5 * MB)},
         {15 * MB, 2, 0, 30 * MB}},
        {"a partial file is not downloaded again", {fetched("a", 10 * MB, false, 4 * MB)}, {10 * MB, 1, 0, 16 * MB}},
        {"a partial file larger than the archive is not counted",
         {fetched("a", 10 * MB, false, 12 * MB)},
         {10 * MB, 1, 0, 20 * MB}},
        {"of the replaced packages only the largest counts",
         {fetched("a", 10 * MB, true), fetched("b", 30 * MB, true), downloaded("c", 20 * MB, true)},
         {40 * MB, 2, 0, 70 * MB}},
        {"an archive on disk unpacks into a new folder", {downloaded("c", 20 * MB, false)}, {0, 0, 0, 20 * MB}},
        {"a server without a length counts as unsized; a failed question does not",
         {fetched("a", 0), fetched("b", std::nullopt), fetched("c", 7 * MB)},
         {7 * MB, 3, 1, 14 * MB}},
        {"unknown and current packages take nothing",
         {unknown("ghost"), current("c", false, 50 * MB), fetched("a", 1 * MB)},
         {1 * MB, 1, 0, 2 * MB}},
        {"a repair unpacks a current package again", {current("c", true, 50 * MB)}, {0, 0, 0, 50 * MB}},
    };
    for (const Case& c : cases) {
        const BatchPlan plan = plan_batch(c.items);
        EXPECT_EQ(plan.total, c.plan.total) << c.name;
        EXPECT_EQ(plan.downloads, c.plan.downloads) << c.name;
        EXPECT_EQ(plan.unsized, c.plan.unsized) << c.name;
        EXPECT_EQ(plan.needed, c.plan.needed) << c.name;
    }
}

TEST(BatchPlanTest, TheRoomCheckRefusesOnlyABatchThatDoesNotFit) {
    // A plan needing 100 bytes: room_check refuses only when the free space is known and below
    // that, so 100 free passes and 99 free yields a shortage.
    const BatchPlan plan{0, 1, 0, 100};
    const fs::path folder = "/data";
    EXPECT_EQ(room_check(plan, folder, std::nullopt), std::nullopt) << "room not known";
    EXPECT_EQ(room_check(plan, folder, 100), std::nullopt) << "just fits";
    const auto shortage = room_check(plan, folder, 99);
    ASSERT_TRUE(shortage);
    EXPECT_EQ(shortage->folder, folder);
    EXPECT_EQ(shortage->needed, 100u);
    EXPECT_EQ(shortage->available, 99u);
    EXPECT_EQ(shortage->message(),
              "There is not enough free space in '/data': the packages need 100.0B and 99.0B is free.");
}

TEST(BatchPlanTest, BatchBytesAddUpAcrossPackagesAndRestarts) {
    struct Step {
        const char* what;
        std::uint64_t done;  // the package's bytes on disk (next: the package ended)
        bool next;
        std::uint64_t batch_done;
        std::uint64_t transferred;
    };
    // Two packages of 100 and 50 bytes; the first starts from 30 bytes an
    // earlier run left, and restarts from the start once.
    const Step steps[] = {
        {"resumed: what was on disk did not come now", 30, false, 30, 0},
        {"a chunk", 80, false, 80, 50},
        {"restarted from the start", 0, false, 0, 50},
        {"after the restart", 100, false, 100, 150},
        {"", 0, true, 0, 0},
        {"the second package's first value", 0, false, 100, 150},
        {"its end", 50, false, 150, 200},
    };
    BatchBytes bytes(BatchPlan{150, 2, 0, 300});
    for (const Step& step : steps) {
        if (step.next) {
            bytes.next_item();
            continue;
        }
        // Fields item and bytes_done pass through add unchanged; add fills in only the batch
        // figures.
        const Progress value = bytes.add(Progress{"pack", 0, step.done, 100});
        EXPECT_EQ(value.batch_done, step.batch_done) << step.what;
        EXPECT_EQ(value.transferred, step.transferred) << step.what;
        EXPECT_EQ(value.batch_total, 150u) << step.what;
        EXPECT_FALSE(value.batch_total_partial) << step.what;
        EXPECT_EQ(value.item, "pack") << step.what;
        EXPECT_EQ(value.bytes_done, step.done) << step.what;
    }
}

TEST(BatchPlanTest, TheBatchTotalIsAtLeastWhatIsOnDiskAndPartialWithUnsizedDownloads) {
    struct Case {
        const char* name;
        BatchPlan plan;
        std::uint64_t done;
        std::uint64_t total;
        bool partial;
    };
    // batch_total is the plan total raised to what is on disk (130 over a total of 100), flagged
    // partial when only some downloads are unsized. When every download is unsized the total stays
    // 0, so 40 bytes done still show no total.
    const Case cases[] = {
        {"all sized", {100, 2, 0, 0}, 40, 100, false},
        {"more came than the sizes said", {100, 2, 0, 0}, 130, 130, false},
        {"some unsized: a least total", {100, 2, 1, 0}, 40, 100, true},
        {"all unsized: no total", {0, 2, 2, 0}, 40, 0, false},
        {"no downloads at all", {0, 0, 0, 0}, 0, 0, false},
    };
    for (const Case& c : cases) {
        BatchBytes bytes(c.plan);
        const Progress value = bytes.add(Progress{"pack", 0, c.done, 0});
        EXPECT_EQ(value.batch_total, c.total) << c.name;
        EXPECT_EQ(value.batch_total_partial, c.partial) << c.name;
    }
}

TEST(OneSlotPipelineTest, HandsOverInOrderAndMakesAtMostOneAhead) {
    constexpr std::size_t count = 50;
    std::atomic<std::size_t> made{0};
    // The maker is called with each index once, from another thread, hence the atomic counter.
    OneSlotPipeline<std::size_t> pipeline(count, [&](std::size_t i) {
        ++made;
        return i * 10;
    });
    // take hands values back in index order and returns nullopt once all count items are taken.
    for (std::size_t i = 0; i < count; ++i) {
        const auto value = pipeline.take();
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, i * 10);
        // Items 0 to i are taken; at most one waits in the slot and one more
        // is being made.
        EXPECT_LE(made.load(), i + 3) << i;
    }
    EXPECT_EQ(pipeline.take(), std::nullopt);
    EXPECT_EQ(made.load(), count);
}

TEST(OneSlotPipelineTest, TheItemAfterTheCurrentOneIsMadeWhileTheCallerWorks) {
    std::atomic<std::size_t> made{0};
    OneSlotPipeline<int> pipeline(5, [&](std::size_t i) {
        ++made;
        return static_cast<int>(i);
    });
    // Polls for up to 20 seconds and returns the count reached, so an equality check also proves
    // nothing beyond n was made.
    const auto made_at_least = [&](std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (made.load() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return made.load();
    };
    ASSERT_EQ(pipeline.take(), 0);
    // While the caller holds item 0, item 1 waits in the slot and item 2 is
    // made and waits for the slot to be free; nothing more is made.
    EXPECT_EQ(made_at_least(3), 3u);
    ASSERT_EQ(pipeline.take(), 1);
    EXPECT_EQ(made_at_least(4), 4u);
    for (int i = 2; i < 5; ++i) ASSERT_EQ(pipeline.take(), i);
    EXPECT_EQ(pipeline.take(), std::nullopt);
}

TEST(OneSlotPipelineTest, ALastValueAFailureOrAStopEndsTheMaking) {
    {
        std::atomic<std::size_t> made{0};
        // The third argument marks a last value: once item 2 is made, no item 3 is made and take
        // ends after it.
        OneSlotPipeline<int> pipeline(
            10,
            [&](std::size_t i) {
                ++made;
                return static_cast<int>(i);
            },
            [](const int& value) { return value == 2; });
        for (int i = 0; i <= 2; ++i) EXPECT_EQ(pipeline.take(), i);
        EXPECT_EQ(pipeline.take(), std::nullopt);
        EXPECT_EQ(made.load(), 3u) << "nothing is made after the last value";
    }
    {
        // A maker that throws on item 1: item 0 still comes out first, the take for item 1
        // rethrows the exception, and later takes give nullopt.
        OneSlotPipeline<int> pipeline(10, [](std::size_t i) {
            if (i == 1) throw std::runtime_error("broken");
            return static_cast<int>(i);
        });
        EXPECT_EQ(pipeline.take(), 0) << "values made before the failure come first";
        EXPECT_THROW(pipeline.take(), std::runtime_error);
        EXPECT_EQ(pipeline.take(), std::nullopt);
    }
    {
        std::atomic<std::size_t> made{0};
        // stop after one take: at most the slot's item and the one being made exist, so the count
        // stays at 3 or below.
        OneSlotPipeline<int> pipeline(1000, [&](std::size_t i) {
            ++made;
            return static_cast<int>(i);
        });
        EXPECT_EQ(pipeline.take(), 0);
        pipeline.stop();
        EXPECT_LE(made.load(), 3u) << "the maker ends at its next hand-over";
        EXPECT_EQ(pipeline.take(), std::nullopt);
    }
}

}  // namespace
}  // namespace zuno
