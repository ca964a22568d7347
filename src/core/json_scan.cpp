/*
 * Implements JsonScanner, a cursor over a string_view that checks JSON token by token and throws
 * Unsure at the first thing it cannot be sure the library would read the same way. Each public
 * call skips blanks first and moves pos_ forward. pos_ is the only state and never moves back.
 * skip_value recurses through nested containers and reuses string and number to check keys and
 * scalars. A caller drives the scanner in document order and falls back to parse_json on Unsure,
 * so the scanner itself reports no errors.
 */
#include "core/json_scan.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace zuno {

// A leading 0xEF is refused even when no full mark follows; JSON text cannot start with that byte
// in any other way.
JsonScanner::JsonScanner(std::string_view text) : text_(text) {
    // A byte-order mark the library passes over; rare enough to leave to it.
    if (!text_.empty() && static_cast<unsigned char>(text_.front()) == 0xEF) throw Unsure{};
}

void JsonScanner::blanks() {
    // Only JSON's four blank bytes are skipped; any other space or control byte stops here, and
    // the next check refuses it.
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
        ++pos_;
    }
}

char JsonScanner::peek() {
    blanks();
    // A NUL byte in the text also gives '\0'; skip_value then hands it to number, which throws.
    return pos_ < text_.size() ? text_[pos_] : '\0';
}

void JsonScanner::expect(char c) {
    if (!take(c)) throw Unsure{};
}

bool JsonScanner::take(char c) {
    blanks();
    // On a mismatch the blanks stay consumed; every reader skips them anyway.
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
}

void JsonScanner::finish() {
    blanks();
    // Trailing content such as the "x" of "{} x" is refused.
    if (pos_ != text_.size()) throw Unsure{};
}

std::size_t JsonScanner::utf8_length() const {
    // Past the end this gives 0, which no range below accepts, so a sequence cut off by the end
    // throws instead of reading beyond the text.
    const auto at = [&](std::size_t i) -> unsigned {
        return pos_ + i < text_.size() ? static_cast<unsigned char>(text_[pos_ + i]) : 0u;
    };
    const unsigned lead = at(0);
    const auto in = [](unsigned byte, unsigned low, unsigned high) { return byte >= low && byte <= high; };
    // The well-formed sequences of UTF-8, as the library checks them.
    if (in(lead, 0xC2, 0xDF)) {
        if (in(at(1), 0x80, 0xBF)) return 2;
    } else if (lead == 0xE0) {
        if (in(at(1), 0xA0, 0xBF) && in(at(2), 0x80, 0xBF)) return 3;
    } else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) {
        if (in(at(1), 0x80, 0xBF) && in(at(2), 0x80, 0xBF)) return 3;
    } else if (lead == 0xED) {
        if (in(at(1), 0x80, 0x9F) && in(at(2), 0x80, 0xBF)) return 3;
    } else if (lead == 0xF0) {
        if (in(at(1), 0x90, 0xBF) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF)) return 4;
    } else if (in(lead, 0xF1, 0xF3)) {
        if (in(at(1), 0x80, 0xBF) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF)) return 4;
    } else if (lead == 0xF4) {
        if (in(at(1), 0x80, 0x8F) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF)) return 4;
    }
    // Stray followers (80–C1), leads F5–FF and broken sequences end here.
    throw Unsure{};
}

// Exactly four hex digits in either case, for example "00e9" gives 0xE9; a fifth digit is left as
// string content.
unsigned JsonScanner::hex4() {
    if (pos_ + 4 > text_.size()) throw Unsure{};
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = text_[pos_++];
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<unsigned>(c - 'A' + 10);
        else
            throw Unsure{};
    }
    return value;
}

