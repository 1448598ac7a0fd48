#include "host/runner/engine/emulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "host/runner/engine/library_allocations.h"

namespace runner {
namespace {

constexpr uint16_t stub_segment = 0xF000;  // where handlers of the program return to
constexpr uint16_t stub_offset = 0x0100;
constexpr size_t max_com_size = 0xFF00 - 2;  // 64 KB less the PSP and the stack word
constexpr uint32_t flag_trap = 0x0100;
constexpr uint32_t flag_interrupt = 0x0200;
constexpr uint32_t flag_initial = 0x0202;  // DOS starts a program with interrupts on
constexpr uint32_t hma_start = 0x100000;   // the memory that the A20 gate decides about

constexpr int registers32[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                                UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
constexpr int segment_registers[] = {UC_X86_REG_ES, UC_X86_REG_CS, UC_X86_REG_SS,
                                     UC_X86_REG_DS, UC_X86_REG_FS, UC_X86_REG_GS};
constexpr int registers16[8] = {UC_X86_REG_AX, UC_X86_REG_CX, UC_X86_REG_DX, UC_X86_REG_BX,
                                UC_X86_REG_SP, UC_X86_REG_BP, UC_X86_REG_SI, UC_X86_REG_DI};

std::string hex(uint32_t v, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*X", digits, v);
    return b;
}

uint32_t stub_linear() { return board::Memory::linear(stub_segment, stub_offset); }

Emulator& self(void* user) { return *static_cast<Emulator*>(user); }

void interrupt_hook(uc_engine*, uint32_t number, void* user) { self(user).on_interrupt(number); }
uint32_t in_hook(uc_engine*, uint32_t port, int size, void* user) { return self(user).on_port_in(port, size); }
void out_hook(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
    self(user).on_port_out(port, size, value);
}
uint64_t flash_read_hook(uc_engine*, uint64_t offset, unsigned size, void* user) {
    return self(user).on_flash_read(offset, size);
}
void flash_write_hook(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    self(user).on_flash_write(offset, size, value);
}
void smsw_hook(uc_engine*, uint64_t address, uint32_t, void* user) { self(user).on_smsw(address); }
void cr0_hook(uc_engine*, uint64_t address, uint32_t, void* user) { self(user).on_cr0_write(address); }
void interrupt_flag_hook(uc_engine*, uint64_t, uint32_t, void* user) { self(user).on_interrupt_flag_instruction(); }
void block_hook(uc_engine*, uint64_t address, uint32_t size, void* user) {
    self(user).on_block_outside_image(address, size);
}
void image_block_hook(uc_engine*, uint64_t address, uint32_t, void* user) { self(user).on_block_in_image(address); }
void memory_hook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    self(user).on_memory_access(type == UC_MEM_WRITE, address, size);
}
void protected_step_hook(uc_engine*, uint64_t address, uint32_t, void* user) { self(user).on_protected_step(address); }
// A hook at an instruction makes the emulator keep IP exact for it; what a
// far CALL pushes is written by a helper that would report the IP of an
// earlier instruction otherwise.
void exact_ip_hook(uc_engine*, uint64_t, uint32_t, void*) {}
void segment_load_hook(uc_engine*, uint64_t, uint32_t, void* user) { self(user).on_segment_load(); }
uint64_t hma_read_hook(uc_engine*, uint64_t offset, unsigned size, void* user) {
    return self(user).on_hma_read(offset, size);
}
void hma_write_hook(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    self(user).on_hma_write(offset, size, value);
}
bool unmapped_hook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    self(user).on_unmapped(type, address, size);
    return false;
}

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

// Unicorn 2.0 opens and closes an engine through state that the engines
// of other threads share: measured in the campaigns, which run boards on
// several threads at once, an engine opened or closed beside running ones
// now and then left every engine of the process without its wait-loop
// shortcut (ten to two hundred times the processor time), and once a whole
// run's program faulted at its first instructions. One thread at a time
// opens or closes one; none was seen after that in some hundreds of runs.
std::mutex& engines_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

std::string engine_description(const ProcessorConfig& processor) {
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    std::string text = "Unicorn " + std::to_string(major) + "." + std::to_string(minor) + ", ";
    if (!takeover::built_in()) return text + "its own code-write check (this build has no takeover)";
    if (!takeover::available()) return text + "its own code-write check (the takeover does not know this version)";
    if (!processor.takeover) return text + "its own code-write check (the takeover is turned off for the run)";
    return text + "its code-write check taken over";
}

Emulator::Emulator(board::Machine& machine, const std::vector<uint8_t>& com, const ProcessorConfig& processor)
    : machine_(machine), code_(machine.memory()), poll_(machine, code_) {
    if (com.empty() || com.size() > max_com_size) {
        throw std::runtime_error("a .COM holds 1 to " + std::to_string(max_com_size) + " bytes, this one " +
                                 std::to_string(com.size()));
    }
    board::Memory& memory = machine_.memory();
    const uint16_t psp_segment = machine_.layout().psp_segment;
    const uint32_t psp = board::Memory::linear(psp_segment, 0);
    for (size_t i = 0; i < com.size(); ++i) memory.write8(psp + 0x100 + static_cast<uint32_t>(i), com[i]);
    memory.write8(psp + 0x80, 0);  // empty command tail
    memory.write8(psp + 0x81, 0x0D);
    memory.write16(psp + 0xFFFE, 0);  // a near return from the program lands on INT 20h
    memory.write8(stub_linear(), hlt_opcode);

    const std::lock_guard<std::mutex> opening(engines_mutex());
    check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc_), "starting the processor emulator");
    if (processor.strict) strict_.emplace(uc_, machine_, code_);
    map_memory();
    watch_code_pages(psp + 0x100, com.size(), processor.takeover);
    if (!processor.every_pass) watch_wait_loops(psp + 0x100, com.size());
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(interrupt_hook), this, 1, 0), "INT hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(in_hook), this, 1, 0, UC_X86_INS_IN), "IN hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(out_hook), this, 1, 0, UC_X86_INS_OUT),
          "OUT hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(unmapped_hook), this, 1, 0),
          "memory hook");
    add_hooks(scan_image(memory, psp + 0x100, com.size()));
    if (strict_) start_strict(psp + 0x100, com.size());

    for (int r : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) set_reg(r, psp_segment);
    set_reg(UC_X86_REG_ESP, 0xFFFE);
    set_reg(UC_X86_REG_EIP, 0x100);
    set_reg(UC_X86_REG_EFLAGS, flag_initial);
    machine_.call_program_handler = [this](uint8_t vector, platform::Regs& r) { service_.call_handler(vector, r); };
}

