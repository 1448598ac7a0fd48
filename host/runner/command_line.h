// The parser of the host programs' command lines, over CLI11: each
// program lists its options as rows, so that they all print their help
// and refuse alike.
#pragma once
#include <string>
#include <variant>
#include <vector>

#include "host/runner/usage_error.h"

namespace runner {

// One option of a command line: a value, which starts as its default, a
// value that may be given more than once, or a flag.
struct OptionRow {
    std::string name;  // "--chip"
    std::variant<std::string*, std::vector<std::string>*, bool*> into;
    std::string help;
    std::string type_name = {};  // of a value: FILE, DIR...
    bool required = false;
    bool shows_default = false;  // the help names the value it starts with
    // Of a value given more than once: each time, it takes the one word
    // after it, and a second word is no value of it.
    bool one_word_each = false;
    std::string excludes = {};  // an option of the line it is never given with
    bool* given = nullptr;      // set to whether the command line gave it
};

struct CommandLine {
    std::string description;  // the first line of the help
    std::string program;
    std::vector<OptionRow> rows;  // in the order of the help
    std::string footer = {};      // the help's last lines
};

// False when --help was asked for and printed. Throws UsageError with the
// parser's words, or ours for those most met, for anything it refuses.
bool parse_command_line(const CommandLine& line, int argc, char** argv);

}  // namespace runner
