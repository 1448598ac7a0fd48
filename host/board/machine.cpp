/*
 * Carries the program's port, memory, flash and interrupt accesses to the device or service that
 * answers them. A port or flash access costs time on the one virtual clock now_ns_ and leaves an
 * event in trace_, while a plain memory access does neither. The 8042 is settled before a flash
 * access is judged, since its A20 gate decides whether that access may go ahead. A breach of the
 * board's conditions throws Fault, and a halt with interrupts off or a reset through the PCI ports
 * throws RunEnded.
 */
#include "host/board/machine.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace board {

namespace {

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

}  // namespace

const char* to_string(RunEnded::Kind kind) {
    switch (kind) {
        case RunEnded::Kind::exit: return "exit";
        case RunEnded::Kind::reset: return "reset";
        case RunEnded::Kind::halt: return "halt";
        case RunEnded::Kind::keys_exhausted: return "keys exhausted";
    }
    return "?";
}

// Members are built in the order the header declares them, so memory_ exists before the video and
// keyboard models that refer to it. The callbacks read observers_, which is declared last, so none
// of them may run before the constructor body.
Machine::Machine(const Config& config)
    : config_(config),
      video_(memory_, config.monochrome),
      keyboard_(memory_),
      bios_(video_, keyboard_, [this] { tell([](Observer& o) { o.key_wait(); }); }),
      dos_(memory_, call_program_handler, config.dos),
      kbc_(config.kbc_stuck),
      key_player_(kbc_, keyboard_, [this] { tell([](Observer& o) { o.key_wait(); }); }),
      cmos_([this](uint8_t location) { tell([location](Observer& o) { o.cmos_change(location); }); }),
      pci_(config.bridge, config.config_address_reserved),
      flash_(config.flash, [this] { tell([](Observer& o) { o.flash_commit(); }); }),
      ports_({
          {video_.crtc_port(), static_cast<uint16_t>(video_.crtc_port() + 1), PortDevice::video},  // index, data
          {Kbc8042::data_port, Kbc8042::data_port, PortDevice::kbc},
          {Kbc8042::status_port, Kbc8042::status_port, PortDevice::kbc},
          {Pit8254::channel0_port, Pit8254::channel0_port, PortDevice::pit},
          {Pit8254::control_port, Pit8254::control_port, PortDevice::pit},
          {Cmos::index_port, Cmos::data_port, PortDevice::cmos},
          {FloppyControllers::primary_port, FloppyControllers::primary_port, PortDevice::floppy},
          {FloppyControllers::secondary_port, FloppyControllers::secondary_port, PortDevice::floppy},
          {PciHost::config_address_port, PciHost::config_data_port + 3, PortDevice::pci},  // 0xCF9 among them
      }) {
    cpu_.protection_enable = config.protected_mode;
    // Bits 4-5 of the equipment byte give the initial display: 0x31 has both set for monochrome,
    // 0x21 only bit 5 for 80-column colour.
    memory_.write8(bda::equipment, config.monochrome ? 0x31 : 0x21);
    video_.set_mode(config.start_mode);
    // Each vector takes four bytes, so INT 23h lies at 0x8C. program_handler compares against
    // these same two values to tell whether the program has replaced them.
    memory_.write32(0x23 * 4, dos_int23);
    memory_.write32(0x24 * 4, dos_int24);
    // PSP: INT 20h at offset 0, end of the memory block at offset 2.
    const uint32_t psp = Memory::linear(config.layout.psp_segment, 0);
    // Stored low byte first, so memory holds CD 20, the opcode of INT 20h.
    memory_.write16(psp, 0x20CD);
    memory_.write16(psp + 2, config.layout.memory_end);
}

// The charge is one cycle whatever the width: a 32-bit access costs the same 1000 ns as a byte.
void Machine::charge_port() { now_ns_ += isa_port_ns; }

uint32_t Machine::port_read(uint16_t port, int width) {
    charge_port();
    const uint32_t value = device_read(port, width);
    trace_.record(
        {TraceEvent::Kind::port_read, port, static_cast<uint8_t>(width), value, cpu_.interrupts_enabled, now_ns_});
    // Runs after the value is fixed and traced. A key delivered here therefore shows only at a
    // later read, and a RunEnded or Fault thrown here still leaves this read in the trace.
    if (port == Kbc8042::status_port) {
        settle_kbc();
        key_player_.status_read(static_cast<uint8_t>(value), cpu_.interrupts_enabled, now_ns_);
    }
    return value;
}