Emulator::~Emulator() {
    machine_.call_program_handler = nullptr;
    const std::lock_guard<std::mutex> closing(engines_mutex());
    if (uc_ != nullptr) uc_close(uc_);
}

// The board's memory and the flash window. The 64 KB above 1 MB answer
// through the A20 gate on a strict board: with the gate closed they are the
// bottom of memory again.
void Emulator::map_memory() {
    const LibraryAllocations library_owned;
    check(uc_mmio_map(uc_, board::Machine::flash_base, board::FlashChip::size, flash_read_hook, this, flash_write_hook,
                      this),
          "mapping the flash window");
    board::Memory& memory = machine_.memory();
    if (!strict_) {
        check(uc_mem_map_ptr(uc_, 0, board::Memory::size, UC_PROT_ALL, memory.pointer(0)), "mapping memory");
        return;
    }
    check(uc_mem_map_ptr(uc_, 0, hma_start, UC_PROT_ALL, memory.pointer(0)), "mapping memory");
    check(uc_mmio_map(uc_, hma_start, board::Memory::size - hma_start, hma_read_hook, this, hma_write_hook, this),
          "mapping the memory above 1 MB");
}

void Emulator::start_strict(uint32_t image, size_t length) {
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(memory_hook), this, 1, 0),
          "memory access hook");
    add_hooks(scan_image_strict(machine_.memory(), image, length));
}

