// JSON text for the records the log tool writes: strings escaped so that
// any line of a log, bytes that are not UTF-8 included, gives valid JSON,
// and one flat object a record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sensorlog::json {

// text as a JSON string, quotes included. Quotes, backslashes and control
// characters are escaped; valid UTF-8 is kept as it is; any other byte is
// read as the Latin-1 character of its value (\u00XX), so that nothing is
// lost and the result is always valid UTF-8.
std::string json_string(std::string_view text);

// True when text is a number as JSON writes one (so it can go out as it
// was printed, with no rounding through a double).
bool is_json_number(std::string_view text);

// Builds one flat JSON object, members in the order they are added.
class JsonObject {
public:
    JsonObject &text(std::string_view key, std::string_view value);
    JsonObject &integer(std::string_view key, std::int64_t value);
    // A number given as text, such as "1051.12"; null when it is not one.
    JsonObject &number(std::string_view key, std::string_view value);
    JsonObject &boolean(std::string_view key, bool value);
    JsonObject &null(std::string_view key);
    // A value that is already JSON text, such as an object or a list.
    JsonObject &raw(std::string_view key, std::string_view json);
    // The object, with no line end.
    std::string str() const { return body_ + '}'; }

private:
    void key(std::string_view name);
    std::string body_ = "{";
};

}  // namespace sensorlog::json
