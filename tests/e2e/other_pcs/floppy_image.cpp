// Makes the 1.44 MB boot floppy on which Bochs runs a program with the
// loader of floppy_boot.S: the loader, its last sector filled in with the
// program's size and the keys, then the program.
//
//   t29floppy OUT LOADER PROGRAM [--key CODE]... [--replace-dword OLD=NEW]...
//
// --replace-dword changes a 32-bit little-endian constant of the program;
// OLD must occur exactly once, or nothing is written.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// 80 tracks of 18 sectors on 2 sides: 2880 sectors of 512 bytes.
constexpr size_t floppy_bytes = 1474560;
constexpr size_t sector_bytes = 512;
constexpr size_t max_keys = 8;                // as key_player.inc holds them
// A .COM is loaded at offset 100h, so the largest program ends at FF00h and leaves the 256 bytes
// above it for the stack.
constexpr size_t max_program_bytes = 0xFE00;  // a .COM in its segment, below the stack word

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + name);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Base 0 lets the prefix choose the radix: 0x1F is hexadecimal, 010 is octal 8. Text with trailing
// characters, as in 12x, is refused because `used` stops short of its end.
uint32_t number(const std::string& text) {
    size_t used = 0;
    const unsigned long v = std::stoul(text, &used, 0);
    if (used != text.size() || v > 0xFFFFFFFFul) throw std::runtime_error("not a number: " + text);
    return static_cast<uint32_t>(v);
}

// Writes the low byte first: 0x011B with a count of 2 gives 1B 01. The at() call throws rather
// than write past the end of the vector.
void put_le(Bytes& b, size_t at, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) b.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

void replace_dword(Bytes& program, const std::string& pair) {
    const size_t eq = pair.find('=');
    if (eq == std::string::npos) throw std::runtime_error("--replace-dword wants OLD=NEW, not " + pair);
    const uint32_t old_value = number(pair.substr(0, eq));
    const uint32_t new_value = number(pair.substr(eq + 1));
    std::vector<size_t> found;
    // Tries each byte offset, since a constant inside machine code need not be aligned. The sum on
    // the left keeps a program shorter than 4 bytes from wrapping the bound.
    for (size_t at = 0; at + 4 <= program.size(); ++at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | program[at + i];
        if (v == old_value) found.push_back(at);
    }
    // With no match the option would silently do nothing, and with several the wrong bytes might
    // change, so both stop the build.
    if (found.size() != 1) {
        throw std::runtime_error(pair.substr(0, eq) + " occurs " + std::to_string(found.size()) +
                                 " times in the program, not once");
    }
    put_le(program, found[0], new_value, 4);
}

void make_floppy(int argc, char** argv) {
    if (argc < 4) {
        throw std::runtime_error("usage: t29floppy OUT LOADER PROGRAM [--key CODE]... [--replace-dword OLD=NEW]...");
    }
    Bytes image = read_file(argv[2]);
    Bytes program = read_file(argv[3]);
    // At least one sector of loader code must come before the parameter sector. Whole sectors also
    // make the program start on a sector boundary.
    if (image.size() < 2 * sector_bytes || image.size() % sector_bytes != 0) {
        throw std::runtime_error("the loader is not whole sectors with a parameter sector");
    }
    std::vector<uint16_t> keys;
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 == argc) throw std::runtime_error(option + " wants a value");
        const std::string value = argv[++i];
        if (option == "--key") {
            const uint32_t code = number(value);
            if (code > 0xFFFF) throw std::runtime_error("a key code has 16 bits: " + value);
            keys.push_back(static_cast<uint16_t>(code));
        } else if (option == "--replace-dword") {
            // Applied at once, in command-line order, so a later replacement searches the program
            // as the earlier ones left it.
            replace_dword(program, value);
        } else {
            throw std::runtime_error("unknown option " + option);
        }
    }
    if (keys.size() > max_keys) throw std::runtime_error("at most " + std::to_string(max_keys) + " keys");
    // The upper bound also lets the size fit the 16-bit field written below.
    if (program.empty() || program.size() > max_program_bytes) throw std::runtime_error("the program does not fit");

    // The loader's last sector takes little-endian words: program size at 0, key count at 2, keys
    // from 4. Eight keys end at byte 20, well inside the sector.
    const size_t params = image.size() - sector_bytes;
    put_le(image, params, static_cast<uint32_t>(program.size()), 2);
    put_le(image, params + 2, static_cast<uint32_t>(keys.size()), 2);
    for (size_t k = 0; k < keys.size(); ++k) put_le(image, params + 4 + 2 * k, keys[k], 2);
    image.insert(image.end(), program.begin(), program.end());
    // Zeros fill the rest, so the image has the exact size of a 1.44 MB disk.
    image.resize(floppy_bytes, 0);

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[1]);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        make_floppy(argc, argv);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "t29floppy: %s\n", e.what());
        // A failure also removes an OUT left by an earlier run, so a stale floppy can't pass for
        // the new one.
        std::remove(argc > 1 ? argv[1] : "");
        return 1;
    }
}
