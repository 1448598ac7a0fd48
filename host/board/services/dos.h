// The board's DOS: the PSP of the loaded program, terminate with its exit
// code, and the file calls on a host folder that stands for the current
// drive and directory (services/dos_names.h says how names reach it).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/board/devices/memory.h"
#include "host/board/services/dos_names.h"
#include "program/platform/regs.h"

namespace board {

// Runs the program's own handler of `vector` (INT 23h/24h) from inside a
// DOS call. Regs in and out as the handler sees them.
using ProgramHandler = std::function<void(uint8_t vector, platform::Regs&)>;

// One DOS call: the `nth` call (1 = the first since the board started) of
// INT 21h `function`. Function 0 picks none.
struct CallPick {
    uint8_t function = 0;
    int nth = 1;
};

struct DosFaults {
    std::optional<uint64_t> free_bytes;  // room left on the drive; a write past it comes back short
    int failing_read = 0;                // the nth read (3Fh) fails with "read fault"; 0: none
    int short_read = 0;                  // the nth read delivers half of what it was asked for
    CallPick critical_error;             // the call meets a critical error (INT 24h)
    CallPick ctrl_c;                     // Ctrl-C is pressed during the call (INT 23h)
};

struct DosConfig {
    std::string folder;  // empty: a fresh temporary folder per board
    char drive = 'C';    // the current drive, which the folder stands for
    std::string drives_without_medium = "AB";
    DosFaults faults;
};

// What a file call was asked and how it came out, for tests.
struct DosCall {
    uint8_t function;
    std::string name;  // create, open, delete
    uint16_t handle;   // close, read, write, seek
    uint16_t count;    // read, write
    uint32_t address;  // read, write: the buffer's physical address
    bool ok;
    uint16_t result;  // handle, count or error code
};

class Dos {
public:
    // `memory` holds the names and buffers of the calls. `call_handler` is
    // read at each call that needs it, so the builds may set it after the
    // board is made.
    Dos(Memory& memory, const ProgramHandler& call_handler, const DosConfig& config);
    ~Dos();
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    // INT 21h; the functions the program uses.
    void call(platform::Regs& r);

    std::optional<int> exit_code() const { return exit_code_; }

    const std::filesystem::path& folder() const { return folder_; }
    DosFaults& faults() { return faults_; }
    const std::vector<DosCall>& calls() const { return calls_; }
    size_t open_files() const { return files_.size(); }
    int calls_of(uint8_t function) const;

private:
    struct OpenFile {
        int fd;
        bool can_read;
        bool can_write;
    };

    void file_call(platform::Regs& r);
    bool interrupted(uint8_t function, const platform::Regs& r);
    void critical_error(uint8_t function, uint8_t drive, uint8_t error_code);
    // Create, open and delete: false when the call has already failed.
    bool map_name(uint8_t function, platform::Regs& r, DosCall& c, dos_names::Mapped& m);
    void ctrl_c();

    void create(platform::Regs& r, DosCall& c);
    void open(platform::Regs& r, DosCall& c);
    void close(platform::Regs& r, DosCall& c);
    void read(platform::Regs& r, DosCall& c);
    void write(platform::Regs& r, DosCall& c);
    void remove(platform::Regs& r, DosCall& c);
    void seek(platform::Regs& r, DosCall& c);

    std::string name_at(const platform::Regs& r) const;
    uint8_t* transfer_buffer(const platform::Regs& r, uint16_t count, DosCall& c);
    OpenFile* file(uint16_t handle);
    void give_back(uint64_t bytes);
    std::optional<uint16_t> free_handle() const;

    Memory& memory_;
    const ProgramHandler& call_handler_;
    DosConfig config_;
    DosFaults& faults_ = config_.faults;
    std::filesystem::path folder_;
    bool own_folder_ = false;
    std::map<uint16_t, OpenFile> files_;
    std::map<uint8_t, int> call_counts_;
    std::vector<DosCall> calls_;
    std::optional<int> exit_code_;
};

}  // namespace board
