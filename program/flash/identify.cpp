#include "program/flash/identify.h"

#include <stdint.h>

#include "program/flash/commands.h"
#include "program/flash/page_write.h"
#include "program/hw/access.h"
#include "program/hw/bridge.h"
#include "program/hw/timebase.h"
#include "program/platform/cpu.h"
#include "program/platform/memory.h"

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

bool accepted(Entry entry, uint16_t codes) {
    for (const AcceptedPart& part : accepted_parts) {
        if (part.entry == entry && part.codes == codes) return true;
    }
    return false;
}

// Every sequence begins with a byte at 0x5555, so a part that takes one as
// page loads writes that page.
constexpr uint32_t command_page = 0x5555 / page_size;

// What a sequence did besides its command.
enum class Cycle : uint8_t { none, ended, never };

// A part that takes a sequence as page loads begins a write cycle, and its
// toggle bit moves: right after the last byte, or after the settle when the
// load ends late. A part that takes the command begins none, nor does a
// protected part or one showing its codes. Nothing more goes to a part
// until such a cycle is over, and a part that is still writing when
// programming's waits run out gets nothing at all.
Cycle send_and_settle(const CommandSequence& sequence) {
    send_commands_but_last_delay(sequence);
    const bool began = toggling(command_page);
    delay_10ms();
    if (!toggling(command_page)) return began ? Cycle::ended : Cycle::none;
    return wait_for_cycle(unknown_cycle(command_page)) == CycleEnd::never ? Cycle::never : Cycle::ended;
}

// One pass, false when it left the part writing. Its codes count only when
// neither sequence began a write cycle: a part that took either as page
// loads was reading its array, not showing its codes.
bool identification_pass(Entry entry, Identification& id) {
    const Cycle in = send_and_settle(entry_sequence(entry));
    if (++id.pass == 1) id.first_began_cycle = in != Cycle::none;
    if (in == Cycle::never) return false;
    const uint8_t manufacturer = read_code(0);
    const uint8_t device = read_code(1);
    id.codes = static_cast<uint16_t>(device << 8 | manufacturer);
    if (id.pass == 1) id.first_codes = id.codes;
    const Cycle out = send_and_settle(command::id_exit);
    if (out == Cycle::never) return false;
    id.began_cycle = id.began_cycle || in != Cycle::none || out != Cycle::none;
    id.accepted = in == Cycle::none && out == Cycle::none && accepted(entry, id.codes);
    return true;
}

}  // namespace

Identification identify_flash() {
    Identification id;
    for (const Entry entry : passes) {
        id.busy = !identification_pass(entry, id);
        if (id.busy || id.accepted) break;
    }
    return id;
}

namespace {

// The pages that the entry sequences address, 0x55 and 0xAA. A part whose
// protection is off takes an entry it does not know as page loads there,
// and no order of the two entries avoids that for every accepted part.
constexpr uint32_t command_pages[] = {0x2AAA / page_size, command_page};

// A part still in a write cycle that something before began answers with
// its status and drops what it is sent: the copy and the first command
// wait for it, as programming would.
bool idle_at_start() {
    return !toggling(command_page) || wait_for_cycle(unknown_cycle(command_page)) != CycleEnd::never;
}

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

// Where the part is after the exits, from offsets 0 and 1 then and before
// any command. Reading there what it read before, it is where it was: in
// its array, unless it was showing its codes and still is. Its codes at
// rest prove nothing (an array may begin with them, and behind the
// write-protect jumper a part never leaves identification mode); a first
// entry taken as page loads proves the array. Reading otherwise, it was
// showing its codes and now shows something else.
enum class After : uint8_t { in_array_as_copied, in_array, unknown };

After place_after_exits(const Identification& id, uint16_t at_rest, uint16_t now) {
    if (now == at_rest) return at_rest != id.codes || id.first_began_cycle ? After::in_array_as_copied : After::unknown;
    return at_rest == id.codes && now != id.codes && !id.first_began_cycle ? After::in_array : After::unknown;
}

// A part may have taken an entry as page loads when it began a write cycle
// for one, or, for a part that shows no cycle, when it answered only a
// later entry than the first.
bool may_need_repair(const Identification& id) { return id.began_cycle || (id.pass > 1 && id.first_codes != id.codes); }

bool page_as_saved(uint32_t scratch, uint32_t page) {
    flush_caches();
    return platform::phys_equal32(page_address(page), scratch + page * page_size, page_size / 4);
}

// A changed page goes back behind the prefix, which also turns the
// protection on. Identification saw every cycle it began end, so the part
// is idle; a rewrite it never finishes, or one that does not hold, leaves
// a part that the program must not use.
bool restore_command_pages(uint32_t scratch) {
    for (const uint32_t page : command_pages) {
        if (page_as_saved(scratch, page)) continue;
        if (write_protected_page(scratch, page) == CycleEnd::never || !page_as_saved(scratch, page)) return false;
    }
    return true;
}

// An accepted part that is back in its array, its command pages as they
// were before any command.
bool usable(const Identification& id, uint16_t at_rest, uint32_t scratch) {
    if (!id.accepted) return false;
    const After after = place_after_exits(id, at_rest, platform::phys_read16(flash_base));
    if (after == After::unknown) return false;
    return after != After::in_array_as_copied || !may_need_repair(id) || restore_command_pages(scratch);
}

}  // namespace

HardwareCheck check_hardware(uint32_t scratch) {
    prepare_flash_access();
    if (!identify_bridge()) {
        platform::interrupts_on();
        return HardwareCheck::not_triton;
    }
    open_bios_write_after_identification();
    bool passed = idle_at_start();
    if (passed) {
        const uint16_t at_rest = save_command_pages(scratch);
        passed = usable(identify_flash(), at_rest, scratch);
    }
    close_flash_access();
    return passed ? HardwareCheck::passed : HardwareCheck::flash_not_accepted;
}
