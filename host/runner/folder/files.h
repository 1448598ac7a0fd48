// The files t29board reads and writes. Each is opened without waiting and
// looked at before it is used, so that a folder, a FIFO or a device given in
// place of a file gets one line at once, never a run that hangs on it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace runner {

struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole of a regular file. `what` names it in messages: "the key script".
std::vector<uint8_t> read_regular_file(const std::filesystem::path& file, const std::string& what);

// A regular file held open for the whole run and written in place, so that
// each change is in the file the moment it is made.
class OpenFile {
public:
    OpenFile() = default;
    // Opens an existing regular file for reading and writing; it must hold
    // `size` bytes.
    OpenFile(const std::filesystem::path& file, size_t size, const std::string& what);
    ~OpenFile();
    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;

    std::vector<uint8_t> read_all() const;
    void write_at(size_t offset, const uint8_t* bytes, size_t count) const;
    size_t size() const { return size_; }

private:
    int fd_ = -1;
    size_t size_ = 0;
    std::string name_;
};

// A file that always holds one whole version of itself: each write puts
// the whole of it into a spare beside it and swaps the two names in one
// step (renameat2 with RENAME_EXCHANGE), so that a run stopped at any
// moment, or a write that fails, leaves the last version whole. The spare
// is made at open, and the swap needs no room of its own: once open, a
// full filesystem cannot fail a write. Where the filesystem cannot swap
// names, the spare is renamed over the file and made again at the next
// write.
class KeptFile {
public:
    KeptFile() = default;
    // Opens an existing regular file of `size` bytes and makes its spare,
    // `file` with ".spare" after its name.
    KeptFile(const std::filesystem::path& file, size_t size, const std::string& what);
    ~KeptFile();
    KeptFile(KeptFile&& other) noexcept;
    KeptFile& operator=(KeptFile&& other) noexcept;

    std::vector<uint8_t> read_all() const;
    void replace(const uint8_t* bytes, size_t count);
    const std::string& name() const { return name_; }

private:
    void make_spare();

    std::filesystem::path file_;
    int fd_ = -1;
    int spare_fd_ = -1;
    size_t size_ = 0;
    std::string name_;
};

// A file opened for writing now and written at the end of the run (a FIFO
// with a reader will do, one without gets an error rather than a wait).
class OutputFile {
public:
    OutputFile(const std::filesystem::path& file, const std::string& what);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const std::string& text);

private:
    int fd_ = -1;
    std::string name_;
};

// Writes beside `file` under a name of its own and renames it over `file`:
// a run stopped half-way leaves the old file or the new one, never half.
void replace_file(const std::filesystem::path& file, const uint8_t* bytes, size_t size);

// Makes the folder where it is missing and checks that files can be made in
// it: one of a name of its own is made and removed.
void check_writable_folder(const std::filesystem::path& dir, const std::string& what);

}  // namespace runner
