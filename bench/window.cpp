// The window with a big catalog: 10,000 packages in 20 repositories in the
// cache, 1,000 of them installed (every tenth of those one version behind)
// and in the default preset, the game installed.
//
//   - start to first paint: the real launcher started as a process, until
//     its first paint has filled the pages and started the refreshes (the
//     "Updating pack info..." line), with 1,000, 10,000 and 100,000
//     packages against the same with an empty catalog; the rounds take the
//     sizes in turn, each round in another order, so that no size meets
//     the machine's load alone;
//   - on the UI thread of a window, with 10,000 and with 100,000 packages
//     (each in a fresh process of its own): the Packs tab's status pass
//     (refresh_packs, after every tick, preset change and job), the rows
//     rebuilt after a catalog refresh, and a whole local refresh (the
//     catalog from the cache, the rows, the statuses, the Local tab).
//
//   window [--rounds N] [--packs-only N] [--hold N]
//
// --hold N makes the home of N packages, prints its folder and keeps it
// until standard input ends: for profiling a start by hand.
//
// Needs a display; scripts/run-bench starts Xvfb when there is none.
#include "core/common.hpp"
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "gui/main_app.hpp"
#include "gui/tabs/packs_tab.hpp"
#include "gui/test_access.hpp"
#include "gui/wx_harness.hpp"
#include "packages/packages.hpp"
#include "presets/recipes.hpp"
#include "scale_world.hpp"
#include "support/child_process.hpp"
#include "support/temp_home.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zuno::bench;

constexpr int PACKAGES = 10000;

// The home described above, in the current TempHome, with `packages`
// packages of which every tenth is installed.
void make_world(int packages) {
    write_cached_catalog(packages, 20);
    zuno::prepare_folders();
    zuno::prepare_recipes();
    zuno::repo.update_package_info(false);
    const auto catalog = zuno::repo.package_info();
    std::vector<std::string> names;
    const fs::path packs = zuno::get_data_dir() / "packs";
    for (int i = 0; i < packages / 10; ++i) {
        const std::string name = "pack" + std::to_string(i * 10);
        const auto record = catalog->find(name);
        if (!record) throw std::runtime_error("the catalog lacks " + name);
        fs::create_directories(packs / name);
        zuno::test::write_file(packs / name / "track.inf", "x");
        zuno::test::write_file(packs / (name + ".ver"), i % 10 == 0 ? "0.1\n" : record->version + "\n");
        names.push_back(name);
    }
    const auto preset = zuno::recipes.get("default");
    if (!preset) throw std::runtime_error("no default preset");
    preset->add_packages(names);
    preset->save();
    zuno::CONFIG.set("installed", true);
    zuno::save_config();
}

bool contains_line(const fs::path& file, const std::string& line) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find(line) != std::string::npos;
}

