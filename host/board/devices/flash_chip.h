// The 128 KB BIOS flash part behind the window 0xFFFE0000-0xFFFFFFFF: a
// 29C010-class page-write part of 1024 pages of 128 bytes, one of four kinds
// or an unknown one, each kind a row of the table in flash_kinds.cpp. The
// faults it can be given are flash_faults.h's; where the sheets are silent
// it follows its readings, flash_readings.h's; what tests read of it that a
// real part would not tell, flash_watch.h's.
//
// What the model does, as the data sheets describe it and under the
// default readings:
// - Commands are decoded on A14-A0 (0x5555, 0x2AAA). The bytes of a command
//   sequence are held back: when the sequence breaks, they and the breaking
//   byte count as ordinary writes, in order.
// - Identification: the entries a kind answers (three writes ending 0x90,
//   six writes ending 0x60); the exit AA/55/F0. In identification mode byte
//   0 of each page reads the manufacturer code, byte 1 the device code, the
//   rest 0x00; the mode changes 10 us after the command.
// - Software data protection (SDP): the six-write disable ending 0x20 and
//   the three-write prefix ending 0xA0 each open a page load that is allowed
//   whatever the protection; the new protection state holds from the end of
//   that load's write cycle. While it is on, an ordinary write programs
//   nothing (an Atmel part still runs a write cycle for it).
// - A page load: the first byte picks the page, each further byte keeps it
//   open; it ends when no byte came for the kind's load time-out, and the
//   write cycle follows. A byte for another page ends the load (Atmel,
//   Winbond) or moves it to that page (SST: the page of the last byte).
// - From the first loaded byte to the end of the write cycle, reads return
//   status: bit 6 toggles on every read, bit 7 is the complement of bit 7
//   of the last byte loaded. Writes during the cycle are ignored.
// - Bytes of the page that were not loaded become 0xFF (Winbond, SST) or
//   an indeterminate value (Atmel), modelled as neither the old byte nor
//   0xFF.
// - In identification mode the part decodes commands but loads no page: no
//   sheet says otherwise, and a part whose reads show its codes is not
//   reading its array either.
#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/board/devices/flash_faults.h"
#include "host/board/devices/flash_kinds.h"
#include "host/board/devices/flash_readings.h"
#include "host/board/devices/flash_watch.h"

namespace board {

struct FlashConfig {
    ChipKind kind = ChipKind::atmel_d5;
    bool fast_write_cycle = false;  // 50 us instead of the published cycle, for fast tests
    FlashFaults faults;
    FlashReadings readings;
    bool protection_on = true;         // SDP as the part is found: a BIOS leaves it on
    bool identification_mode = false;  // what ran before left the part showing its codes
};

class FlashChip {
public:
    static constexpr uint32_t size = 0x20000;
    static constexpr uint32_t page_size = 128;
    static constexpr uint32_t page_count = size / page_size;
    static constexpr uint64_t fast_write_cycle_ns = 50'000;

    enum class Mode { read, identification, loading, writing };

    FlashChip() : FlashChip(FlashConfig{}) {}
    // `committed` is told what a power loss would keep, the array and the
    // protection, as it changes: when a write cycle has ended that
    // programmed a page or changed the protection, with the part already in
    // its new state.
    explicit FlashChip(const FlashConfig& config, std::function<void()> committed = {});

    uint8_t read(uint32_t offset, uint64_t now_ns);
    void write(uint32_t offset, uint8_t value, uint64_t now_ns);
    // A read before the returned time answers with the status byte, as one
    // now would; 0 when one now would not. The array and the status bits
    // stay as they are until then; only the toggle bit moves.
    uint64_t status_until_ns(uint64_t now_ns) const;
    // The part as `bytes` reads of its status leave it.
    void skip_status_reads(uint64_t bytes);

    std::vector<uint8_t>& contents() { return cells_; }
    const std::vector<uint8_t>& contents() const { return cells_; }

    const FlashConfig& config() const { return config_; }
    // The kind's row as the readings make it.
    const ChipTraits& traits() const { return traits_; }
    uint64_t write_cycle_ns() const;

