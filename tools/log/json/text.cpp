/*
 * Turns log text into JSON by appending to one string. json_string walks its input byte by byte,
 * asking utf8_length at each byte above ASCII whether to copy a sequence or escape a single byte.
 * JsonObject's members all go through key, which places the commas, and then append their value.
 */
#include "tools/log/json/text.h"

#include <cstdio>

namespace sensorlog::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the valid UTF-8 sequence at the start of text, or 0 when the
// first byte does not start one (overlong forms and surrogates refused).
std::size_t utf8_length(std::string_view text) {
    // Reads the first byte at once, so text must not be empty.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    std::size_t length = 0;
    // These bounds hold for the second byte only; later ones may be 80 to BF. After E0 a second
    // byte below A0 would be overlong, after ED one above 9F a surrogate. F0 and F4 likewise keep
    // the value between U+10000 and U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; i++) {
        unsigned char next = byte(i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

void append_escape(std::string &out, unsigned value) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04X", value);
    out += escape;
}

}  // namespace

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t length = utf8_length(text.substr(i));
            if (length == 0) {
                append_escape(out, c);
                i++;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // JSON demands the escape below 0x20 only; DEL is escaped as well.
            if (c < 0x20 || c == 0x7F) {
                append_escape(out, c);
            } else {
                out += static_cast<char>(c);
            }
        }
        i++;
    }
    out += '"';
    return out;
}

bool is_json_number(std::string_view text) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < text.size() && is_digit(text[i])) i++;
        return i - start;
    };
    if (i < text.size() && text[i] == '-') i++;
    std::size_t whole = digits();
    // i - whole is the first digit, after any minus sign: "0.5" passes with one whole digit,
    // "-012" is refused for its leading zero.
    if (whole == 0 || (whole > 1 && text[i - whole] == '0')) return false;
    if (i < text.size() && text[i] == '.') {
        i++;
        if (digits() == 0) return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        i++;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) i++;
        if (digits() == 0) return false;
    }
    // Anything left over, such as a space or a unit, makes it no number.
    return i == text.size();
}

void JsonObject::key(std::string_view name) {
    // body_ starts as "{", so a longer one already has a member. Names are not checked for
    // duplicates.
    if (body_.size() > 1) body_ += ',';
    body_ += json_string(name);
    body_ += ':';
}

JsonObject &JsonObject::text(std::string_view key_name, std::string_view value) {
    key(key_name);
    body_ += json_string(value);
    return *this;
}

JsonObject &JsonObject::integer(std::string_view key_name, std::int64_t value) {
    key(key_name);
    body_ += std::to_string(value);
    return *this;
}

JsonObject &JsonObject::number(std::string_view key_name, std::string_view value) {
    key(key_name);
    // The text goes out unchanged, so "1051.10" keeps its last zero.
    body_ += is_json_number(value) ? std::string(value) : std::string("null");
    return *this;
}

JsonObject &JsonObject::boolean(std::string_view key_name, bool value) {
    key(key_name);
    body_ += value ? "true" : "false";
    return *this;
}

JsonObject &JsonObject::raw(std::string_view key_name, std::string_view json) {
    key(key_name);
    // Appended unchecked: the caller must pass valid JSON, or the whole object is broken.
    body_ += json;
    return *this;
}

JsonObject &JsonObject::null(std::string_view key_name) {
    key(key_name);
    body_ += "null";
    return *this;
}

}  // namespace sensorlog::json