namespace {

template <typename T, size_t N>
bool one_of(const T (&set)[N], T value) {
    return std::find(std::begin(set), std::end(set), value) != std::end(set);
}

void* callback_of(Watched kind) {
    switch (kind) {
        case Watched::interrupt_flag: return reinterpret_cast<void*>(interrupt_flag_hook);
        case Watched::smsw: return reinterpret_cast<void*>(smsw_hook);
        case Watched::cr0_write: return reinterpret_cast<void*>(cr0_hook);
        case Watched::far_call: return reinterpret_cast<void*>(exact_ip_hook);
        case Watched::segment_load: return reinterpret_cast<void*>(segment_load_hook);
    }
    return nullptr;
}

}  // namespace

void Emulator::add_hooks(const std::vector<WatchedRange>& ranges) {
    uc_hook h;
    for (const WatchedRange& range : ranges) {
        check(uc_hook_add(uc_, &h, UC_HOOK_CODE, callback_of(range.kind), this, range.first, range.last),
              "instruction hook");
    }
}

// Code runs from the image. A block that starts in its last page may run
// on into the next one, so blocks there, and anything that runs outside
// the image (the PSP's INT 20h, the handlers' return stub, a program gone
// astray), mark the pages they cover as they start.
void Emulator::watch_code_pages(uint32_t image, size_t length, bool takeover) {
    code_pages_.emplace(uc_, takeover);
    const uint32_t end = image + static_cast<uint32_t>(length);
    code_pages_->mark(image, end);
    const uint32_t last_page = (end - 1) & ~(CodePages::page_size - 1);
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(block_hook), this, 0, image - 1), "block hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(block_hook), this, last_page, UINT64_MAX),
          "block hook");
}

// Wait loops are looked for at the start of each block of the image.
void Emulator::watch_wait_loops(uint32_t image, size_t length) {
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(image_block_hook), this, image,
                      image + static_cast<uint32_t>(length) - 1),
          "block hook");
}

// A block whose size Unicorn could not tell may reach the next page.
// Outside the image nothing was looked at for what changes IF.
void Emulator::on_block_outside_image(uint64_t address, uint32_t size) {
    interrupt_flag_known_ = false;
    if (strict_) strict_->segments_changed();
    code_pages_->mark(address, address + (size != 0 ? size : CodePages::page_size));
}

uint32_t Emulator::reg(int id) const {
    uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
}

void Emulator::set_reg(int id, uint32_t value) {
    if (id == UC_X86_REG_EFLAGS) interrupt_flag_known_ = false;
    if (strict_ && one_of(segment_registers, id)) strict_->segments_changed();
    uc_reg_write(uc_, id, &value);
}

uint32_t Emulator::linear_pc() const {
    return board::Memory::linear(static_cast<uint16_t>(reg(UC_X86_REG_CS)), static_cast<uint16_t>(reg(UC_X86_REG_IP)));
}

std::string Emulator::location() const {
    return hex(reg(UC_X86_REG_CS) & 0xFFFF, 4) + ":" + hex(reg(UC_X86_REG_IP) & 0xFFFF, 4);
}

void Emulator::sync_interrupt_flag() {
    if (interrupt_flag_known_) return;
    machine_.cpu().interrupts_enabled = (reg(UC_X86_REG_EFLAGS) & flag_interrupt) != 0;
    interrupt_flag_known_ = true;
}

template <typename Work>
void Emulator::guarded(Work&& work) {
    if (ended_) return;
    // The strict processor comes through here at every memory access: the
    // handlers, with their strings, stay out of this frame.
    try {
        work();
        look_between_slices();
    } catch (...) {  // nothing may unwind through Unicorn's C frames
        end_run_by_exception();
    }
}