uint32_t Machine::device_read(uint16_t port, int width) {
    switch (ports_.at(port)) {
        case PortDevice::video: return video_.port_read(port);
        case PortDevice::kbc:
            // Only a data read breaks the run of idle polls. Resetting on status reads as well
            // would keep the key player's count from ever reaching its threshold.
            if (port == Kbc8042::data_port) key_player_.controller_used();
            return kbc_.read(port, now_ns_);
        case PortDevice::pit: return pit_.read(port, now_ns_);
        case PortDevice::cmos: return cmos_.read(port);
        case PortDevice::pci: return pci_.read(port, width);
        case PortDevice::floppy:  // the model keeps what is written, and reads back nothing
        case PortDevice::none: break;
    }
    // All ones in the width read: a width of 1 shifts by 24 and gives 0xFF, 2 gives 0xFFFF, 4
    // shifts by nothing. A width of 0 would shift by 32, which is undefined.
    return 0xFFFFFFFF >> (32 - 8 * width);  // nobody drives the bus
}

void Machine::port_write(uint16_t port, int width, uint32_t value) {
    charge_port();
    // Recorded before the device acts, so a write that ends the run by a reset or a Fault is still
    // in the trace.
    trace_.record(
        {TraceEvent::Kind::port_write, port, static_cast<uint8_t>(width), value, cpu_.interrupts_enabled, now_ns_});
    device_write(port, width, value);
}

void Machine::device_write(uint16_t port, int width, uint32_t value) {
    // Only the PCI host sees the full width; the other devices get the low byte, and the rest of a
    // wider write is dropped.
    const auto byte = static_cast<uint8_t>(value);
    switch (ports_.at(port)) {
        case PortDevice::video: video_.port_write(port, byte); break;
        case PortDevice::kbc:
            key_player_.controller_used();
            kbc_.write(port, byte, now_ns_);
            settle_kbc();
            break;
        case PortDevice::pit: pit_.write(port, byte, now_ns_); break;
        case PortDevice::cmos: cmos_.write(port, byte); break;
        case PortDevice::floppy: floppy_.write(port, byte); break;
        case PortDevice::pci: {
            // The enable state is compared across the write, so the flash part hears of a closing
            // only when this write turned enabled into disabled. A reset throws first and skips
            // that notice.
            const bool writes_were_open = pci_.bios_writes_enabled();
            if (pci_.write(port, width, value) != ResetKind::none) throw RunEnded{RunEnded::Kind::reset, 0};
            if (writes_were_open && !pci_.bios_writes_enabled()) flash_.access_closed();
            break;
        }
        case PortDevice::none: break;
    }
}

// Brings the 8042 up to the current time, so that its outputs can be relied on afterwards, and
// turns a pulled reset line into a Fault.
void Machine::settle_kbc() {
    kbc_.settle(now_ns_);
    if (kbc_.take_processor_reset()) {
        throw Fault("the 8042 pulled the processor's reset line (output port bit 0 low)");
    }
}

std::string Machine::hardware_status() const {
    char time[32];
    // The fraction is whole microseconds, cut off rather than rounded: 1234567890 ns prints as
    // 1.234567 s.
    std::snprintf(time, sizeof time, "%llu.%06llu s", static_cast<unsigned long long>(now_ns_ / 1000000000),
                  static_cast<unsigned long long>(now_ns_ / 1000 % 1000000));
    return "flash: " + flash_.status(now_ns_) + " | A20 " + (kbc_.a20_enabled() ? "open" : "closed") + " | " + time;
}

// Callers settle the 8042 first, or the A20 state could be stale. The first unmet condition
// throws, so a message names just one even when several fail.
void Machine::check_flash_access(uint32_t address) const {
    if (!cpu_.es_flat) throw Fault("flash access at " + hex(address) + " without 4 GB segment limits");
    if (!kbc_.a20_enabled()) throw Fault("flash access at " + hex(address) + " with the A20 gate closed");
    if (cpu_.interrupts_enabled) throw Fault("flash access at " + hex(address) + " with interrupts enabled");
}

uint32_t Machine::flash_read(uint32_t address, int width) {
    settle_kbc();
    check_flash_access(address);
    // One instruction's read: the bridge's decode cannot change within it.
    const bool lower_decoded = pci_.lower_bios_decoded();
    uint32_t value = 0;
    // Each byte is its own bus cycle with its own time, so the part may answer differently within
    // one read; four bytes take 2880 ns. The lowest address lands in the lowest byte.
    for (int i = 0; i < width; ++i) {
        const uint32_t a = address + i;
        now_ns_ += isa_flash_byte_ns;
        uint8_t byte = 0xFF;  // nobody drives the bus
        if (a >= upper_bios_base || lower_decoded) byte = flash_.read(a - flash_base, now_ns_);
        value |= static_cast<uint32_t>(byte) << (8 * i);
    }
    trace_.record(
        {TraceEvent::Kind::flash_read, address, static_cast<uint8_t>(width), value, cpu_.interrupts_enabled, now_ns_});
    return value;
}

