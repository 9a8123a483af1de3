/*
 * Escapes text for HTML in one pass over its bytes, so the ampersand of an entity just written is
 * not escaped again.
 */
#include "tools/log/text/html.h"

namespace sensorlog::text {

std::string html_text(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string html_ascii_text(const std::string &text) {
    std::string ascii = text;
    for (char &c : ascii)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return html_text(ascii);
}

}  // namespace sensorlog::text
