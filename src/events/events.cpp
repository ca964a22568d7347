#include "events/events.hpp"

#include "core/common.hpp"
#include "core/concurrent.hpp"
#include "core/documents.hpp"
#include "core/helpers.hpp"
#include "core/http.hpp"
#include "core/json_io.hpp"
#include "core/logging.hpp"
#include "packages/packages.hpp"

#include <curl/curl.h>
#include <algorithm>
#include <cctype>

#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

namespace zuno {

EventCatalog event_catalog;

namespace {

constexpr const char* PORTAL_SOURCE = "Kelmo I/O";

// A text member as the record keeps it: text as it is, numbers and booleans
// in their JSON form. Anything else is not an event's text.
std::string text_of(const Json& value, const std::string& name) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number() || value.is_boolean()) return value.dump();
    throw std::runtime_error("member '" + name + "' is not text");
}

// A member given as null counts as absent, as event data often leaves
// unknown fields null.
std::string optional_text(const Json& object, const std::string& name, const std::string& fallback) {
    auto it = object.find(name);
    return it == object.end() || it->is_null() ? fallback : text_of(*it, name);
}

std::vector<std::string> optional_list(const Json& object, const std::string& name) {
    std::vector<std::string> out;
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return out;
    if (!it->is_array()) throw std::runtime_error("member '" + name + "' is not a list");
    for (const Json& element : *it) out.push_back(text_of(element, name));
    return out;
}

void set_host(OrderedMap<std::string>& hosts, const std::string& name, const std::string& address) {
    if (std::string* present = hosts.find(name))
        *present = address;
    else
        hosts.append(name, address);
}

OrderedMap<std::string> optional_hosts(const Json& object) {
    OrderedMap<std::string> hosts;
    auto it = object.find("hosts");
    if (it == object.end() || it->is_null()) return hosts;
    if (!it->is_object()) throw std::runtime_error("member 'hosts' is not an object");
    for (const auto& [name, address] : it->items())
        set_host(hosts, name, address.is_null() ? std::string() : text_of(address, "hosts"));
    return hosts;
}

template <class Value>
void put(OrderedMap<Value>& map, const std::string& key, Value value) {
    if (Value* present = map.find(key))
        *present = std::move(value);
    else
        map.append(key, std::move(value));
}

// The event page's record, without url and source.
EventRecord read_page(const Json& page) {
    const Json& header = page.at("header");
    EventRecord record;
    record.title = text_of(header.at("title"), "title");
    record.date = text_of(header.at("date"), "date");
    const Json& event = header.at("event");
    if (!event.is_object()) throw std::runtime_error("member 'event' is not an object");
    record.packages = optional_list(event, "packages");
    record.hosts = optional_hosts(event);
    record.category = optional_text(event, "category", "");
    const std::string host = optional_text(event, "host", "");
    const std::string ip = optional_text(event, "ip", "");
    const std::string host2 = optional_text(event, "host2", "");
    const std::string ip2 = optional_text(event, "ip2", "");
    if (record.hosts.empty()) {
        if (!host.empty()) set_host(record.hosts, host, ip);
        if (!host2.empty()) set_host(record.hosts, host2, ip2);
    }
    return record;
}

EventRecord read_repository_event(const Json& entry, const RepoRecord& repository) {
    if (!entry.is_object()) throw std::runtime_error("the event is not an object");
    EventRecord record;
    record.title = optional_text(entry, "title", "N/A");
    record.date = optional_text(entry, "date", "N/A");
    record.packages = optional_list(entry, "packages");
    record.hosts = optional_hosts(entry);
    record.category = optional_text(entry, "category", "");
    record.url = optional_text(entry, "url", repository.url);
    record.source = repository.name;
    return record;
}

bool has_scheme(const std::string& reference) {
    const auto colon = reference.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(reference[0])))
        return false;
    return std::all_of(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// reference resolved against base; an absolute reference comes back as it is,
// letter for letter.
std::string resolve_url(const std::string& base, const std::string& reference) {
    if (has_scheme(reference)) return reference;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle) throw std::bad_alloc();
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;
    CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), flags);
    if (code == CURLUE_OK) code = curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(), flags);
    char* text = nullptr;
    if (code == CURLUE_OK) code = curl_url_get(handle.get(), CURLUPART_URL, &text, 0);
    if (code != CURLUE_OK)
        throw std::runtime_error("cannot resolve '" + reference + "' against '" + base +
                                 "': " + curl_url_strerror(code));
    std::string out(text);
    curl_free(text);
    return out;
}