void Emulator::look_at_the_clock() {
    hooks_since_look_ = 0;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_look_ >= slice_) {
        last_look_ = now;
        between_slices_();
    }
}

void Emulator::end_run_by_exception() {
    try {
        throw;
    } catch (const board::RunEnded& end) {
        end_run(outcome_of(end));
    } catch (const board::Fault& fault) {
        end_run({Outcome::Kind::fault, 0, fault.what()});
    } catch (const StopRequested&) {
        end_run({Outcome::Kind::stopped, 0, {}});
    } catch (const BoardFolderError& e) {
        end_run({Outcome::Kind::folder_error, 0, e.what()});
    } catch (const std::exception& e) {
        end_run({Outcome::Kind::emulator_error, 0, e.what()});
    } catch (...) {
        end_run({Outcome::Kind::emulator_error, 0, "an unknown error in a hook"});
    }
}

void Emulator::end_run(Outcome outcome) {
    ended_ = std::move(outcome);
    uc_emu_stop(uc_);
}

// The slices are cut inside the hooks: stopping Unicorn from outside (its
// timeout) and starting it again replays part of a translation block.
Outcome Emulator::run(const std::function<void()>& between_slices, uint64_t slice_us) {
    between_slices_ = slice_us != 0 ? between_slices : nullptr;
    slice_ = std::chrono::microseconds(slice_us);
    last_look_ = std::chrono::steady_clock::now();
    while (!ended_) {
        const uc_err err = uc_emu_start(uc_, linear_pc(), 0, 0, 0);
        if (ended_) break;
        if (err != UC_ERR_OK) {
            end_run({Outcome::Kind::emulator_error, 0, std::string(uc_strerror(err)) + " at " + location()});
            break;
        }
        if (strict_) {
            if (const auto far_return = strict_->take_far_return()) {
                finish_far_return(*far_return);
                continue;
            }
        }
        const uint32_t pc = linear_pc();
        if (in_handler_ && pc == stub_linear() + 1) {
            guarded([this] { program_handler_returned(); });
            continue;
        }
        if (machine_.memory().contains(pc - 1, 1) && machine_.memory().read8(pc - 1) == hlt_opcode) {
            sync_interrupt_flag();
            const std::string at = location();
            guarded([this] { machine_.halt(); });
            if (ended_ && ended_->kind == Outcome::Kind::fault) ended_->detail += " at " + at;
            continue;
        }
        end_run({Outcome::Kind::emulator_error, 0, "the processor stopped at " + location()});
    }
    return *ended_;
}

void Emulator::finish_far_return(const StrictCpu::FarReturn& to) {
    set_reg(UC_X86_REG_CS, to.cs);
    set_reg(UC_X86_REG_EIP, to.ip);
    set_reg(UC_X86_REG_SP, to.sp);
}

// --- the hooks ------------------------------------------------------------

void Emulator::on_interrupt(uint32_t number) {
    guarded([&] {
        const auto ip = static_cast<uint16_t>(reg(UC_X86_REG_IP));
        const auto cs = static_cast<uint16_t>(reg(UC_X86_REG_CS));
        const uint32_t at = board::Memory::linear(cs, static_cast<uint16_t>(ip - 2));
        if (!software_interrupt_at(machine_.memory(), at, number))
            throw board::Fault("processor exception " + std::to_string(number) + " at " + location());
        sync_interrupt_flag();
        platform::Regs r;
        switch (number) {
            case 0x10:
                r = read_regs();
                machine_.int10(r);
                write_regs(r);
                break;
            case 0x16:
                r = read_regs();
                machine_.int16(r);
                write_regs(r);
                break;
            case 0x21: dos_call(); break;
            default:
                throw board::Fault("INT " + hex(number, 2) + "h, which the board does not serve, at " + hex(cs, 4) +
                                   ":" + hex(static_cast<uint16_t>(ip - 2), 4));
        }
    });
}

