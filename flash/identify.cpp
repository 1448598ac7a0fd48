#include "flash/identify.h"

#include <stdint.h>

#include "flash/commands.h"
#include "flash/page_write.h"
#include "hw/access.h"
#include "hw/bridge.h"
#include "platform/cpu.h"
#include "platform/memory.h"

namespace {

// Which entry sequence makes a part show its codes. The 0x1F parts take the
// short one; the others need the six-write entry.
enum class Entry : uint8_t { three_writes, six_writes };

struct AcceptedPart {
    Entry entry;
    uint16_t codes;  // device code high, manufacturer code low
};

constexpr AcceptedPart accepted_parts[] = {
    {Entry::three_writes, 0xD51F},  // manufacturer 0x1F, device 0xD5
    {Entry::three_writes, 0x351F},  // manufacturer 0x1F, device 0x35, 3 volts
    {Entry::six_writes, 0x07BF},    // manufacturer 0xBF, device 0x07
    {Entry::six_writes, 0xC1DA},    // manufacturer 0xDA, device 0xC1
};

// The short entry first; a pair counts only for the entry that drew it.
constexpr Entry passes[] = {Entry::three_writes, Entry::six_writes};

const CommandSequence& entry_sequence(Entry entry) {
    switch (entry) {
        case Entry::three_writes: return command::id_entry_three;
        case Entry::six_writes: return command::id_entry_six;
    }
    return command::id_entry_three;
}

uint8_t read_code(uint32_t offset) {
    const uint8_t code = platform::phys_read8(flash_base + offset);
    platform::io_delay();
    return code;
}

// One identification pass; the part is back in read mode afterwards.
uint16_t read_codes(Entry entry) {
    send_commands_and_settle(entry_sequence(entry));
    const uint8_t manufacturer = read_code(0);
    const uint8_t device = read_code(1);
    send_commands_and_settle(command::id_exit);
    return static_cast<uint16_t>(device << 8 | manufacturer);
}

bool accepted(Entry entry, uint16_t codes) {
    for (const AcceptedPart& part : accepted_parts) {
        if (part.entry == entry && part.codes == codes) return true;
    }
    return false;
}

}  // namespace

Identification identify_flash() {
    Identification id;
    for (const Entry entry : passes) {
        id.codes = read_codes(entry);
        if (id.pass++ == 0) id.first_codes = id.codes;
        if (accepted(entry, id.codes)) {
            id.accepted = true;
            return id;
        }
    }
    return id;
}

namespace {

// The pages that the entry sequences address, 0x55 and 0xAA. A part whose
// protection is off takes an entry it does not know as page loads there,
// and no order of the two entries avoids that for every accepted part.
constexpr uint32_t command_pages[] = {0x2AAA / page_size, 0x5555 / page_size};

// What the part holds before any command: the two pages, into the scratch
// buffer at their own offsets so that a rewrite can take its bytes from
// there, and offsets 0 and 1, where a part that something before left in
// identification mode shows its codes.
uint16_t save_command_pages(uint32_t scratch) {
    for (const uint32_t page : command_pages) {
        platform::phys_copy32(scratch + page * page_size, page_address(page), page_size / 4);
    }
    return platform::phys_read16(flash_base);
}

// Only a part that did not answer the entry before its own can have taken
// that entry's bytes as a page load; and what was copied is its array only
// if the part was not already showing its codes then.
bool may_need_repair(const Identification& id, uint16_t at_rest) {
    return id.accepted && id.pass > 1 && id.first_codes != id.codes && at_rest != id.codes;
}

bool page_as_saved(uint32_t scratch, uint32_t page) {
    flush_caches();
    return platform::phys_equal32(page_address(page), scratch + page * page_size, page_size / 4);
}

// A changed page goes back behind the prefix, which also turns the
// protection on. The part has just answered its codes, so it is not
// writing; a rewrite it never finishes, or one that does not hold, leaves a
// part that the program must not use.
bool restore_command_pages(uint32_t scratch) {
    for (const uint32_t page : command_pages) {
        if (page_as_saved(scratch, page)) continue;
        if (write_protected_page(scratch, page) == CycleEnd::never || !page_as_saved(scratch, page)) return false;
    }
    return true;
}

}  // namespace

HardwareCheck check_hardware(uint32_t scratch) {
    prepare_flash_access();
    if (!identify_bridge()) {
        platform::interrupts_on();
        return HardwareCheck::not_triton;
    }
    open_bios_write_after_identification();
    const uint16_t at_rest = save_command_pages(scratch);
    const Identification id = identify_flash();
    const bool passed = id.accepted && (!may_need_repair(id, at_rest) || restore_command_pages(scratch));
    close_flash_access();
    return passed ? HardwareCheck::passed : HardwareCheck::flash_not_accepted;
}
