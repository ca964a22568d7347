/*
 * Turns stored bytes into text safe to show. It decodes UTF-8 one code point at a time, replaces
 * invalid bytes, controls and invisible format characters, and can cut the result short with an
 * ellipsis. When any right-to-left character appears, the result is wrapped in an isolate pair so
 * it cannot reorder the text around it. display_lines applies the same treatment to each line
 * while keeping the newlines.
 */
#include "core/display_text.hpp"

#include <utf8proc.h>

namespace zuno {

namespace {

constexpr utf8proc_int32_t REPLACEMENT = 0xFFFD;
constexpr utf8proc_int32_t ELLIPSIS = 0x2026;
constexpr utf8proc_int32_t FIRST_STRONG_ISOLATE = 0x2068;
constexpr utf8proc_int32_t POP_DIRECTIONAL_ISOLATE = 0x2069;

void append(std::string& out, utf8proc_int32_t code) {
    utf8proc_uint8_t encoded[4];
    const utf8proc_ssize_t size = utf8proc_encode_char(code, encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
}

// What a code point shows as; REPLACEMENT for what must not reach the
// screen as it is.
utf8proc_int32_t shown(utf8proc_int32_t code) {
    // For example, tab 0x09 becomes U+2409. A newline would also become a picture, which is why
    // display_lines splits on it first.
    if (code < 0x20) return 0x2400 + code;  // control pictures
    if (code == 0x7F) return 0x2421;
    // ZWNJ and ZWJ are format characters, so they must be kept here, before the switch.
    if (code == 0x200C || code == 0x200D) return code;  // joiners shape emoji and scripts
    switch (utf8proc_category(code)) {
        case UTF8PROC_CATEGORY_CC:  // C1 controls
        case UTF8PROC_CATEGORY_CF:  // bidirectional controls and invisible format characters
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        case UTF8PROC_CATEGORY_CS:
            return REPLACEMENT;
        default:
            return code;
    }
}

bool right_to_left(utf8proc_int32_t code) {
    const auto bidi = utf8proc_get_property(code)->bidi_class;
    return bidi == UTF8PROC_BIDI_CLASS_R || bidi == UTF8PROC_BIDI_CLASS_AL;
}

}  // namespace

std::string display_text(std::string_view stored, std::size_t max_code_points) {
    std::string out;
    out.reserve(stored.size() + 8);
    bool rtl = false;
    std::size_t count = 0;
    auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(stored.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(stored.size());
    while (left > 0) {
        // Zero means no limit. The ellipsis is added only while input remains, so "abcdef" with a
        // limit of 3 gives "abc…", but "abc" stays "abc".
        if (max_code_points != 0 && count == max_code_points) {
            append(out, ELLIPSIS);
            break;
        }
        utf8proc_int32_t code = 0;
        utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &code);
        // Each invalid byte becomes one U+FFFD: the bytes C3 28 give U+FFFD followed by "(".
        if (used < 1) {
            code = REPLACEMENT;
            used = 1;
        }
        code = shown(code);
        // Tested after mapping, so replaced characters never trigger isolation.
        rtl = rtl || right_to_left(code);
        append(out, code);
        ++count;
        bytes += used;
        left -= used;
    }
    if (!rtl) return out;
    std::string isolated;
    isolated.reserve(out.size() + 6);
    append(isolated, FIRST_STRONG_ISOLATE);
    isolated += out;
    append(isolated, POP_DIRECTIONAL_ISOLATE);
    return isolated;
}

// Each line goes through display_text without a limit; the carriage return of a CRLF line shows as
// U+240D.
std::string display_lines(std::string_view stored) {
    std::string shown;
    for (;;) {
        const std::size_t end = stored.find('\n');
        shown += display_text(stored.substr(0, end));
        if (end == std::string_view::npos) return shown;
        shown += '\n';
        stored.remove_prefix(end + 1);
    }
}

}  // namespace zuno