uint32_t Emulator::on_port_in(uint32_t port, int size) {
    uint32_t value = 0xFFFFFFFF;
    guarded([&] {
        sync_interrupt_flag();
        value = machine_.port_read(static_cast<uint16_t>(port), size);
    });
    return value;
}

void Emulator::on_port_out(uint32_t port, int size, uint32_t value) {
    guarded([&] {
        sync_interrupt_flag();
        machine_.port_write(static_cast<uint16_t>(port), size, value);
    });
}

uint64_t Emulator::on_flash_read(uint64_t offset, unsigned size) {
    uint64_t value = 0xFFFFFFFF;
    guarded([&] {
        sync_interrupt_flag();
        const uint32_t address = board::Machine::flash_base + static_cast<uint32_t>(offset);
        value = machine_.phys_read(address, static_cast<int>(size));
        poll_.flash_read({address, static_cast<int>(size), static_cast<uint32_t>(value)});
    });
    return value;
}

// --- the wait for a write cycle -------------------------------------------

// At the start of a block: EIP there is the last one written back, which
// may be an earlier block's, so it comes from where the block starts.
LoopRegisters Emulator::registers_at(uint64_t block) const {
    constexpr int count = 8 + 1 + 6;  // the general registers, EFLAGS, the segment registers
    int ids[count];
    std::copy(std::begin(registers32), std::end(registers32), ids);
    ids[8] = UC_X86_REG_EFLAGS;
    std::copy(std::begin(segment_registers), std::end(segment_registers), ids + 9);
    uint32_t values[count] = {};
    void* at[count];
    for (int i = 0; i < count; ++i) at[i] = &values[i];
    uc_reg_read_batch(uc_, ids, at, count);
    LoopRegisters r;
    std::copy(values, values + 8, r.gpr.begin());
    r.eflags = values[8];
    for (int i = 0; i < 6; ++i) r.segment[i] = static_cast<uint16_t>(values[9 + i]);
    r.eip = static_cast<uint32_t>(block) - (uint32_t{r.segment[1]} << 4);  // less CS's base
    return r;
}

bool Emulator::real_mode() const { return (reg(UC_X86_REG_CR0) & 1) == 0; }

void Emulator::set_general(int number, uint32_t value) { set_reg(registers32[number], value); }

void Emulator::on_block_in_image(uint64_t address) {
    if (!poll_.looking()) return;
    guarded([&] { poll_.block_started(address, *this); });
}

void Emulator::on_flash_write(uint64_t offset, unsigned size, uint64_t value) {
    guarded([&] {
        sync_interrupt_flag();
        machine_.phys_write(board::Machine::flash_base + static_cast<uint32_t>(offset), static_cast<int>(size),
                            static_cast<uint32_t>(value));
    });
}

void Emulator::on_unmapped(int, uint64_t address, int size) {
    guarded([&] {
        throw board::Fault("access of " + std::to_string(size) + " bytes at 0x" +
                           hex(static_cast<uint32_t>(address), 8) + ": nothing answers there");
    });
}

// The emulator's SMSW reads its own CR0, which is in real mode; the board
// decides what the program sees, so the result is fixed up before the next
// instruction runs.
void Emulator::on_smsw(uint64_t address) {
    guarded([&] {
        if (smsw_register_) {
            const uint32_t msw = reg(*smsw_register_);
            set_reg(*smsw_register_, machine_.cpu().machine_status_word(msw));
            smsw_register_.reset();
        }
        if (const auto destination = smsw_destination(machine_.memory(), static_cast<uint32_t>(address))) {
            smsw_register_ = destination->wide ? registers32[destination->number] : registers16[destination->number];
        }
    });
}

