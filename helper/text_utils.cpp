#include "text_utils.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace zelvo::tolvane {
namespace {

struct Decoded {
    char32_t codePoint;
    std::size_t length;
};

// Decodes one code point at the start of text; nullopt for a malformed sequence.
std::optional<Decoded> DecodeFirst(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) {
        return Decoded{b0, 1};
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        cp = b0 & 0x1F;
        minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        cp = b0 & 0x0F;
        minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        cp = b0 & 0x07;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) {
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    return Decoded{cp, length};
}

bool IsSpaceOrBreak(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Length of the well-formed code point that ends at text's end, or 0.
std::optional<Decoded> DecodeLast(std::string_view text) {
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        auto decoded = DecodeFirst(text.substr(text.size() - length));
        if (decoded && decoded->length == length) {
            return decoded;
        }
    }
    return std::nullopt;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    while (!text.empty()) {
        auto decoded = DecodeFirst(text);
        if (!decoded) {
            return false;
        }
        text.remove_prefix(decoded->length);
    }
    return true;
}

std::string TrimText(std::string_view text) {
    while (true) {
        auto decoded = DecodeFirst(text);
        if (!decoded || !IsSpaceOrBreak(decoded->codePoint)) {
            break;
        }
        text.remove_prefix(decoded->length);
    }
    while (true) {
        auto decoded = DecodeLast(text);
        if (!decoded || !IsSpaceOrBreak(decoded->codePoint)) {
            break;
        }
        text.remove_suffix(decoded->length);
    }
    return std::string(text);
}

std::string AsciiLower(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return lowered;
}

bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle) {
    return AsciiLower(haystack).find(AsciiLower(needle)) != std::string::npos;
}

std::string EscapeForDisplay(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    while (!text.empty()) {
        const auto decoded = DecodeFirst(text);
        const std::size_t length = decoded ? decoded->length : 1;
        const char32_t c = decoded ? decoded->codePoint : 0xFFFFFFFF;
        if (!decoded || c < 0x20 || c == 0x7F) {
            const auto byte = static_cast<unsigned char>(text.front());
            escaped += "\\x";
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
        } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
            escaped += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) {
                escaped += kHex[(c >> shift) & 0x0F];
            }
        } else if (c == '\\') {
            escaped += "\\\\";
        } else {
            escaped.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return escaped;
}

}  // namespace zelvo::tolvane