// The parts of the portal's documents the catalog reads; everything else is
// skipped while it is read (json_io.hpp).
const JsonShape& portal_index_shape() {
    static const JsonShape shape = JsonShape::map(JsonShape::object({{"url", JsonShape::scalar()}}));
    return shape;
}

const JsonShape& event_page_shape() {
    static const JsonShape event = JsonShape::object({{"packages", JsonShape::list(JsonShape::scalar())},
                                                      {"hosts", JsonShape::map(JsonShape::scalar())},
                                                      {"category", JsonShape::scalar()},
                                                      {"host", JsonShape::scalar()},
                                                      {"ip", JsonShape::scalar()},
                                                      {"host2", JsonShape::scalar()},
                                                      {"ip2", JsonShape::scalar()}});
    static const JsonShape shape = JsonShape::object(
        {{"header",
          JsonShape::object({{"title", JsonShape::scalar()}, {"date", JsonShape::scalar()}, {"event", event}})}});
    return shape;
}

// The copies of the portal's documents that answer when the portal says
// they are unchanged, named after their address.
fs::path event_cache_folder() {
    return CONFIG_DIR() / "events";
}

std::string event_cache_name(const std::string& address) {
    return hashed_string(address) + ".json";
}

// Keeps what a refresh brought for the next one. A failure is not told: the
// copy serves only to spare a download, and the next refresh downloads.
void keep_quietly(const std::string& address, const fs::path& cache, const Refreshed& refreshed) {
    try {
        keep_refreshed(address, cache, refreshed);
    } catch (const std::exception&) {
    }
}

// Removes the copies of documents the portal no longer lists (events come
// and go), and what killed writes left.
void prune_event_cache(const fs::path& folder, const std::unordered_set<std::string>& current) {
    remove_stale_temporary_files({folder});
    std::error_code code;
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        const std::string name = it->path().filename().string();
        if (is_temporary_file_name(name) || current.contains(name)) continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

std::string repository_event_key(const std::string& name, std::size_t counter) {
    char number[32];
    std::snprintf(number, sizeof number, "%04zu", counter);
    return name + "-" + number;
}

}  // namespace