void JsonScanner::escape(std::string& out) {
    // pos_ is just past the backslash.
    if (pos_ >= text_.size()) throw Unsure{};
    const char c = text_[pos_++];
    switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return;
        case 'b':
            out += '\b';
            return;
        case 'f':
            out += '\f';
            return;
        case 'n':
            out += '\n';
            return;
        case 'r':
            out += '\r';
            return;
        case 't':
            out += '\t';
            return;
        case 'u':
            break;
        default:
            throw Unsure{};
    }
    unsigned code = hex4();
    if (code >= 0xDC00 && code <= 0xDFFF) throw Unsure{};  // a low surrogate alone
    if (code >= 0xD800 && code <= 0xDBFF) {
        if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') throw Unsure{};
        pos_ += 2;
        const unsigned low = hex4();
        if (low < 0xDC00 || low > 0xDFFF) throw Unsure{};
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void JsonScanner::string(std::string& out) {
    expect('"');
    // Clearing lets a caller reuse one buffer, as skip_value does with scratch.
    out.clear();
    for (;;) {
        // The plain run up to the next quote, escape or byte to look at.
        const std::size_t start = pos_;
        while (pos_ < text_.size()) {
            const auto byte = static_cast<unsigned char>(text_[pos_]);
            // Bytes of 0x80 and above stop the bulk copy so that utf8_length checks each sequence.
            if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80) break;
            ++pos_;
        }
        out.append(text_.data() + start, pos_ - start);
        // The text ended before the closing quote.
        if (pos_ >= text_.size()) throw Unsure{};
        const auto byte = static_cast<unsigned char>(text_[pos_]);
        if (byte == '"') {
            ++pos_;
            return;
        }
        if (byte < 0x20) throw Unsure{};  // a control character must be escaped
        if (byte == '\\') {
            ++pos_;
            escape(out);
            continue;
        }
        const std::size_t length = utf8_length();
        out.append(text_.data() + pos_, length);
        pos_ += length;
    }
}

Json JsonScanner::number() {
    blanks();
    const std::size_t start = pos_;
    const auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
    const auto digits = [&] {
        if (!digit()) throw Unsure{};
        while (digit()) ++pos_;
    };
    // The grammar is an optional minus, then 0 or digits, an optional fraction and an optional
    // exponent. "+1" and ".5" fail in digits(). After a leading 0 no more digits are taken, so the
    // "1" of "01" is left for the next token.
    const bool negative = pos_ < text_.size() && text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '0')
        ++pos_;
    else
        digits();
    bool whole = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        digits();
        whole = false;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        digits();
        whole = false;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // A value with neither fraction nor exponent is whole. A sign picks signed parsing, and no
    // sign gives an unsigned Json value.
    if (whole) {
        // A whole number that fits 64 bits stays whole, as with the library;
        // a larger one is left to it.
        if (negative) {
            std::int64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc()) return Json(value);
        } else {
            std::uint64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc()) return Json(value);
        }
        // A value out of range, such as 18446744073709551616 (2^64), overflows from_chars and is
        // refused.
        throw Unsure{};
    }
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // from_chars reports 1e309 as out of range; isfinite also rejects any infinity that gets
    // through.
    if (error != std::errc() || end != last || !std::isfinite(value)) throw Unsure{};
    return Json(value);
}

void JsonScanner::literal(std::string_view word) {
    // substr clamps at the end, so "tru" at the end of the text fails the compare. In "trueX" only
    // "true" is taken.
    if (text_.substr(pos_, word.size()) != word) throw Unsure{};
    pos_ += word.size();
}

void JsonScanner::skip() {
    skip_value(0);
}

std::string_view JsonScanner::value_text() {
    // Skipping blanks first makes the slice start at the value. It ends at the value's last
    // character, so trailing blanks stay out.
    blanks();
    const std::size_t start = pos_;
    skip_value(0);
    return text_.substr(start, pos_ - start);
}

void JsonScanner::skip_value(int depth) {
    // The top value is at depth 0, so any value inside 65 containers throws, even a scalar or an
    // empty one.
    if (depth > MAX_DEPTH) throw Unsure{};
    // Keys and strings are decoded only to check them; the decoded text is thrown away.
    std::string scratch;
    switch (peek()) {
        case '{':
            ++pos_;
            if (take('}')) return;
            do {
                // After a comma, string() expects '"', so a trailing comma before '}' is refused.
                string(scratch);
                expect(':');
                skip_value(depth + 1);
            } while (take(','));
            expect('}');
            return;
        case '[':
            ++pos_;
            if (take(']')) return;
            do skip_value(depth + 1);
            while (take(','));
            expect(']');
            return;
        case '"':
            string(scratch);
            return;
        case 't':
            literal("true");
            return;
        case 'f':
            literal("false");
            return;
        case 'n':
            literal("null");
            return;
        // Any other character, '\0' at the end included, goes to number, which throws unless a
        // minus or digit starts it.
        default:
            number();
            return;
    }
}

}  // namespace zuno
