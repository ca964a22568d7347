// Serves a small but complete ZUNO world on 127.0.0.1: the distribution
// server (package list, repository list, archives), a community repository
// with events, the community portal and the game download site.
//
//   zuno_demo_server --root <folder> [--port N] [--port-file F] [--config F]
//
// --config points an existing or new config.json at this server.
#include <httplib.h>

#include <openssl/evp.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// One package: its list and index metadata, plus the files that build_archive writes into a work
// folder before archiving.
struct Pack {
    std::string name;
    std::string description;
    std::string version;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, content
};

// Reads the whole file as raw bytes. No error is raised here.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates missing parent folders and replaces any earlier content.
void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Lowercase hex, two characters per digest byte, so a 32-byte SHA-256 gives 64 characters. buf
// holds two digits and the terminator.
std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char buf[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        hex += buf;
    }
    return hex;
}

// Single quotes keep a path with spaces as one shell word in the 7z commands.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Packs the files into <archives>/<name>.zip (7z format keeps the game's
// executable bit; 7-Zip reads it by content, not by extension).
std::string build_archive(const fs::path& work, const fs::path& archives, const Pack& pack) {
    // Clears the work folder so files from an earlier run under the same root cannot end up in the
    // archive.
    const fs::path source = work / pack.name;
    fs::remove_all(source);
    for (const auto& [relative, content] : pack.files) write_file(source / relative, content);
    // Only the Linux game package gets the executable, copied from ZUNO_FAKE_GAME and given mode
    // 755, so an installed game can be started.
    if (pack.name == "zuno_linux") {
        fs::copy_file(ZUNO_FAKE_GAME, source / "zuno", fs::copy_options::overwrite_existing);
        fs::permissions(source / "zuno", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
    }
    const fs::path archive = archives / (pack.name + ".zip");
    // 7z a adds to an existing archive, so the old one is deleted first to keep the contents and
    // checksum current.
    fs::remove(archive);
    // Archiving "." from inside the folder makes the entry paths relative to the package root, for
    // example data/game.cfg.
    const std::string command =
        "cd " + quoted(source) + " && 7z a -t7z -bd -y " + quoted(archive) + " . >/dev/null 2>&1";
    // Nothing catches this, so a failed build ends the server before it listens.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("7z failed for " + pack.name);
    // The checksum is taken from the archive bytes on disk, which the mount point later serves
    // unchanged.
    return sha256_hex(read_file(archive));
}

// These go into the distribution's package list, whose entries carry no url.
std::vector<Pack> main_packs() {
    return {
        {"game_files", "Core game files.", "1.2", {{"data/game.cfg", "difficulty=normal\n"}}},
        {"zuno_assets",
         "Cars, tracks and textures of the original game.",
         "2.0",
         {{"cars/kelmo/body.prm", "kelmo body\n"}, {"levels/harbour/track.inf", "name=Harbour\n"}}},
        {"zuno_dcpack",
         "Bonus levels, with the Stunt Arena.",
         "1.0",
         {{"levels/stunt/track.inf", "name=Stunt Arena\n"}}},
        {"soundtrack", "The original soundtrack.", "1.0", {{"music/title.txt", "title theme\n"}}},
        {"io_tracks",
         "Community tracks for online racing.",
         "24.03",
         {{"levels/io_canyon/track.inf", "name=Canyon\n"}}},
        {"io_cars", "Community cars.", "24.03", {{"cars/io_hornet/body.prm", "hornet\n"}}},
        {"io_music", "Community music.", "3", {{"music/io/loop.txt", "loop\n"}}},
        {"io_skins", "Car skins.", "1.1", {{"cars/io_hornet/skin.txt", "red\n"}}},
        {"io_soundtrack", "Community soundtrack.", "2", {{"music/io_soundtrack/a.txt", "a\n"}}},
        {"zuno_linux", "The game for Linux.", "1.0.5", {{"README.txt", "ZUNO for Linux\n"}}},
    };
}

// The community repository's packages, served with full urls.
std::vector<Pack> community_packs() {
    return {
        {"night_lights", "Night lighting for every track.", "0.9", {{"gfx/night/sky.txt", "stars\n"}}},
        {"retro_karts", "Karts from the old days.", "1.4", {{"cars/retro_kart/body.prm", "kart\n"}}},
    };
}

// The first match wins, and a flag in the last position has no value, so the fallback is used. For
// example, "--port" given last leaves "0".
std::string arg_value(int argc, char** argv, const std::string& name, const std::string& fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return argv[i + 1];
    return fallback;
}

// Keys other than the three urls are kept. An unreadable or non-object file is replaced by an
// empty object rather than stopping the server.
void point_config_at(const fs::path& config, const std::string& base) {
    Json document = Json::object();
    if (fs::exists(config)) {
        try {
            document = Json::parse(read_file(config));
        } catch (const std::exception&) {
            document = Json::object();
        }
        if (!document.is_object()) document = Json::object();
    }
    document["distribution-url"] = base + "dist/";
    document["download-url"] = base + "site/";
    document["portal-url"] = base + "portal/";
    // Indented by four, with non-ASCII escaped.
    write_file(config, document.dump(4, ' ', true));
}

// A day offset at a whole hour in UTC. For example, in_days(3, 20) gives the date three days ahead
// at 20:00. Seconds are not in the format.
std::string in_days(int days, int hour) {
    std::time_t when = std::time(nullptr) + days * 86400;
    std::tm utc{};
    gmtime_r(&when, &utc);
    utc.tm_hour = hour;
    utc.tm_min = 0;
    char text[32];
    std::strftime(text, sizeof text, "%d-%m-%Y %H:%M", &utc);
    return text;
}

// Now plus the given minutes, in the event date form (UTC, whole minutes).
std::string in_minutes(int minutes) {
    // Negative minutes give a past time, as lunch-derby uses with -30.
    const std::time_t when = std::time(nullptr) + minutes * 60;
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%d-%m-%Y %H:%M", &utc);
    return text;
}

// Archives for the Local tab: one laid out like game content, one that is
// not (the launcher asks before installing it).
void build_local_archives(const fs::path& root) {
    // Unlike build_archive, these are real zip files (-tzip).
    const fs::path work = root / "work-local";
    const fs::path out = root / "local-archives";
    fs::create_directories(out);
    // The archive name doubles as the name of its work folder.
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> archives = {
        {"Canyon_Run.zip", {{"levels/Canyon_Run/track.inf", "name=Canyon Run\n"}, {"gfx/Canyon_Run.bmp", "bmp"}}},
        {"Hornet_Skin.zip", {{"cars/io_hornet/skin_blue.txt", "blue\n"}}},
        {"Loose_Notes.zip", {{"notes/readme.txt", "not game content\n"}}},
    };
    for (const auto& [name, files] : archives) {
        const fs::path source = work / name;
        fs::remove_all(source);
        for (const auto& [relative, content] : files) write_file(source / relative, content);
        const fs::path archive = out / name;
        // Deleted first because 7z a would add to an archive left from an earlier run.
        fs::remove(archive);
        const std::string command =
            "cd " + quoted(source) + " && 7z a -tzip -bd -y " + quoted(archive) + " . >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("7z failed for " + name);
    }
}

}  // namespace

