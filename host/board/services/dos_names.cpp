/*
 * Turns a DOS path into a host path under one root folder, or into a DOS error. map() puts the
 * name in capitals, settles the drive, then walks the directories element by element: each is
 * checked and cut to 8.3, looked up in the real folder regardless of case, and resolved through
 * links, after which it must still lie inside the root. The last element is treated alike but need
 * not exist, so that a file can be created.
 */
#include "host/board/services/dos_names.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

namespace board::dos_names {
namespace fs = std::filesystem;

namespace {

constexpr uint16_t path_not_found = 3;
constexpr uint16_t access_denied = 5;
constexpr size_t longest_path = 127;  // DOS's path buffer holds 128 bytes with the NUL
constexpr size_t base_length = 8;
constexpr size_t extension_length = 3;

// Characters DOS never takes in a name, wildcards apart.
constexpr const char* forbidden = "\"+,./:;<=>[\\]| ";
constexpr const char* wildcards = "*?";
constexpr const char* devices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                   "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};

enum class Part { name, wildcard, unusable };

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

bool usable_character(char c) {
    const auto u = static_cast<unsigned char>(c);
    // The range test comes first and also keeps a NUL from strchr, which would find the string's
    // own terminator.
    return u >= 0x20 && std::strchr(forbidden, c) == nullptr && std::strchr(wildcards, c) == nullptr;
}

// Checks one path element and cuts it to 8.3 as DOS does.
Part to_dos_name(const std::string& element, std::string& out) {
    const size_t dot = element.find('.');
    std::string base = element.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : element.substr(dot + 1);
    if (base.empty() || extension.find('.') != std::string::npos) return Part::unusable;
    // Checked in full before the cut, so a bad character past the eighth still refuses the name.
    for (char c : base + extension) {
        if (std::strchr(wildcards, c) != nullptr) return Part::wildcard;
        if (!usable_character(c)) return Part::unusable;
    }
    // LONGFILENAME.TEXT becomes LONGFILE.TEX. The device check then looks at the base alone, so
    // NUL.TXT is refused like NUL.
    base = base.substr(0, base_length);
    extension = extension.substr(0, extension_length);
    for (const char* device : devices) {
        if (base == device) return Part::unusable;
    }
    out = extension.empty() ? base : base + "." + extension;
    return Part::name;
}

std::vector<std::string> split(const std::string& path) {
    // Starts with one empty element so that back() is valid. Two separators in a row, or one at
    // the end, leave an empty element, which map() refuses.
    std::vector<std::string> elements(1);
    for (char c : path) {
        if (c == '\\' || c == '/') {
            elements.emplace_back();
        } else {
            elements.back() += c;
        }
    }
    return elements;
}

// Compares whole elements: /a/bc is not inside /a/b, though the text starts the same. The root
// counts as inside itself.
bool inside(const fs::path& p, const fs::path& root) {
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (q == p.end() || *q != *r) return false;
    }
    return true;
}

// The entry of `dir` whose DOS form is `dos_name`, case aside.
std::optional<fs::path> find_entry(const fs::path& dir, const std::string& dos_name) {
    std::error_code ec;
    std::vector<fs::path> matches;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        // The host name is not cut to 8.3, so longfilename.txt is not found as LONGFILE.TXT.
        if (upper(entry.path().filename().string()) == dos_name) matches.push_back(entry.path());
    }
    if (matches.empty()) return std::nullopt;
    // Directory order is unspecified; sorting makes the choice between README.TXT and readme.txt
    // stable, capitals first.
    std::sort(matches.begin(), matches.end());
    return matches.front();
}

Mapped refused(uint16_t error) {
    Mapped m;
    m.error = error;
    return m;
}

}  // namespace

Mapped map(const std::string& given, const fs::path& root, const Drives& drives) {
    if (given.size() > longest_path) return refused(path_not_found);
    std::string name = upper(given);
    Mapped result;
    result.drive = static_cast<uint8_t>(drives.current - 'A');
    if (name.size() >= 2 && name[1] == ':') {
        const char letter = name[0];
        if (letter < 'A' || letter > 'Z') return refused(path_not_found);
        result.drive = static_cast<uint8_t>(letter - 'A');
        // With the default drives, A:X reports no medium, D:X is refused as path not found, and
        // C:X goes on as X.
        if (letter != drives.current) {
            if (drives.without_medium.find(letter) != std::string::npos) {
                result.outcome = Outcome::no_medium;
                return result;
            }
            return refused(path_not_found);
        }
        name = name.substr(2);
    }
    // The folder is both the root and the current directory of its drive.
    const size_t start = name.find_first_not_of("\\/");
    if (start == std::string::npos) return refused(path_not_found);
    const std::vector<std::string> elements = split(name.substr(start));

    // A stack of resolved directories: ".." returns to the one the walk came from, even after a
    // link, and can't climb above the root.
    std::vector<fs::path> dirs{root};
    for (size_t i = 0; i + 1 < elements.size(); ++i) {
        const std::string& e = elements[i];
        if (e == ".") continue;
        if (e == "..") {
            if (dirs.size() == 1) return refused(path_not_found);
            dirs.pop_back();
            continue;
        }
        std::string dos_name;
        if (to_dos_name(e, dos_name) != Part::name) return refused(path_not_found);
        const auto entry = find_entry(dirs.back(), dos_name);
        if (!entry) return refused(path_not_found);
        std::error_code ec;
        const fs::path resolved = fs::canonical(*entry, ec);
        if (ec || !inside(resolved, root) || !fs::is_directory(resolved, ec)) return refused(path_not_found);
        dirs.push_back(resolved);
    }

    const std::string& last = elements.back();
    if (last.empty()) return refused(path_not_found);
    if (last == "." || last == "..") return refused(access_denied);  // a directory, not a file
    std::string dos_name;
    switch (to_dos_name(last, dos_name)) {
        case Part::name: break;
        case Part::wildcard: return refused(path_not_found);
        case Part::unusable: return refused(access_denied);
    }
    result.outcome = Outcome::mapped;
    // A new file will carry the capital 8.3 name. exists stays false, which open and delete turn
    // into file not found.
    const auto entry = find_entry(dirs.back(), dos_name);
    if (!entry) {
        result.path = dirs.back() / dos_name;
        return result;
    }
    std::error_code ec;
    // weakly_canonical accepts a target that doesn't exist, where canonical would fail.
    const fs::path resolved = fs::weakly_canonical(*entry, ec);
    if (ec || !inside(resolved, root)) return refused(access_denied);
    result.path = resolved;
    result.exists = fs::exists(resolved, ec);
    result.is_directory = fs::is_directory(resolved, ec);
    // A link that leads nowhere inside the folder is no file DOS could open.
    if (!result.exists && fs::is_symlink(*entry, ec)) return refused(access_denied);
    return result;
}

}  // namespace board::dos_names
