// Runs t29board as a person's shell would, and reads back what it printed.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/runner/board_program.h"

namespace e2e {

// One screen at a key wait, in the board's own bytes.
struct Screen {
    int wait = 0;                         // the key wait's number, from 1
    std::vector<std::string> marks;       // the key script's marks there, without their '@'
    std::vector<std::string> rows;        // 25 rows of 80 code page 437 bytes
    std::vector<std::string> attributes;  // 25 rows of legend letters
    std::map<char, uint8_t> legend;
    std::string cursor;  // "cursor hidden", "cursor at row ..."
    std::string board;   // the board's line under it, "flash: read, ... | 0.123456 s | ..."

    // The board's time in that line, in seconds.
    double board_s() const;

    std::string text(int row, int column, int count) const { return rows.at(row).substr(column, count); }
    uint8_t attribute(int row, int column) const { return legend.at(attributes.at(row).at(column)); }
    bool attributes_are(int row, int column, int count, uint8_t a) const;
};

struct BoardRun {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<Screen> screens;
    std::string outcome;  // the text after "outcome: "

    // The screen at the key script's mark `name`; throws when the run never
    // waited there.
    const Screen& at(const std::string& name) const;
};

// A fresh board folder under the temporary directory, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The --chip names of the parts of the class the program serves.
std::vector<std::string> page_write_ids();

// Any program with `args`, its standard input empty; status and output.
BoardRun run_program(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& before = {});
// t29board --strict with `args`; screens are read with --attributes, which
// the caller passes when it wants them. `before`: a command that runs it
// ("setpriv", "--reuid=..."), when given.
BoardRun run_board(const std::vector<std::string>& args, const std::vector<std::string>& before = {});
// The board of `dir`, the key script, and more options.
BoardRun run_script(const std::filesystem::path& dir, const std::string& keys,
                    const std::vector<std::string>& more = {});
// As run_script, but t29board runs in this process, on the calling thread,
// and `place` sees its bus: a campaign of many runs saves a process start
// and a trace file each.
BoardRun run_script_here(const std::filesystem::path& dir, const std::string& keys,
                         const std::vector<std::string>& more, const runner::RunPlace& place);

std::vector<Screen> parse_screens(const std::string& out);

#ifdef PROGRAM_DIR
// One of the small programs of programs/*.S, as the build assembles it.
inline std::string test_program(const std::string& name) { return std::string(PROGRAM_DIR) + "/" + name + ".COM"; }
#endif

std::vector<uint8_t> read_bytes(const std::filesystem::path& file);
std::string read_text(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes);

}  // namespace e2e
