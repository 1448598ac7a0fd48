#include "host/board/devices/flash_chip.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>
#include <utility>

#include "host/board/devices/flash_commands.h"

namespace board {

namespace {

using namespace flash_command;

constexpr uint8_t toggle_bit = 0x40;
constexpr uint8_t data_poll_bit = 0x80;

}  // namespace

FlashChip::FlashChip(const FlashConfig& config, std::function<void()> committed)
    : config_(config),
      traits_(traits_as_read(config.kind, config.readings)),
      cells_(size, 0xFF),
      protection_on_(config.protection_on),
      identification_(config.identification_mode),
      identification_next_(config.identification_mode),
      committed_(std::move(committed)) {}

uint64_t FlashChip::write_cycle_ns() const {
    if (config_.readings.cycle_status == CycleStatus::none) return 0;
    return config_.fast_write_cycle ? fast_write_cycle_ns : uint64_t{traits_.write_cycle_us} * 1000;
}

bool FlashChip::shows_status(uint64_t now_ns) const {
    if (config_.readings.cycle_status == CycleStatus::none || !load_.open) return false;
    return load_.page >= 0 || now_ns >= load_.cycle_start_ns;
}

uint64_t FlashChip::cycle_end_ns() const {
    const uint64_t extra_ns = extra_cycle_ns(config_.faults, cycle_id());
    if (extra_ns == never_ns) return never_ns;
    return load_.cycle_start_ns + write_cycle_ns() + extra_ns;
}

// The write that ends a hanging cycle finds the part free.
void FlashChip::end_hang(uint64_t now_ns) {
    if (load_.open && now_ns >= load_.cycle_start_ns && hangs(config_.faults, cycle_id())) finish_cycle();
}

std::vector<uint32_t> FlashChip::pages_changed_outside_programming(uint64_t now_ns) {
    settle(now_ns);
    return watch_.pages_changed_outside_programming(cells_);
}

// ---------------------------------------------------------------------------
// Time: the load and the cycle are worked out when the part is next touched.

void FlashChip::settle(uint64_t now_ns) {
    if (load_.open && now_ns >= cycle_end_ns()) finish_cycle();
}

uint8_t FlashChip::unloaded_byte(uint8_t old) const {
    switch (traits_.unloaded) {
        case UnloadedBytes::erased: return 0xFF;
        case UnloadedBytes::kept: return old;
        case UnloadedBytes::indeterminate: break;
    }
    const uint8_t v = old ^ 0x5A;
    return v == 0xFF ? 0x00 : v;
}

void FlashChip::finish_cycle() {
    const bool programs = !load_.refused && load_.page >= 0;
    const bool protection_before = protection_on_;
    if (programs) {
        const auto page = static_cast<uint32_t>(load_.page);
        const uint32_t base = page * page_size;
        watch_.programming(page, cells_);
        for (uint32_t i = 0; i < page_size; ++i) {
            uint8_t& cell = cells_[base + i];
            cell = load_.loaded[i] ? load_.data[i] : unloaded_byte(cell);
        }
        watch_.asked(cells_.data() + base);
        if (corrupts(config_.faults, passes_begun_, page)) cells_[config_.faults.corrupt_offset] ^= fault_flip;
    }
    // The page behind the prefix ends a pass.
    if (load_.change == ProtectionChange::enable) {
        protection_on_ = true;
        watch_.pass_ended();
    }
    if (load_.change == ProtectionChange::disable) protection_on_ = false;
    load_ = Load{};
    if (committed_ && (programs || protection_on_ != protection_before)) committed_();
}

// ---------------------------------------------------------------------------
// Writes.

void FlashChip::open_load(uint64_t now_ns, ProtectionChange change, bool refused) {
    load_ = Load{};
    load_.open = true;
    load_.refused = refused;
    load_.change = change;
    load_.pass = watch_.passes_sent();
    load_.cycle = ++cycles_opened_;
    // The command byte starts the byte-load timer as a data byte would.
    load_.cycle_start_ns = now_ns + uint64_t{traits_.load_timeout_us} * 1000;
}

void FlashChip::load_byte(uint32_t offset, uint8_t value, uint64_t now_ns) {
    const int page = static_cast<int>(offset / page_size);
    if (load_.page < 0) {
        load_.page = page;
    } else if (page != load_.page) {
        if (traits_.other_page == OtherPageByte::ends_load) {
            load_.cycle_start_ns = now_ns;  // the byte is lost; the cycle begins
            return;
        }
        load_.page = page;
    }
    const uint32_t i = offset % page_size;
    load_.data[i] = value;
    load_.loaded.set(i);
    load_.last_byte = value;
    const bool full = config_.readings.commit == Commit::byte_128 && ++load_.bytes == page_size;
    load_.cycle_start_ns = full ? now_ns : now_ns + uint64_t{traits_.load_timeout_us} * 1000;
}

void FlashChip::ordinary_write(uint32_t offset, uint8_t value, uint64_t now_ns) {
    // A held byte replayed may have ended a load whose cycle takes no time.
    settle(now_ns);
    if (load_.open) {
        if (now_ns < load_.cycle_start_ns) {
            load_byte(offset, value, now_ns);
        } else {
            watch_.dropped(offset, value, now_ns);
        }
        return;
    }
    if (identification_at(now_ns)) return;
    if (protection_on_ && !traits_.refused_write_cycles) return;
    open_load(now_ns, ProtectionChange::none, protection_on_);
    load_byte(offset, value, now_ns);
}

void FlashChip::set_identification(bool on, uint64_t now_ns) {
    identification_ = identification_at(now_ns);
    identification_next_ = on;
    identification_at_ns_ = now_ns + settle_ns(config_.readings);
}

// Under the reading that turns it on or off at once; the watch and the
// folder hear of it as of a cycle that changed it.
void FlashChip::set_protection(bool on) {
    if (config_.readings.protection_from != ProtectionFrom::command || protection_on_ == on) return;
    protection_on_ = on;
    if (committed_) committed_();
}

bool FlashChip::answers(uint8_t value, bool long_sequence) const {
    if (!long_sequence) {
        switch (value) {
            case identification_entry: return traits_.three_write_id;
            case identification_exit: return traits_.three_write_id || traits_.six_write_id;
            case protect_and_write: return true;
            default: return false;
        }
    }
    return value == unprotect_and_write || (value == identification_entry6 && traits_.six_write_id);
}

// An entry of the class that this part does not answer, under the reading
// that it takes none of its writes.
bool FlashChip::swallows(uint8_t value, bool long_sequence) const {
    if (config_.readings.unknown_entry != UnknownEntry::swallowed) return false;
    const bool entry = value == (long_sequence ? identification_entry6 : identification_entry);
    return entry && !answers(value, long_sequence);
}

// A command the part answers, as answers() has found it.
void FlashChip::run_command(uint8_t value, uint64_t now_ns) {
    switch (value) {
        case identification_entry:
        case identification_entry6: set_identification(true, now_ns); return;
        case identification_exit: set_identification(false, now_ns); return;
        case protect_and_write:
            open_load(now_ns, ProtectionChange::enable, false);
            set_protection(true);
            return;
        case unprotect_and_write:
            ++passes_begun_;
            open_load(now_ns, ProtectionChange::disable, false);
            set_protection(false);
            return;
        default: return;
    }
}

// Under the reading that a command completed during a write cycle ends it:
// the page keeps what it held, and the sequence is one that met a busy part.
void FlashChip::cut_cycle(uint32_t offset, uint8_t value, uint64_t now_ns) {
    for (const Held& h : held_) watch_.dropped(h.offset, h.value, now_ns);
    watch_.dropped(offset, value, now_ns);
    load_ = Load{};
}

void FlashChip::break_sequence(uint32_t offset, uint8_t value, uint64_t now_ns) {
    const std::vector<Held> held = std::move(held_);
    held_.clear();
    step_ = 0;
    for (const Held& h : held) ordinary_write(h.offset, h.value, now_ns);
    if (load_.open || held.empty()) {
        ordinary_write(offset, value, now_ns);
    } else {
        decode(offset, value, now_ns);  // it may begin a sequence of its own
    }
}

// The last byte of a sequence at 0x5555: a command the part takes, or an
// entry it swallows, ends the sequence; anything else breaks it.
bool FlashChip::command_byte(uint32_t offset, uint8_t value, uint64_t now_ns) {
    const bool long_sequence = step_ == 5;
    const bool taken = answers(value, long_sequence);
    if (!taken && !swallows(value, long_sequence)) return false;
    if (taken) {
        // Only a part whose cycle does not ignore commands decodes during one.
        if (load_.open) cut_cycle(offset, value, now_ns);
        run_command(value, now_ns);
    }
    held_.clear();
    step_ = 0;
    return true;
}

void FlashChip::decode(uint32_t offset, uint8_t value, uint64_t now_ns) {
    const uint32_t a = offset & address_mask;
    bool continues = false;
    switch (step_) {
        case 0:
        case 3: continues = a == unlock_address1 && value == unlock_data1; break;
        case 1:
        case 4: continues = a == unlock_address2 && value == unlock_data2; break;
        case 2:
            if (a == unlock_address1 && value == long_sequence) {
                continues = true;
                break;
            }
            [[fallthrough]];
        case 5:
            if (a == unlock_address1 && command_byte(offset, value, now_ns)) return;
            break;
        default: break;
    }
    if (continues) {
        held_.push_back({offset, value});
        ++step_;
        return;
    }
    if (step_ == 0) {
        ordinary_write(offset, value, now_ns);
    } else {
        break_sequence(offset, value, now_ns);
    }
}

void FlashChip::write(uint32_t offset, uint8_t value, uint64_t now_ns) {
    offset &= size - 1;
    end_hang(now_ns);
    settle(now_ns);
    watch_.sent(offset, value, cells_);
    if (config_.faults.write_protect_jumper || !traits_.writable) return;
    // During a load every byte is data, commands included. During the write
    // cycle the part takes nothing, unless a command it completes ends the
    // cycle: then it decodes, and what it does not take is lost.
    if (load_.open && now_ns < load_.cycle_start_ns) {
        load_byte(offset, value, now_ns);
    } else if (load_.open && config_.readings.busy_command == BusyCommand::ignored) {
        watch_.dropped(offset, value, now_ns);
    } else {
        decode(offset, value, now_ns);
    }
}

// ---------------------------------------------------------------------------
// Reads.

uint8_t FlashChip::array_byte(uint32_t offset) const {
    return stuck_read(config_.faults, offset, cells_[offset], watch_.passes_sent(), watch_.pass_access_open());
}

uint8_t FlashChip::status_byte(uint32_t offset) {
    toggle_ ^= toggle_bit;
    return static_cast<uint8_t>((~load_.last_byte & data_poll_bit) | toggle_ | (array_byte(offset) & 0x3F));
}

bool FlashChip::identification_at(uint64_t now_ns) const {
    return now_ns >= identification_at_ns_ ? identification_next_ : identification_;
}

uint8_t FlashChip::code_byte(uint32_t offset) const {
    uint32_t at = offset;
    switch (config_.readings.id_reads) {
        case IdReads::by_a0: at = offset & 1; break;
        case IdReads::per_page: at = offset % page_size; break;
        case IdReads::per_256: at = offset % 0x100; break;
        case IdReads::per_64k: at = offset % 0x10000; break;
        case IdReads::array_elsewhere:
            if (offset > 1) return array_byte(offset);
            break;
        case IdReads::count: break;
    }
    switch (at) {
        case 0: return traits_.manufacturer;
        case 1: return traits_.device;
        default: return 0x00;
    }
}

// Under the reading that a read breaks a command: the bytes held so far
// are lost, and so is a command whose first byte behind it has not come.
void FlashChip::read_ends_sequence(uint64_t now_ns) {
    held_.clear();
    step_ = 0;
    const bool nothing_behind = load_.open && load_.page < 0 && now_ns < load_.cycle_start_ns;
    if (nothing_behind && load_.change != ProtectionChange::none) load_ = Load{};
}

uint8_t FlashChip::read(uint32_t offset, uint64_t now_ns) {
    offset &= size - 1;
    settle(now_ns);
    if (config_.readings.read_in_sequence == ReadInSequence::drops) read_ends_sequence(now_ns);
    if (shows_status(now_ns)) return status_byte(offset);
    if (identification_at(now_ns)) return code_byte(offset);
    return array_byte(offset);
}

uint64_t FlashChip::status_until_ns(uint64_t now_ns) const {
    if (!shows_status(now_ns) || now_ns >= cycle_end_ns()) return 0;
    return cycle_end_ns();
}

void FlashChip::skip_status_reads(uint64_t bytes) {
    if (bytes % 2 != 0) toggle_ ^= toggle_bit;
}

// ---------------------------------------------------------------------------
// What tests and the runner see.

FlashChip::Mode FlashChip::mode(uint64_t now_ns) const {
    if (load_.open && now_ns < load_.cycle_start_ns) return Mode::loading;
    if (load_.open && now_ns < cycle_end_ns()) return Mode::writing;
    return identification_at(now_ns) ? Mode::identification : Mode::read;
}

bool FlashChip::protection_on(uint64_t now_ns) const {
    if (load_.open && now_ns >= cycle_end_ns()) {
        if (load_.change == ProtectionChange::enable) return true;
        if (load_.change == ProtectionChange::disable) return false;
    }
    return protection_on_;
}

int FlashChip::busy_page(uint64_t now_ns) const { return load_.open && now_ns < cycle_end_ns() ? load_.page : -1; }

std::string FlashChip::status(uint64_t now_ns) const {
    std::string s;
    const int page = busy_page(now_ns);
    char where[40] = "";
    if (page >= 0) std::snprintf(where, sizeof where, " page %d of %u", page + 1, page_count);
    switch (mode(now_ns)) {
        case Mode::read: s = "read"; break;
        case Mode::identification: s = "identification"; break;
        case Mode::loading: s = std::string("loading") + where; break;
        case Mode::writing: s = std::string("writing") + where; break;
    }
    return s + (protection_on(now_ns) ? ", protection on" : ", protection off");
}

}  // namespace board
