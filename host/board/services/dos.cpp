/*
 * Answers a program's INT 21h calls by acting on files in a host folder. call() throws on
 * terminate and passes the rest to file_call(), which counts the call, applies a planned Ctrl-C or
 * critical error, and then picks the handler for the function. The handlers work on the registers
 * and a DosCall record together and finish through fail() or succeed(), so that the program and
 * the log see the same outcome. Open files live in files_ under their DOS handles, and create,
 * write and remove keep the drive's free room up to date if it is limited.
 */
#include "host/board/services/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "host/board/services/dos_names.h"
#include "host/board/watch/run_end.h"

namespace board {
namespace fs = std::filesystem;
using platform::Regs;

namespace {

// INT 21h functions.
constexpr uint8_t fn_create = 0x3C;
constexpr uint8_t fn_open = 0x3D;
constexpr uint8_t fn_close = 0x3E;
constexpr uint8_t fn_read = 0x3F;
constexpr uint8_t fn_write = 0x40;
constexpr uint8_t fn_delete = 0x41;
constexpr uint8_t fn_seek = 0x42;
constexpr uint8_t fn_terminate = 0x4C;

// DOS error codes.
constexpr uint16_t invalid_function = 1;
constexpr uint16_t file_not_found = 2;
constexpr uint16_t too_many_open_files = 4;
constexpr uint16_t access_denied = 5;
constexpr uint16_t invalid_handle = 6;
constexpr uint16_t invalid_access_code = 12;
constexpr uint16_t read_fault = 30;
constexpr uint16_t fail_on_int24 = 83;

// INT 24h: AH bits and the error codes in DI.
constexpr uint8_t int24_write = 0x01;
constexpr uint8_t int24_data_area = 0x06;
constexpr uint8_t int24_fail_retry_ignore = 0x38;
constexpr uint8_t int24_write_protected = 0x00;
constexpr uint8_t int24_not_ready = 0x02;
constexpr uint8_t int24_answer_fail = 3;

constexpr uint16_t first_file_handle = 5;  // 0 to 4 are the standard devices
// Handles 5 to 19 are left for files, so 15 can be open at once.
constexpr uint16_t handle_table_size = 20;
constexpr uint16_t attribute_read_only = 0x01;
constexpr uint16_t attribute_label_or_directory = 0x18;

bool writes_to_disk(uint8_t function) { return function == fn_create || function == fn_write || function == fn_delete; }

// The owner's write bit stands for the DOS read-only attribute. It is tested here rather than left
// to the host's open, which lets root write regardless. A path that stat can't find counts as
// writable.
bool read_only(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

void fail(Regs& r, DosCall& c, uint16_t code) {
    r.eax = (r.eax & 0xFFFF0000) | code;
    r.flags |= platform::flag_carry;
    c.ok = false;
    c.result = code;
}

void succeed(Regs& r, DosCall& c, uint16_t value) {
    r.eax = (r.eax & 0xFFFF0000) | value;
    r.flags &= ~platform::flag_carry;
    c.ok = true;
    c.result = value;
}

// Must be asked before the file is cut or unlinked, as the size is gone afterwards.
uint64_t size_on_disk(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

fs::path fresh_folder() {
    // mkdtemp writes the real name over the X's, so the string must be writable and holds the
    // finished path afterwards.
    std::string pattern = (fs::temp_directory_path() / "t29dos-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a DOS drive folder");
    return pattern;
}

}  // namespace

Dos::Dos(Memory& memory, const ProgramHandler& call_handler, const DosConfig& config)
    : memory_(memory), call_handler_(call_handler), config_(config) {
    if (config_.folder.empty()) {
        folder_ = fresh_folder();
        own_folder_ = true;
    } else {
        fs::create_directories(config_.folder);
        folder_ = config_.folder;
    }
    // dos_names::map compares path elements against this root, so its links must be resolved.
    // canonical needs an existing folder, hence the order.
    folder_ = fs::canonical(folder_);
}

Dos::~Dos() {
    for (const auto& [handle, f] : files_) ::close(f.fd);
    if (own_folder_) {
        // The error_code overload keeps a failed removal from throwing out of the destructor. A
        // folder named in the config stays, with its files.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
}

// A file cut to nothing or deleted frees its room on a full drive.
void Dos::give_back(uint64_t bytes) {
    if (faults_.free_bytes) *faults_.free_bytes += bytes;
}

int Dos::calls_of(uint8_t function) const {
    const auto it = call_counts_.find(function);
    return it == call_counts_.end() ? 0 : it->second;
}

void Dos::call(Regs& r) {
    const uint8_t function = platform::reg_high(r.eax);
    if (function == fn_terminate) {
        exit_code_ = platform::reg_low(r.eax);
        throw RunEnded{RunEnded::Kind::exit, *exit_code_};
    }
    file_call(r);
}

void Dos::file_call(Regs& r) {
    const uint8_t function = platform::reg_high(r.eax);
    // Counted before the fault checks, so that nth = 1 matches the first call and read() finds its
    // own number in calls_of().
    const int nth = ++call_counts_[function];
    DosCall c{function, {}, static_cast<uint16_t>(r.ebx), static_cast<uint16_t>(r.ecx), 0, false, 0};
    // The call still runs if the Ctrl-C handler returns with carry clear, and a critical error can
    // follow on the same call.
    if (faults_.ctrl_c.function == function && faults_.ctrl_c.nth == nth) ctrl_c();
    if (faults_.critical_error.function == function && faults_.critical_error.nth == nth) {
        const uint8_t code = writes_to_disk(function) ? int24_write_protected : int24_not_ready;
        // Drives count from 0 for A:, so 'C' becomes 2. The function itself is skipped: once the
        // handler answers, the program gets error 83 and no file is touched.
        critical_error(function, static_cast<uint8_t>(config_.drive - 'A'), code);
        fail(r, c, fail_on_int24);
        calls_.push_back(c);
        return;
    }
    switch (function) {
        case fn_create: create(r, c); break;
        case fn_open: open(r, c); break;
        case fn_close: close(r, c); break;
        case fn_read: read(r, c); break;
        case fn_write: write(r, c); break;
        case fn_delete: remove(r, c); break;
        case fn_seek: seek(r, c); break;
        default: fail(r, c, invalid_function); break;
    }
    calls_.push_back(c);
}

void Dos::ctrl_c() {
    if (!call_handler_) throw Fault("Ctrl-C in a DOS call, and no way to run INT 23h");
    Regs h;
    h.flags = platform::flag_carry;  // a handler that leaves carry set asks DOS to end the program
    call_handler_(0x23, h);
    if (h.flags & platform::flag_carry) throw Fault("Ctrl-C ended the program inside a DOS call");
}

void Dos::critical_error(uint8_t function, uint8_t drive, uint8_t error_code) {
    if (!call_handler_) throw Fault("critical error in a DOS call, and no way to run INT 24h");
    Regs h;
    // A writing call gives 0x01 | 0x06 | 0x38 = 0x3F, the others 0x3E.
    const uint8_t ah = (writes_to_disk(function) ? int24_write : 0) | int24_data_area | int24_fail_retry_ignore;
    h.eax = platform::reg_word(ah, drive);
    h.edi = error_code;
    call_handler_(0x24, h);
    // Only "fail" lets the call go on to its error return; ignore, retry and abort end in a Fault.
    const uint8_t answer = platform::reg_low(h.eax);
    if (answer != int24_answer_fail) {
        throw Fault("the critical-error handler answered " + std::to_string(answer) + " instead of failing the call");
    }
}

std::string Dos::name_at(const Regs& r) const {
    uint32_t a = Memory::linear(r.ds, static_cast<uint16_t>(r.edx));
    std::string name;
    while (memory_.contains(a, 1) && memory_.read8(a) != 0 && name.size() < 256) {
        name += static_cast<char>(memory_.read8(a++));
    }
    return name;
}

uint8_t* Dos::transfer_buffer(const Regs& r, uint16_t count, DosCall& c) {
    const auto offset = static_cast<uint16_t>(r.edx);
    // A transfer may end exactly at the segment's end: offset 0xFF00 takes 0x100 bytes but not
    // 0x101.
    if (offset + static_cast<uint32_t>(count) > 0x10000) {
        throw Fault("a DOS transfer of " + std::to_string(count) + " bytes at offset " + std::to_string(offset) +
                    " crosses the end of its segment");
    }
    c.address = Memory::linear(r.ds, offset);
    if (!memory_.contains(c.address, count)) throw Fault("a DOS transfer outside memory");
    return memory_.pointer(c.address);
}

// The pointer holds until the entry is erased. Handles 0 to 4 are not in the map, so calls on them
// fail as invalid handles.
Dos::OpenFile* Dos::file(uint16_t handle) {
    const auto it = files_.find(handle);
    return it == files_.end() ? nullptr : &it->second;
}

std::optional<uint16_t> Dos::free_handle() const {
    for (uint16_t h = first_file_handle; h < handle_table_size; ++h) {
        if (files_.count(h) == 0) return h;
    }
    return std::nullopt;
}

// A missing medium goes through the program's INT 24h handler before it fails with 83. On false
// the registers are already set, so the caller must return at once.
bool Dos::map_name(uint8_t function, Regs& r, DosCall& c, dos_names::Mapped& m) {
    c.name = name_at(r);
    m = dos_names::map(c.name, folder_, {config_.drive, config_.drives_without_medium});
    switch (m.outcome) {
        case dos_names::Outcome::mapped: return true;
        case dos_names::Outcome::no_medium:
            critical_error(function, m.drive, int24_not_ready);
            fail(r, c, fail_on_int24);
            return false;
        case dos_names::Outcome::refused: fail(r, c, m.error); return false;
    }
    return false;
}

void Dos::create(Regs& r, DosCall& c) {
    dos_names::Mapped m;
    if (!map_name(fn_create, r, c, m)) return;
    const auto attribute = static_cast<uint16_t>(r.ecx);
    if ((attribute & attribute_label_or_directory) != 0 || m.is_directory) return fail(r, c, access_denied);
    if (m.exists && read_only(m.path)) return fail(r, c, access_denied);
    // Settled before the host open, because O_TRUNC would already have emptied an existing file
    // when the table turned out full.
    const auto handle = free_handle();
    if (!handle) return fail(r, c, too_many_open_files);
    const uint64_t freed = m.exists ? size_on_disk(m.path) : 0;
    const int fd = ::open(m.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail(r, c, access_denied);
    give_back(freed);
    // Set after the open, so this handle can still write, while read_only() refuses later creates,
    // deletes and opens for writing.
    if ((attribute & attribute_read_only) != 0) ::fchmod(fd, 0444);
    files_[*handle] = {fd, true, true};
    succeed(r, c, *handle);
}

void Dos::open(Regs& r, DosCall& c) {
    // The low three bits are the access mode and the rest is ignored: 0x42 gives 2, read and
    // write.
    const uint8_t access = platform::reg_low(r.eax) & 0x07;
    if (access > 2) return fail(r, c, invalid_access_code);
    dos_names::Mapped m;
    if (!map_name(fn_open, r, c, m)) return;
    if (!m.exists) return fail(r, c, file_not_found);
    if (m.is_directory) return fail(r, c, access_denied);
    const bool can_read = access != 1;
    const bool can_write = access != 0;
    if (can_write && read_only(m.path)) return fail(r, c, access_denied);
    const auto handle = free_handle();
    if (!handle) return fail(r, c, too_many_open_files);
    // A write-only open uses O_RDWR on the host too; can_read in the table is what refuses reads
    // on it.
    const int fd = ::open(m.path.c_str(), (can_write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(r, c, access_denied);
    files_[*handle] = {fd, can_read, can_write};
    succeed(r, c, *handle);
}

void Dos::close(Regs& r, DosCall& c) {
    OpenFile* f = file(c.handle);
    if (f == nullptr) return fail(r, c, invalid_handle);
    ::close(f->fd);
    files_.erase(c.handle);
    succeed(r, c, 0);
}

void Dos::read(Regs& r, DosCall& c) {
    OpenFile* f = file(c.handle);
    if (f == nullptr) return fail(r, c, invalid_handle);
    if (!f->can_read) return fail(r, c, access_denied);
    uint8_t* buffer = transfer_buffer(r, c.count, c);
    // This call's own number, at least 1, so a fault left at 0 never matches. Reads refused above
    // have been counted as well.
    const int nth = calls_of(fn_read);
    if (faults_.failing_read == nth) return fail(r, c, read_fault);
    const uint16_t wanted = faults_.short_read == nth ? c.count / 2 : c.count;
    uint16_t done = 0;
    // The host may deliver less than asked, so reading goes on until the count is met. The end of
    // the file or a host error shows only as a short count with carry clear.
    while (done < wanted) {
        const ssize_t n = ::read(f->fd, buffer + done, wanted - done);
        if (n <= 0) break;
        done = static_cast<uint16_t>(done + n);
    }
    succeed(r, c, done);
}

void Dos::write(Regs& r, DosCall& c) {
    OpenFile* f = file(c.handle);
    if (f == nullptr) return fail(r, c, invalid_handle);
    if (!f->can_write) return fail(r, c, access_denied);
    const uint8_t* buffer = transfer_buffer(r, c.count, c);
    const off_t position = ::lseek(f->fd, 0, SEEK_CUR);
    if (c.count == 0) {
        // DOS cuts or extends the file to the pointer.
        if (::ftruncate(f->fd, position) != 0) return fail(r, c, access_denied);
        return succeed(r, c, 0);
    }
    struct stat st {};
    ::fstat(f->fd, &st);
    // Only growth uses up room. At position 100 in a file of 120 bytes, 50 bytes end at 150 and
    // grow it by 30; with 10 bytes free, 50 - (30 - 10) = 30 are allowed.
    uint64_t allowed = c.count;
    const uint64_t end = static_cast<uint64_t>(position) + c.count;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t growth = end > size ? end - size : 0;
    if (faults_.free_bytes && growth > *faults_.free_bytes) allowed = c.count - (growth - *faults_.free_bytes);
    uint16_t done = 0;
    while (done < allowed) {
        const ssize_t n = ::write(f->fd, buffer + done, allowed - done);
        if (n <= 0) break;
        done = static_cast<uint16_t>(done + n);
    }
    // Charged by what was really written: those 30 bytes end at 130, 10 past the old size, and
    // leave 0 free.
    if (faults_.free_bytes) {
        const uint64_t new_end = static_cast<uint64_t>(position) + done;
        *faults_.free_bytes -= new_end > size ? new_end - size : 0;
    }
    succeed(r, c, done);
}

void Dos::remove(Regs& r, DosCall& c) {
    dos_names::Mapped m;
    if (!map_name(fn_delete, r, c, m)) return;
    if (!m.exists) return fail(r, c, file_not_found);
    // The host's unlink asks for rights on the directory, not the file, so the read-only attribute
    // has to be checked here.
    if (m.is_directory || read_only(m.path)) return fail(r, c, access_denied);
    const uint64_t freed = size_on_disk(m.path);
    if (::unlink(m.path.c_str()) != 0) return fail(r, c, access_denied);
    give_back(freed);
    succeed(r, c, 0);
}

void Dos::seek(Regs& r, DosCall& c) {
    OpenFile* f = file(c.handle);
    if (f == nullptr) return fail(r, c, invalid_handle);
    static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    const uint8_t method = platform::reg_low(r.eax);
    if (method > 2) return fail(r, c, invalid_function);
    // CX:DX is one signed 32-bit offset: CX = 0xFFFF with DX = 0xFFFE is -2, a step back from the
    // current position or the end.
    const auto offset = static_cast<int32_t>((r.ecx & 0xFFFF) << 16 | (r.edx & 0xFFFF));
    const off_t position = ::lseek(f->fd, offset, whence[method]);
    if (position < 0) return fail(r, c, invalid_function);
    const auto p = static_cast<uint32_t>(position);
    // The new position returns in DX:AX, so 0x12345 gives DX = 1 and AX = 0x2345; the log keeps
    // only the low word.
    r.edx = (r.edx & 0xFFFF0000) | p >> 16;
    succeed(r, c, static_cast<uint16_t>(p));
}

}  // namespace board
