// The parts of a download that need no server: the retry policy's waits,
// the percentage of a value, and the partial file that hashes as it writes.
#include "core/common.hpp"
#include "packages/download.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zuno {
namespace {

using ms = std::chrono::milliseconds;
using test::read_file;
using test::write_file;

TEST(RetryPolicyTest, WaitsDoubleUpToTheCapWithTheJitterTakingTheUpperHalf) {
    struct Case {
        const char* name;
        int next;
        ms first;
        ms max;
        double jitter;
        std::optional<ms> asked;
        ms wait;
    };
    // The backoff is first_delay doubled per attempt after the second, capped at max_delay; the
    // wait is its lower half plus the jitter, clamped to 0..1, times the upper half. Worked:
    // attempt 4 has 4000 ms, and jitter 0.5 gives 2000 + 1000 = 3000 ms. Attempt 9 would be 128000
    // ms, capped to 30000. A wait the server asked for is used as is, even above the cap or at 0.
    const Case cases[] = {
        {"second attempt, jitter at the bottom", 2, ms(1000), ms(30000), 0.0, {}, ms(500)},
        {"second attempt, jitter at the top", 2, ms(1000), ms(30000), 1.0, {}, ms(1000)},
        {"third attempt doubles", 3, ms(1000), ms(30000), 1.0, {}, ms(2000)},
        {"fifth attempt", 5, ms(1000), ms(30000), 1.0, {}, ms(8000)},
        {"halfway", 4, ms(1000), ms(30000), 0.5, {}, ms(3000)},
        {"capped", 9, ms(1000), ms(30000), 1.0, {}, ms(30000)},
        {"capped, at the bottom", 20, ms(1000), ms(30000), 0.0, {}, ms(15000)},
        {"a jitter out of range is held in it", 2, ms(1000), ms(30000), 7.0, {}, ms(1000)},
        {"a jitter below range", 2, ms(1000), ms(30000), -3.0, {}, ms(500)},
        {"the server's ask stands as it is", 2, ms(1000), ms(30000), 0.0, ms(90000), ms(90000)},
        {"also when short", 5, ms(1000), ms(30000), 1.0, ms(0), ms(0)},
    };
    for (const Case& c : cases) {
        RetryPolicy rules;
        rules.first_delay = c.first;
        rules.max_delay = c.max;
        rules.jitter = [&c] { return c.jitter; };
        EXPECT_EQ(rules.wait_before(c.next, c.asked), c.wait) << c.name;
    }
}

TEST(RetryPolicyTest, WithoutAJitterTheWaitFallsInTheUpperHalfOfTheBackoff) {
    RetryPolicy rules;
    for (int next = 2; next <= 6; ++next) {
        // The same backoff formula the wait must stay within while the default jitter varies.
        const ms backoff = std::min(rules.first_delay * (1 << (next - 2)), rules.max_delay);
        for (int round = 0; round < 20; ++round) {
            const ms wait = rules.wait_before(next);
            EXPECT_GE(wait, backoff / 2) << next;
            EXPECT_LE(wait, backoff) << next;
        }
    }
}

TEST(RetryPolicyTest, WaitsPassOnItsClockOrOnTheCancelToken) {
    RetryPolicy rules;
    std::vector<ms> waited;
    // The sleep hook's result is what wait returns; true here marks waits longer than 100 ms.
    rules.sleep = [&](ms wait) {
        waited.push_back(wait);
        return wait > ms(100);
    };
    EXPECT_FALSE(rules.wait(ms(100)));
    EXPECT_TRUE(rules.wait(ms(5000)));
    EXPECT_EQ(waited, (std::vector<ms>{ms(100), ms(5000)}));

    // Without a clock of its own, the download's cancel token ends the wait
    // at once; the process-wide closing flag does not.
    RetryPolicy plain;
    // A cancelled token returns true at once, so the one-hour wait never sleeps.
    const auto cancelled = std::make_shared<Flag>();
    cancelled->set();
    EXPECT_TRUE(plain.wait(std::chrono::hours(1), CancelToken(cancelled)));
    // The closing flag is set only to show it does not end the wait, and cleared so later tests
    // start without it.
    close_event.set();
    EXPECT_FALSE(plain.wait(ms(20), CancelToken(std::make_shared<Flag>())));
    EXPECT_FALSE(plain.wait(ms(20)));
    close_event.clear();
}

TEST(DownloadProgressTest, PercentIsDoneOfExpectedWithinZeroAndHundred) {
    struct Case {
        std::uint64_t done;
        std::uint64_t expected;
        int percent;
    };
    // percent is done * 100 / expected rounded down and held at 100, with 0 when no size is known.
    // 2^40 of 2^41 + 7 is just under half, 49.
    const Case cases[] = {
        {0, 0, 0},
        {500, 0, 0},  // no size: no percentage
        {0, 1000, 0},
        {999, 1000, 99},  // rounded down
        {1000, 1000, 100},
        {3000, 1000, 100},                   // never above 100
        {1ull << 40, (1ull << 41) + 7, 49},  // large files do not overflow
    };
    for (const Case& c : cases)
        EXPECT_EQ((DownloadProgress{c.done, c.expected}.percent()), c.percent) << c.done << " of " << c.expected;
}

// Byte i is (i * 131 + seed) mod 256, so different seeds give different contents and a byte out of
// place changes the result.
std::string pattern(std::size_t size, int seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + seed) & 0xff);
    return text;
}

