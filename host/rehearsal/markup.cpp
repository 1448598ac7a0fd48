/*
 * Turns text and raw bytes into characters that can stand inside markup.
 */
#include "host/rehearsal/markup.h"

namespace rehearsal {

// Goes through the input once, so the ampersand of an added entity is not escaped again. Single
// quotes stay as they are.
std::string escaped(const std::string& text) {
    std::string s;
    for (char c : text) {
        switch (c) {
            case '&': s += "&amp;"; break;
            case '<': s += "&lt;"; break;
            case '>': s += "&gt;"; break;
            case '"': s += "&quot;"; break;
            default: s += c;
        }
    }
    return s;
}

std::string base64(const std::vector<uint8_t>& bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    s.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        uint32_t group = uint32_t{bytes[i]} << 16;
        if (n > 1) group |= uint32_t{bytes[i + 1]} << 8;
        if (n > 2) group |= bytes[i + 2];
        // n bytes fill n + 1 digits, and '=' the rest: 0x4D alone gives "TQ==".
        for (size_t k = 0; k < 4; ++k) s += k <= n ? digits[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return s;
}

}  // namespace rehearsal