uint64_t Machine::repeatable_flash_reads(uint32_t address, int width) const {
    // A width of 0 also ends here, because address - 1 is below address; that keeps the division
    // below from dividing by zero.
    if (!in_flash_window(address) || width % 2 != 0 || address + (width - 1) < address) return 0;
    if (!bios_decoded(address)) return 0;
    const uint64_t until = std::min(flash_.status_until_ns(now_ns_), kbc_.next_take_ns());
    // With now at 1000, `until` at 10000 and a width of 2, a read takes 1440 ns and 8999 / 1440
    // gives 6. The sixth ends at 9640, while a seventh would end at 11080. A read ending exactly
    // at `until` is not counted.
    const uint64_t read_ns = isa_flash_byte_ns * static_cast<uint64_t>(width);
    // The last byte of the last read comes before `until`.
    return until > now_ns_ ? (until - 1 - now_ns_) / read_ns : 0;
}

void Machine::repeat_flash_reads(uint32_t address, int width, uint32_t value, uint64_t count) {
    const uint64_t read_ns = isa_flash_byte_ns * static_cast<uint64_t>(width);
    // The part counts bytes, not reads, hence the product with the width.
    flash_.skip_status_reads(count * static_cast<uint64_t>(width));
    // With nobody watching flash reads, the clock jumps once and the trace only counts. Otherwise
    // each read gets an event with its own time; both ways end at the same clock.
    if (!trace_.watched(TraceEvent::Kind::flash_read)) {
        now_ns_ += count * read_ns;
        trace_.count_unwatched(count);
        return;
    }
    for (uint64_t i = 0; i < count; ++i) {
        now_ns_ += read_ns;
        trace_.record({TraceEvent::Kind::flash_read, address, static_cast<uint8_t>(width), value,
                       cpu_.interrupts_enabled, now_ns_});
    }
}

void Machine::flash_write(uint32_t address, uint8_t value) {
    settle_kbc();
    check_flash_access(address);
    now_ns_ += isa_flash_byte_ns;
    trace_.record({TraceEvent::Kind::flash_write, address, 1, value, cpu_.interrupts_enabled, now_ns_});
    // A write to an undecoded address, or with BIOS writes disabled, never reaches the part, yet
    // it has cost its time, is in the trace and is still told to the observers.
    if (bios_decoded(address) && pci_.bios_writes_enabled()) flash_.write(address - flash_base, value, now_ns_);
    tell([](Observer& o) { o.flash_write(); });
}

uint32_t Machine::phys_read(uint32_t address, int width) {
    if (in_flash_window(address)) return flash_read(address, width);
    // The last byte decides: two bytes at 0xFFFF reach 0x10000 and need the flat segment.
    // Addresses near 4 GB, where this sum could wrap, have already gone to the flash window.
    if (address + width - 1 > 0xFFFF && !cpu_.es_flat) {
        throw Fault("physical read at " + hex(address) + " without 4 GB segment limits");
    }
    if (!memory_.contains(address, width)) throw Fault("physical read at " + hex(address) + ": no memory there");
    uint32_t value = 0;
    // The gate applies to each byte, so with A20 closed a two-byte read at 0xFFFFF takes its
    // second byte from address 0.
    for (int i = 0; i < width; ++i) value |= static_cast<uint32_t>(memory_.read8(a20_wrapped(address + i))) << (8 * i);
    return value;
}

void Machine::phys_write(uint32_t address, int width, uint32_t value) {
    if (in_flash_window(address)) {
        // Checked before flash_write, so a wider write faults without costing time or entering the
        // trace.
        if (width != 1) throw Fault("flash write of " + std::to_string(width) + " bytes at " + hex(address));
        flash_write(address, static_cast<uint8_t>(value));
        return;
    }
    if (address + width - 1 > 0xFFFF && !cpu_.es_flat) {
        throw Fault("physical write at " + hex(address) + " without 4 GB segment limits");
    }
    if (!memory_.contains(address, width)) throw Fault("physical write at " + hex(address) + ": no memory there");
    for (int i = 0; i < width; ++i) memory_.write8(a20_wrapped(address + i), static_cast<uint8_t>(value >> (8 * i)));
}

