// Stand-in for the game executable.
//
// Installed as <folder>/zuno, it reads <folder>/zuno.control.json when present
// and appends one run to <folder>/zuno.record.json:
//   {"exe": ..., "args": [...], "cwd": ..., "packlist_path": ..., "packlist": text or null}
// Both files sit beside the executable, so nothing has to reach it through the
// environment. Control members, all optional:
//   "exit_code"  the code to end with (default 0)
//   "stdout"     text for standard output (default: a short report of the start)
//   "stderr"     text for standard error
//   "stdout_hex" raw bytes for standard output, as hex pairs ("ff fe")
//   "hold_ms"    how long to keep running after the run is recorded
//   "until_file" then keep running until this file exists (at most a minute)
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

fs::path own_path(const char* argv0) {
    std::error_code code;
    fs::path exe = fs::read_symlink("/proc/self/exe", code);
    if (code) exe = fs::absolute(argv0, code);
    return exe;
}

bool read_file(const fs::path& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    content = out.str();
    return true;
}

// The value after an option, or empty when the option is absent.
std::string option(const std::vector<std::string>& args, const std::string& name) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return {};
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    std::string pair;
    for (char c : hex) {
        if (c == ' ') continue;
        pair += c;
        if (pair.size() == 2) {
            bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
            pair.clear();
        }
    }
    return bytes;
}

void append_record(const fs::path& record_path, const Json& run) {
    Json runs = Json::array();
    std::string previous;
    if (read_file(record_path, previous)) {
        Json parsed = Json::parse(previous, nullptr, false);
        if (parsed.is_array()) runs = std::move(parsed);
    }
    runs.push_back(run);
    fs::path temp = record_path;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << runs.dump(2);
    }
    fs::rename(temp, record_path);
}

int run(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const fs::path exe = own_path(argv[0]);
    const std::string name = exe.filename().string();

    Json control = Json::object();
    std::string control_text;
    if (read_file(exe.parent_path() / (name + ".control.json"), control_text)) control = Json::parse(control_text);

    const std::string basepath = option(args, "-basepath");
    const std::string slug = option(args, "-packlist");
    Json run = Json::object();
    run["exe"] = exe.string();
    run["args"] = args;
    std::error_code code;
    run["cwd"] = fs::current_path(code).string();
    run["packlist_path"] = nullptr;
    run["packlist"] = nullptr;
    std::string packlist;
    if (!slug.empty()) {
        const fs::path packlist_path = fs::path(basepath) / "packs" / (slug + ".txt");
        run["packlist_path"] = packlist_path.string();
        if (read_file(packlist_path, packlist)) run["packlist"] = packlist;
    }
    append_record(exe.parent_path() / (name + ".record.json"), run);

    if (control.contains("stdout_hex")) {
        std::cout << from_hex(control["stdout_hex"].get<std::string>());
    } else if (control.contains("stdout")) {
        std::cout << control["stdout"].get<std::string>();
    } else {
        std::cout << "ZUNO stand-in started with " << args.size() << " arguments\n";
        const std::string registered = option(args, "-register");
        if (!registered.empty()) std::cout << "Lobby handler: " << registered << "\n";
        if (run["packlist"].is_string()) std::cout << "Packlist '" << slug << "':\n" << packlist;
    }
    std::cout.flush();
    if (control.contains("stderr")) std::cerr << control["stderr"].get<std::string>() << std::flush;
    std::this_thread::sleep_for(std::chrono::milliseconds(control.value("hold_ms", 0)));
    if (control.contains("until_file")) {
        const fs::path until = control["until_file"].get<std::string>();
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!fs::exists(until, code) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return control.value("exit_code", 0);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        // A broken control file is the test's fault; say so instead of aborting.
        std::cerr << "stand-in game: " << error.what() << "\n";
        return 125;
    }
}
