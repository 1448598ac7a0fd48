// Every fault the board can inject, declared once: its options and the
// form of their values, the range of each value, its words, what it
// strikes, the operations that meet it and how often the campaign draws it.
// t29board's options and --help, the fault table of docs/board.md and the
// campaigns' draws are all read from this table, so that a fault added here
// is a fault everywhere.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/board/machine.h"

namespace board {

// What a value names: the campaign draws each kind its own way, from its
// range and the bounds the program has.
enum class ValueKind {
    passes,        // a count of programming passes
    pass,          // one programming pass, from 1
    page,          // a page of the part
    offset,        // a byte of the part
    mask,          // bits of a byte
    stuck_value,   // what the bits of the mask before it read as
    cycle,         // a write cycle counted from power-on, from 1
    extra_ms,      // how much longer a write cycle takes
    drive_bytes,   // room on the DOS drive
    dos_read,      // a DOS read, from 1
    dos_function,  // an INT 21h function, in hex
    dos_nth,       // a call of that function, from 1
    mode,          // one of the value's words
};

struct ValueDecl {
    ValueKind kind;
    std::string name;  // in the option's form: "PASS"
    uint64_t low = 0;
    uint64_t high = 0;
    std::vector<std::string> words = {};  // taken besides a number ("every", "endless"); a mode's only ones
};

// A value as given: a number, or one of its words.
struct Value {
    uint64_t number = 0;
    int word = -1;  // index into the ValueDecl's words; -1: the number
};

struct FaultOption {
    std::string name;               // "--flash-slow-page"
    std::vector<ValueDecl> values;  // none: a flag
    std::string help;
    std::function<void(const std::vector<Value>&, Config&)> apply;
};

enum class Strikes { flash_write, write_cycle, flash_read, dos_call, start_state, keyboard_controller };

// The program's operations that meet a fault, as bits.
enum Operation : unsigned { backup = 1, verify = 2, upload = 4 };
constexpr unsigned every_operation = backup | verify | upload;

struct FaultDecl {
    std::string name;                  // "slow page": the campaigns' kind, the docs' row
    std::vector<FaultOption> options;  // what t29board takes for it; most faults take one
    Strikes strikes = Strikes::write_cycle;
    unsigned operations = every_operation;
    bool repeatable = false;     // given more than once, each one strikes
    int per_mille = 0;           // the share of the random campaign's schedules that draw it
    bool board_refuses = false;  // the board ends the run with a fault at the program's first flash access
    // It may end the operation before the flash is written (a part refused
    // at start, a failed DOS call), hiding what others would do after: the
    // pairwise run never puts two such faults together with a third.
    bool ends_early = false;
    // It draws a write cycle out, which only a part that shows its cycles
    // has: such a fault is never given with a reading that shows none.
    bool draws_out_cycles = false;
};

using FaultRegistry = std::vector<FaultDecl>;

// The board's faults.
const FaultRegistry& fault_registry();

struct BadValue : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// 0x9FFF, 40959 or 9FFFh: the way people write numbers here; `hex`: bare
// digits are hex too. nullopt for anything else or past `max`.
std::optional<uint64_t> parse_number(const std::string& text, uint64_t max, bool hex = false);
// The values of `option` in `text`; throws BadValue with a one-line message.
std::vector<Value> parse_values(const FaultOption& option, const std::string& text);
// The values as the option takes them: "2:0x40:endless".
std::string value_text(const FaultOption& option, const std::vector<Value>& values);
// "PASS:PAGE:MS"; empty for a flag.
std::string value_form(const FaultOption& option);
// What t29board --help says of the option.
std::string help_text(const FaultDecl& fault, const FaultOption& option);
const char* strikes_text(Strikes strikes);
std::string operations_text(unsigned operations);

// The table of docs/board.md, one row an option.
std::string fault_table_markdown(const FaultRegistry& registry);

}  // namespace board
