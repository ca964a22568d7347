// A strict reader of JSON text for the hot paths, which reads a document
// piece by piece without building it. It takes only what it is sure the
// library's parser (parse_json) reads the same way: anything else (an error,
// a byte-order mark, a number out of range, very deep nesting) throws
// JsonScanner::Unsure, and the caller reads the text with parse_json instead,
// which then says what is wrong in its own words.
#pragma once

#include "core/json_io.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace zuno {

class JsonScanner {
public:
    struct Unsure {};

    explicit JsonScanner(std::string_view text);

    // The next character after blanks, without taking it; '\0' at the end.
    char peek();
    // Takes c (after blanks), or throws Unsure.
    void expect(char c);
    // Takes c (after blanks) when it comes next.
    bool take(char c);
    // A string, decoded into out (UTF-8 checked, escapes resolved).
    void string(std::string& out);
    // A number, as the library's parser makes it.
    Json number();
    // Checks and passes over one value of any kind.
    void skip();
    // The text of the next value, checked.
    std::string_view value_text();
    // Nothing but blanks is left.
    void finish();

    // Nesting deeper than this is left to the library (which bounds it).
    static constexpr int MAX_DEPTH = 64;

private:
    void blanks();
    void skip_value(int depth);
    void literal(std::string_view word);
    // Checks the UTF-8 sequence starting at pos_ (a byte >= 0x80) and
    // returns its length.
    std::size_t utf8_length() const;
    void escape(std::string& out);
    unsigned hex4();

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace zuno
