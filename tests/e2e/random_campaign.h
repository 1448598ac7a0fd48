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
#include <random>
#include <string>
#include <vector>

#include "outside_check.h"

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
    std::string kind = {};         // the row of the vocabulary it was drawn from
};

struct Schedule {
    uint64_t seed = 0;
    uint64_t index = 0;
    std::string chip;
    e2e::RunSetup setup;
    std::vector<Fault> faults;
    std::vector<std::string> answers;  // what the owner typed, in words
    std::string keys;
    enum class Declines { no, at_name, at_commence, at_overwrite } declines = Declines::no;

    std::vector<std::string> options() const;  // for run_and_check, which adds the stuck bits
    std::string command_line() const;          // t29board as the run had it, on a board folder DIR
    std::string describe() const;              // several lines, the command line last
};

Schedule draw_schedule(uint64_t seed, uint64_t index);
// The kinds of fault a schedule may hold, by name.
std::vector<std::string> fault_kind_names();

// Runs `count` schedules of the seed; prints every failure with its
// schedule (with `every`, one line for each schedule too), and one line of
// figures at the end. 0 when nothing failed.
int random_campaign(uint64_t count, uint64_t seed, unsigned workers, bool every = false);
// One schedule again, on a board folder that is kept: its schedule, the
// screens the program waited at, the outcome and the verdict.
int replay(uint64_t seed, uint64_t index);

}  // namespace campaign
