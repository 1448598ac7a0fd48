#include "host/runner/folder/trace_file.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

namespace runner {
namespace {

// Each puts its field and a blank at `at` and returns where it ended.
char* put_decimal(char* at, uint64_t value) {
    at = std::to_chars(at, at + 20, value).ptr;
    *at = ' ';
    return at + 1;
}

char* put_hex(char* at, uint32_t value) {
    char digits[8];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n > 0) *at++ = digits[--n];
    *at = ' ';
    return at + 1;
}

}  // namespace

// A run that halts after its restores has millions of events, so the lines
// are put together by hand rather than by printf.
void write_trace(const board::Trace& trace, OutputFile& out) {
    constexpr size_t flush_at = 1 << 20;
    std::string text;
    for (const auto& e : trace.events()) {
        char line[96];
        char* at = put_decimal(line, e.time_ns);
        const std::string_view kind = board::trace_kind_names[static_cast<int>(e.kind)];
        at = std::copy(kind.begin(), kind.end(), at);
        *at++ = ' ';
        at = put_hex(at, e.address);
        at = put_decimal(at, e.width);
        at = put_hex(at, e.value);
        at = e.interrupts_enabled ? std::copy_n("IF\n", 3, at) : std::copy_n("-\n", 2, at);
        text.append(line, at);
        if (text.size() > flush_at) {
            out.write(text);
            text.clear();
        }
    }
    out.write(text);
}

}  // namespace runner
