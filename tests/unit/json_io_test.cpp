#include "core/json_io.hpp"

#include <gtest/gtest.h>

namespace zuno {
namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJson, NestingIsBoundedSoCopiesCannotOverflowTheStack) {
    EXPECT_NO_THROW(parse_json(nested(MAX_JSON_DEPTH)));
    EXPECT_THROW(parse_json(nested(MAX_JSON_DEPTH + 1)), std::runtime_error);
    EXPECT_THROW(parse_json("{\"events\": {\"e\": " + nested(200000) + "}}"), std::runtime_error);
    EXPECT_THROW(parse_json("{\"a\": "), nlohmann::json::parse_error);
}

TEST(DumpJson, TheLaunchersFileFormat) {
    const Json value = parse_json(R"({"b": [], "a": ["x", 1.5], "\u00e9": {"k": true}})");
    EXPECT_EQ(dump_json(value),
              "{\n    \"b\": [],\n    \"a\": [\n        \"x\",\n        1.5\n    ],\n"
              "    \"\\u00e9\": {\n        \"k\": true\n    }\n}");
}

}  // namespace
}  // namespace zuno
