/*
 * Builds the message a second start sends to the running launcher and reads the start-up id back
 * out of it, taking that id from the environment.
 */
#include "integration/forwarding.hpp"

#include <cstdlib>

namespace zuno {

std::string startup_id_from(const char* activation_token, const char* desktop_startup_id) {
    // The activation token wins over the X11 id, and a set but empty variable counts as unset, so
    // it falls through.
    if (activation_token && *activation_token) return activation_token;
    if (desktop_startup_id && *desktop_startup_id) return desktop_startup_id;
    return {};
}

std::string startup_id_from_environment() {
    return startup_id_from(std::getenv("XDG_ACTIVATION_TOKEN"), std::getenv("DESKTOP_STARTUP_ID"));
}

Json forward_message(const std::vector<std::string>& args, const std::string& startup_id) {
    Json message = {{"args", args}};
    if (!startup_id.empty()) message[std::string(STARTUP_ID_KEY)] = Json::array({startup_id});
    return message;
}

std::string forwarded_startup_id(const Json& message) {
    const auto it = message.find(std::string(STARTUP_ID_KEY));
    // A missing key, a bare string, an empty list or a list whose first entry is not text all
    // yield an empty id rather than a throw.
    if (it == message.end() || !it->is_array() || it->empty() || !it->front().is_string()) return {};
    return it->front().get<std::string>();
}

}  // namespace zuno
