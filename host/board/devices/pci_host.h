// PCI configuration mechanism 1 of the Triton host bridge (82437FX) with the
// functions behind it, the PCI-to-ISA bridge at 0:7.0 (82371FB) among them,
// and that bridge's reset control register at 0xCF9.
//
// Reference: PCI Local Bus, revision 2.1, configuration mechanism 1
// (CONFIG_ADDRESS at 0xCF8 taken only by 32-bit accesses, CONFIG_DATA at
// 0xCFC-0xCFF by byte lanes, all ones from a function that is not there); Intel 82371FB (PIIX)
// data sheet: XBCS at 4Eh (bit 6 lower BIOS enable, bit 2 BIOSCS# write
// enable, default 03h), RC at I/O 0CF9h (bit 2 reset CPU on 0->1, bit 1
// system reset).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace board {

// What answers at bus 0, device 7, function 0.
enum class Bridge {
    triton,        // 82371FB, 0x122E8086
    other_device,  // an 82371SB (PIIX3), 0x70008086: same registers, another id
    none,          // nothing: all ones
};

enum class ResetKind { none, soft, hard };

class PciHost {
public:
    static constexpr uint16_t config_address_port = 0xCF8;
    static constexpr uint16_t reset_control_port = 0xCF9;
    static constexpr uint16_t config_data_port = 0xCFC;
    static constexpr uint32_t reserved_mask = 0x7F000003;  // bits 24-30 and 0-1
    static constexpr uint8_t isa_bridge_device = 7;        // on bus 0, function 0
    static constexpr uint8_t bios_control_offset = 0x4E;
    static constexpr uint8_t lower_bios_enable = 0x40;
    static constexpr uint8_t bios_write_enable = 0x04;
    static constexpr uint8_t bios_control_default = 0x03;  // RTC and keyboard controller decoded

    // `reserved_set`: bits of `reserved_mask` that read back as set whatever
    // is written (a chipset that does not clear them).
    explicit PciHost(Bridge bridge = Bridge::triton, uint32_t reserved_set = 0);

    // The CONFIG_ADDRESS value that selects the dword holding `offset` of the
    // ISA bridge, and the data port of that offset's byte.
    static constexpr uint32_t select_isa_bridge(uint8_t offset) {
        return 0x80000000u | uint32_t{isa_bridge_device} << 11 | (offset & 0xFCu);
    }
    static constexpr uint16_t data_port_of(uint8_t offset) { return config_data_port + (offset & 0x03); }

    bool claims(uint16_t port, int width) const;
    uint32_t read(uint16_t port, int width);
    // A hard or soft reset when the write started one.
    ResetKind write(uint16_t port, int width, uint32_t value);

    bool lower_bios_decoded() const { return (bios_control() & lower_bios_enable) != 0; }
    bool bios_writes_enabled() const { return (bios_control() & bios_write_enable) != 0; }
    // Read at every flash access: the bridge's place is fixed at construction.
    uint8_t bios_control() const {
        return bridge_ == Bridge::none ? 0 : functions_[isa_bridge_place].bytes[bios_control_offset];
    }
    uint32_t config_address() const;
    uint8_t reset_control() const { return reset_control_; }
    ResetKind last_reset() const { return last_reset_; }
    Bridge bridge() const { return bridge_; }

    // Configuration space of a function, for tests; nullptr when absent.
    const uint8_t* function_space(uint8_t bus, uint8_t device, uint8_t function) const;

private:
    struct Function {
        uint8_t bus, device, function;
        std::array<uint8_t, 256> bytes{};
        std::array<uint8_t, 256> writable{};  // write mask per byte
    };

    Function* selected();
    Function* find(uint8_t bus, uint8_t device, uint8_t function);
    const Function* find(uint8_t bus, uint8_t device, uint8_t function) const;
    static Function host_bridge();
    static Function isa_bridge(uint32_t id);
    static Function ide_function();
    static constexpr std::size_t isa_bridge_place = 1;  // in functions_, after the host bridge

    Bridge bridge_;
    uint32_t reserved_set_;
    uint32_t config_address_ = 0;
    uint8_t reset_control_ = 0;
    ResetKind last_reset_ = ResetKind::none;
    std::vector<Function> functions_;
};

}  // namespace board
