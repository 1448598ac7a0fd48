#include "board/flash_chip.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>
#include <utility>

namespace board {

namespace {

// Command addresses, decoded on A14-A0 as every one of these parts does.
constexpr uint32_t command_address_mask = 0x7FFF;
constexpr uint32_t unlock_address1 = 0x5555;
constexpr uint32_t unlock_address2 = 0x2AAA;
constexpr uint8_t unlock_data1 = 0xAA;
constexpr uint8_t unlock_data2 = 0x55;

// Third byte of a three-write sequence, or sixth of a six-write one.
constexpr uint8_t cmd_identification_entry = 0x90;
constexpr uint8_t cmd_identification_exit = 0xF0;
constexpr uint8_t cmd_protect_and_write = 0xA0;   // SDP on, and this page may be written
constexpr uint8_t cmd_long_sequence = 0x80;       // three more writes follow
constexpr uint8_t cmd_unprotect_and_write = 0x20; // (sixth) SDP off at the end of this write
constexpr uint8_t cmd_identification_entry6 = 0x60;  // (sixth)

constexpr uint8_t toggle_bit = 0x40;
constexpr uint8_t data_poll_bit = 0x80;
constexpr uint8_t fault_flip = 0x10;  // what a failing pass does to its byte

// Figures from the data sheets:
// - AT29C010A / AT29LV010A: sector (page) write cycle 10 ms / 20 ms maximum;
//   a byte must follow the previous one within tBLC = 150 us or the load
//   ends; bytes not loaded are "indeterminate"; with SDP on, a write without
//   the prefix "will start the internal write timers" and programs nothing.
// - SST29EE010: page-write cycle 5 ms typical; the internal cycle erases
//   the page before it programs it, so bytes not loaded read 0xFF; "the
//   page to be loaded is determined by the page address of the last byte
//   loaded"; both identification entries. Its byte-load figures were not at
//   hand: the Winbond ones stand in, the nearest kind of part.
// - W29EE011: TBLC 200 us, the load ends 300 us (TBLCO) after the last
//   byte; "any byte that is not loaded will be erased to FFh"; all bytes of
//   a load must have the same page address; only the six-write entry. Page
//   cycle 10 ms maximum, no typical figure: 5 ms taken, like the SST part.
// None of the four says what a part does with an entry it does not know (the
// Atmel parts the six-write one, the Winbond part the three-write one): its
// bytes are taken as ordinary writes, page loads while the protection is
// off, which is the worse case.
constexpr std::array<ChipTraits, chip_kind_count> table = {{
    {.kind = ChipKind::atmel_d5,
     .part = "AT29C010A",
     .manufacturer = 0x1F,
     .device = 0xD5,
     .three_write_id = true,
     .writable = true,
     .byte_load_datasheet_us = 150,
     .load_timeout_us = 150,
     .write_cycle_us = 10'000,
     .unloaded = UnloadedBytes::indeterminate,
     .refused_write_cycles = true},
    {.kind = ChipKind::atmel_35,
     .part = "AT29LV010A",
     .manufacturer = 0x1F,
     .device = 0x35,
     .three_write_id = true,
     .writable = true,
     .byte_load_datasheet_us = 150,
     .load_timeout_us = 150,
     .write_cycle_us = 20'000,
     .unloaded = UnloadedBytes::indeterminate,
     .refused_write_cycles = true},
    {.kind = ChipKind::sst_07,
     .part = "SST29EE010",
     .manufacturer = 0xBF,
     .device = 0x07,
     .three_write_id = true,
     .six_write_id = true,
     .writable = true,
     .byte_load_datasheet_us = 200,
     .load_timeout_us = 300,
     .write_cycle_us = 5'000,
     .other_page = OtherPageByte::moves_load},
    {.kind = ChipKind::winbond_c1,
     .part = "W29EE011",
     .manufacturer = 0xDA,
     .device = 0xC1,
     .six_write_id = true,
     .writable = true,
     .byte_load_datasheet_us = 200,
     .load_timeout_us = 300,
     .write_cycle_us = 5'000},
    // A part of some other class: it knows no command and cannot be written.
    {.kind = ChipKind::unknown, .part = "unknown part"},
}};

constexpr bool rows_in_kind_order() {
    for (size_t i = 0; i < table.size(); ++i) {
        if (static_cast<size_t>(table[i].kind) != i) return false;
    }
    return true;
}
static_assert(rows_in_kind_order(), "each kind is the index of its row");

constexpr bool writable_rows_complete() {
    for (const ChipTraits& t : table) {
        const bool identifies = t.three_write_id || t.six_write_id;
        if (t.writable && (!identifies || t.write_cycle_us == 0 || t.load_timeout_us == 0)) return false;
        if (t.writable && t.byte_load_datasheet_us > t.load_timeout_us) return false;
    }
    return true;
}
static_assert(writable_rows_complete(),
              "a writable part identifies itself, has a write cycle, and a load that outlasts its byte window");

}  // namespace

const std::array<ChipTraits, chip_kind_count>& chip_table() { return table; }

const ChipTraits& chip_traits(ChipKind kind) { return table.at(static_cast<size_t>(kind)); }

std::vector<ChipKind> page_write_kinds() {
    std::vector<ChipKind> kinds;
    for (const ChipTraits& t : table) {
        if (t.writable) kinds.push_back(t.kind);
    }
    return kinds;
}

FlashChip::FlashChip(const FlashConfig& config)
    : config_(config), traits_(&chip_traits(config.kind)), cells_(size, 0xFF),
      protection_on_(config.protection_on) {}

uint64_t FlashChip::write_cycle_ns() const {
    return config_.fast_write_cycle ? fast_write_cycle_ns : uint64_t{traits_->write_cycle_us} * 1000;
}

// A transient fault of `fault_pass` on `fault_page` strikes the cycle in progress.
bool FlashChip::strikes(int fault_pass, uint32_t fault_page) const {
    if (fault_pass == 0 || load_.page < 0 || static_cast<uint32_t>(load_.page) != fault_page) return false;
    return fault_pass == every_pass || fault_pass == load_.pass;
}

uint64_t FlashChip::cycle_end_ns() const {
    const auto& f = config_.faults;
    if (f.endless_write_cycle || strikes(f.hang.pass, f.hang.page)) return std::numeric_limits<uint64_t>::max();
    const uint64_t extra_ns = strikes(f.slow.pass, f.slow.page) ? uint64_t{f.slow.extra_ms} * 1'000'000 : 0;
    return load_.cycle_start_ns + write_cycle_ns() + extra_ns;
}

// The write that ends a hanging cycle finds the part free.
void FlashChip::end_hang(uint64_t now_ns) {
    const auto& h = config_.faults.hang;
    if (load_.open && now_ns >= load_.cycle_start_ns && strikes(h.pass, h.page)) finish_cycle();
}

// Passes as the program began them: the six writes of the disable on the
// bus, whatever the part made of them.
void FlashChip::note_sent(uint32_t offset, uint8_t value) {
    static constexpr Held disable[] = {{unlock_address1, unlock_data1}, {unlock_address2, unlock_data2},
                                       {unlock_address1, cmd_long_sequence}, {unlock_address1, unlock_data1},
                                       {unlock_address2, unlock_data2}, {unlock_address1, cmd_unprotect_and_write}};
    constexpr size_t n = std::size(disable);
    recent_[recent_count_ % n] = {offset & command_address_mask, value};
    ++recent_count_;
    // Nearly every write is data; only the disable's last byte can end one.
    if (recent_count_ < n || value != cmd_unprotect_and_write) return;
    for (size_t k = 0; k < n; ++k) {
        const Held& sent = recent_[(recent_count_ + k) % n];
        if (sent.offset != disable[k].offset || sent.value != disable[k].value) return;
    }
    ++passes_sent_;
    pass_access_open_ = true;
    recent_count_ = 0;
    begin_pass_window();
}

bool FlashChip::differs_from(uint32_t page, const std::array<uint8_t, page_size>& bytes) const {
    return !std::equal(bytes.begin(), bytes.end(), cells_.begin() + page * page_size);
}

// What changed outside the last pass is settled now: the pass rewrites it.
void FlashChip::begin_pass_window() {
    for (const auto& [page, bytes] : outside_before_) {
        if (differs_from(page, bytes)) changed_outside_.insert(page);
    }
    outside_before_.clear();
    in_pass_ = true;
}

std::vector<uint32_t> FlashChip::pages_changed_outside_programming(uint64_t now_ns) {
    settle(now_ns);
    std::set<uint32_t> pages = changed_outside_;
    for (const auto& [page, bytes] : outside_before_) {
        if (differs_from(page, bytes)) pages.insert(page);
    }
    return {pages.begin(), pages.end()};
}

void FlashChip::drop(uint32_t offset, uint8_t value, uint64_t now_ns) {
    const uint32_t a = offset & command_address_mask;
    bool command = a == unlock_address2 && value == unlock_data2;
    if (a == unlock_address1) {
        for (const uint8_t c : {unlock_data1, cmd_identification_entry, cmd_identification_exit, cmd_protect_and_write,
                                cmd_long_sequence, cmd_unprotect_and_write, cmd_identification_entry6}) {
            command = command || value == c;
        }
    }
    dropped_.push_back({now_ns, offset, value, command});
}

// ---------------------------------------------------------------------------
// Time: the load and the cycle are worked out when the part is next touched.

void FlashChip::settle(uint64_t now_ns) {
    if (load_.open && now_ns >= cycle_end_ns()) finish_cycle();
}

uint8_t FlashChip::indeterminate(uint8_t old) const {
    const uint8_t v = old ^ 0x5A;
    return v == 0xFF ? 0x00 : v;
}

void FlashChip::finish_cycle() {
    const bool programs = !load_.refused && load_.page >= 0;
    const bool protection_before = protection_on_;
    if (programs) {
        const uint32_t base = static_cast<uint32_t>(load_.page) * page_size;
        if (!in_pass_) {
            std::array<uint8_t, page_size> before;
            std::copy(cells_.begin() + base, cells_.begin() + base + page_size, before.begin());
            outside_before_.try_emplace(static_cast<uint32_t>(load_.page), before);
        }
        for (uint32_t i = 0; i < page_size; ++i) {
            uint8_t& cell = cells_[base + i];
            if (load_.loaded[i]) {
                cell = load_.data[i];
            } else {
                cell = traits_->unloaded == UnloadedBytes::erased ? 0xFF : indeterminate(cell);
            }
        }
        std::copy(cells_.begin() + base, cells_.begin() + base + page_size, last_page_asked_.begin());
        const auto& f = config_.faults;
        const bool failing_pass = passes_begun_ >= 1 && passes_begun_ <= f.failing_passes;
        if (failing_pass && f.corrupt_offset / page_size == static_cast<uint32_t>(load_.page)) {
            cells_[f.corrupt_offset] ^= fault_flip;
        }
        ++pages_written_;
        last_page_written_ = load_.page;
    }
    // The page behind the prefix ends a pass.
    if (load_.change == ProtectionChange::enable) {
        protection_on_ = true;
        in_pass_ = false;
    }
    if (load_.change == ProtectionChange::disable) protection_on_ = false;
    load_ = Load{};
    if (on_commit && (programs || protection_on_ != protection_before)) on_commit();
}

// ---------------------------------------------------------------------------
// Writes.

void FlashChip::open_load(uint64_t now_ns, ProtectionChange change, bool refused) {
    load_ = Load{};
    load_.open = true;
    load_.refused = refused;
    load_.change = change;
    load_.pass = passes_sent_;
    // The command byte starts the byte-load timer as a data byte would.
    load_.cycle_start_ns = now_ns + uint64_t{traits_->load_timeout_us} * 1000;
}

void FlashChip::load_byte(uint32_t offset, uint8_t value, uint64_t now_ns) {
    const int page = static_cast<int>(offset / page_size);
    if (load_.page < 0) {
        load_.page = page;
    } else if (page != load_.page) {
        if (traits_->other_page == OtherPageByte::ends_load) {
            load_.cycle_start_ns = now_ns;  // the byte is lost; the cycle begins
            return;
        }
        load_.page = page;
    }
    const uint32_t i = offset % page_size;
    load_.data[i] = value;
    load_.loaded.set(i);
    load_.last_byte = value;
    load_.cycle_start_ns = now_ns + uint64_t{traits_->load_timeout_us} * 1000;
}

void FlashChip::ordinary_write(uint32_t offset, uint8_t value, uint64_t now_ns) {
    if (load_.open) {
        if (now_ns < load_.cycle_start_ns) {
            load_byte(offset, value, now_ns);
        } else {
            drop(offset, value, now_ns);
        }
        return;
    }
    if (protection_on_ && !traits_->refused_write_cycles) return;
    open_load(now_ns, ProtectionChange::none, protection_on_);
    load_byte(offset, value, now_ns);
}

void FlashChip::set_identification(bool on, uint64_t now_ns) {
    identification_ = identification_at(now_ns);
    identification_next_ = on;
    identification_at_ns_ = now_ns + mode_change_ns;
}

bool FlashChip::run_command(uint8_t value, bool long_sequence, uint64_t now_ns) {
    const bool identifies = traits_->three_write_id || traits_->six_write_id;
    if (!long_sequence) {
        switch (value) {
            case cmd_identification_entry:
                if (!traits_->three_write_id) return false;
                set_identification(true, now_ns);
                return true;
            case cmd_identification_exit:
                if (!identifies) return false;
                set_identification(false, now_ns);
                return true;
            case cmd_protect_and_write: open_load(now_ns, ProtectionChange::enable, false); return true;
            default: return false;
        }
    }
    switch (value) {
        case cmd_unprotect_and_write:
            ++passes_begun_;
            open_load(now_ns, ProtectionChange::disable, false);
            return true;
        case cmd_identification_entry6:
            if (!traits_->six_write_id) return false;
            set_identification(true, now_ns);
            return true;
        default: return false;
    }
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

void FlashChip::decode(uint32_t offset, uint8_t value, uint64_t now_ns) {
    const uint32_t a = offset & command_address_mask;
    bool continues = false;
    switch (step_) {
        case 0:
        case 3: continues = a == unlock_address1 && value == unlock_data1; break;
        case 1:
        case 4: continues = a == unlock_address2 && value == unlock_data2; break;
        case 2:
            if (a == unlock_address1 && value == cmd_long_sequence) {
                continues = true;
                break;
            }
            [[fallthrough]];
        case 5:
            if (a == unlock_address1 && run_command(value, step_ == 5, now_ns)) {
                held_.clear();
                step_ = 0;
                return;
            }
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
    note_sent(offset, value);
    if (config_.faults.write_protect_jumper || !traits_->writable) return;
    if (load_.open) {
        // During the write cycle the part takes nothing; during a load every
        // byte is data, commands included.
        if (now_ns < load_.cycle_start_ns) {
            load_byte(offset, value, now_ns);
        } else {
            drop(offset, value, now_ns);
        }
        return;
    }
    decode(offset, value, now_ns);
}

// ---------------------------------------------------------------------------
// Reads.

uint8_t FlashChip::array_byte(uint32_t offset) const {
    uint8_t v = cells_[offset];
    const auto& f = config_.faults;
    if (offset == f.stuck_offset) v = static_cast<uint8_t>((v & ~f.stuck_mask) | (f.stuck_value & f.stuck_mask));
    const auto& p = f.stuck_in_pass;
    if (p.pass != 0 && p.pass == passes_sent_ && pass_access_open_ && offset == p.offset) {
        v = static_cast<uint8_t>((v & ~p.mask) | (p.value & p.mask));
    }
    return v;
}

uint8_t FlashChip::status_byte(uint32_t offset) {
    toggle_ ^= toggle_bit;
    return static_cast<uint8_t>((~load_.last_byte & data_poll_bit) | toggle_ | (array_byte(offset) & 0x3F));
}

bool FlashChip::identification_at(uint64_t now_ns) const {
    return now_ns >= identification_at_ns_ ? identification_next_ : identification_;
}

uint8_t FlashChip::read(uint32_t offset, uint64_t now_ns) {
    offset &= size - 1;
    settle(now_ns);
    if (load_.open && (load_.page >= 0 || now_ns >= load_.cycle_start_ns)) return status_byte(offset);
    if (identification_at(now_ns)) {
        switch (offset % page_size) {
            case 0: return traits_->manufacturer;
            case 1: return traits_->device;
            default: return 0x00;
        }
    }
    return array_byte(offset);
}

uint64_t FlashChip::status_until_ns(uint64_t now_ns) const {
    if (!load_.open || now_ns >= cycle_end_ns()) return 0;
    if (load_.page < 0 && now_ns < load_.cycle_start_ns) return 0;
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

int FlashChip::busy_page(uint64_t now_ns) const {
    return load_.open && now_ns < cycle_end_ns() ? load_.page : -1;
}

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