void Emulator::on_cr0_write(uint64_t address) {
    guarded([&] {
        const uint32_t next = reg(registers32[cr0_source(machine_.memory(), static_cast<uint32_t>(address))]);
        const uint32_t now = reg(UC_X86_REG_CR0);
        if (strict_ && (now & 1) != (next & 1)) protection_changes((next & 1) != 0);
        if ((now & 1) != 0 && (next & 1) == 0) check_flat_switch();
    });
}

// While PE is set the strict processor looks at every instruction, for the
// segment registers it loads; that is a few instructions a flat-mode switch.
void Emulator::protection_changes(bool on) {
    if (on) {
        strict_->protection_on();
        check(
            uc_hook_add(uc_, &protected_steps_, UC_HOOK_CODE, reinterpret_cast<void*>(protected_step_hook), this, 1, 0),
            "protected-mode hook");
    } else {
        strict_->protection_off();
        if (protected_steps_ != 0) uc_hook_del(uc_, protected_steps_);
        protected_steps_ = 0;
    }
}

void Emulator::on_protected_step(uint64_t address) {
    guarded([&] { strict_->step(static_cast<uint32_t>(address)); });
}

// The hook of every memory access, written out rather than guarded: a
// lambda's captures would be stack objects, which the sanitizers fence.
void Emulator::on_memory_access(bool write, uint64_t address, int size) {
    if (ended_) return;
    try {
        strict_->access(write, static_cast<uint32_t>(address), size);
        look_between_slices();
    } catch (...) {
        end_run_by_exception();
    }
}

uint64_t Emulator::on_hma_read(uint64_t offset, unsigned size) {
    const board::Memory& memory = machine_.memory();
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
        const uint32_t a = machine_.a20_wrapped(hma_start + static_cast<uint32_t>(offset) + i);
        value |= static_cast<uint64_t>(memory.read8(a)) << (8 * i);
    }
    return value;
}

