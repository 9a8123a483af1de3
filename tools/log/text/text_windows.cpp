/*
 * Converts between encodings with two calls each way: the first, given no buffer, returns the
 * length needed, and the second fills a string of that size. system_reason fetches a message as
 * UTF-16 and returns it through utf8.
 */
#include "tools/log/text/text_windows.h"

namespace sensorlog::text {

std::wstring wide(const std::string &text, UINT code_page) {
    // The conversion call treats a length of 0 as an error, so empty text is answered here.
    if (text.empty()) return {};
    int size = static_cast<int>(text.size());
    int length = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), size, out.data(), length);
    return out;
}

std::wstring wide_path(const std::string &path) { return wide(path, CP_ACP); }

std::string utf8(const std::wstring &text) {
    if (text.empty()) return {};
    int size = static_cast<int>(text.size());
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), length, nullptr, nullptr);
    return out;
}

std::string system_reason(DWORD error) {
    wchar_t *words = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // words, hence the cast; LocalFree releases it once copied.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, reinterpret_cast<wchar_t *>(&words), 0, nullptr);
    std::wstring text = length > 0 && words ? std::wstring(words, length) : std::wstring();
    if (words) LocalFree(words);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    // Reached when the system has no message for the code.
    if (text.empty()) return "system error " + std::to_string(error);
    return utf8(text);
}

}  // namespace sensorlog::text
