#include "text_utils.h"

#include "common/utf8_text.h"

namespace zelvo::tolvane {

bool IsValidUtf8(std::string_view text) {
    return utf8::isValid(text);
}

std::string TrimText(std::string_view text) {
    return std::string(utf8::trimmed(text));
}

bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle) {
    return utf8::asciiLower(haystack).find(utf8::asciiLower(needle)) != std::string::npos;
}

std::string EscapeForDisplay(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto [c, length] = utf8::decodeAt(text, pos);
        if (c == utf8::kInvalid || c < 0x20 || c == 0x7F) {
            const auto byte = static_cast<unsigned char>(text[pos]);
            escaped += "\\x";
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
        } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || utf8::isBidiControl(c)) {
            escaped += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) {
                escaped += kHex[(c >> shift) & 0x0F];
            }
        } else if (c == '\\') {
            escaped += "\\\\";
        } else {
            escaped.append(text.substr(pos, length));
        }
        pos += length;
    }
    return escaped;
}

}  // namespace zelvo::tolvane
