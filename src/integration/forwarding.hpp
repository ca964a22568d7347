// What a second start hands the running launcher besides its command line:
// the desktop's start-up id, so the running window can end the start-up
// notification (the busy cursor) and come to the front with the user's
// permission.
#pragma once

#include "core/json_io.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zuno {

inline constexpr std::string_view STARTUP_ID_KEY = "startup-id";

// The start-up id of this start: the Wayland activation token
// (XDG_ACTIVATION_TOKEN) when there is one, else the X11 start-up id
// (DESKTOP_STARTUP_ID); empty when neither is set. Any thread.
std::string startup_id_from(const char* activation_token, const char* desktop_startup_id);
std::string startup_id_from_environment();

// The message of a second start: "args" with its command line and, when
// there is one, "startup-id" with the id as a list of one text (every value
// of a message is a list of texts).
Json forward_message(const std::vector<std::string>& args, const std::string& startup_id);
// The start-up id a message carries; empty when it has none.
std::string forwarded_startup_id(const Json& message);

}  // namespace zuno