void Emulator::on_hma_write(uint64_t offset, unsigned size, uint64_t value) {
    board::Memory& memory = machine_.memory();
    for (unsigned i = 0; i < size; ++i) {
        const uint32_t a = machine_.a20_wrapped(hma_start + static_cast<uint32_t>(offset) + i);
        memory.write8(a, static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Back to real mode: a segment register keeps the limit of the descriptor
// it was loaded with in protected mode. The flash is reached through ES,
// so ES's descriptor is the one the board must judge.
void Emulator::check_flat_switch() {
    uc_x86_mmr gdtr{};
    uc_reg_read(uc_, UC_X86_REG_GDTR, &gdtr);
    const auto base = static_cast<uint32_t>(gdtr.base);
    const auto limit = static_cast<uint16_t>(gdtr.limit);
    const auto selector = static_cast<uint16_t>(reg(UC_X86_REG_ES));
    const uint32_t at = base + board::Machine::flat_descriptor_offset(selector, limit);
    const board::Memory& memory = machine_.memory();
    if (!memory.contains(at, 8)) throw board::Fault("descriptor table at 0x" + hex(base, 8) + " outside memory");
    uint8_t descriptor[8];
    for (uint32_t i = 0; i < 8; ++i) descriptor[i] = memory.read8(at + i);
    machine_.load_flat_descriptors(base, limit, descriptor);
}

// --- BIOS and DOS calls ---------------------------------------------------

platform::Regs Emulator::read_regs() const {
    platform::Regs r;
    r.eax = reg(UC_X86_REG_EAX);
    r.ebx = reg(UC_X86_REG_EBX);
    r.ecx = reg(UC_X86_REG_ECX);
    r.edx = reg(UC_X86_REG_EDX);
    r.esi = reg(UC_X86_REG_ESI);
    r.edi = reg(UC_X86_REG_EDI);
    r.ds = static_cast<uint16_t>(reg(UC_X86_REG_DS));
    r.es = static_cast<uint16_t>(reg(UC_X86_REG_ES));
    r.flags = static_cast<uint16_t>(reg(UC_X86_REG_EFLAGS));
    return r;
}

// Unicorn resumes after the INT without pushing a frame, so what a BIOS
// handler's IRET would give back (carry and zero) goes straight into FLAGS.
void Emulator::write_regs(const platform::Regs& r) {
    set_reg(UC_X86_REG_EAX, r.eax);
    set_reg(UC_X86_REG_EBX, r.ebx);
    set_reg(UC_X86_REG_ECX, r.ecx);
    set_reg(UC_X86_REG_EDX, r.edx);
    set_reg(UC_X86_REG_ESI, r.esi);
    set_reg(UC_X86_REG_EDI, r.edi);
    set_reg(UC_X86_REG_DS, r.ds);
    set_reg(UC_X86_REG_ES, r.es);
    constexpr uint32_t answered = platform::flag_carry | platform::flag_zero;
    set_reg(UC_X86_REG_EFLAGS, (reg(UC_X86_REG_EFLAGS) & ~answered) | (r.flags & answered));
}

void Emulator::dos_call() {
    if (in_handler_)
        throw board::Fault("INT 21h from inside the program's own INT " + hex(service_.handler_vector(), 2) +
                           "h handler");
    dos_regs_ = read_regs();
    service_.start([this] { machine_.int21(dos_regs_); });
    if (service_.waiting_for_handler()) {
        enter_program_handler();
    } else {
        write_regs(dos_regs_);
    }
}

// What DOS does to call INT 23h/24h: an interrupt frame, here one that
// returns to the stub, and the handler's vector from the table.
void Emulator::enter_program_handler() {
    const uint8_t vector = service_.handler_vector();
    const uint32_t handler = machine_.program_handler(vector);
    dos_return_ = {static_cast<uint16_t>(reg(UC_X86_REG_CS)), static_cast<uint16_t>(reg(UC_X86_REG_IP)),
                   static_cast<uint16_t>(reg(UC_X86_REG_SP)), static_cast<uint16_t>(reg(UC_X86_REG_EFLAGS)),
                   reg(UC_X86_REG_EBP)};
    write_regs(service_.handler_regs());
    const auto ss = static_cast<uint16_t>(reg(UC_X86_REG_SS));
    const auto sp = static_cast<uint16_t>(dos_return_.sp - 6);
    board::Memory& memory = machine_.memory();
    memory.write16(board::Memory::linear(ss, sp), stub_offset);
    memory.write16(board::Memory::linear(ss, static_cast<uint16_t>(sp + 2)), stub_segment);
    memory.write16(board::Memory::linear(ss, static_cast<uint16_t>(sp + 4)),
                   static_cast<uint16_t>(reg(UC_X86_REG_EFLAGS)));
    set_reg(UC_X86_REG_SP, sp);
    set_reg(UC_X86_REG_EFLAGS, reg(UC_X86_REG_EFLAGS) & ~(flag_interrupt | flag_trap));
    set_reg(UC_X86_REG_CS, handler >> 16);
    set_reg(UC_X86_REG_EIP, handler & 0xFFFF);
    in_handler_ = true;
}

// The handler may leave with IRET, RETF 2 or RETF: the frame is dropped
// whichever it chose, and its registers and flags are its answer.
void Emulator::program_handler_returned() {
    in_handler_ = false;
    service_.handler_regs() = read_regs();
    set_reg(UC_X86_REG_CS, dos_return_.cs);
    set_reg(UC_X86_REG_EIP, dos_return_.ip);
    set_reg(UC_X86_REG_SP, dos_return_.sp);
    set_reg(UC_X86_REG_EBP, dos_return_.ebp);
    set_reg(UC_X86_REG_EFLAGS, dos_return_.flags);
    service_.resume();
    if (service_.waiting_for_handler()) {
        enter_program_handler();
    } else {
        write_regs(dos_regs_);
    }
}

}  // namespace runner
