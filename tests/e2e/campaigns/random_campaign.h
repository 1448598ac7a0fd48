// The random fault campaign: schedules of faults that nobody wrote down,
// drawn from a seed. A schedule is one operation on one chip kind with any
// mix of the board's faults and the owner's keys; it runs on a fresh board
// and is checked by the rule of outside_check.h, and, where the owner said
// no, by the rule that nothing happened at all.
//
// Every schedule has a generator of its own, made from the seed and its
// index, so that any one of them can be drawn again alone, and the same on
// every machine: the generator is std::mt19937_64, whose output the
// language fixes, and every range is mapped from it here, not by the
// standard library's distributions, whose results differ between
// libraries.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/board/fault_registry.h"
#include "tests/e2e/outside_check.h"

namespace campaign {

class Draw {
public:
    Draw(uint64_t seed, uint64_t index);
    uint64_t below(uint64_t n);  // uniform in 0 to n - 1
    uint64_t from_to(uint64_t low, uint64_t high) { return low + below(high - low + 1); }
    bool chance(int per_mille) { return below(1000) < static_cast<uint64_t>(per_mille); }
    template <typename T, size_t N>
    const T& pick(const T (&table)[N]) {
        return table[below(N)];
    }
    template <typename T>
    T pick(std::initializer_list<T> list) {
        return list.begin()[below(list.size())];
    }
    template <typename T>
    const T& pick(const std::vector<T>& list) {
        return list[below(list.size())];
    }

private:
    std::mt19937_64 generator_;
};

// One fault of a schedule, in words and as t29board options.
struct Fault {
    std::string what;
    std::vector<std::string> options;
    bool ends_in_a_fault = false;  // the board refuses the program's first flash access
    std::string kind = {};         // the row of the registry it was drawn from
};

struct Schedule {
    uint64_t seed = 0;
    uint64_t index = 0;
    std::string chip;
    e2e::RunSetup setup;
    std::vector<Fault> faults;
    // The part's readings where its sheet is silent, those not at their
    // default: "write-cycle=none".
    std::vector<std::string> readings;
    std::vector<std::string> answers;  // what the owner typed, in words
    std::string keys;
    enum class Declines { no, at_name, at_commence, at_overwrite } declines = Declines::no;
    // The images the setup points at, and what they are in words.
    std::shared_ptr<std::vector<uint8_t>> old_bytes, new_bytes;
    std::string old_told, new_told;
    std::string called;       // "seed 7, schedule 12"
    std::string replay_with;  // t29campaign's arguments that run it again

    std::vector<std::string> options() const;  // for run_and_check, which adds the stuck bits
    std::string command_line() const;          // t29board as the run had it, on a board folder DIR
    std::string describe() const;              // several lines, the command line last
    std::string replay_command() const;
};

// The pieces schedules are made of.
// A fault's values: for each of its options, for each time it is given.
using Given = std::vector<std::vector<std::vector<board::Value>>>;
Fault fault_with(const board::FaultDecl& fault, const Given& given);
// Bits of `mask` at `offset` stuck as the old image has them or otherwise;
// the schedule's new image is made to agree with them or to need them
// otherwise. What they read as.
uint8_t stick(Schedule& s, uint32_t offset, uint8_t mask, bool as_the_old, bool new_agrees);
// The DOS calls an operation makes: each function, and how many at most.
struct CallOf {
    uint8_t function;
    int most;
};
std::vector<CallOf> dos_calls_of(e2e::Op op);
int most_calls(e2e::Op op, uint64_t function);

// The part's kind from its codes: "DA:C1".
board::ChipKind chip_kind(const std::string& chip);

// The keys of a run in which the owner says yes at every question.
std::string keys_saying_yes(e2e::Op op, bool backup_exists);
// The operation on the part, on the generated image with a file that
// differs from it in every byte (for Verify, its copy), no fault, the
// owner saying yes.
Schedule plain_schedule(e2e::Op op, const std::string& chip);

// Schedule `index` of the seed, its faults drawn from `registry`.
Schedule draw_schedule(uint64_t seed, uint64_t index, const board::FaultRegistry& registry);
Schedule draw_schedule(uint64_t seed, uint64_t index);
// The kinds of fault a schedule may hold, by name.
std::vector<std::string> fault_kind_names(const board::FaultRegistry& registry = board::fault_registry());

struct Tally {
    uint64_t ran = 0, lost = 0, dropped = 0;
};
// Runs schedule(0) to schedule(count - 1), each on a fresh board, up to
// `workers` at once, and prints, in their order, every failure with its
// schedule (with `every`, one line for each schedule too).
Tally run_schedules(uint64_t count, unsigned workers, const std::function<Schedule(uint64_t)>& schedule, bool every);

// Of a seed's schedules, the Kth of every M, from 1.
struct Shard {
    uint64_t k = 1;
    uint64_t m = 1;
};

// Runs `count` schedules of the seed (those of the shard), printing as
// run_schedules does and one line of figures at the end, with the
// schedules run each second. 0 when nothing failed.
int random_campaign(uint64_t count, uint64_t seed, unsigned workers, bool every = false, Shard shard = {});
// One schedule again, on a board folder that is kept: its schedule, the
// screens the program waited at, the outcome and the verdict. `name`
// names the folder.
int replay(const Schedule& s, const std::string& name);
int replay(uint64_t seed, uint64_t index);

}  // namespace campaign
