/*
 * Opens, checks, reads and writes files through raw POSIX descriptors, turning failures into
 * FileError messages that name the file. The classes and free functions share a few helpers:
 * open_regular refuses what is not a plain file, read_fd and write_fd carry on after short
 * transfers and interrupted calls, and keep_if_sized refuses a wrong length. OpenFile writes in
 * place, while KeptFile and replace_file write a second file and then rename, so a reader of the
 * name finds one whole version. In the movable classes a descriptor of -1 means that nothing is
 * held.
 */
#include "host/runner/folder/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace runner {
namespace fs = std::filesystem;
namespace {

// Reads errno, so it has to be called before another system call can overwrite the cause.
std::string reason() { return std::strerror(errno); }

// "a folder", "a FIFO", "a device": what stands where a file was expected.
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

// O_NONBLOCK: opening a FIFO must not wait for its other end.
int open_regular(const fs::path& file, int flags, const std::string& what, const char* verb) {
    const int fd = ::open(file.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Only an open for writing fails on a folder with EISDIR. One opened for reading succeeds,
        // and the fstat below finds it out.
        if (errno == EISDIR) throw FileError(what + " " + file.string() + " is a folder");
        throw FileError(std::string("cannot ") + verb + " " + what + " " + file.string() + ": " + reason());
    }
    struct stat st {};
    // The check looks at the open descriptor, not at the path again, so what is judged is the very
    // file that is then used.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileError(what + " " + file.string() + " is " + kind_of(st.st_mode) + ", not a file");
    }
    return fd;
}

// Each pread starts at the count of bytes gathered so far, so the descriptor's own position never
// matters and a kept descriptor can be read again from the start. A file of 131072 bytes takes two
// full buffers and then a read of 0, which ends the loop.
std::vector<uint8_t> read_fd(int fd, const std::string& name) {
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileError("cannot read " + name + ": " + reason());
        if (n == 0) return bytes;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

// A negative offset writes at the descriptor's own position, which a FIFO needs because it has no
// offsets. Otherwise the offset moves on with each part written.
void write_fd(int fd, const uint8_t* bytes, size_t count, off_t offset, const std::string& name) {
    while (count > 0) {
        const ssize_t n = offset < 0 ? ::write(fd, bytes, count) : ::pwrite(fd, bytes, count, offset);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so it gets words of its own. Treating it as a failure
        // also keeps the loop from turning for ever.
        if (n <= 0) throw FileError("cannot write " + name + ": " + (n < 0 ? reason() : std::string("no room")));
        bytes += n;
        count -= static_cast<size_t>(n);
        if (offset >= 0) offset += n;
    }
}

// A file of the board folder that holds other than `size` bytes is not
// one this board wrote: it is closed and refused.
void keep_if_sized(int& fd, size_t size, const std::string& name) {
    struct stat st {};
    ::fstat(fd, &st);
    if (static_cast<size_t>(st.st_size) != size) {
        ::close(fd);
        // Called from constructors, where a throw means that the destructor does not run. The
        // descriptor is therefore closed here, and -1 marks it as gone.
        fd = -1;
        throw FileError(name + " holds " + std::to_string(st.st_size) + " bytes, not " + std::to_string(size));
    }
}

}  // namespace

