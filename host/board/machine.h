// The virtual Triton board: processor state, memory, the devices behind the
// ports and the flash window, the BIOS and DOS services, a virtual clock and
// a trace of what reached the bus. Used in-process by host/sim and by
// the runner that executes the real .COM.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/board/devices/cmos.h"
#include "host/board/devices/flash_chip.h"
#include "host/board/devices/floppy.h"
#include "host/board/devices/kbc8042.h"
#include "host/board/devices/memory.h"
#include "host/board/devices/pci_host.h"
#include "host/board/devices/pit8254.h"
#include "host/board/devices/video.h"
#include "host/board/key_player.h"
#include "host/board/port_map.h"
#include "host/board/services/bios.h"
#include "host/board/services/dos.h"
#include "host/board/services/keyboard.h"
#include "host/board/watch/observer.h"
#include "host/board/watch/run_end.h"
#include "host/board/watch/trace.h"
#include "program/platform/regs.h"

namespace board {

// Where a DOS load puts the program.
struct Layout {
    uint16_t psp_segment = 0x1000;
    uint16_t memory_end = 0xA000;  // PSP word 2: first paragraph past the block
    uint32_t data_area = 0x18000;  // in-process build: where the data area lies
};

struct Config {
    bool monochrome = false;
    uint8_t start_mode = 3;       // the video mode DOS left
    bool protected_mode = false;  // a memory manager has the processor in V86
    Layout layout;
    DosConfig dos;  // the drive folder and the DOS faults

    FlashConfig flash;             // the flash part and its faults
    using Bridge = board::Bridge;  // what answers at PCI 0:7.0
    Bridge bridge = Bridge::triton;
    uint32_t config_address_reserved = 0;  // bits 24-30 and 0-1 of CONFIG_ADDRESS that read back as set
    using KbcStuck = board::KbcStuck;
    KbcStuck kbc_stuck = KbcStuck::never;  // an 8042 whose input buffer stays full
};

struct CpuState {
    bool interrupts_enabled = true;
    bool protection_enable = false;  // what SMSW reports
    bool ds_flat = false;            // DS / ES carry 4 GB limits
    bool es_flat = false;
    uint32_t gdtr_base = 0;
    uint16_t gdtr_limit = 0;
    std::array<uint8_t, 8> flat_descriptor{};  // as the last flat-mode switch loaded it

    // What SMSW gives the program: the processor's own word, with PE as the
    // board has it.
    uint32_t machine_status_word(uint32_t processor_word) const {
        return protection_enable ? processor_word | 1 : processor_word & ~1u;
    }
};

class Machine {
public:
    explicit Machine(const Config& config = {});

    const Config& config() const { return config_; }
    const Layout& layout() const { return config_.layout; }

    // Virtual time.
    uint64_t now_ns() const { return now_ns_; }
    void advance_ns(uint64_t ns) { now_ns_ += ns; }

    CpuState& cpu() { return cpu_; }
    Memory& memory() { return memory_; }
    Trace& trace() { return trace_; }
    Video& video() { return video_; }
    Keyboard& keyboard() { return keyboard_; }
    Dos& dos() { return dos_; }
    Kbc8042& kbc() { return kbc_; }
    Pit8254& pit() { return pit_; }
    Cmos& cmos() { return cmos_; }
    PciHost& pci() { return pci_; }
    FlashChip& flash() { return flash_; }
    FloppyControllers& floppy() { return floppy_; }

