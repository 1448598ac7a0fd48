// t29bench: how long Backup, Verify and Upload of a 128 KB image take on
// the virtual board for each accepted part, set against the least the
// hardware needs; how much faster t29board runs them than the board would;
// the size of T29FLASH.COM and the time of the test suite. It prints
// Markdown, for the README.
//
// Each operation runs as a person runs it: the real T29FLASH.COM in
// t29board from a key script, on a fresh board folder. Its virtual time is
// read from the board's status line at two key waits: the one for the Y
// that commences the operation and the one after it. Its wall time is that
// of a run that presses the Y less that of one that stops at the prompt,
// so that starting t29board and reaching the prompt do not count.
//
// Usage: t29bench [--runs N] [--suite BUILD_DIR]
//   --runs N           runs of each kind; the fastest counts (default 5)
//   --suite BUILD_DIR  also time ctest over that build tree
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/child.h"
#include "bench/limits.h"
#include "board/flash_chip.h"

namespace {

namespace fs = std::filesystem;
using bench::Operation;

constexpr double upload_ratio_limit = 1.05;  // Upload against the physical limit, at most
constexpr double upload_speed_up_goal = 10;  // t29board against the board, at least

struct OperationRow {
    Operation operation;
    const char* name;
    const char* to_prompt;  // the keys up to "Press Y to commence"
    const char* result;     // what the screen says when it went well
};

// Verify compares with the image the flash holds, so it reads all of it.
constexpr OperationRow operations[] = {
    {Operation::backup, "Backup", "1 Enter 'BACKUP.BIN' Enter", "Backup completed successfully."},
    {Operation::verify, "Verify", "2 Enter 'IMAGE.BIN' Enter", "Flash compared OK with backup file."},
    {Operation::upload, "Upload", "3 Enter 'NEW.BIN' Enter", "Success.  The new BIOS is installed in Flash."},
};

struct Measurement {
    bool done = false;     // the screen showed the operation's success
    double virtual_s = 0;  // from the Y to the next key wait
    double wall_s = 0;     // t29board doing the same
};

struct Options {
    int runs = 5;
    std::optional<fs::path> suite;
};

std::string chip_id(const board::ChipTraits& chip) {
    char id[8];
    std::snprintf(id, sizeof id, "%02X:%02X", chip.manufacturer, chip.device);
    return id;
}

// The same bytes every time, so that runs compare.
std::vector<uint8_t> image(uint32_t seed) {
    std::vector<uint8_t> bytes(board::FlashChip::size);
    uint32_t x = seed;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

void write_file(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A board folder whose drive holds the image the flash starts with and
// the one to upload.
void prepare_board(const fs::path& board, const fs::path& flash_image) {
    fs::remove_all(board);
    fs::create_directories(board / "drive");
    fs::copy_file(flash_image, board / "drive" / "IMAGE.BIN");
    write_file(board / "drive" / "NEW.BIN", image(0x5EED2));
}

// The virtual time on a "board: ..." line: "... | 10.710344 s | ...".
std::optional<double> status_time(const std::string& line) {
    if (line.rfind("board: ", 0) != 0) return std::nullopt;
    const size_t end = line.find(" s |");
    const size_t start = end == std::string::npos ? end : line.rfind("| ", end);
    if (start == std::string::npos) return std::nullopt;
    return std::stod(line.substr(start + 2, end - start - 2));
}

// The status time at the wait for the Y, the last one, and whether the
// result came up after the Y.
Measurement read_run(const std::string& out, const char* result) {
    Measurement m;
    std::istringstream lines(out);
    std::string line;
    bool after_y = false, waiting_for_y = false;
    std::optional<double> at_y, last;
    while (std::getline(lines, line)) {
        if (line.rfind("--- key wait ", 0) == 0) waiting_for_y = line.find("next key y ---") != std::string::npos;
        if (after_y && line.find(result) != std::string::npos) m.done = true;
        if (const auto t = status_time(line)) {
            last = t;
            if (waiting_for_y) {
                at_y = t;
                after_y = true;
            }
        }
    }
    if (at_y && last) {
        m.virtual_s = *last - *at_y;
    } else {
        m.done = false;
    }
    return m;
}

// The fastest of `runs` runs of t29board with `keys`, each on a fresh board.
bench::ChildRun fastest_run(const board::ChipTraits& chip, const std::string& keys, const fs::path& work, int runs) {
    const fs::path flash_image = work / "flash.bin";
    const fs::path board = work / "board";
    bench::ChildRun best;
    for (int i = 0; i < runs; ++i) {
        prepare_board(board, flash_image);
        bench::ChildRun run = bench::run_child({T29BOARD, "--com", T29FLASH_COM, "--board", board.string(),
                                                "--flash-image", flash_image.string(), "--chip", chip_id(chip),
                                                "--keys", keys});
        if (i == 0 || run.wall_s < best.wall_s) best = std::move(run);
    }
    return best;
}

Measurement measure(const board::ChipTraits& chip, const OperationRow& op, const fs::path& work, int runs) {
    const bench::ChildRun with_y = fastest_run(chip, std::string(op.to_prompt) + " y", work, runs);
    const bench::ChildRun to_prompt = fastest_run(chip, op.to_prompt, work, runs);
    Measurement m = read_run(with_y.out, op.result);
    m.wall_s = with_y.wall_s - to_prompt.wall_s;
    return m;
}

std::string cpu_model() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown";
}

std::string format(const char* f, double v) {
    char b[32];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

void print_machine() {
    std::cout << "Machine: " << std::thread::hardware_concurrency() << " processors (nproc), " << cpu_model()
              << "\n\n";
    std::error_code ec;
    const auto size = fs::file_size(T29FLASH_COM, ec);
    std::cout << "T29FLASH.COM: " << (ec ? std::string("not built") : std::to_string(size) + " bytes") << "\n\n";
}

void print_suite(const fs::path& build) {
    const std::string jobs = std::to_string(std::thread::hardware_concurrency());
    const bench::ChildRun run =
        bench::run_child({"ctest", "--test-dir", build.string(), "-j", jobs, "--timeout", "600"});
    std::string summary = "no summary";
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("tests passed") != std::string::npos) summary = line;
    }
    std::cout << "Test suite (ctest -j " << jobs << " on " << build.string() << "): " << format("%.1f s", run.wall_s)
              << ", " << summary << "\n\n";
}

struct Verdict {
    double worst_ratio = 0;
    double slowest_speed_up = 0;
    std::string slowest_part;
    bool all_done = true;
};

void print_row(const board::ChipTraits& chip, const OperationRow& op, const Measurement& m, Verdict& verdict) {
    const double limit = bench::physical_limit_s(op.operation, chip);
    const double ratio = m.virtual_s / limit;
    const double speed_up = m.virtual_s / m.wall_s;
    std::cout << "| " << chip_id(chip) << " " << chip.part << " | " << chip.write_cycle_us / 1000 << " ms | " << op.name
              << " | ";
    if (!m.done) {
        std::cout << "did not finish | " << format("%.4f s", limit) << " | | | |\n";
        verdict.all_done = false;
        return;
    }
    std::cout << format("%.4f s", m.virtual_s) << " | " << format("%.4f s", limit) << " | " << format("%.3f", ratio)
              << " | " << format("%.4f s", m.wall_s) << " | " << format("%.3f", m.wall_s / m.virtual_s) << " ("
              << format("%.1f", speed_up) << "x) |\n";
    if (op.operation != Operation::upload) return;
    verdict.worst_ratio = std::max(verdict.worst_ratio, ratio);
    if (verdict.slowest_part.empty() || speed_up < verdict.slowest_speed_up) {
        verdict.slowest_speed_up = speed_up;
        verdict.slowest_part = chip_id(chip);
    }
}

bool print_verdict(const Verdict& v) {
    const bool close = v.all_done && v.worst_ratio <= upload_ratio_limit;
    const bool fast = v.all_done && v.slowest_speed_up >= upload_speed_up_goal;
    std::cout << "\nUpload within " << format("%.2f", upload_ratio_limit) << " of the physical limit on every part: "
              << (close ? "yes" : "NO") << " (largest " << format("%.3f", v.worst_ratio) << ")\n"
              << "t29board runs an Upload at least " << format("%.0f", upload_speed_up_goal)
              << " times faster than the board: " << (fast ? "yes" : "NO") << " (slowest "
              << format("%.1f", v.slowest_speed_up) << "x, " << v.slowest_part << ")\n";
    return close && fast;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            o.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--suite" && i + 1 < argc) {
            o.suite = argv[++i];
        } else {
            throw std::invalid_argument("usage: t29bench [--runs N] [--suite BUILD_DIR]");
        }
    }
    return o;
}

fs::path make_work_dir() {
    std::string pattern = (fs::temp_directory_path() / "t29bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder in the temporary directory");
    return pattern;
}

int run(const Options& options) {
    print_machine();
    if (options.suite) print_suite(*options.suite);
    const fs::path work = make_work_dir();
    write_file(work / "flash.bin", image(0x1DEA5));
    std::cout << "Virtual time on the board against the physical limit of the same work; the wall time of "
                 "t29board doing it against the virtual time (fastest of "
              << options.runs << " runs).\n\n"
              << "| part | write cycle | operation | virtual time | physical limit | ratio | t29board wall | "
                 "wall / virtual |\n"
              << "|---|---|---|---|---|---|---|---|\n";
    Verdict verdict;
    for (const auto& chip : board::chip_table()) {
        if (!chip.writable) continue;
        for (const auto& op : operations) print_row(chip, op, measure(chip, op, work, options.runs), verdict);
    }
    fs::remove_all(work);
    return print_verdict(verdict) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "t29bench: " << e.what() << "\n";
        return 2;
    }
}
