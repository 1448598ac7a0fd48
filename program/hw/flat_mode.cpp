#include "program/hw/flat_mode.h"

#include <stddef.h>
#include <stdint.h>

#include "program/platform/cpu.h"

namespace {

struct SegmentDescriptor {
    uint16_t limit_low;
    uint16_t base_low;
    uint8_t base_middle;
    uint8_t access;
    uint8_t limit_high_and_flags;
    uint8_t base_high;
};
static_assert(sizeof(SegmentDescriptor) == 8, "a descriptor is 8 bytes");

constexpr uint8_t present = 0x80;
constexpr uint8_t code_or_data = 0x10;
constexpr uint8_t writable = 0x02;
constexpr uint8_t accessed = 0x01;        // set already: the processor need not write the table
constexpr uint8_t granularity_4k = 0x80;  // the limit counts 4 KB pages

constexpr SegmentDescriptor data_segment(uint32_t base, uint32_t limit_pages) {
    return {static_cast<uint16_t>(limit_pages),
            static_cast<uint16_t>(base),
            static_cast<uint8_t>(base >> 16),
            present | code_or_data | writable | accessed,
            static_cast<uint8_t>(granularity_4k | ((limit_pages >> 16) & 0x0F)),
            static_cast<uint8_t>(base >> 24)};
}

// Entry 0 is never loaded as a segment, so it holds the 6-byte
// pseudo-descriptor that LGDT reads; its base is known only at run time.
struct PseudoDescriptor {
    uint16_t limit;
    uint16_t base_low;
    uint16_t base_high;
    uint16_t unused;
};

struct alignas(8) DescriptorTable {
    PseudoDescriptor gdtr;
    SegmentDescriptor flat_data;
};

constexpr uint32_t all_pages = 0xFFFFF;  // 4 GB
DescriptorTable descriptor_table{{sizeof(DescriptorTable) - 1, 0, 0, 0}, data_segment(0, all_pages)};

constexpr uint16_t flat_data_selector = offsetof(DescriptorTable, flat_data);
static_assert(flat_data_selector == 0x0008, "GDT entry 1, table indicator 0, privilege 0");

}  // namespace

void enter_flat_mode() {
    platform::interrupts_off();
    const uint32_t base = platform::linear_address(&descriptor_table);
    descriptor_table.gdtr.base_low = static_cast<uint16_t>(base);
    descriptor_table.gdtr.base_high = static_cast<uint16_t>(base >> 16);
    platform::flat_mode_switch(&descriptor_table, flat_data_selector);
}
