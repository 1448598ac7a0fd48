#include "program/flash/programming.h"

#include "program/flash/commands.h"
#include "program/flash/page_write.h"
#include "program/hw/access.h"
#include "program/hw/bridge.h"
#include "program/platform/cpu.h"
#include "program/platform/memory.h"

namespace {

constexpr uint32_t last_page = page_count - 1;
constexpr uint8_t erased = 0xFF;
constexpr uint32_t first_poll_limit = 65536;
constexpr int restore_attempts = 5;
constexpr WriteCycle erased_page0 = {0, erased};

// The first write after lifting the protection: page 0 all erased, polled
// gently. Its contents do not matter, page 0 is written again, so a poll
// that runs out is no fault as long as the part is then seen idle; and it
// waits as long as any other page before it gives up on the part.
bool write_erased_page0() {
    for (uint32_t i = 0; i < page_size; ++i) platform::phys_write8(flash_base + i, erased);
    for (uint32_t n = 0; n < first_poll_limit; ++n) {
        platform::io_delay();
        platform::io_delay();
        if (write_cycle_ended(erased_page0)) return true;
    }
    return wait_for_cycle(erased_page0) != CycleEnd::never;
}

bool flash_equals(uint32_t buffer) {
    flush_caches();
    const bool equal = platform::phys_equal32(flash_base, buffer, flash_dwords);
    flush_caches();
    return equal;
}

// The image's last byte meets the flash's last byte; erased below it.
void align_image(uint32_t buffer, uint32_t image_size) {
    const uint32_t shift = flash_size - image_size;
    // From the top down: the image moves up over itself.
    for (uint32_t i = image_size; i-- > 0;) {
        platform::phys_write8(buffer + shift + i, platform::phys_read8(buffer + i));
    }
    for (uint32_t i = 0; i < shift; i += 4) platform::phys_write32(buffer + i, 0xFFFFFFFF);
    flush_caches();
}

// The cycle a pass gave up on, which the next one waits for before it
// sends anything.
struct Busy {
    bool still = false;
    WriteCycle cycle{};
    // Always false: the pass that calls it has failed.
    bool after(const WriteCycle& c) {
        still = true;
        cycle = c;
        return false;
    }
};

[[noreturn]] void stop_machine() {
    // Interrupts stay off; an NMI that ends the halt meets the next one.
    for (;;) platform::halt();
}

// A part still in its write cycle drops what it is sent, so no command
// goes to one that was not seen idle. A part that was only slow goes on
// once its poll ends; one that stopped writing without the poll's answer
// did not take the page, and the comparison judges what it holds. A part
// still busy after every wait fails the pass unjudged, like one that
// compared unequal; `busy` keeps its cycle for the next pass to wait for
// before it sends anything.
bool program_pass(uint32_t source, Busy& busy) {
    if (busy.still && wait_until_idle(busy.cycle) == CycleEnd::never) return false;
    busy.still = false;
    send_commands(command::protection_disable);
    if (!write_erased_page0()) return busy.after(erased_page0);
    for (uint32_t p = 0; p < page_count; ++p) {
        // The last page goes behind the prefix that arms the protection.
        const CycleEnd end = p == last_page ? write_protected_page(source, p) : write_page_and_wait(source, p);
        if (end == CycleEnd::never) return busy.after(cycle_of(source, p));
        if (end == CycleEnd::quiet) break;
    }
    return flash_equals(source);
}

// A read that the open access spoils can make a pass's comparison agree
// with a page that did not take; with writes shut again the part is read
// as any later program will read it. Unequal then, writes open once more
// for the next pass.
bool holds_with_writes_shut(uint32_t source) {
    shut_bios_write();
    const bool equal = flash_equals(source);
    if (equal) {
        close_bios_write();
    } else {
        reopen_bios_write();
    }
    return equal;
}

// The last restore has no next pass to wait out the cycle it gave up on,
// and that cycle may be the one that makes an image whole: it gets the
// same wait, then the comparisons with writes shut decide, the saved
// contents first. When every restore found the part still writing the new
// image's last page, the new image is the one that cycle completes; when
// every pass's own reading failed it, the flash may hold either whole. A
// part still writing after the wait, or a flash that holds neither image,
// halts the machine with writes open.
InstallResult after_the_last_restore(uint32_t image, uint32_t save, const Busy& busy) {
    if (busy.still && wait_until_idle(busy.cycle) == CycleEnd::never) stop_machine();
    if (holds_with_writes_shut(save)) return InstallResult::restored;
    if (holds_with_writes_shut(image)) return InstallResult::installed;
    stop_machine();
}

}  // namespace

bool program_flash(uint32_t source) {
    Busy busy;
    return program_pass(source, busy);
}

InstallResult install_image(uint32_t image, uint32_t image_size, uint32_t save) {
    open_flash_access();
    flush_caches();
    platform::phys_copy32(save, flash_base, flash_dwords);
    flush_caches();
    if (image_size != flash_size) align_image(image, image_size);
    Busy busy;
    if (program_pass(image, busy) && holds_with_writes_shut(image)) return InstallResult::installed;
    for (int attempt = 0; attempt < restore_attempts; ++attempt) {
        if (program_pass(save, busy) && holds_with_writes_shut(save)) return InstallResult::restored;
    }
    return after_the_last_restore(image, save, busy);
}
