/*
 * Splits text into words in one left-to-right pass, building the current word in word while
 * in_word records that one has started. Each blank closes a started word; a backslash, a
 * single-quoted span or a double-quoted span is consumed whole and added to the current word, so
 * pieces that touch join into one word.
 */
#include "integration/shell_split.hpp"

namespace zuno {

namespace {

// These six characters separate words; every other byte, including non-ASCII bytes, belongs to a
// word.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::vector<std::string> shell_split(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    // A word exists once any piece of it has been read, even an empty "".
    bool in_word = false;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (is_blank(c)) {
            if (in_word) {
                words.push_back(std::move(word));
                word.clear();
                in_word = false;
            }
            ++i;
        } else if (c == '\\') {
            // A backslash as the last character has nothing to make literal, so "a\" throws.
            if (i + 1 >= n) throw ShellSplitError("no character after the last backslash");
            word += text[i + 1];
            in_word = true;
            i += 2;
        } else if (c == '\'') {
            const size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) throw ShellSplitError("no closing quotation");
            word.append(text.substr(i + 1, close - i - 1));
            in_word = true;
            i = close + 1;
        } else if (c == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                const char q = text[i];
                if (q == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                // A backslash is dropped only before " or \: "a\nb" keeps both characters, and
                // "a\"b" gives a"b.
                if (q == '\\' && i + 1 < n && (text[i + 1] == '"' || text[i + 1] == '\\')) {
                    word += text[i + 1];
                    i += 2;
                } else {
                    word += q;
                    ++i;
                }
            }
            if (!closed) throw ShellSplitError("no closing quotation");
            in_word = true;
        } else {
            word += c;
            in_word = true;
            ++i;
        }
    }
    // The last word needs no trailing blank to be kept; the text "" alone gives one empty word
    // because in_word was set.
    if (in_word) words.push_back(std::move(word));
    return words;
}

}  // namespace zuno
