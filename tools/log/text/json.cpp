/*
 * Writes a Json tree as text by recursion: append chooses by the type of each value and adds to
 * one output string shared by all levels. Keys and strings pass through json_string, which takes
 * bytes from 0x80 up as whole UTF-8 sequences where utf8_length accepts them. A number kept as
 * text is checked by is_json_number, wrapped by json_number in a binary value marked NUMBER_TEXT,
 * and copied out without quotes by append_binary, so both ends depend on that subtype.
 */
#include "tools/log/text/json.h"

#include <cmath>
#include <cstdio>

namespace sensorlog::text {
namespace {

// The subtype of the binary values that hold a number's text.
constexpr std::uint64_t NUMBER_TEXT = 0x4E;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the valid UTF-8 sequence at the start of text, or 0 when the
// first byte does not start one (overlong forms and surrogates refused).
std::size_t utf8_length(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The first byte is read before any size check, so text must not be empty; json_string calls
    // this only with a byte left.
    unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 could start only overlong forms, so two-byte leads begin at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The narrowed limits apply to the second byte alone: E0 80 would be overlong, ED A0 a
        // surrogate, and F4 90 beyond U+10FFFF.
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

void append_float(std::string &out, double value) {
    // JSON has no spelling for NaN or infinity.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char digits[32];
    // 2.0 goes out as 2. The longest results, such as -1.234567891e-308, have 17 characters.
    std::snprintf(digits, sizeof digits, "%.10g", value);
    out += digits;
}

void append_binary(std::string &out, const Json::binary_t &bytes) {
    if (bytes.has_subtype() && bytes.subtype() == NUMBER_TEXT) {
        out.append(bytes.begin(), bytes.end());
    } else {
        out += "null";  // the tool makes no other binary value
    }
}

void append(std::string &out, const Json &value, JsonLayout layout) {
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto &[key, member] : value.items()) {
            if (!first) out += ',';
            first = false;
            if (layout == JsonLayout::member_per_line) out += '\n';
            out += json_string(key);
            out += layout == JsonLayout::member_per_line ? ": " : ":";
            append(out, member, layout);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json &element : value) {
            if (!first) out += ',';
            first = false;
            // Elements follow each other on one line in both layouts, but objects among them still
            // break their members under member_per_line.
            append(out, element, layout);
        }
        out += ']';
        return;
    }
    case Json::value_t::string: out += json_string(value.get_ref<const std::string &>()); return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: append_float(out, value.get<double>()); return;
    case Json::value_t::binary: append_binary(out, value.get_binary()); return;
    case Json::value_t::null:
    case Json::value_t::discarded: out += "null"; return;
    }
}

}  // namespace

std::string json_text(const Json &value, JsonLayout layout) {
    std::string out;
    append(out, value, layout);
    return out;
}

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
        // Moves i past a run of digits and returns how many there were, so 0 means a required
        // digit is absent.
        std::size_t start = i;
        while (i < text.size() && is_digit(text[i])) i++;
        return i - start;
    };
    if (i < text.size() && text[i] == '-') i++;
    std::size_t whole = digits();
    // i - whole is where the digits began: "0" and "0.5" pass, "007" and a lone "-" do not.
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
    // Whatever is left over, such as the unit in "21.5 C", makes the text no number.
    return i == text.size();
}

Json json_number(std::string_view text) {
    if (!is_json_number(text)) return nullptr;
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), NUMBER_TEXT);
}

Json text_or_null(const std::string &value) { return value.empty() ? Json() : Json(value); }

}  // namespace sensorlog::text