// Feeds data to the sink in pieces of `piece` bytes; returns the chunks
// written.
int feed(PartialFile& sink, const std::string& data, std::size_t piece) {
    // take shrinks the view it is given and returns true when it wrote a whole chunk, so each
    // piece is fed until empty.
    int chunks = 0;
    for (std::size_t at = 0; at < data.size(); at += piece) {
        std::string_view rest(data.data() + at, std::min(piece, data.size() - at));
        while (!rest.empty())
            if (sink.take(rest)) ++chunks;
    }
    return chunks;
}

TEST(PartialFileTest, WritesWholeChunksAndHashesWhatIsOnDisk) {
    // (bytes an earlier run left, continued or not, pieces the body comes in)
    struct Case {
        const char* name;
        std::size_t earlier;
        bool append;
        std::size_t body;
        std::size_t piece;
        int chunks;  // whole chunks written while taking
    };
    // chunks counts whole CHUNK_SIZE blocks written during take; the remainder waits in memory
    // until commit. 2 * CHUNK_SIZE + 10 writes two chunks and keeps 10 bytes. Continuing a part of
    // CHUNK_SIZE + 5 with CHUNK_SIZE + 3 new bytes writes one chunk after the earlier bytes.
    const Case cases[] = {
        {"fresh, one piece per chunk", 0, false, 2 * CHUNK_SIZE + 10, CHUNK_SIZE, 2},
        {"fresh, small pieces across chunk ends", 0, false, 2 * CHUNK_SIZE + 10, 1000, 2},
        {"fresh, one large piece", 0, false, 3 * CHUNK_SIZE, 3 * CHUNK_SIZE, 3},
        {"empty body", 0, false, 0, 1, 0},
        {"continues an earlier run's part", CHUNK_SIZE + 5, true, CHUNK_SIZE + 3, 4096, 1},
        {"starts over on an earlier part", CHUNK_SIZE + 5, false, 100, 7, 0},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const fs::path dest = dir / "pack.zip";
        const std::string earlier = pattern(c.earlier, 1);
        const std::string body = pattern(c.body, 2);
        if (c.earlier) write_file(dir / "pack.zip.part", earlier);

        // The second argument turns hashing on. The part lives beside the destination with .part
        // added, and size_on_disk reports an earlier part before open.
        PartialFile sink(dest, true);
        EXPECT_EQ(sink.path(), dir / "pack.zip.part") << c.name;
        EXPECT_EQ(sink.size_on_disk(), c.earlier) << c.name;
        sink.open(c.append);
        EXPECT_EQ(sink.resumed_earlier_part(), c.append && c.earlier > 0) << c.name;
        EXPECT_EQ(sink.done(), c.append ? c.earlier : 0) << c.name;
        EXPECT_EQ(feed(sink, body, c.piece), c.chunks) << c.name;
        EXPECT_EQ(sink.size_on_disk(), (c.append ? c.earlier : 0) + c.chunks * CHUNK_SIZE) << c.name;
        // commit writes the remainder, moves the part onto the destination and returns the SHA-256
        // of the whole file, earlier bytes included.
        const std::string sum = sink.commit();

        const std::string whole = (c.append ? earlier : std::string()) + body;
        EXPECT_TRUE(read_file(dest) == whole) << c.name;
        EXPECT_FALSE(fs::exists(dir / "pack.zip.part")) << c.name;
        EXPECT_EQ(sum, file_sha256(dest)) << c.name;
    }
}

