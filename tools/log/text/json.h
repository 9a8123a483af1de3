// JSON documents as the log tool writes them: values made as nlohmann-json
// documents (members in the order they are added), written out with the
// tool's own text rules, which a reader of its records has always had:
// strings escaped so that any line of a log, bytes that are not UTF-8
// included, gives valid JSON; numbers taken from the log kept as printed.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sensorlog::text {

using Json = nlohmann::ordered_json;

// How a document's members are laid out: all on one line (a record, a
// message), or each on a line of its own (a file a person may read).
enum class JsonLayout { line, member_per_line };

// value as JSON text, with no line end. Strings go out as json_string
// writes them, whole numbers as their digits, other numbers with 10
// significant digits (null when not finite), number texts as they were
// given. nlohmann's own dump() escapes and rounds otherwise (and throws on
// bytes that are not UTF-8), so it is not used for what the tool writes.
std::string json_text(const Json &value, JsonLayout layout = JsonLayout::line);

// text as a JSON string, quotes included. Quotes, backslashes and control
// characters are escaped; valid UTF-8 is kept as it is; any other byte is
// read as the Latin-1 character of its value (\u00XX), so that nothing is
// lost and the result is always valid UTF-8.
std::string json_string(std::string_view text);

// True when text is a number as JSON writes one (so it can go out as it
// was printed, with no rounding through a double).
bool is_json_number(std::string_view text);

// A number that goes out as the text given ("21.50" stays 21.50, never
// 21.5); null when the text is no JSON number. It is kept in the document
// as a binary value of its own subtype, which only json_text writes.
Json json_number(std::string_view text);

// A text, or null when it is empty (not known).
Json text_or_null(const std::string &value);

}  // namespace sensorlog::text