// Every flag is optional. The root defaults to demo-data, and port 0 asks for any free port.
int main(int argc, char** argv) {
    const fs::path root = arg_value(argc, argv, "--root", "demo-data");
    // Text that is not a number parses as 0, which also means any free port.
    const int wanted_port = std::atoi(arg_value(argc, argv, "--port", "0").c_str());
    const std::string port_file = arg_value(argc, argv, "--port-file", "");
    const std::string config_file = arg_value(argc, argv, "--config", "");

    httplib::Server server;
    // A requested port either binds exactly or gives -1. Otherwise the port chosen by
    // bind_to_any_port is used.
    const int port = wanted_port > 0 ? (server.bind_to_port("127.0.0.1", wanted_port) ? wanted_port : -1)
                                     : server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "Could not listen on 127.0.0.1.\n";
        return 1;
    }
    // base ends in a slash, and every url built below appends a path without a leading one.
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";

    // Every built archive lands in this folder, which /dist/packs serves.
    const fs::path archives = root / "archives";
    fs::create_directories(archives);
    // A package's entry, its archive built. Entries of the main list go
    // without an address: the launcher knows where the distribution keeps them.
    auto entry_for = [&](const Pack& pack, bool with_url) {
        Json entry = Json::object();
        // This address matches the /dist/packs mount point below.
        if (with_url) entry["url"] = base + "dist/packs/" + pack.name + ".zip";
        entry["description"] = pack.description;
        entry["version"] = pack.version;
        // Each call builds the archive again, so a package listed in two places would be built
        // twice.
        entry["checksum"] = build_archive(root / "work", archives, pack);
        return entry;
    };
    // A repository index with its packages; events are added after.
    auto repository = [&](const std::string& name, const Json& version, const std::vector<Pack>& packs) {
        Json index = Json::object();
        index["name"] = name;
        index["version"] = version;
        index["packages"] = Json::object();
        // Repository packages always carry a url.
        for (const Pack& pack : packs) index["packages"][pack.name] = entry_for(pack, true);
        return index;
    };
    Json package_list = Json::object();
    // The main list holds only metadata, with no url.
    for (const Pack& pack : main_packs()) package_list[pack.name] = entry_for(pack, false);
    // The community index gives its version as a number, while Drift Club gives a string, so both
    // forms are served.
    Json community = repository("Demo Community", 3, community_packs());
    // The date is spliced into the JSON text. kart-party has no date or hosts at all.
    community["events"] = Json::parse(R"({
        "night-cup": {"title": "Night Cup", "date": ")" +
                                      in_days(3, 20) + R"(", "category": "Cup",
                      "packages": ["zuno_assets", "night_lights"], "hosts": {"EU": "127.0.0.1:2310", "US": "TBA"}},
        "kart-party": {"title": "Kart Party", "packages": ["retro_karts"]}
    })");

    // A repository that is in no list: the user adds it on the Repositories tab.
    Json extra = repository("Drift Club", "1.1",
                            {{"drift_tyres", "Tyres that slide.", "1.0", {{"cars/drift/tyres.txt", "slick\n"}}}});
    // Drift Night starts in 45 minutes from server start, with one host.
    extra["events"] = Json::parse(R"({
        "drift-night": {"title": "Drift Night", "date": ")" +
                                  in_minutes(45) + R"(", "category": "drift",
                        "packages": ["drift_tyres"], "hosts": {"Club": "127.0.0.1:2312"}}
    })");
    // Built before listening, so every download link works from the first request.
    build_local_archives(root);

    // Each url is relative to the portal and names a key in pages, which the /portal/events/ route
    // serves.
    Json portal_index = Json::parse(R"({
        "lunch-derby": {"url": "events/lunch-derby"},
        "evening-gp": {"url": "events/evening-gp"},
        "spring-open": {"url": "events/spring-open"},
        "harbour-sprint": {"url": "events/harbour-sprint"}
    })");
    // The pages show the host forms served: one host with host/ip, a hosts map, numbered
    // host2/ip2, and TBA only.
    Json pages = Json::object();
    // Spring Open is tomorrow at 19:00, with a single host named by host and ip.
    pages["spring-open"] = {{"header",
                             {{"title", "Spring Open"},
                              {"date", in_days(1, 19)},
                              {"event",
                               {{"category", "Championship"},
                                {"packages", {"zuno_assets", "io_tracks", "io_cars"}},
                                {"host", "Main"},
                                {"ip", "127.0.0.1:2310"}}}}}};
    // Started half an hour ago: in progress for the next ninety minutes.
    pages["lunch-derby"] = {{"header",
                             {{"title", "Lunch Derby"},
                              {"date", in_minutes(-30)},
                              {"event",
                               {{"category", "demolition derby"},
                                {"packages", {"zuno_assets"}},
                                {"hosts", {{"Arena", "127.0.0.1:2310"}, {"Backup", "TBA"}}}}}}}};
    // Evening Grand Prix lists two hosts through numbered keys and starts in 150 minutes.
    pages["evening-gp"] = {{"header",
                            {{"title", "Evening Grand Prix"},
                             {"date", in_minutes(150)},
                             {"event",
                              {{"category", "time trial"},
                               {"packages", {"zuno_assets", "io_tracks"}},
                               {"host", "Main"},
                               {"ip", "127.0.0.1:2311"},
                               {"host2", "Reserve"},
                               {"ip2", "127.0.0.1:2312"}}}}}};
    // Harbour Sprint is two days in the past and has no address.
    pages["harbour-sprint"] = {
        {"header",
         {{"title", "Harbour Sprint"},
          {"date", in_days(-2, 18)},
          {"event", {{"category", "Sprint"}, {"packages", {"zuno_assets"}}, {"hosts", {{"TBA", "TBA"}}}}}}}};

    Json release = Json::object();
    // The release version comes from the ZUNO_DEMO_VERSION macro set at build time.
    release["version"] = ZUNO_DEMO_VERSION;

    // The document is serialized once, when the route is set up, and the handler keeps that text.
    // Later edits to the Json would not be served.
    auto json_reply = [](const Json& document) {
        return [text = document.dump(2)](const httplib::Request&, httplib::Response& res) {
            res.set_content(text, "application/json");
        };
    };
    server.Get("/dist/packages.json", json_reply(package_list));
    // The repository list names only the community index. /extra is reachable but must be added by
    // hand.
    server.Get("/dist/repos/", json_reply(Json{{"repos", {base + "community/index.json"}}}));
    server.Get("/community/index.json", json_reply(community));
    server.Get("/extra/index.json", json_reply(extra));
    // Download links name real download sites; the demo launcher reaches
    // them through this server as its HTTP proxy (scripts/run-demo), so a
    // qoxa:// link fetches one of the archives above.
    const fs::path local_archives = root / "local-archives";
    // The pattern matches the absolute target a proxy request carries. Group 2 is the last path
    // segment, made of letters, digits and _.- only, and it is looked up in local-archives.
    server.Get(R"(http://(zunotracks\.org|mods\.zunoclub\.org)/.*/([A-Za-z0-9_.-]+))",
               [local_archives](const httplib::Request& req, httplib::Response& res) {
                   const fs::path file = local_archives / std::string(req.matches[2]);
                   // Any name that is not a regular file there answers 404.
                   if (!fs::is_regular_file(file)) {
                       res.status = 404;
                       return;
                   }
                   res.set_content(read_file(file), "application/zip");
               });
    server.Get("/portal/events-data", json_reply(portal_index));
    server.Get("/site/downloads/zuno_launcher.json", json_reply(release));
    // return-as=json gives the page's JSON. Any other request gets a minimal HTML page with the
    // title, and an unknown key gives 404.
    server.Get(R"(/portal/events/([a-z0-9-]+))", [pages](const httplib::Request& req, httplib::Response& res) {
        const std::string key = req.matches[1];
        if (!pages.contains(key)) {
            res.status = 404;
            return;
        }
        if (req.get_param_value("return-as") == "json")
            res.set_content(pages[key].dump(2), "application/json");
        else
            res.set_content("<h1>" + pages[key]["header"]["title"].get<std::string>() + "</h1>", "text/html");
    });
    // Serves the archive folder as files, so /dist/packs/<name>.zip matches entry_for's urls.
    server.set_mount_point("/dist/packs", archives.string());
    // Archives are sent as application/zip.
    server.set_file_extension_and_mimetype_mapping("zip", "application/zip");

    // Written only after binding, since the urls need the chosen port.
    if (!config_file.empty()) point_config_at(config_file, base);
    // With port 0, this file is how a caller learns the port that was chosen.
    if (!port_file.empty()) write_file(port_file, std::to_string(port));
    std::cout << "Demo server on " << base << "\n"
              << "  a repository to add on the Repositories tab: " << base << "extra/index.json\n"
              << "  archives to drop on the Local tab: " << fs::absolute(local_archives).string() << "\n"
              << "  a download link: qoxa://zunotracks.org/tracks/Canyon_Run.zip" << std::endl;
    // Blocks while serving requests. The return is reached only when the server stops.
    server.listen_after_bind();
    return 0;
}
