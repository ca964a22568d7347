/*
 * Checks the socket helper used between running instances: which parsed messages it accepts, the
 * socket address built for an instance name, and that ipc_mac yields raw HMAC-SHA256 bytes.
 */
#include "integration/network.hpp"

#include "core/common.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

namespace zuno {
namespace {

// The table expects a message to be accepted only when it is a JSON object whose every member is a
// list of strings, so an empty object passes and any other top level fails.
TEST(IpcValidate, Table) {
    struct Case {
        const char* json;
        bool valid;
    } cases[] = {
        {R"({})", true},
        {R"({"args": []})", true},
        {R"({"args": ["/usr/bin/zuno_launcher", "qoxa://join/192.0.2.7", ""]})", true},
        {R"({"args": ["a"], "extra": ["b", "c"]})", true},
        {R"({"other": []})", true},
        {R"({"args": ["a", 1]})", false},
        {R"({"args": [null]})", false},
        {R"({"args": [["nested"]]})", false},
        {R"({"args": "a"})", false},
        {R"({"args": ["a"], "extra": 5})", false},
        {R"({"args": ["a"], "extra": {"k": ["v"]}})", false},
        {R"(["args"])", false},
        {R"("args")", false},
        {R"(null)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IpcHelper::validate(parse_json(c.json)), c.valid) << c.json;
}

TEST(IpcHelper, AddressIsInstanceSocketInDataDir) {
    test::TempHome home;
    IpcHelper helper("qoxa-5e0c17a9-someone");
    EXPECT_EQ(helper.get_address(), DATA_DIR() / "qoxa-5e0c17a9-someone.socket");
}

TEST(IpcMac, IsHmacSha256) {
    // RFC 4231, test case 2.
    const std::string mac = ipc_mac("Jefe", "what do ya want for nothing?");
    std::string hex;
    // Each raw byte becomes two lowercase hex digits, high four bits first, so the result can be
    // compared with a published hex digest.
    for (unsigned char c : mac) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    EXPECT_EQ(hex, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

}  // namespace
}  // namespace zuno