// From the launcher's start to the end of its first paint.
double first_paint(const fs::path& root, const fs::path& output) {
    const auto start = Clock::now();
    auto environment = zuno::test::home_environment(root);
    // As in the GUI tests: a display without a session bus has no
    // accessibility bus to look for, which a desktop answers at once.
    environment["NO_AT_BRIDGE"] = "1";
    zuno::test::ChildProcess launcher({ZUNO_LAUNCHER}, environment, output);
    const auto deadline = start + std::chrono::seconds(30);
    while (!contains_line(output, "Updating pack info...")) {
        if (Clock::now() > deadline || launcher.wait(std::chrono::milliseconds(0)))
            throw std::runtime_error("the launcher did not paint: " + launcher.output());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double time = ms_since(start);
    launcher.signal(SIGTERM);
    if (!launcher.wait(std::chrono::seconds(30))) launcher.signal(SIGKILL);
    launcher.wait();
    return time;
}

// Lets the toolkit run until `done` holds, within 60 s.
void pump_until(const std::function<bool()>& done) {
    if (!zuno::test::pump_until(done, std::chrono::seconds(60)))
        throw std::runtime_error("the window did not get there in time");
}

// The best time of `rounds` runs of `step` on the UI thread, letting the
// window repaint between runs (not counted).
double on_ui_thread(int rounds, const std::function<void()>& step) {
    return best_of(rounds, [&] {
        const auto start = Clock::now();
        step();
        const double time = ms_since(start);
        const auto until = Clock::now() + std::chrono::milliseconds(50);
        zuno::test::pump_until([&] { return Clock::now() > until; });
        return time;
    });
}

// The Packs tab of a window in this process, over a home of `packages`
// packages made here.
int packs_tab(int packages, int rounds) {
    zuno::test::TempHome home;
    make_world(packages);
    if (!zuno::test::ensure_wx()) throw std::runtime_error("the toolkit did not start (no display?)");
    zuno::FrameMain::set_message_handler([](const std::string&, const std::string&, long) { return wxID_NO; });
    auto* frame = new zuno::FrameMain({"zuno_launcher"});
    frame->Show();
    // Painted, the refresh it started has failed on the closed port, and
    // every text is measured.
    pump_until([&] {
        const auto packs = zuno::TestAccess::packs(*frame);
        return frame->painted() && packs.page->IsThisEnabled() && !packs.pack_list->measuring();
    });
    if (zuno::TestAccess::packs(*frame).pack_list->GetItemCount() < packages)
        throw std::runtime_error("the Packs tab does not list every package");

    zuno::PacksTab* packs = zuno::TestAccess::packs(*frame).page;
    zuno::Launcher& model = frame->model();
    const double statuses = on_ui_thread(rounds, [&] { model.refresh_summary(); });
    const double rows = on_ui_thread(rounds, [&] {
        packs->refresh_rows();
        model.refresh_summary();
    });
    // The build from the caches runs on a task; this is its whole time,
    // of which the UI thread spends only the rows and statuses.
    const double local = on_ui_thread(rounds, [&] {
        model.refresh_packs(false);
        pump_until([&] { return !model.jobs().catalog; });
    });
    std::fprintf(report,
                 "Packs tab with %d packages, on the UI thread: statuses %.1f ms, rows and statuses %.1f ms "
                 "(target < 100); whole build from the caches (on a task) %.1f ms\n",
                 packages, statuses, rows, local);
    std::fflush(report);
    // The window and the refresh workers are left to the process's end.
    zuno::end_process(0);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    int packs_only = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--packs-only") == 0) packs_only = std::max(1, std::atoi(argv[i + 1]));
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--hold") != 0) continue;
        silence_log();
        zuno::test::TempHome home;
        make_world(std::atoi(argv[i + 1]));
        std::fprintf(report, "%s\n", home.root().c_str());
        std::fflush(report);
        while (std::getchar() != EOF) {
        }
        return 0;
    }
    if (packs_only > 0) {
        try {
            silence_log();
            return packs_tab(packs_only, rounds);
        } catch (const std::exception& error) {
            std::fprintf(report, "window bench failed: %s\n", error.what());
            return 1;
        }
    }
    try {
        silence_log();
        // The toolkit's own share is the same start with an empty catalog.
        const std::vector<int> sizes = {0, 1000, 100000, PACKAGES};
        std::vector<std::unique_ptr<zuno::test::TempHome>> homes;
        for (const int size : sizes) {
            homes.push_back(std::make_unique<zuno::test::TempHome>());
            make_world(size);
        }
        std::vector<Rounds> paints(sizes.size());
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                // Rotated each round, and backwards every other round.
                const std::size_t at = (i + static_cast<std::size_t>(round)) % sizes.size();
                const std::size_t index = round % 2 ? sizes.size() - 1 - at : at;
                const auto& home = *homes[index];
                paints[index].add(first_paint(home.root(), home.root() / "launcher.out"));
            }
        }
        std::fprintf(report, "start to first paint, best of %d alternating rounds (median beside it):\n", rounds);
        std::fprintf(report, "  empty catalog:  %s\n", best_and_median(paints[0], "ms", 1, 0).c_str());
        for (const std::size_t i : {std::size_t{1}, std::size_t{3}, std::size_t{2}}) {
            std::fprintf(report, "  %6d packages: %s; ratio to the empty start %.2f%s\n", sizes[i],
                         best_and_median(paints[i], "ms", 1, 0).c_str(), paints[i].best() / paints[0].best(),
                         sizes[i] == 100000 ? " (target <= 1.2)" : "");
        }
        std::fflush(report);

        // Each size in a process of its own, so that no window meets the
        // heap another one left.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        for (const int packages : {PACKAGES, 100000}) {
            const std::string command =
                "'" + self + "' --packs-only " + std::to_string(packages) + " --rounds " + std::to_string(rounds);
            FILE* child = ::popen(command.c_str(), "r");
            if (!child) throw std::runtime_error("cannot start " + command);
            char line[512];
            while (std::fgets(line, sizeof line, child)) std::fputs(line, report);
            if (::pclose(child) != 0) throw std::runtime_error("the window run of " + command + " failed");
            std::fflush(report);
        }
    } catch (const std::exception& error) {
        std::fprintf(report, "window bench failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
