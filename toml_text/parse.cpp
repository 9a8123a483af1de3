#include "toml_text/parse.h"

#include <algorithm>
#include <memory>

namespace toml_text {

namespace {

// Where a character of TOML text lies. Strings are followed as the parser
// follows them, so that a '#' starts a comment for the guard exactly where it
// does for the parser. A comment whose '#' touches what comes before it is
// kept apart: the parser, looking ahead for a date and a time apart, can read
// such a '#' and what follows it as part of a value ("1979-05-27 0#...").
enum class Place { Outside, Comment, TouchingComment, Basic, MultiLineBasic, Literal, MultiLineLiteral };

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t run_of(std::string_view text, size_t at, char quote) {
    size_t end = at;
    while (end < text.size() && text[end] == quote) ++end;
    return end - at;
}

// The length of the UTF-8 sequence at text[at] (a byte from 80h), or 0 when
// it is not a well-formed one (overlong forms and surrogates included).
size_t utf8_length(std::string_view text, size_t at) {
    auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
    auto follows = [&](size_t i, unsigned low, unsigned high) { return byte(i) >= low && byte(i) <= high; };
    const unsigned lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) return follows(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
        return follows(1, low, high) && follows(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
        return follows(1, low, high) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// The place after a quote character at text[at] (of a run of run quotes),
// and how many of the run it takes. A multi-line string ends at three
// quotes and takes up to two more as its own, as the parser does.
Place after_quote(Place place, char quote, size_t run, size_t &taken) {
    const bool basic = quote == '"';
    taken = 1;
    switch (place) {
    case Place::Outside:
        if (run >= 3) {
            taken = 3;
            return basic ? Place::MultiLineBasic : Place::MultiLineLiteral;
        }
        return basic ? Place::Basic : Place::Literal;
    case Place::Basic: return basic ? Place::Outside : place;
    case Place::Literal: return basic ? place : Place::Outside;
    case Place::MultiLineBasic:
    case Place::MultiLineLiteral:
        if (basic != (place == Place::MultiLineBasic)) return place;
        taken = std::min<size_t>(run, 5);
        return run >= 3 ? Place::Outside : place;
    case Place::Comment:
    case Place::TouchingComment: break;
    }
    return place;
}

}  // namespace

Refusal first_refusal(std::string_view text) {
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";  // the parser skips it
    const size_t start = text.substr(0, 3) == byte_order_mark ? 3 : 0;
    size_t i = start;
    int64_t line = 1;
    Place place = Place::Outside;
    while (i < text.size()) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            if (place == Place::TouchingComment)
                return {line, "a comment with text outside ASCII needs a space before its '#'"};
            if (place != Place::Comment) return {line, "only ASCII text is allowed outside comments"};
            const size_t length = utf8_length(text, i);
            if (length == 0) return {line, "a comment must be UTF-8 text"};
            i += length;
            continue;
        }
        if (c == '\n') {
            ++line;
            // A comment ends here; a one-line string is cut short, which the parser refuses.
            if (place != Place::MultiLineBasic && place != Place::MultiLineLiteral) place = Place::Outside;
        } else if (place == Place::Outside && c == '#') {
            place = i == start || is_space(text[i - 1]) ? Place::Comment : Place::TouchingComment;
        } else if (c == '\\' && (place == Place::Basic || place == Place::MultiLineBasic)) {
            // The escaped character is taken with the backslash, unless it is
            // one the guard must see itself.
            const size_t next = i + 1;
            if (next < text.size() && text[next] != '\n' && static_cast<unsigned char>(text[next]) < 0x80) ++i;
        } else if ((c == '"' || c == '\'') && place != Place::Comment && place != Place::TouchingComment) {
            size_t taken = 1;
            place = after_quote(place, c, run_of(text, i, c), taken);
            i += taken;
            continue;
        }
        ++i;
    }
    return {};
}

toml::table parse(std::string_view text, const std::string &source) {
    const Refusal refusal = first_refusal(text);
    if (refusal.line != 0) {
        const auto line = static_cast<toml::source_index>(refusal.line);
        throw toml::parse_error(refusal.what, toml::source_position{line, 1}, std::make_shared<const std::string>(source));
    }
    return toml::parse(text, source);
}

namespace {

std::string place(const std::string &source, toml::source_index line) { return source + ":" + std::to_string(line) + ": "; }

}  // namespace

outcome::Result<toml::table> parse_table(std::string_view text, const std::string &source) {
    try {
        return parse(text, source);
    } catch (const toml::parse_error &error) {
        return outcome::failure(place(source, error.source().begin.line) + std::string(error.description()));
    }
}

outcome::Failure mistake_at(const toml::node &node, const std::string &what) {
    const toml::source_region &region = node.source();
    return outcome::failure(place(region.path ? *region.path : std::string(), region.begin.line) + what);
}

}  // namespace toml_text