bool EventCatalog::download_events(const CancelToken& cancel) {
    is_connected = true;
    const fs::path cache_folder = event_cache_folder();
    std::error_code folder_error;  // then nothing is kept, and every refresh downloads
    fs::create_directories(cache_folder, folder_error);
    // The cache files of this refresh, with their validators.
    std::unordered_set<std::string> kept;
    auto cache_of = [&](const std::string& address) {
        const std::string name = event_cache_name(address);
        kept.insert(name);
        kept.insert(validators_path(name).string());
        return cache_folder / name;
    };

    // The index is held for the whole refresh, within the fetch budget.
    Document index_document;
    try {
        const std::string address = PORTAL_EVENTS_URL();
        const fs::path cache = cache_of(address);
        Refreshed index = refresh_document(address, cache, portal_index_shape(), {}, {}, cancel);
        if (!index.document.value.is_object()) throw std::runtime_error("the event index is not a JSON object");
        keep_quietly(address, cache, index);
        index_document = std::move(index.document);
    } catch (const http::Error& error) {
        print_error("Could not get event information.", error);
        if (error.is_connection_failure()) is_connected = false;
        return false;
    } catch (const std::exception& error) {
        print_error("Could not get event information.", error);
        return false;
    }

    const Json& index = index_document.value;
    // The pages are fetched at once (at most MAX_TRANSFERS at a time), up to
    // the first broken member (a sequential refresh stops there), each made
    // into its record as soon as it is read, so a page's document is held
    // only while it is read. The records are then taken strictly in index
    // order, so that the list and the log read as if they had come one after
    // another.
    const std::string portal = PORTAL_URL();
    struct Page {
        std::string address;
        fs::path cache;
        std::exception_ptr unresolved;
    };
    std::vector<Page> pages;
    for (const auto& [key, member] : index.items()) {
        if (!member.is_object() || !member.contains("url")) break;
        const Json& reference = member["url"];
        Page page;
        try {
            page.address = resolve_url(portal, reference.is_string() ? reference.get<std::string>() : reference.dump());
            page.cache = cache_of(page.address + "?return-as=json");
        } catch (...) {
            page.unresolved = std::current_exception();
        }
        pages.push_back(std::move(page));
    }
    auto fetched = run_concurrently<EventRecord>(pages.size(), http::MAX_TRANSFERS, [&](std::size_t i) {
        if (pages[i].unresolved) return EventRecord();
        const std::string address = pages[i].address + "?return-as=json";
        const Refreshed page = refresh_document(address, pages[i].cache, event_page_shape(), {}, {}, cancel);
        EventRecord record = read_page(page.document.value);
        // Only a page that made a record is kept.
        keep_quietly(address, pages[i].cache, page);
        return record;
    });

    // Built aside and published whole, so the list on show stays intact
    // until this refresh is done.
    EventMap fresh;
    std::size_t next = 0;
    for (const auto& [key, member] : index.items()) {
        // Outside the per-event guard on purpose: a broken index is the
        // portal's fault, not one event's, and the worker reports it. The
        // events read so far are kept.
        if (!member.is_object() || !member.contains("url")) {
            set_events(std::move(fresh));
            throw std::runtime_error("event '" + key + "' of the event index has no url");
        }
        Page& page = pages[next];
        Outcome<EventRecord>& answer = fetched[next];
        ++next;
        try {
            if (page.unresolved) std::rethrow_exception(page.unresolved);
            print_log("Adding event: " + page.address);
            EventRecord record = answer.take();
            record.url = page.address;
            record.source = PORTAL_SOURCE;
            put(fresh, key, std::move(record));
        } catch (const std::exception& error) {
            print_error("Could not get information for event " + key + ".", error);
            fresh.erase(key);
        }
    }

    // The table of the last finished build: a build under way holds the
    // lock until it has published its own.
    std::unique_lock guard(repo.lock);
    const auto repositories = repo.repo_info();
    std::size_t counter = 0;
    for (const auto& [url, repository] : *repositories) {
        if (!repository.events.is_object()) continue;
        for (const auto& [name, entry] : repository.events.items()) {
            const std::string key = repository_event_key(name, counter++);
            print_log("Adding event: " + key);
            try {
                put(fresh, key, read_repository_event(entry, repository));
            } catch (const std::exception& error) {
                print_error("Could not get information for event " + key + ".", error);
            }
        }
    }
    guard.unlock();
    set_events(std::move(fresh));
    if (!folder_error) prune_event_cache(cache_folder, kept);
    // What the refresh read is gone: its memory goes back to the system.
    index_document = Document();
    pages.clear();
    return_free_memory();
    return true;
}

std::shared_ptr<const EventMap> EventCatalog::events() const {
    std::lock_guard guard(snapshot_mutex_);
    return snapshot_;
}

void EventCatalog::set_events(EventMap list) {
    auto published = std::make_shared<const EventMap>(std::move(list));
    std::lock_guard guard(snapshot_mutex_);
    snapshot_ = std::move(published);
}

std::vector<std::string> EventCatalog::get_event_names() const {
    return events()->keys();
}

std::shared_ptr<Recipe> EventCatalog::recipe_from_event(const std::string& key) const {
    const std::shared_ptr<Recipe> fallback = recipes.at("default");
    const auto snapshot = events();
    const EventRecord* event = key.empty() ? nullptr : snapshot->find(key);
    if (!event) return fallback;
    const std::string slug = slugify(key);
    if (auto present = recipes.get(slug)) return present;

    auto recipe = std::make_shared<Recipe>(fallback->packages, key, "", "", false, true, false, fallback->root);
    recipe->add_packages(event->packages);
    recipe->save();
    recipes.set(slug, recipe);
    return recipe;
}

void EventCatalog::reset() {
    set_events({});
    is_connected = true;
}

}  // namespace zuno