TEST(PartialFileTest, AnAttemptAfterAFailureContinuesWhatTheSinkWrote) {
    test::TempDir dir;
    const fs::path dest = dir / "pack.zip";
    write_file(dest, "an older archive");
    const std::string body = pattern(3 * CHUNK_SIZE + 77, 3);

    PartialFile sink(dest, true);
    // ours is false until open makes the part file, and stays true for later attempts.
    EXPECT_FALSE(sink.ours());
    sink.open(false);
    EXPECT_TRUE(sink.ours());
    // The first attempt breaks off within the second chunk: what came is
    // kept, including the gathered rest.
    std::string_view first(body.data(), CHUNK_SIZE + 1000);
    while (!first.empty()) sink.take(first);
    EXPECT_TRUE(sink.write_gathered());
    EXPECT_FALSE(sink.write_gathered()) << "nothing is left to write";
    sink.abandon();
    EXPECT_EQ(sink.size_on_disk(), CHUNK_SIZE + 1000);

    // The next one continues it; the file an earlier run did not leave
    // counts as this download's own.
    sink.open(true);
    EXPECT_FALSE(sink.resumed_earlier_part());
    EXPECT_EQ(sink.done(), CHUNK_SIZE + 1000);
    std::string_view rest(body.data() + CHUNK_SIZE + 1000, body.size() - CHUNK_SIZE - 1000);
    while (!rest.empty()) sink.take(rest);
    sink.close();
    EXPECT_EQ(sink.done(), body.size());
    const std::string sum = sink.commit();
    EXPECT_EQ(sum, file_sha256(dest));
    EXPECT_TRUE(read_file(dest) == body) << "the older archive is replaced";
}

TEST(PartialFileTest, AContinuedPartThatChangedOnDiskIsHashedAsItIsNow) {
    test::TempDir dir;
    const fs::path dest = dir / "pack.zip";
    PartialFile sink(dest, true);
    sink.open(false);
    std::string_view first("0123456789");
    sink.take(first);
    sink.write_gathered();
    sink.abandon();
    // Something else appends to the partial file between attempts: the
    // sink's digest no longer covers what is on disk, so it reads it anew.
    write_file(sink.path(), "0123456789abc");
    sink.open(true);
    EXPECT_EQ(sink.done(), 13u);
    std::string_view more("def");
    sink.take(more);
    const std::string sum = sink.commit();
    EXPECT_EQ(sum, file_sha256(dest));
    EXPECT_EQ(read_file(dest), "0123456789abcdef");
}

TEST(PartialFileTest, DiscardRemovesThePartAndWithoutHashingNoSumIsGiven) {
    test::TempDir dir;
    const fs::path dest = dir / "pack.zip";
    write_file(dir / "pack.zip.part", "stale");
    // Hashing off: commit returns an empty sum. discard removes the 5-byte stale part and sets
    // done back to 0.
    PartialFile sink(dest, false);
    sink.open(true);
    EXPECT_EQ(sink.done(), 5u);
    sink.discard();
    EXPECT_FALSE(fs::exists(sink.path()));
    EXPECT_EQ(sink.done(), 0u);
    sink.open(false);
    std::string_view data("fresh");
    sink.take(data);
    EXPECT_EQ(sink.commit(), "");
    EXPECT_EQ(read_file(dest), "fresh");
}

TEST(PartialFileTest, ClosingWithoutAnOpenFileIsAFailure) {
    test::TempDir dir;
    PartialFile sink(dir / "pack.zip", true);
    // close with nothing open throws runtime_error; a folder at the part's path makes open throw
    // system_error.
    EXPECT_THROW(sink.close(), std::runtime_error);
    // A folder in the part's place cannot be opened.
    fs::create_directories(sink.path());
    EXPECT_THROW(sink.open(false), std::system_error);
}

}  // namespace
}  // namespace zuno
