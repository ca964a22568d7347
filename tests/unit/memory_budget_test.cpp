// What a document from outside may cost: the parts kept of it, and the
// budget every document being read draws on.
#include "core/memory_budget.hpp"
#include "core/json_io.hpp"

#include <gtest/gtest.h>

namespace zuno {
namespace {

JsonShape package_list() {
    return JsonShape::map(JsonShape::object({{"url", JsonShape::scalar()}, {"version", JsonShape::scalar()}}));
}

TEST(JsonShape, KeepsOnlyTheWellFormedPartsAReaderNeeds) {
    const JsonShape index = JsonShape::object({
        {"name", JsonShape::scalar()},
        {"events", JsonShape::map(JsonShape::object({{"title", JsonShape::scalar()},
                                                     {"packages", JsonShape::list(JsonShape::scalar())},
                                                     {"hosts", JsonShape::map(JsonShape::scalar())}}))},
        {"packages", package_list()},
        {"extra", JsonShape::any()},
    });
    struct Case {
        const char* what;
        const char* text;
        const char* kept;
    } cases[] = {
        {"members nobody reads", R"({"name": "x", "junk": [[[]]], "packages": {"a": {"url": "u", "size": 5}}})",
         R"({"name": "x", "packages": {"a": {"url": "u"}}})"},
        {"an event of the wrong kind", R"({"events": {"e": [[], [], []], "f": {"title": "F"}}})",
         R"({"events": {"e": [], "f": {"title": "F"}}})"},
        {"a list stops at its first wrong element", R"({"events": {"e": {"packages": ["a", ["x"], "b", {}]}}})",
         R"({"events": {"e": {"packages": ["a", []]}}})"},
        {"wrong kinds keep their own empty value",
         R"({"name": {"deep": [1]}, "packages": {"a": "text", "b": 7, "c": [1], "d": {"url": ["x"]}}})",
         R"({"name": {}, "packages": {"a": "", "b": 0, "c": [], "d": {"url": []}}})"},
        {"scalars as they are", R"({"name": null, "events": {"e": {"title": 1.5, "hosts": {"h": true}}}})",
         R"({"name": null, "events": {"e": {"title": 1.5, "hosts": {"h": true}}}})"},
        {"any keeps everything", R"({"extra": {"a": [1, {"b": null}]}})", R"({"extra": {"a": [1, {"b": null}]}})"},
        {"a top level of the wrong kind", R"([{"name": "x"}])", R"([])"},
        {"the last of equal keys", R"({"name": "a", "name": ["b"]})", R"({"name": []})"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_json(c.text, index), Json::parse(c.kept)) << c.what;

    // Skipped parts still have to be JSON, and not too deep.
    EXPECT_THROW(parse_json(R"({"junk": [1, }, "name": "x"})", index), nlohmann::json::parse_error);
    const std::string deep = std::string(MAX_JSON_DEPTH + 1, '[') + std::string(MAX_JSON_DEPTH + 1, ']');
    EXPECT_THROW(parse_json("{\"junk\": " + deep + "}", index), std::runtime_error);
}

TEST(JsonShape, JunkCostsNothingAndWhatIsKeptIsCounted) {
    MemoryBudget budget(64 * MIB, 64 * MIB);
    // The index of the attack: 16 MB of empty lists inside one event.
    std::string junk = R"({"name": "x", "version": 1, "events": {"e": [)";
    for (int i = 0; i < 200000; ++i) junk += "[],";
    junk += "[]]}}";
    const JsonShape events = JsonShape::object({{"name", JsonShape::scalar()},
                                                {"version", JsonShape::scalar()},
                                                {"events", JsonShape::map(JsonShape::object({}))}});
    auto lease = budget.lease("junk");
    EXPECT_EQ(parse_json(junk, events, &lease), Json::parse(R"({"name": "x", "version": 1, "events": {"e": []}})"));
    EXPECT_LT(lease.size(), 4096u);
    EXPECT_GE(budget.peak(), junk.size() + junk.size() / 2) << "the reader's own copy is counted while it reads";

    // Kept values are counted: a list of packages costs what it holds.
    std::string many = "{";
    for (int i = 0; i < 20000; ++i) many += "\"pack" + std::to_string(i) + "\": {\"url\": \"u\"},";
    many.back() = '}';
    auto counted = budget.lease("many");
    EXPECT_EQ(parse_json(many, package_list(), &counted).size(), 20000u);
    EXPECT_GT(counted.size(), many.size()) << "a member costs more than its text";
    EXPECT_EQ(budget.used(), lease.size() + counted.size());
}

TEST(MemoryBudget, OneDocumentOverItsLimitIsRefusedByName) {
    MemoryBudget budget(10 * MIB, 2 * MIB);
    auto lease = budget.lease("http://127.0.0.1/big.json");
    lease.grow(MIB);
    lease.grow(MIB);
    try {
        lease.grow(1);
        FAIL() << "grew past the document limit";
    } catch (const DocumentTooLarge& error) {
        EXPECT_STREQ(error.what(),
                     "The document from 'http://127.0.0.1/big.json' would take more than 2 MiB of memory.");
    }
    EXPECT_EQ(lease.size(), 0u) << "a refused document gives everything back";
    EXPECT_EQ(budget.used(), 0u);
    EXPECT_EQ(budget.peak(), 2 * MIB);
}

TEST(MemoryBudget, OverTheTotalTheLargestDocumentBeingReadGivesWay) {
    MemoryBudget budget(4 * MIB, 4 * MIB);
    auto hostile = budget.lease("hostile");
    auto honest = budget.lease("honest");
    auto settled = budget.lease("settled");
    settled.grow(MIB);
    settled.settle();
    hostile.grow(2 * MIB);
    honest.grow(MIB / 2);
    // The honest document takes the budget over its total: the hostile one,
    // the largest still being read, is refused, not the one asking.
    honest.grow(MIB);
    EXPECT_EQ(honest.size(), MIB + MIB / 2);
    try {
        hostile.grow(1);
        FAIL() << "the largest document was not refused";
    } catch (const DocumentTooLarge& error) {
        EXPECT_STREQ(error.what(),
                     "The documents being read at once would take more than 4 MiB of memory; the largest, from "
                     "'hostile', was refused.");
    }
    EXPECT_EQ(budget.used(), 2 * MIB + MIB / 2);

    // Alone over the total, the one asking gives way; so does a refused
    // document that is done reading.
    EXPECT_THROW(honest.grow(2 * MIB + MIB / 2), DocumentTooLarge);
    EXPECT_EQ(budget.used(), MIB);
    auto late = budget.lease("late");
    late.grow(2 * MIB);
    auto other = budget.lease("other");
    other.grow(MIB + MIB / 2);  // over: late is the largest being read
    EXPECT_THROW(late.settle(), DocumentTooLarge);
    EXPECT_NO_THROW(other.settle());
    EXPECT_EQ(budget.used(), MIB + MIB + MIB / 2);
}

// A document that is done reading never takes the refusal: the reader that
// goes over the total is refused, however large the settled one is.
TEST(MemoryBudget, OverTheTotalASettledDocumentIsNeverTheOneRefused) {
    MemoryBudget budget(4 * MIB, 4 * MIB);
    auto settled = budget.lease("settled");
    settled.grow(3 * MIB);
    settled.settle();
    auto reader = budget.lease("reader");
    reader.grow(MIB / 2);
    try {
        reader.grow(MIB);
        FAIL() << "the reader went over the total";
    } catch (const DocumentTooLarge& error) {
        EXPECT_NE(std::string(error.what()).find("'reader'"), std::string::npos) << error.what();
    }
    EXPECT_EQ(settled.size(), 3 * MIB);
    EXPECT_EQ(budget.used(), 3 * MIB);
    EXPECT_NO_THROW(settled.check());
}

// What a refused lease gives back, by shrinking and then when it goes
// (dropped, or told at its next grow), takes its refused bytes along:
// afterwards a new document can grow, piece by piece, to the whole total.
TEST(MemoryBudget, ARefusedLeaseThatShrinksAndGoesLeavesTheWholeTotal) {
    for (const bool told : {false, true}) {
        SCOPED_TRACE(told ? "told" : "dropped");
        MemoryBudget budget(4 * MIB, 4 * MIB);
        {
            auto large = budget.lease("large");
            large.grow(3 * MIB);
            auto small = budget.lease("small");
            small.grow(2 * MIB);  // over: large, the largest being read, gives way
            large.shrink(MIB);
            EXPECT_EQ(budget.used(), 4 * MIB);
            if (told) {
                EXPECT_THROW(large.grow(1), DocumentTooLarge);
            }
        }
        EXPECT_EQ(budget.used(), 0u);
        auto next = budget.lease("next");
        for (int piece = 0; piece < 64; ++piece) {
            ASSERT_NO_THROW(next.grow(MIB / 16)) << piece;
        }
        EXPECT_EQ(budget.used(), 4 * MIB);
    }
}

TEST(MemoryBudget, LeasesGiveBackWhatTheyHoldWhenDropped) {
    MemoryBudget budget(8 * MIB, 8 * MIB);
    {
        auto first = budget.lease("a");
        first.grow(MIB);
        MemoryBudget::Lease moved = std::move(first);
        moved.grow(MIB);
        EXPECT_EQ(budget.used(), 2 * MIB);
        moved.shrink(MIB / 2);
        EXPECT_EQ(budget.used(), MIB + MIB / 2);
        MemoryBudget::Lease replaced = budget.lease("b");
        replaced.grow(MIB);
        replaced = std::move(moved);
        EXPECT_EQ(budget.used(), MIB + MIB / 2);
    }
    EXPECT_EQ(budget.used(), 0u);
    MemoryBudget::Lease unbudgeted;
    EXPECT_NO_THROW(unbudgeted.grow(100 * MIB));
    EXPECT_EQ(unbudgeted.size(), 0u);
}

}  // namespace
}  // namespace zuno