// The null selector, one of the local table, one that asks for more than
// privilege 0 (the flat segment has privilege 0) and one past the limit
// load no flat segment.
uint32_t Machine::flat_descriptor_offset(uint16_t selector, uint16_t gdtr_limit) {
    // `selector | 7` is the descriptor's last byte: with a limit of 15, selector 8 ends at 15 and
    // passes, while 0x10 ends at 23 and faults.
    if (selector < 8 || (selector & 7) != 0 || (selector | 7u) > gdtr_limit) {
        char b[8];
        std::snprintf(b, sizeof b, "%04X", selector);
        throw Fault(std::string("flat-mode switch with selector 0x") + b + " outside the descriptor table");
    }
    // With its low three bits clear, a selector is the entry's index times 8, which is already the
    // byte offset.
    return selector;
}

// The table register and descriptor are stored even when the check fails, so the state shows what
// was loaded; the flat flags are set only on success. The mask 0x8F keeps the granularity bit and
// the top limit bits, so both 0x8F and 0xCF pass in byte 6.
void Machine::load_flat_descriptors(uint32_t gdtr_base, uint16_t gdtr_limit, const uint8_t d[8]) {
    cpu_.gdtr_base = gdtr_base;
    cpu_.gdtr_limit = gdtr_limit;
    // A present, writable data segment with base 0 and a limit of 0xFFFFF
    // pages: what the real-mode segment registers keep afterwards.
    // Access byte: present, privilege 0, data, expand-up, writable, with or
    // without the accessed bit; an expand-down segment would fault.
    const bool flat = d[0] == 0xFF && d[1] == 0xFF && d[2] == 0 && d[3] == 0 && d[4] == 0 && (d[5] & 0xFE) == 0x92 &&
                      (d[6] & 0x8F) == 0x8F && d[7] == 0 && gdtr_limit >= 15;
    std::copy(d, d + 8, cpu_.flat_descriptor.begin());
    if (!flat) throw Fault("flat-mode switch with a descriptor that is not a 4 GB data segment");
    cpu_.ds_flat = true;
    cpu_.es_flat = true;
}

uint32_t Machine::program_handler(uint8_t n) const {
    const uint32_t handler = vector(n);
    // Each vector is held against its own default only; any other value counts as the program's
    // handler.
    if ((n == 0x23 && handler == dos_int23) || (n == 0x24 && handler == dos_int24)) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", n);
        throw Fault(std::string("DOS called INT ") + b + "h, which the program did not take over");
    }
    return handler;
}

void Machine::halt() {
    // With interrupts off the processor stays stopped, so this counts as an end of the run.
    if (!cpu_.interrupts_enabled) throw RunEnded{RunEnded::Kind::halt, 0};
    throw Fault("HLT with interrupts enabled: the next timer tick would resume the program");
}

void Machine::int10(platform::Regs& r) {
    // Recorded before the service runs, since the call may overwrite AX: the event keeps the
    // function in AH and the argument in AL as the program passed them.
    trace_.record({TraceEvent::Kind::interrupt_call, 0x10, 0, r.eax & 0xFFFF, cpu_.interrupts_enabled, now_ns_});
    bios_.int10(r);
}

void Machine::int16(platform::Regs& r) {
    trace_.record({TraceEvent::Kind::interrupt_call, 0x16, 0, r.eax & 0xFFFF, cpu_.interrupts_enabled, now_ns_});
    // The clock is handed over because a key poll costs virtual time.
    bios_.int16(r, now_ns_);
}

void Machine::int21(platform::Regs& r) {
    trace_.record({TraceEvent::Kind::interrupt_call, 0x21, 0, r.eax & 0xFFFF, cpu_.interrupts_enabled, now_ns_});
    // Cleared first, so that a carry left over from the program's earlier arithmetic does not read
    // as a DOS error.
    r.flags &= ~platform::flag_carry;
    dos_.call(r);
}

void Machine::add_observer(Observer& observer, uint32_t bus_kinds) {
    observers_.push_back(&observer);
    if (bus_kinds != 0) trace_.listen(observer, bus_kinds);
}

void Machine::remove_observer(Observer& observer) {
    std::erase(observers_, &observer);
    trace_.stop_listening(observer);
}

Listener::Listener(Machine& machine, uint32_t bus_kinds) : machine_(machine) {
    machine_.add_observer(*this, bus_kinds);
}

Listener::~Listener() { machine_.remove_observer(*this); }

}  // namespace board
