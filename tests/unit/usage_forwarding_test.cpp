// What a start answers or hands on before any window: --help and --version,
// and the message a second start sends with its desktop start-up id.
#include "core/usage.hpp"
#include "integration/forwarding.hpp"
#include "integration/network.hpp"

#include <gtest/gtest.h>

namespace zuno {
namespace {

TEST(HelpOrVersion, AnsweredForTheFirstQuestionOnly) {
    const std::string help = usage_text("/usr/bin/zuno-launcher");
    const std::string version = "ZUNO Launcher 0.1.23.1030a3\n";
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> answer;
    } cases[] = {
        {{"/usr/bin/zuno-launcher", "--help"}, help},
        {{"/usr/bin/zuno-launcher", "-h"}, help},
        {{"/usr/bin/zuno-launcher", "--version"}, version},
        {{"/usr/bin/zuno-launcher", "", "--version", "--help"}, version},
        {{"/usr/bin/zuno-launcher", "qoxa://join/192.0.2.7", "--help"}, help},
        // A start of the window: links, nothing, or something else.
        {{"/usr/bin/zuno-launcher"}, std::nullopt},
        {{"/usr/bin/zuno-launcher", "qoxa://join/192.0.2.7"}, std::nullopt},
        {{"/usr/bin/zuno-launcher", "--helpme", "-version", "help"}, std::nullopt},
        // The program's own path is no question.
        {{"--help"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(help_or_version(c.args), c.answer) << ::testing::PrintToString(c.args);
}

TEST(HelpOrVersion, UsageNamesTheProgramAndEveryLinkForm) {
    const std::string help = usage_text("/opt/zuno/zuno_launcher");
    EXPECT_EQ(help.rfind("Usage: zuno_launcher [LINK...]\n", 0), 0u) << help;
    for (const char* part : {"qoxa://join/ADDRESS", "qoxa://HOST/PATH", "discord", "--help", "--version"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    EXPECT_EQ(help.back(), '\n');
    EXPECT_EQ(usage_text("").rfind("Usage: zuno-launcher ", 0), 0u);
}

TEST(Forwarding, StartupIdTravelsWithTheCommandLine) {
    EXPECT_EQ(startup_id_from("wayland-token", "x11-id_TIME42"), "wayland-token");
    EXPECT_EQ(startup_id_from("", "x11-id_TIME42"), "x11-id_TIME42");
    EXPECT_EQ(startup_id_from(nullptr, nullptr), "");

    const Json message = forward_message({"/usr/bin/zuno-launcher", "qoxa://join/192.0.2.7"}, "x11-id_TIME42");
    EXPECT_EQ(message.dump(),
              R"({"args":["/usr/bin/zuno-launcher","qoxa://join/192.0.2.7"],"startup-id":["x11-id_TIME42"]})");
    // Valid for a listener of any version: every value a list of texts.
    EXPECT_TRUE(IpcHelper::validate(message));
    EXPECT_EQ(forwarded_startup_id(message), "x11-id_TIME42");
    // Without an id the message is the command line alone.
    EXPECT_EQ(forward_message({"/usr/bin/zuno-launcher"}, "").dump(), R"({"args":["/usr/bin/zuno-launcher"]})");
    for (const char* text :
         {R"({"args":[]})", R"({"startup-id":[]})", R"({"startup-id":"id"})", R"({"startup-id":[3]})"})
        EXPECT_EQ(forwarded_startup_id(Json::parse(text)), "") << text;
}

}  // namespace
}  // namespace zuno
