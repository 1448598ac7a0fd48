#include "board_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/board/devices/flash_chip.h"
#include "host/runner/part_names.h"
#include "host/runner/terminal/cp437.h"

namespace e2e {
namespace fs = std::filesystem;
namespace {

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Printed rows are UTF-8; the board's bytes come back through the code page.
std::string to_cp437(const std::string& utf8) {
    std::string bytes;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<uint8_t>(utf8[i]);
        char32_t c = b;
        int more = 0;
        if (b >= 0xE0) {
            c = b & 0x0F;
            more = 2;
        } else if (b >= 0xC0) {
            c = b & 0x1F;
            more = 1;
        }
        for (int k = 1; k <= more; ++k) c = c << 6 | (static_cast<uint8_t>(utf8.at(i + k)) & 0x3F);
        i += 1 + more;
        const auto byte = runner::cp437::from_unicode(c);
        bytes += static_cast<char>(byte ? *byte : '?');
    }
    return bytes;
}

}  // namespace

bool Screen::attributes_are(int row, int column, int count, uint8_t a) const {
    for (int i = 0; i < count; ++i) {
        if (attribute(row, column + i) != a) return false;
    }
    return true;
}

double Screen::board_s() const {
    const size_t end = board.find(" s |");
    const size_t start = board.rfind("| ", end);
    if (end == std::string::npos || start == std::string::npos) throw std::runtime_error("no time in '" + board + "'");
    return std::stod(board.substr(start + 2, end - start - 2));
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "t29e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

const Screen& BoardRun::at(const std::string& name) const {
    for (const Screen& s : screens) {
        if (std::find(s.marks.begin(), s.marks.end(), name) != s.marks.end()) return s;
    }
    throw std::runtime_error("the run never waited at @" + name + ":\n" + out + err);
}

std::vector<Screen> parse_screens(const std::string& out) {
    std::vector<Screen> screens;
    std::istringstream in(out);
    std::string line;
    const std::string head = "--- key wait ";
    while (std::getline(in, line)) {
        if (line.rfind(head, 0) != 0) continue;
        Screen s;
        // "--- key wait 5 @result: next key Enter ---"
        std::istringstream number_and_marks(line.substr(head.size(), line.find(':') - head.size()));
        number_and_marks >> s.wait;
        for (std::string mark; number_and_marks >> mark;) s.marks.push_back(mark.substr(1));
        std::vector<std::string> lines;
        while (std::getline(in, line) && line.rfind("cursor", 0) != 0) lines.push_back(line);
        s.cursor = line;
        if (std::getline(in, line) && line.rfind("board: ", 0) == 0) s.board = line.substr(7);
        const bool with_attributes = lines.size() == 51;
        for (size_t i = 0; i < 25 && i < lines.size(); ++i) {
            s.rows.push_back(to_cp437(lines[with_attributes ? 2 * i : i]));
            if (with_attributes) s.attributes.push_back(lines[2 * i + 1]);
        }
        if (with_attributes) {
            std::istringstream legend(lines[50].substr(lines[50].find(':') + 1));
            std::string entry;
            while (legend >> entry) s.legend[entry[0]] = static_cast<uint8_t>(std::stoul(entry.substr(2), nullptr, 16));
        }
        screens.push_back(s);
    }
    return screens;
}

std::vector<std::string> page_write_ids() {
    std::vector<std::string> ids;
    for (const board::ChipKind kind : board::page_write_kinds())
        ids.push_back(runner::chip_id(board::chip_traits(kind)));
    return ids;
}

BoardRun run_program(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& before) {
    TempDir scratch;
    std::string command;
    for (const auto& b : before) command += quoted(b) + " ";
    command += quoted(program);
    for (const auto& a : args) command += " " + quoted(a);
    const fs::path out = scratch.path() / "out";
    const fs::path err = scratch.path() / "err";
    command += " </dev/null >" + quoted(out.string()) + " 2>" + quoted(err.string());
    const int raw = std::system(command.c_str());
    BoardRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

namespace {

// The processor as strict as a real one, so that what a real 486 or
// Pentium would refuse fails here too.
std::vector<std::string> strict(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--strict"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

void read_screens(BoardRun& r) {
    r.screens = parse_screens(r.out);
    const size_t at = r.out.rfind("outcome: ");
    if (at != std::string::npos) r.outcome = r.out.substr(at + 9, r.out.find('\n', at) - at - 9);
}

std::vector<std::string> script_args(const fs::path& dir, const std::string& keys,
                                     const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--com", T29FLASH_COM, "--board", dir.string(), "--attributes", "--keys", keys};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

}  // namespace

BoardRun run_board(const std::vector<std::string>& args, const std::vector<std::string>& before) {
    BoardRun r = run_program(T29BOARD, strict(args), before);
    read_screens(r);
    return r;
}

BoardRun run_script(const fs::path& dir, const std::string& keys, const std::vector<std::string>& more) {
    return run_board(script_args(dir, keys, more));
}

BoardRun run_script_here(const fs::path& dir, const std::string& keys, const std::vector<std::string>& more,
                         const runner::RunPlace& place) {
    std::vector<std::string> args = strict(script_args(dir, keys, more));
    args.insert(args.begin(), "t29board");
    std::ostringstream out, err;
    BoardRun r;
    r.status = runner::run_t29board(args, out, err, place);
    r.out = out.str();
    r.err = err.str();
    read_screens(r);
    return r;
}

std::vector<uint8_t> read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_bytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace e2e