    // The bus, as the program's instructions reach it.
    uint32_t port_read(uint16_t port, int width);
    void port_write(uint16_t port, int width, uint32_t value);
    // Physical access through a base-0 segment (32-bit offsets).
    uint32_t phys_read(uint32_t address, int width);
    void phys_write(uint32_t address, int width, uint32_t value);
    bool in_flash_window(uint32_t address) const { return address >= flash_base; }
    // How many more reads of `width` bytes at `address` would each return
    // what one now returns and change nothing but the time, the trace and
    // the toggle bit, which an even number of bytes leaves where it was:
    // while the part answers with its status, and no byte waits in the
    // 8042. 0 when that is not known.
    uint64_t repeatable_flash_reads(uint32_t address, int width) const;
    // The board as `count` of those reads, each returning `value`, leave it.
    void repeat_flash_reads(uint32_t address, int width, uint32_t value, uint64_t count);
    // Where an address reaches memory through the A20 gate as it is now:
    // with the gate closed, address line 20 stays low, so 1 MB and up wraps
    // to 0. The strict processor asks at every store.
    uint32_t a20_wrapped(uint32_t address) const { return kbc_.a20_enabled() ? address : address & ~0x100000u; }
    static constexpr uint32_t flash_base = 0xFFFE0000;
    static constexpr uint32_t upper_bios_base = 0xFFFF0000;  // decoded always; the 64 KB below only when enabled
    static constexpr uint64_t isa_port_ns = 1000;            // one ISA I/O cycle
    static constexpr uint64_t isa_flash_byte_ns = 720;       // one 8-bit ISA memory cycle

    // Processor events.
    // Where in the descriptor table the flat-mode switch finds the
    // descriptor of `selector`; a Fault when the selector names none that a
    // table of gdtr_limit + 1 bytes holds at privilege 0.
    static uint32_t flat_descriptor_offset(uint16_t selector, uint16_t gdtr_limit);
    void load_flat_descriptors(uint32_t gdtr_base, uint16_t gdtr_limit, const uint8_t descriptor[8]);
    [[noreturn]] void halt();

    // The services, one Regs record each, as INT 10h/16h/21h deliver them.
    void int10(platform::Regs& r);
    void int16(platform::Regs& r);
    void int21(platform::Regs& r);

    // Runs the program's own handler of INT 23h/24h from inside a DOS call;
    // the builds set it.
    ProgramHandler call_program_handler;
    // Those told what happens on the board (observer.h), from now on and
    // in the order they came; `bus_kinds`, bit (1 << TraceEvent::Kind)
    // each, are the bus events it sees.
    void add_observer(Observer& observer, uint32_t bus_kinds = 0);
    void remove_observer(Observer& observer);

    uint32_t vector(uint8_t n) const { return memory_.read32(n * 4u); }
    // The program's handler of INT 23h or 24h, which DOS is about to call;
    // a Fault when the vector still holds DOS's own.
    uint32_t program_handler(uint8_t vector) const;

    // One line for the runner: the flash part's mode, the A20 gate, the
    // virtual time.
    std::string hardware_status() const;

    // Initial vectors of DOS's own INT 23h and INT 24h handlers.
    static constexpr uint32_t dos_int23 = 0x02A10123;
    static constexpr uint32_t dos_int24 = 0x02A10156;

private:
    void charge_port();
    uint32_t flash_read(uint32_t address, int width);
    void flash_write(uint32_t address, uint8_t value);
    void check_flash_access(uint32_t address) const;
    bool bios_decoded(uint32_t address) const { return address >= upper_bios_base || pci_.lower_bios_decoded(); }
    uint32_t device_read(uint16_t port, int width);
    void device_write(uint16_t port, int width, uint32_t value);
    void settle_kbc();
    template <typename Event>
    void tell(Event event) {
        for (Observer* o : observers_) event(*o);
    }

    Config config_;
    uint64_t now_ns_ = 0;
    CpuState cpu_;
    Memory memory_;
    Trace trace_;
    Video video_;
    Keyboard keyboard_;
    Bios bios_;
    Dos dos_;
    Kbc8042 kbc_;
    KeyPlayer key_player_;
    Pit8254 pit_;
    Cmos cmos_;
    PciHost pci_;
    FlashChip flash_;
    FloppyControllers floppy_;
    PortMap ports_;
    std::vector<Observer*> observers_;
};

}  // namespace board
