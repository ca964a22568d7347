/*
 * Checks OrderedMap, which keeps keys in the order they were added while still finding them by
 * key. One test runs random changes against a plain vector of pairs. The other checks that a copy
 * is independent of the map it came from, and that reserve keeps the entries already stored.
 */
#include "packages/ordered_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zuno {
namespace {

// The map against a plain list of pairs, through a long run of random
// appends (new and taken keys), erasures, moves to the end and look-ups, on
// a map big enough to grow its index many times.
TEST(OrderedMap, AgreesWithAPlainListThroughEveryChange) {
    OrderedMap<int> map;
    std::vector<std::pair<std::string, int>> model;
    // The fixed seed makes every run take the same steps, so a failure can be repeated.
    std::mt19937 random(29);
    auto model_find = [&](const std::string& key) {
        return std::find_if(model.begin(), model.end(), [&](const auto& item) { return item.first == key; });
    };
    for (int step = 0; step < 20000; ++step) {
        // Keys come from only 3000 names over 20000 steps, so most steps hit a key that is already
        // there or was erased earlier.
        const std::string key = "k" + std::to_string(random() % 3000);
        const int what = static_cast<int>(random() % 10);
        // Out of ten draws, six append, one erases, one moves a key to the end and two look it up.
        if (what < 6) {
            const bool fresh = model_find(key) == model.end();
            // Appending a key that is already there must return false and leave its value and
            // place alone, so the model is changed only for a new key.
            EXPECT_EQ(map.append(key, step), fresh) << key;
            if (fresh) model.emplace_back(key, step);
        } else if (what < 7) {
            const auto found = model_find(key);
            EXPECT_EQ(map.erase(key), found != model.end()) << key;
            if (found != model.end()) model.erase(found);
        } else if (what < 8) {
            // Moving a key that is not there must change nothing, as the model shows.
            map.move_to_end(key);
            if (const auto found = model_find(key); found != model.end()) {
                auto item = *found;
                model.erase(found);
                model.push_back(item);
            }
        } else {
            const auto found = model_find(key);
            const int* value = map.find(key);
            ASSERT_EQ(value != nullptr, found != model.end()) << key;
            if (value) {
                EXPECT_EQ(*value, found->second);
                // index_of must match the key's position in the model, so erasing and moving must
                // keep positions right, not just values.
                EXPECT_EQ(map.index_of(key), static_cast<std::size_t>(found - model.begin()));
            } else {
                EXPECT_FALSE(map.index_of(key));
                EXPECT_THROW(map.at(key), std::out_of_range);
            }
        }
    }
    ASSERT_EQ(map.size(), model.size());
    // Iterating the map gives key and value pairs in order, compared one by one with the model.
    EXPECT_TRUE(std::equal(map.begin(), map.end(), model.begin(), model.end()));
    for (std::size_t i = 0; i < model.size(); ++i) EXPECT_EQ(map.index_of(model[i].first), i);
}

TEST(OrderedMap, ACopyIsIndependentAndReserveKeepsWhatIsThere) {
    OrderedMap<std::string> map;
    for (const char* key : {"default", "local", "b", "a"}) map.append(key, std::string(key) + "!");
    // The reserve comes after four entries are in, so the check below that they are still in place
    // and in order tests that growing the index keeps them.
    map.reserve(100000);
    for (int i = 0; i < 1000; ++i) map.append("p" + std::to_string(i), "x");
    // The copy is taken before the move and erase, and it must keep the old order and the erased
    // key.
    OrderedMap<std::string> copy = map;
    map.move_to_end("local");
    map.erase("b");
    EXPECT_EQ(map.keys().front(), "default");
    EXPECT_EQ(map.keys()[1], "a");
    EXPECT_EQ(map.keys().back(), "local");
    EXPECT_EQ(map.at("local"), "local!");
    // After b is erased and local is moved to the end, the order is default, a, p0 to p999, local,
    // so p0 sits at 2 and there are 1003 entries.
    EXPECT_EQ(map.index_of("p0"), 2u);
    EXPECT_EQ(copy.keys()[1], "local");
    EXPECT_EQ(copy.at("b"), "b!");
    // In the copy the order is unchanged: the four first keys, then p0 to p999, so p999 sits at 4
    // + 999.
    EXPECT_EQ(copy.index_of("p999"), 1003u);
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_FALSE(copy.contains("a"));
    EXPECT_TRUE(copy.append("a", "again"));
    EXPECT_EQ(map.size(), 1003u);
}

}  // namespace
}  // namespace zuno