std::vector<uint8_t> read_regular_file(const fs::path& file, const std::string& what) {
    const int fd = open_regular(file, O_RDONLY, what, "read");
    try {
        auto bytes = read_fd(fd, what + " " + file.string());
        ::close(fd);
        return bytes;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

OpenFile::OpenFile(const fs::path& file, size_t size, const std::string& what)
    : fd_(open_regular(file, O_RDWR, what, "write")), size_(size), name_(what + " " + file.string()) {
    keep_if_sized(fd_, size, name_);
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The member initialisers have set fd_ to -1 by now, so the assignment finds nothing to close.
OpenFile::OpenFile(OpenFile&& other) noexcept { *this = std::move(other); }

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        size_ = other.size_;
        name_ = std::move(other.name_);
        // Without this both objects would close the same number, and the second close could hit a
        // file opened since.
        other.fd_ = -1;
    }
    return *this;
}

std::vector<uint8_t> OpenFile::read_all() const {
    auto bytes = read_fd(fd_, name_);
    // The size was checked at open, so another length means that something changed the file during
    // the run.
    if (bytes.size() != size_) throw FileError(name_ + " changed size while it was read");
    return bytes;
}

// The range is not compared with size_: the caller keeps offset + count within it. A write past
// the end would lengthen the file, and read_all would refuse it from then on.
void OpenFile::write_at(size_t offset, const uint8_t* bytes, size_t count) const {
    write_fd(fd_, bytes, count, static_cast<off_t>(offset), name_);
}

KeptFile::KeptFile(const fs::path& file, size_t size, const std::string& what)
    : file_(file), fd_(open_regular(file, O_RDWR, what, "write")), size_(size), name_(what + " " + file.string()) {
    keep_if_sized(fd_, size, name_);
    // Its room is taken now, before anything depends on it.
    make_spare();
    // Writes the content just read into the spare and swaps, so both files then have their full
    // size. The temporary vector lives until the call returns, which keeps the pointer valid.
    replace(read_all().data(), size);
}

KeptFile::~KeptFile() {
    for (int fd : {fd_, spare_fd_}) {
        if (fd >= 0) ::close(fd);
    }
}

KeptFile::KeptFile(KeptFile&& other) noexcept { *this = std::move(other); }

KeptFile& KeptFile::operator=(KeptFile&& other) noexcept {
    if (this != &other) {
        this->~KeptFile();
        file_ = std::move(other.file_);
        fd_ = std::exchange(other.fd_, -1);
        spare_fd_ = std::exchange(other.spare_fd_, -1);
        size_ = other.size_;
        name_ = std::move(other.name_);
    }
    return *this;
}

void KeptFile::make_spare() {
    const fs::path spare = file_.string() + ".spare";
    // Without O_TRUNC, a spare left by an earlier run keeps the room it has. O_NOFOLLOW makes a
    // symbolic link of that name fail the open, so the write cannot land in the link's target.
    spare_fd_ = ::open(spare.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (spare_fd_ < 0) throw FileError("cannot write " + name_ + ".spare: " + reason());
}

std::vector<uint8_t> KeptFile::read_all() const {
    auto bytes = read_fd(fd_, name_);
    if (bytes.size() != size_) throw FileError(name_ + " changed size while it was read");
    return bytes;
}

void KeptFile::replace(const uint8_t* bytes, size_t count) {
    // The spare is missing after a write that had to use the plain rename below.
    if (spare_fd_ < 0) make_spare();
    const fs::path spare = file_.string() + ".spare";
    // Overwrites the older version from its start. The ftruncate then cuts off what a longer one
    // would leave behind the new end.
    write_fd(spare_fd_, bytes, count, 0, name_);
    if (::ftruncate(spare_fd_, static_cast<off_t>(count)) != 0)
        throw FileError("cannot write " + name_ + ": " + reason());
    if (::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, file_.c_str(), RENAME_EXCHANGE) == 0) {
        // Descriptors follow the files and not their names, so after the exchange the two numbers
        // trade places: fd_ is again the file under the real name.
        std::swap(fd_, spare_fd_);
    } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        // The spare takes over the name and the old file loses its own. Its descriptor is closed,
        // and spare_fd_ becomes -1 so that the next replace makes a new spare.
        if (::rename(spare.c_str(), file_.c_str()) != 0) throw FileError("cannot write " + name_ + ": " + reason());
        ::close(fd_);
        fd_ = std::exchange(spare_fd_, -1);
    } else {
        throw FileError("cannot write " + name_ + ": " + reason());
    }
    size_ = count;
}

OutputFile::OutputFile(const fs::path& file, const std::string& what) : name_(what + " " + file.string()) {
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
    // ENXIO is what a non-blocking open for writing gives on a FIFO without a reader.
    if (fd_ < 0 && errno == ENXIO) throw FileError("cannot write " + name_ + ": a FIFO that nothing reads");
    if (fd_ < 0) throw FileError("cannot write " + name_ + ": " + reason());
    struct stat st {};
    ::fstat(fd_, &st);
    if (S_ISDIR(st.st_mode)) {
        ::close(fd_);
        throw FileError(name_ + " is a folder");
    }
    // Written at the end in one go: a reader of a FIFO may take its time.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

void OutputFile::write(const std::string& text) {
    write_fd(fd_, reinterpret_cast<const uint8_t*>(text.data()), text.size(), -1, name_);
}

void replace_file(const fs::path& file, const uint8_t* bytes, size_t size) {
    // The temporary stands in the same folder because rename cannot cross filesystems. mkstemp
    // makes it readable by its owner only, hence the fchmod before the rename.
    std::string temporary = file.string() + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) throw FileError("cannot write in " + file.parent_path().string() + ": " + reason());
    try {
        write_fd(fd, bytes, size, -1, file.string());
        ::fchmod(fd, 0644);
        ::close(fd);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        // Kept before the unlink, which may change errno.
        const std::string why = reason();
        ::unlink(temporary.c_str());
        throw FileError("cannot write " + file.string() + ": " + why);
    }
}

void check_writable_folder(const fs::path& dir, const std::string& what) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
        throw FileError("cannot use " + dir.string() + " as " + what + ": " +
                        (ec ? ec.message() : std::string("it is not a folder")));
    }
    // Making a real file also finds a read-only filesystem, which the folder's existence alone
    // would not show.
    std::string probe = (dir / ".t29board-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) throw FileError("cannot write in " + what + " " + dir.string() + ": " + reason());
    ::close(fd);
    ::unlink(probe.c_str());
}

}  // namespace runner
