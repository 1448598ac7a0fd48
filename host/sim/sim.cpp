#include "host/sim/sim.h"

#include <cstring>
#include <map>
#include <stdexcept>

#include "program/platform/cpu.h"
#include "program/platform/memory.h"
#include "program/platform/program.h"
#include "program/platform/services.h"

namespace platform::sim {
namespace {

board::Machine* attached = nullptr;

// Far addresses that stand for the program's two handlers. The board calls
// them through call_program_handler; they answer as the .COM's asm does.
constexpr uint32_t ctrl_c_vector = 0x10000180;
constexpr uint32_t critical_error_vector = 0x10000190;

void run_handler(board::Machine& m, uint8_t vector, platform::Regs& r) {
    const uint32_t installed = m.program_handler(vector);
    if (vector == 0x23 && installed == ctrl_c_vector) {
        r.flags &= ~flag_carry;  // carry on with the interrupted call
        return;
    }
    if (vector == 0x24 && installed == critical_error_vector) {
        r.eax = (r.eax & 0xFFFFFF00) | 3;  // fail the call
        return;
    }
    throw std::logic_error("a handler vector that is neither DOS's nor the program's");
}

// Objects of the program outside board memory (its constant tables and the
// descriptor table) get addresses inside the program's image, one paragraph
// run each, so that what the program computes from them is stable.
std::map<const void*, uint32_t>& image_addresses() {
    static std::map<const void*, uint32_t> map;
    return map;
}

}  // namespace

void attach(board::Machine& machine) {
    attached = &machine;
    image_addresses().clear();
    machine.call_program_handler = [&machine](uint8_t vector, platform::Regs& r) { run_handler(machine, vector, r); };
}

board::Machine& machine() {
    if (attached == nullptr) throw std::logic_error("no board attached");
    return *attached;
}

board::RunEnded run(const std::function<void()>& entry) {
    // What the .COM's start-up code does before any C++ runs.
    std::memset(data_area(), 0, data_area_bytes);
    try {
        entry();
    } catch (const board::RunEnded& end) {
        return end;
    }
    throw std::logic_error("the program returned to its caller");
}

}  // namespace platform::sim

namespace platform {

using sim::machine;

uint8_t port_in8(uint16_t port) { return static_cast<uint8_t>(machine().port_read(port, 1)); }
uint16_t port_in16(uint16_t port) { return static_cast<uint16_t>(machine().port_read(port, 2)); }
uint32_t port_in32(uint16_t port) { return machine().port_read(port, 4); }
void port_out8(uint16_t port, uint8_t value) { machine().port_write(port, 1, value); }
void port_out16(uint16_t port, uint16_t value) { machine().port_write(port, 2, value); }
void port_out32(uint16_t port, uint32_t value) { machine().port_write(port, 4, value); }

void interrupts_off() { machine().cpu().interrupts_enabled = false; }
void interrupts_on() { machine().cpu().interrupts_enabled = true; }

uint16_t interrupt_state_save_and_mask() {
    const uint16_t flags = machine().cpu().interrupts_enabled ? flag_interrupt : 0;
    interrupts_off();
    return flags | 0x0002;
}

void interrupt_state_restore(uint16_t saved) { machine().cpu().interrupts_enabled = (saved & flag_interrupt) != 0; }

void cache_flush() {}
void halt() { machine().halt(); }
uint16_t machine_status_word() {
    constexpr uint32_t extension_type = 0x0010;  // ET, which reads 1 on a 486
    return static_cast<uint16_t>(machine().cpu().machine_status_word(extension_type));
}

uint32_t linear_address(const void* object) {
    auto& m = machine();
    const auto* base = m.memory().pointer(0);
    const auto* p = static_cast<const uint8_t*>(object);
    if (p >= base && p < base + board::Memory::size) return static_cast<uint32_t>(p - base);
    auto& map = sim::image_addresses();
    auto it = map.find(object);
    if (it == map.end()) {
        const uint32_t image = board::Memory::linear(m.layout().psp_segment, 0x100);
        it = map.emplace(object, image + 0x1000 + 0x40 * static_cast<uint32_t>(map.size())).first;
    }
    return it->second;
}

void flat_mode_switch(const void* gdt, uint16_t selector) {
    const auto* t = static_cast<const uint8_t*>(gdt);
    const uint16_t limit = static_cast<uint16_t>(t[0] | t[1] << 8);
    uint32_t base = 0;
    std::memcpy(&base, t + 2, 4);
    if (base != linear_address(gdt)) throw board::Fault("GDTR base does not point at the descriptor table");
    machine().load_flat_descriptors(base, limit, t + board::Machine::flat_descriptor_offset(selector, limit));
}

uint8_t far_read8(uint16_t s, uint16_t o) { return machine().memory().read8(board::Memory::linear(s, o)); }
uint16_t far_read16(uint16_t s, uint16_t o) { return machine().memory().read16(board::Memory::linear(s, o)); }
uint32_t far_read32(uint16_t s, uint16_t o) { return machine().memory().read32(board::Memory::linear(s, o)); }
void far_write8(uint16_t s, uint16_t o, uint8_t v) { machine().memory().write8(board::Memory::linear(s, o), v); }
void far_write16(uint16_t s, uint16_t o, uint16_t v) { machine().memory().write16(board::Memory::linear(s, o), v); }
void far_write32(uint16_t s, uint16_t o, uint32_t v) { machine().memory().write32(board::Memory::linear(s, o), v); }

uint8_t phys_read8(uint32_t a) { return static_cast<uint8_t>(machine().phys_read(a, 1)); }
uint16_t phys_read16(uint32_t a) { return static_cast<uint16_t>(machine().phys_read(a, 2)); }
uint32_t phys_read32(uint32_t a) { return machine().phys_read(a, 4); }
void phys_write8(uint32_t a, uint8_t v) { machine().phys_write(a, 1, v); }
void phys_write32(uint32_t a, uint32_t v) { machine().phys_write(a, 4, v); }

void phys_copy8(uint32_t destination, uint32_t source, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) machine().phys_write(destination + i, 1, machine().phys_read(source + i, 1));
}

void phys_copy32(uint32_t destination, uint32_t source, uint32_t dwords) {
    for (uint32_t i = 0; i < dwords; ++i) {
        machine().phys_write(destination + 4 * i, 4, machine().phys_read(source + 4 * i, 4));
    }
}

bool phys_equal32(uint32_t first, uint32_t second, uint32_t dwords) {
    for (uint32_t i = 0; i < dwords; ++i) {
        if (machine().phys_read(first + 4 * i, 4) != machine().phys_read(second + 4 * i, 4)) return false;
    }
    return true;
}

FarPointer far_pointer(const void* object) {
    const auto* base = machine().memory().pointer(0);
    const auto* p = static_cast<const uint8_t*>(object);
    if (p < base || p >= base + 0x100000) throw board::Fault("a DOS call was given memory outside the board");
    const auto linear = static_cast<uint32_t>(p - base);
    return {static_cast<uint16_t>(linear & 0xF), static_cast<uint16_t>(linear >> 4)};
}

uint16_t psp_segment() { return machine().layout().psp_segment; }
uint32_t ctrl_c_handler_vector() { return sim::ctrl_c_vector; }
uint32_t critical_error_handler_vector() { return sim::critical_error_vector; }

void int10(Regs& r) { machine().int10(r); }
void int16(Regs& r) { machine().int16(r); }
void int21(Regs& r) { machine().int21(r); }

}  // namespace platform
