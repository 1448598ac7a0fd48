/*
 * Models PCI configuration space as a list of functions, each with 256 bytes and a write mask per
 * byte. A write to the address port stores the selection that later data port accesses use, so the
 * address has to be written first. Reads and writes both pass through claims, then find the
 * selected function and work byte by byte from the port's lane. The reset control register is
 * handled apart from the functions, and a write that starts a reset reports its kind to the
 * caller.
 */
#include "host/board/devices/pci_host.h"

namespace board {

namespace {

constexpr uint32_t enable_bit = 0x80000000;
constexpr uint8_t reset_cpu = 0x04;     // RC bit 2: a reset starts on its 0->1 edge
constexpr uint8_t system_reset = 0x02;  // RC bit 1: make it a hard reset
constexpr uint8_t reset_control_bits = reset_cpu | system_reset;

constexpr uint32_t triton_host_id = 0x122D8086;  // 82437FX TSC
constexpr uint32_t triton_isa_id = 0x122E8086;   // 82371FB PIIX, function 0
constexpr uint32_t triton_ide_id = 0x12308086;   // 82371FB PIIX, function 1
constexpr uint32_t piix3_isa_id = 0x70008086;    // 82371SB
constexpr uint32_t piix3_ide_id = 0x70108086;

void put16(std::array<uint8_t, 256>& b, uint8_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::array<uint8_t, 256>& b, uint8_t at, uint32_t v) {
    put16(b, at, static_cast<uint16_t>(v));
    put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// Both ends are included. The int index lets a range ending at 0xFF finish, where a uint8_t would
// wrap to 0 and loop on.
void writable_range(std::array<uint8_t, 256>& mask, int from, int to) {
    for (int i = from; i <= to; ++i) mask[i] = 0xFF;
}

}  // namespace

PciHost::Function PciHost::host_bridge() {
    Function f{0, 0, 0, {}, {}};
    put32(f.bytes, 0x00, triton_host_id);
    put16(f.bytes, 0x04, 0x0006);      // memory and bus master
    put16(f.bytes, 0x06, 0x0200);      // medium DEVSEL timing
    put32(f.bytes, 0x08, 0x06000002);  // host bridge, revision 2
    writable_range(f.writable, 0x50, 0x7F);
    return f;
}

PciHost::Function PciHost::isa_bridge(uint32_t id) {
    Function f{0, isa_bridge_device, 0, {}, {}};
    put32(f.bytes, 0x00, id);
    put16(f.bytes, 0x04, 0x0007);
    put16(f.bytes, 0x06, 0x0280);
    put32(f.bytes, 0x08, 0x06010002);  // PCI-to-ISA bridge
    f.bytes[0x0E] = 0x80;              // multi-function: IDE is function 1
    f.bytes[0x4C] = 0x4D;              // ISA I/O recovery timer
    f.bytes[bios_control_offset] = bios_control_default;
    for (uint8_t r = 0x60; r <= 0x63; ++r) f.bytes[r] = 0x80;  // PCI interrupts not routed
    f.bytes[0x69] = 0x02;
    f.bytes[0x70] = 0x80;
    // This range takes in the BIOS control byte at 0x4E, so configuration writes can switch BIOS
    // decoding and write enable. The identification and class bytes below 0x40 keep a zero mask
    // and cannot be changed.
    writable_range(f.writable, 0x40, 0xFF);
    return f;
}

// Leaves the identification and class code at zero; the constructor fills them in, since the
// identification depends on the bridge.
PciHost::Function PciHost::ide_function() {
    Function f{0, isa_bridge_device, 1, {}, {}};
    writable_range(f.writable, 0x40, 0xFF);
    f.writable[0x04] = 0x05;
    return f;
}

PciHost::PciHost(Bridge bridge, uint32_t reserved_set) : bridge_(bridge), reserved_set_(reserved_set & reserved_mask) {
    functions_.push_back(host_bridge());
    if (bridge == Bridge::none) return;
    const bool triton = bridge == Bridge::triton;
    // Has to be the second entry: bios_control indexes the list by isa_bridge_place without
    // searching.
    functions_.push_back(isa_bridge(triton ? triton_isa_id : piix3_isa_id));  // at isa_bridge_place
    Function ide = ide_function();
    put32(ide.bytes, 0x00, triton ? triton_ide_id : piix3_ide_id);
    put32(ide.bytes, 0x08, 0x01018002);  // IDE controller, bus-master capable
    functions_.push_back(ide);
}

const PciHost::Function* PciHost::find(uint8_t bus, uint8_t device, uint8_t function) const {
    for (const auto& f : functions_) {
        if (f.bus == bus && f.device == device && f.function == function) return &f;
    }
    return nullptr;
}

PciHost::Function* PciHost::find(uint8_t bus, uint8_t device, uint8_t function) {
    return const_cast<Function*>(static_cast<const PciHost*>(this)->find(bus, device, function));
}

const uint8_t* PciHost::function_space(uint8_t bus, uint8_t device, uint8_t function) const {
    const Function* f = find(bus, device, function);
    return f ? f->bytes.data() : nullptr;
}

PciHost::Function* PciHost::selected() {
    if ((config_address_ & enable_bit) == 0) return nullptr;
    // Bus is in bits 16-23, device in bits 11-15 and function in bits 8-10: 0x8000384C gives bus
    // 0, device 7, function 0, with register 0x4C left for the caller to take.
    return find(static_cast<uint8_t>(config_address_ >> 16), config_address_ >> 11 & 0x1F, config_address_ >> 8 & 0x07);
}

// The address is stored as written and the reserved bits are replaced only on reading back: with
// no reserved bits set, 0xFF00384C reads as 0x8000384C.
uint32_t PciHost::config_address() const { return (config_address_ & ~reserved_mask) | reserved_set_; }

bool PciHost::claims(uint16_t port, int width) const {
    if (port == config_address_port) return width == 4;
    if (port == reset_control_port) return width == 1 && bridge_ != Bridge::none;
    return port >= config_data_port && port <= config_data_port + 3 && (config_address_ & enable_bit) != 0;
}

uint32_t PciHost::read(uint16_t port, int width) {
    // All ones in the access width: 0xFF for one byte, 0xFFFF for two. The width must be 1 to 4,
    // as 0 would shift by 32 bits.
    const uint32_t floating = 0xFFFFFFFF >> (32 - 8 * width);
    if (!claims(port, width)) return floating;
    if (port == config_address_port) return config_address();
    if (port == reset_control_port) return reset_control_;
    const Function* f = selected();
    if (f == nullptr) return floating;  // no function there: master abort, all ones
    const unsigned lane = port - config_data_port;
    const unsigned reg = config_address_ & 0xFC;
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        const unsigned at = lane + i;
        // Lanes past the fourth give 0xFF and do not run into the next dword: a two-byte read at
        // 0xCFF takes register byte 3 as its low half and 0xFF as its high half.
        const uint8_t byte = at < 4 ? f->bytes[reg + at] : 0xFF;
        value |= static_cast<uint32_t>(byte) << (8 * i);
    }
    return value;
}

ResetKind PciHost::write(uint16_t port, int width, uint32_t value) {
    if (!claims(port, width)) return ResetKind::none;
    if (port == config_address_port) {
        config_address_ = value;
        return ResetKind::none;
    }
    if (port == reset_control_port) {
        const uint8_t before = reset_control_;
        reset_control_ = static_cast<uint8_t>(value) & reset_control_bits;
        // Going on needs bit 2 to change from 0 to 1. Writing 0x02 only stores the hard reset
        // choice, a following 0x06 starts a hard reset, and 0x04 alone starts a soft one.
        if ((before & reset_cpu) != 0 || (reset_control_ & reset_cpu) == 0) return ResetKind::none;
        last_reset_ = (reset_control_ & system_reset) != 0 ? ResetKind::hard : ResetKind::soft;
        reset_control_ = 0;  // the reset puts the register back to its default
        return last_reset_;
    }
    Function* f = selected();
    if (f == nullptr) return ResetKind::none;
    const unsigned lane = port - config_data_port;
    const unsigned reg = config_address_ & 0xFC;
    // Bytes that would pass the dword's end are dropped, which also keeps the index within the 256
    // bytes.
    for (int i = 0; i < width && lane + i < 4; ++i) {
        const unsigned at = reg + lane + i;
        const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
        // Bits outside the mask keep their old value: 0xFF written to the IDE function's byte
        // 0x04, whose mask is 0x05, leaves 0x05 there.
        f->bytes[at] = static_cast<uint8_t>((f->bytes[at] & ~f->writable[at]) | (byte & f->writable[at]));
    }
    return ResetKind::none;
}

}  // namespace board