    Mode mode(uint64_t now_ns) const;
    bool protection_on(uint64_t now_ns) const;
    // The page being loaded or written, -1 when none.
    int busy_page(uint64_t now_ns) const;
    // Programming passes begun: SDP disable commands the part has taken.
    int passes_begun() const { return passes_begun_; }
    // SDP disable commands sent on the bus, taken or not: the transient
    // faults' pass count.
    int passes_sent() const { return watch_.passes_sent(); }
    // Every write the part dropped because it was in its write cycle.
    const std::vector<DroppedWrite>& dropped_while_busy() const { return watch_.dropped_while_busy(); }
    // The machine's word that the bridge closed BIOS writes: a flash access
    // ended, and with it any pass it began.
    void access_closed() { watch_.access_closed(); }
    // Pages whose contents a write cycle changed outside a programming pass
    // and that did not get their bytes back before the next pass (or now),
    // in ascending order. A pass runs from its six-write disable on the bus
    // to the end of the write cycle of the page behind the 0xA0 prefix.
    // A cycle that has ended by `now_ns` counts.
    std::vector<uint32_t> pages_changed_outside_programming(uint64_t now_ns);
    // Write cycles that programmed a page (not those refused by SDP).
    int pages_written() const { return watch_.pages_written(); }
    int last_page_written() const { return watch_.last_page_written(); }
    // What that write asked the page to hold, before an injected fault
    // spoilt it: the page a healthy part would hold.
    const FlashWatch::Page& last_page_asked() const { return watch_.last_page_asked(); }
    // "read, protection on", "writing page 18 of 1024, protection off"...
    std::string status(uint64_t now_ns) const;

private:
    enum class ProtectionChange { none, enable, disable };

    struct Load {
        bool open = false;
        bool refused = false;  // SDP refused it: the cycle runs, nothing is programmed
        int page = -1;         // -1 until the first byte
        std::array<uint8_t, page_size> data{};
        std::bitset<page_size> loaded;
        uint8_t last_byte = 0xFF;
        uint64_t cycle_start_ns = 0;  // the load ends and the write cycle starts
        ProtectionChange change = ProtectionChange::none;
        int pass = 0;   // the watch's passes sent when it opened
        int cycle = 0;  // write cycles opened since power-on, this one included
        int bytes = 0;  // bytes taken, for a part that commits at the 128th
    };

    struct Held {
        uint32_t offset;
        uint8_t value;
    };

    CycleId cycle_id() const { return {load_.pass, load_.page, load_.cycle}; }
    uint64_t cycle_end_ns() const;
    void end_hang(uint64_t now_ns);
    void settle(uint64_t now_ns);
    void finish_cycle();
    void open_load(uint64_t now_ns, ProtectionChange change, bool refused);
    void load_byte(uint32_t offset, uint8_t value, uint64_t now_ns);
    void ordinary_write(uint32_t offset, uint8_t value, uint64_t now_ns);
    void decode(uint32_t offset, uint8_t value, uint64_t now_ns);
    bool answers(uint8_t value, bool long_sequence) const;
    void run_command(uint8_t value, uint64_t now_ns);
    void break_sequence(uint32_t offset, uint8_t value, uint64_t now_ns);
    bool swallows(uint8_t value, bool long_sequence) const;
    bool command_byte(uint32_t offset, uint8_t value, uint64_t now_ns);
    void cut_cycle(uint32_t offset, uint8_t value, uint64_t now_ns);
    void set_protection(bool on);
    void read_ends_sequence(uint64_t now_ns);
    uint8_t code_byte(uint32_t offset) const;
    void set_identification(bool on, uint64_t now_ns);
    bool identification_at(uint64_t now_ns) const;
    uint8_t status_byte(uint32_t offset);
    uint8_t array_byte(uint32_t offset) const;
    uint8_t unloaded_byte(uint8_t old) const;
    bool shows_status(uint64_t now_ns) const;

    FlashConfig config_;
    ChipTraits traits_;
    std::vector<uint8_t> cells_;
    bool protection_on_;
    Load load_;
    std::vector<Held> held_;            // a command sequence so far
    int step_ = 0;                      // bytes of it taken: 0..5
    bool identification_ = false;       // the mode before the last change...
    bool identification_next_ = false;  // ...and after it, from identification_at_ns_
    uint64_t identification_at_ns_ = 0;
    uint8_t toggle_ = 0;
    int passes_begun_ = 0;
    int cycles_opened_ = 0;
    FlashWatch watch_;
    std::function<void()> committed_;
};

}  // namespace board
