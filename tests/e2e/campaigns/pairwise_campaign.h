// The pairwise fault campaign: a covering array, made the same on every
// run, in which every pair of the registry's fault kinds, each at each of
// its edge settings, meets on every part, for every operation where both
// apply, and every reading of the part meets every fault kind and every
// other reading. Each row is one schedule, run and checked as the random
// campaign's are.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/board/fault_registry.h"
#include "random_campaign.h"

namespace campaign {

// One kind of the registry at one of its edge settings.
struct Setting {
    size_t kind;
    size_t setting;
};

struct PairwiseRow {
    e2e::Op op;
    std::string chip;
    std::vector<Setting> faults;
};

// Two kinds at two settings, on a part, for an operation.
struct Tuple {
    e2e::Op op;
    std::string chip;
    size_t a, setting_a, b, setting_b;  // a < b
    bool operator<(const Tuple& o) const;
};

struct Covering {
    std::vector<PairwiseRow> rows;
    std::set<Tuple> covered;
};

// The edge settings of a kind: how many.
size_t edge_settings(const board::FaultDecl& fault, e2e::Op op);
// At most `most_a_row` faults in a row.
Covering covering_array(const board::FaultRegistry& registry, size_t most_a_row);
Schedule pairwise_schedule(const PairwiseRow& row, uint64_t index, const board::FaultRegistry& registry);
// A fault's name, or "reading " and a reading choice's, for a kind of a
// row: the registry's faults first, then the readings.
std::string kind_name(const board::FaultRegistry& registry, size_t kind);
// One line for each pair of kinds that met: the operations, and how many
// tuples of parts and settings.
std::vector<std::string> covered_pairs(const Covering& covering, const board::FaultRegistry& registry);

// Runs the covering array of the board's registry; prints every failure
// with its schedule (with `every`, one line for each schedule too), the
// pairs covered and a line of figures. 0 when nothing failed.
int pairwise_campaign(unsigned workers, bool every);
int replay_pairwise(uint64_t index);

}  // namespace campaign
