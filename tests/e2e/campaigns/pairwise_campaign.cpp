#include "pairwise_campaign.h"

#include <cinttypes>
#include <cstdio>
#include <tuple>

namespace campaign {
namespace {

using board::Value;
using board::ValueKind;
using e2e::Op;

constexpr Op operations[] = {Op::backup, Op::verify, Op::upload};
const char* const operation_names[] = {"Backup", "Verify", "Upload"};

// Three faults a row at most. A fault that may end the operation early (a
// stuck 8042 ends every run at the first flash access, a full drive every
// Backup) would hide what two others do together: the pair would be
// covered but never seen. So two such faults meet alone, and a row that
// one of them begins takes no more of them.
constexpr size_t faults_a_row = 3;

// Which setting of a stuck value is which: as the old image has the bits,
// with a new image that needs them otherwise; or otherwise, with a new
// image that agrees.
constexpr uint64_t as_the_old = 0;

// The edges of each kind of value, the program's bounds among them.
std::vector<Value> edges(const board::ValueDecl& d, Op op) {
    const auto numbers = [](std::initializer_list<uint64_t> list) {
        std::vector<Value> values;
        for (const uint64_t n : list) values.push_back({n});
        return values;
    };
    std::vector<Value> e;
    switch (d.kind) {
        case ValueKind::passes: e = numbers({1, 1 + e2e::restore_attempts}); break;
        case ValueKind::pass: e = numbers({1, 1 + e2e::restore_attempts}); break;
        case ValueKind::page: e = numbers({0, e2e::flash_size / e2e::page_size - 1}); break;
        case ValueKind::offset: e = numbers({0, e2e::flash_size - 1}); break;
        case ValueKind::mask: e = numbers({0x01, 0x80}); break;
        case ValueKind::stuck_value: e = numbers({as_the_old, 1}); break;
        // The second from power-on; on an Upload, the first pass's last too.
        case ValueKind::cycle: e = op == Op::upload ? numbers({2, 1027}) : numbers({1, 2}); break;
        // Past one completion poll, between page 0's bound and the others'
        // (for a page; a cycle that never ends is a cycle's third), and
        // past every wait.
        case ValueKind::extra_ms: e = d.words.empty() ? numbers({1520, 12400, 13620}) : numbers({1520, 13620}); break;
        case ValueKind::drive_bytes: e = numbers({0, 98304}); break;
        case ValueKind::dos_read: e = numbers({1, 4}); break;
        case ValueKind::dos_function:
        case ValueKind::dos_nth: {
            // The operation's first call, and the last of its most made.
            const auto calls = dos_calls_of(op);
            CallOf most = calls.front();
            for (const CallOf& c : calls) {
                if (c.most > most.most) most = c;
            }
            e = d.kind == ValueKind::dos_function ? numbers({calls.front().function, most.function})
                                                  : numbers({1, static_cast<uint64_t>(most.most)});
            break;
        }
        // A mode's first word is the board without the fault.
        case ValueKind::mode:
            for (size_t w = 1; w < d.words.size(); ++w) e.push_back({0, static_cast<int>(w)});
            return e;
    }
    // A value's words are edges too: every pass, a cycle that never ends.
    for (size_t w = 0; w < d.words.size(); ++w) e.push_back({0, static_cast<int>(w)});
    return e;
}

bool applies(const board::FaultDecl& f, Op op) { return f.operations & (1u << static_cast<unsigned>(op)); }

// The factors a row is made of: the registry's faults, then the part's
// readings, each reading a kind whose settings are its values but the
// default.
size_t reading_kind(const board::FaultRegistry& registry, size_t choice) { return registry.size() + choice; }
bool is_reading(const board::FaultRegistry& registry, size_t kind) { return kind >= registry.size(); }
const board::ReadingChoice& choice_of(const board::FaultRegistry& registry, size_t kind) {
    return board::reading_table()[kind - registry.size()];
}

size_t settings_of(const board::FaultRegistry& registry, size_t kind, Op op) {
    return is_reading(registry, kind) ? choice_of(registry, kind).value_count - 1 : edge_settings(registry[kind], op);
}

// A member that may hide what the others do: a fault that may end the
// operation early, or a reading under which the part shows no write cycle,
// so that no Upload can end installed. A row shows only the pairs that
// hold every such member of it, and these members are only ever put in a
// row first, never added to one.
bool hides(const board::FaultRegistry& registry, Setting s) {
    if (!is_reading(registry, s.kind)) return registry[s.kind].ends_early;
    const board::ReadingChoice& c = choice_of(registry, s.kind);
    return c.values[c.other_value(s.setting)].hides_busy;
}

std::vector<size_t> kinds_for(const board::FaultRegistry& registry, Op op) {
    std::vector<size_t> kinds;
    for (size_t k = 0; k < registry.size(); ++k) {
        if (applies(registry[k], op)) kinds.push_back(k);
    }
    return kinds;
}

std::vector<size_t> readings_for(const board::FaultRegistry& registry, const std::string& chip) {
    std::vector<size_t> kinds;
    const board::ChipKind kind = chip_kind(chip);
    for (size_t c = 0; c < board::reading_table().size(); ++c) {
        if (board::reading_table()[c].applies_to(kind)) kinds.push_back(reading_kind(registry, c));
    }
    return kinds;
}

// A fault that draws a write cycle out and a reading under which the part
// shows none never meet: such a part has no cycle to draw out.
bool may_meet(const board::FaultRegistry& registry, Setting x, Setting y) {
    if (is_reading(registry, x.kind)) std::swap(x, y);
    if (is_reading(registry, x.kind) || !is_reading(registry, y.kind)) return true;
    return !(registry[x.kind].draws_out_cycles && hides(registry, y));
}

Tuple tuple_of(Op op, const std::string& chip, Setting x, Setting y) {
    if (y.kind < x.kind) std::swap(x, y);
    return {op, chip, x.kind, x.setting, y.kind, y.setting};
}

std::vector<Setting> hiding_members(const board::FaultRegistry& registry, const std::vector<Setting>& row) {
    std::vector<Setting> h;
    for (const Setting& s : row) {
        if (hides(registry, s)) h.push_back(s);
    }
    return h;
}

// Whether the row shows what x and y do together: every member that may
// hide is one of them.
bool shows(const std::vector<Setting>& hiding, Setting x, Setting y) {
    for (const Setting& h : hiding) {
        const bool in = (h.kind == x.kind && h.setting == x.setting) || (h.kind == y.kind && h.setting == y.setting);
        if (!in) return false;
    }
    return true;
}

// The open tuples that `more`, which hides nothing, would show in the row.
size_t gain(const board::FaultRegistry& registry, const std::set<Tuple>& open, Op op, const std::string& chip,
            const std::vector<Setting>& row, Setting more) {
    const std::vector<Setting> hiding = hiding_members(registry, row);
    size_t n = 0;
    for (const Setting& s : row) n += shows(hiding, s, more) && open.count(tuple_of(op, chip, s, more));
    return n;
}

size_t faults_in(const board::FaultRegistry& registry, const std::vector<Setting>& row) {
    return static_cast<size_t>(
        std::count_if(row.begin(), row.end(), [&](const Setting& s) { return !is_reading(registry, s.kind); }));
}

// Whether `more` may join the row: a kind once, a fault that may hide
// never, and at most `most_a_row` faults.
bool fits(const board::FaultRegistry& registry, const std::vector<Setting>& row, Setting more, size_t most_a_row) {
    for (const Setting& s : row) {
        if (s.kind == more.kind || !may_meet(registry, s, more)) return false;
    }
    if (hides(registry, more)) return false;
    return is_reading(registry, more.kind) || faults_in(registry, row) < most_a_row;
}

void cover(const board::FaultRegistry& registry, const std::vector<size_t>& kinds, Op op, const std::string& chip,
           size_t most_a_row, std::set<Tuple>& open, std::set<Tuple>& readings_open, Covering& covering) {
    while (!open.empty()) {
        const Tuple first = *open.begin();
        std::vector<Setting> row = {{first.a, first.setting_a}, {first.b, first.setting_b}};
        // Faults first, for the pairs of this round; then the readings,
        // for theirs.
        for (std::set<Tuple>* wanted : {&open, &readings_open}) {
            for (;;) {
                Setting best{0, 0};
                size_t best_gain = 0;
                for (const size_t k : kinds) {
                    for (size_t c = 0; c < settings_of(registry, k, op); ++c) {
                        if (!fits(registry, row, {k, c}, most_a_row)) continue;
                        const size_t g = gain(registry, *wanted, op, chip, row, {k, c});
                        if (g > best_gain) best = {k, c}, best_gain = g;
                    }
                }
                if (best_gain == 0) break;
                row.push_back(best);
            }
        }
        const std::vector<Setting> hiding = hiding_members(registry, row);
        for (size_t i = 0; i < row.size(); ++i) {
            for (size_t j = i + 1; j < row.size(); ++j) {
                if (!shows(hiding, row[i], row[j])) continue;
                const Tuple t = tuple_of(op, chip, row[i], row[j]);
                open.erase(t);
                readings_open.erase(t);
                covering.covered.insert(t);
            }
        }
        covering.rows.push_back({op, chip, row});
    }
}

// The pairs of faults that cannot end early first, then those with one
// that may, then what is left of the readings' pairs with the faults and
// with each other; the readings join every row where they show something.
void cover_part(const board::FaultRegistry& registry, Op op, const std::string& chip, size_t most_a_row,
                Covering& covering) {
    std::vector<size_t> kinds = kinds_for(registry, op);
    const size_t fault_kinds = kinds.size();
    const std::vector<size_t> readings = readings_for(registry, chip);
    kinds.insert(kinds.end(), readings.begin(), readings.end());
    std::set<Tuple> quiet, early, with_readings;
    for (size_t i = 0; i < kinds.size(); ++i) {
        for (size_t j = i + 1; j < kinds.size(); ++j) {
            for (size_t a = 0; a < settings_of(registry, kinds[i], op); ++a) {
                for (size_t b = 0; b < settings_of(registry, kinds[j], op); ++b) {
                    const Setting x{kinds[i], a}, y{kinds[j], b};
                    if (!may_meet(registry, x, y)) continue;
                    std::set<Tuple>& into = j >= fault_kinds                           ? with_readings
                                            : hides(registry, x) || hides(registry, y) ? early
                                                                                       : quiet;
                    into.insert(tuple_of(op, chip, x, y));
                }
            }
        }
    }
    std::set<Tuple> none;
    cover(registry, kinds, op, chip, most_a_row, quiet, with_readings, covering);
    cover(registry, kinds, op, chip, most_a_row, early, with_readings, covering);
    cover(registry, kinds, op, chip, most_a_row, with_readings, none, covering);
}

Fault fault_at(Schedule& s, const board::FaultDecl& f, size_t setting) {
    Given given(f.options.size());
    for (size_t k = 0; k < f.options.size(); ++k) {
        std::vector<Value> values;
        for (const board::ValueDecl& d : f.options[k].values) {
            const auto e = edges(d, s.setup.op);
            values.push_back(e[setting % e.size()]);
        }
        // Stuck bits as the old image has them, or otherwise, at the offset
        // and mask before them.
        for (size_t v = 0; v < values.size(); ++v) {
            if (f.options[k].values[v].kind != ValueKind::stuck_value) continue;
            uint32_t offset = 0;
            uint8_t mask = 0;
            for (size_t u = 0; u < v; ++u) {
                if (f.options[k].values[u].kind == ValueKind::offset) offset = static_cast<uint32_t>(values[u].number);
                if (f.options[k].values[u].kind == ValueKind::mask) mask = static_cast<uint8_t>(values[u].number);
            }
            const bool old = values[v].number == as_the_old;
            values[v] = {stick(s, offset, mask, old, !old)};
        }
        given[k].push_back(values);
    }
    return fault_with(f, given);
}

const board::FaultRegistry& registry() { return board::fault_registry(); }

}  // namespace

std::string kind_name(const board::FaultRegistry& registry, size_t kind) {
    return is_reading(registry, kind) ? std::string("reading ") + choice_of(registry, kind).name : registry[kind].name;
}

bool Tuple::operator<(const Tuple& o) const {
    return std::tie(op, chip, a, setting_a, b, setting_b) < std::tie(o.op, o.chip, o.a, o.setting_a, o.b, o.setting_b);
}

size_t edge_settings(const board::FaultDecl& fault, Op op) {
    size_t n = 1;
    for (const auto& o : fault.options) {
        for (const auto& d : o.values) n = std::max(n, edges(d, op).size());
    }
    return n;
}

Covering covering_array(const board::FaultRegistry& registry, size_t most_a_row) {
    Covering covering;
    for (const Op op : operations) {
        for (const std::string& chip : e2e::page_write_ids()) cover_part(registry, op, chip, most_a_row, covering);
    }
    return covering;
}

Schedule pairwise_schedule(const PairwiseRow& row, uint64_t index, const board::FaultRegistry& registry) {
    Schedule s = plain_schedule(row.op, row.chip);
    s.index = index;
    s.replay_with = "--pairwise --replay " + std::to_string(index);
    s.called = "pairwise schedule " + std::to_string(index);
    for (const Setting& f : row.faults) {
        if (is_reading(registry, f.kind)) {
            const board::ReadingChoice& c = choice_of(registry, f.kind);
            s.readings.push_back(c.words(c.other_value(f.setting)));
        } else {
            s.faults.push_back(fault_at(s, registry[f.kind], f.setting));
        }
    }
    return s;
}

std::vector<std::string> covered_pairs(const Covering& covering, const board::FaultRegistry& registry) {
    struct Met {
        unsigned ops = 0;
        size_t tuples = 0;
    };
    std::map<std::pair<size_t, size_t>, Met> met;
    for (const Tuple& t : covering.covered) {
        Met& m = met[{t.a, t.b}];
        m.ops |= 1u << static_cast<unsigned>(t.op);
        ++m.tuples;
    }
    std::vector<std::string> lines;
    for (const auto& [pair, m] : met) {
        std::string ops;
        for (size_t k = 0; k < std::size(operations); ++k) {
            if (m.ops & (1u << k)) ops += std::string(ops.empty() ? "" : ", ") + operation_names[k];
        }
        lines.push_back(kind_name(registry, pair.first) + " + " + kind_name(registry, pair.second) + ": " + ops + "; " +
                        std::to_string(m.tuples) + " of parts and edges");
    }
    return lines;
}

int pairwise_campaign(unsigned workers, bool every) {
    const Covering covering = covering_array(registry(), faults_a_row);
    const Tally t = run_schedules(
        covering.rows.size(), workers, [&](uint64_t i) { return pairwise_schedule(covering.rows[i], i, registry()); },
        every);
    const std::vector<std::string> pairs = covered_pairs(covering, registry());
    std::printf("pairs covered:\n");
    for (const auto& line : pairs) std::printf("  %s\n", line.c_str());
    std::printf("pairwise fault campaign: %" PRIu64 " of %zu schedules run, %" PRIu64 " lost anything, %" PRIu64
                " dropped a command; %zu pairs of %zu fault kinds and %zu readings, %zu with their edges on %zu "
                "parts\n",
                t.ran, covering.rows.size(), t.lost, t.dropped, pairs.size(), registry().size(),
                board::reading_table().size(), covering.covered.size(), e2e::page_write_ids().size());
    return t.ran == covering.rows.size() && t.lost == 0 && t.dropped == 0 ? 0 : 1;
}

int replay_pairwise(uint64_t index) {
    const Covering covering = covering_array(registry(), faults_a_row);
    if (index >= covering.rows.size()) {
        std::fprintf(stderr, "the pairwise run has %zu schedules\n", covering.rows.size());
        return 2;
    }
    return replay(pairwise_schedule(covering.rows[index], index, registry()), "pairwise-" + std::to_string(index));
}

}  // namespace campaign
