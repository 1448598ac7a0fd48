// t29bench: how long Backup, Verify and Upload of a 128 KB image take on
// the virtual board for each accepted part, set against the least the
// hardware needs; how much faster t29board runs them than the board would;
// the size of T29FLASH.COM and the time of the test suite. It prints
// Markdown, for docs/measurements.md.
//
// Each operation runs as a person runs it from a key script: the real
// T29FLASH.COM on t29board's own engine (the runner's ProgramRun, as
// t29board --keys runs it, less the printed screens and the board folder),
// on a fresh drive folder. The virtual and the host's clock are both read
// at two marks of the script: the key wait for the Y that commences the
// operation and the one after it. The t29board program then runs each
// Upload too, start to end, start-up and printed screens included, and
// again with --strict.
//
// Usage: t29bench [--runs N] [--suite BUILD_DIR] [--schedules N]
//   --runs N           runs of each operation; the fastest counts (default 5)
//   --suite BUILD_DIR  also time the test command over that build tree, on
//                      the processors this program was given, and the fault
//                      campaigns of that tree: schedules per second
//   --schedules N      schedules of the random campaign timed (default 100)
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/bench/child.h"
#include "host/bench/limits.h"
#include "host/board/devices/flash_chip.h"
#include "host/runner/program_run.h"

namespace {

namespace fs = std::filesystem;
using bench::Operation;

constexpr double upload_ratio_limit = 1.05;  // Upload against the physical limit, at most
constexpr double upload_speed_up_goal = 50;  // t29board against the board, at least

struct OperationRow {
    Operation operation;
    const char* name;
    // The operation is timed from @commence, where the Y that commences it
    // is asked for, to @done, the key wait after it.
    const char* keys;
    const char* result;  // what the screen says when it went well
};

// Verify compares with the image the flash holds, so it reads all of it.
constexpr OperationRow operations[] = {
    {Operation::backup, "Backup", "1 Enter 'BACKUP.BIN' Enter @commence y @done", "Backup completed successfully."},
    {Operation::verify, "Verify", "2 Enter 'IMAGE.BIN' Enter @commence y @done", "Flash compared OK with backup file."},
    {Operation::upload, "Upload", "3 Enter 'NEW.BIN' Enter @commence y @done",
     "Success.  The new BIOS is installed in Flash."},
};

struct Measurement {
    bool done = false;     // the screen showed the operation's success
    double virtual_s = 0;  // from the Y to the next key wait
    double wall_s = 0;     // the same stretch, on the host's clock
};

struct Options {
    int runs = 5;
    std::optional<fs::path> suite;
    int schedules = 100;
};

constexpr const char* random_campaign_seed = "1995";  // the test's own

std::string chip_id(const board::ChipTraits& chip) {
    char id[8];
    std::snprintf(id, sizeof id, "%02X:%02X", chip.manufacturer, chip.device);
    return id;
}

std::string format(const char* f, double v) {
    char b[32];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

struct Verdict {
    double worst_ratio = 0;
    double slowest_speed_up = 0;
    std::string slowest_part;
    bool all_done = true;
};

void note_upload_speed_up(Verdict& verdict, const board::ChipTraits& chip, double speed_up) {
    if (verdict.slowest_part.empty() || speed_up < verdict.slowest_speed_up) {
        verdict.slowest_speed_up = speed_up;
        verdict.slowest_part = chip_id(chip);
    }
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

std::vector<uint8_t> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A drive that holds the image the flash starts with and the one to upload.
void prepare_drive(const fs::path& drive, const std::vector<uint8_t>& flash) {
    fs::remove_all(drive);
    fs::create_directories(drive);
    write_file(drive / "IMAGE.BIN", flash);
    write_file(drive / "NEW.BIN", image(0x5EED2));
}

Measurement run_once(const board::ChipTraits& chip, const OperationRow& op, const fs::path& drive,
                     const std::vector<uint8_t>& com, const std::vector<uint8_t>& flash) {
    prepare_drive(drive, flash);
    runner::RunSetup setup;
    setup.com = com;
    setup.config.flash.kind = chip.kind;
    setup.board = runner::BareDrive{drive, flash};
    setup.keys = runner::parse_key_script(op.keys);
    runner::ProgramRun run(std::move(setup));
    run.run();

    Measurement m;
    const runner::MarkSeen* start = run.at("commence");
    const runner::MarkSeen* end = run.at("done");
    if (start == nullptr || end == nullptr) return m;
    m.done = end->board_ns > start->board_ns &&
             std::any_of(end->rows.begin(), end->rows.end(),
                         [&](const std::string& row) { return row.find(op.result) != std::string::npos; });
    m.virtual_s = static_cast<double>(end->board_ns - start->board_ns) / 1e9;
    m.wall_s = std::chrono::duration<double>(end->wall - start->wall).count();
    return m;
}

Measurement measure(const board::ChipTraits& chip, const OperationRow& op, const fs::path& work,
                    const std::vector<uint8_t>& com, int runs) {
    const std::vector<uint8_t> flash = image(0x1DEA5);
    Measurement best;
    for (int i = 0; i < runs; ++i) {
        const Measurement m = run_once(chip, op, work / "drive", com, flash);
        if (i == 0 || m.wall_s < best.wall_s) best = m;
    }
    return best;
}

// The virtual time on t29board's last "board: ..." line ("... | 10.710344
// s | ..."), when the program waited for the key the script did not have.
std::optional<double> last_status_time(const std::string& out) {
    std::optional<double> t;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("board: ", 0) != 0) continue;
        const size_t end = line.find(" s |");
        const size_t start = end == std::string::npos ? end : line.rfind("| ", end);
        if (start != std::string::npos) t = std::stod(line.substr(start + 2, end - start - 2));
    }
    return t;
}

// The t29board program itself, from start to the key wait after the
// Upload: the same engine, with its start-up and the printed screens.
void print_t29board_upload(const board::ChipTraits& chip, const fs::path& work, int runs, bool strict,
                           Verdict& verdict) {
    const OperationRow& upload = operations[2];
    const fs::path board = work / "board";
    const fs::path flash_file = work / "flash.bin";
    write_file(flash_file, image(0x1DEA5));
    double wall_s = 0;
    std::optional<double> virtual_s;
    for (int i = 0; i < runs; ++i) {
        prepare_drive(board / "drive", image(0x1DEA5));
        std::vector<std::string> argv = {T29BOARD,       "--com",         T29FLASH_COM,        "--board",
                                         board.string(), "--flash-image", flash_file.string(), "--chip",
                                         chip_id(chip),  "--keys",        upload.keys};
        if (strict) argv.push_back("--strict");
        const bench::ChildRun run = bench::run_child(argv);
        if (i == 0 || run.wall_s < wall_s) {
            wall_s = run.wall_s;
            virtual_s = last_status_time(run.out);
        }
    }
    std::cout << "| " << chip_id(chip) << " " << chip.part << " | " << (strict ? "--strict" : "") << " | ";
    if (!virtual_s) {
        std::cout << "no status line | | |\n";
        if (!strict) note_upload_speed_up(verdict, chip, 0);
        return;
    }
    // The goal is the normal run's; the strict one is the price of its checks.
    if (!strict) note_upload_speed_up(verdict, chip, *virtual_s / wall_s);
    std::cout << format("%.4f s", *virtual_s) << " | " << format("%.3f s", wall_s) << " | "
              << format("%.1f", *virtual_s / wall_s) << "x |\n";
}

std::string cpu_model() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown";
}

// The processors this program may run on (taskset), which is what nproc
// counts and so what the test command gives ctest.
int processors_given() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

void print_machine() {
    std::cout << "Machine: " << std::thread::hardware_concurrency() << " processors, " << processors_given()
              << " of them given to this run (nproc), " << cpu_model() << "\n\n";
    std::error_code ec;
    const auto size = fs::file_size(T29FLASH_COM, ec);
    std::cout << "T29FLASH.COM: " << (ec ? std::string("not built") : std::to_string(size) + " bytes") << "\n\n";
}

// The last line of `out` that holds `marker`.
std::string line_with(const std::string& out, const std::string& marker) {
    std::string found;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(marker) != std::string::npos) found = line;
    }
    return found;
}

// The test command itself, on a tree already built: what is left of it is
// ctest, as many tests at once as there are processors given.
void print_suite(const fs::path& build) {
    const bench::ChildRun run =
        bench::run_child({"env", "T29_BUILD=" + fs::absolute(build).string(), T29_SOURCE_DIR "/tools/test.sh"});
    std::string summary = line_with(run.out, "tests passed");
    if (summary.empty()) summary = "no summary";
    std::cout << "The test command (tools/test.sh on " << build.string() << ", built, " << processors_given()
              << " processors): " << format("%.1f s", run.wall_s) << ", " << summary << "\n\n";
}

// A campaign of the suite's tree, as its test runs it: "... N of M
// schedules run ..." on its last line.
void print_campaign(const fs::path& build, const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {(build / "tests" / "e2e" / "t29campaign").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const bench::ChildRun run = bench::run_child(argv);
    const std::string summary = line_with(run.out, "campaign: ");
    const size_t count_at = summary.find(": ");
    const int count = count_at == std::string::npos ? 0 : std::atoi(summary.c_str() + count_at + 2);
    std::cout << "| " << name << " | " << count << " | " << format("%.1f s", run.wall_s) << " | "
              << format("%.2f", count / run.wall_s) << " | " << (run.status == 0 ? "kept" : "BROKEN") << " |\n";
}

void print_campaigns(const fs::path& build, int schedules) {
    std::cout << "The fault campaigns of " << build.string() << " (t29campaign, each schedule a t29board --strict "
              << "run of that tree on a thread of the campaign), on the same processors.\n\n"
              << "| campaign | schedules | wall | schedules per second | the rule |\n|---|---|---|---|---|\n";
    print_campaign(build, "listed", {});
    print_campaign(build, "random, seed " + std::string(random_campaign_seed),
                   {"--random", std::to_string(schedules), "--seed", random_campaign_seed});
    std::cout << "\n";
}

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
    note_upload_speed_up(verdict, chip, speed_up);
}

bool print_verdict(const Verdict& v) {
    const bool close = v.all_done && v.worst_ratio <= upload_ratio_limit;
    const bool fast = v.all_done && v.slowest_speed_up >= upload_speed_up_goal;
    std::cout << "\nUpload within " << format("%.2f", upload_ratio_limit)
              << " of the physical limit on every part: " << (close ? "yes" : "NO") << " (largest "
              << format("%.3f", v.worst_ratio) << ")\n"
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
        } else if (a == "--schedules" && i + 1 < argc) {
            o.schedules = std::max(1, std::atoi(argv[++i]));
        } else {
            throw std::invalid_argument("usage: t29bench [--runs N] [--suite BUILD_DIR] [--schedules N]");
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
    if (options.suite) {
        print_suite(*options.suite);
        print_campaigns(*options.suite, options.schedules);
    }
    const std::vector<uint8_t> com = read_file(T29FLASH_COM);
    const fs::path work = make_work_dir();
    std::cout << "Virtual time on the board against the physical limit of the same work; the wall time of "
                 "t29board doing it against the virtual time (fastest of "
              << options.runs << " runs).\n\n"
              << "| part | write cycle | operation | virtual time | physical limit | ratio | t29board wall | "
                 "wall / virtual |\n"
              << "|---|---|---|---|---|---|---|---|\n";
    Verdict verdict;
    for (const auto& chip : board::chip_table()) {
        if (!chip.writable) continue;
        for (const auto& op : operations) print_row(chip, op, measure(chip, op, work, com, options.runs), verdict);
    }
    std::cout << "\nThe t29board program running the same Upload from its key script, start to end "
                 "(fastest of "
              << options.runs << " runs), and with the strict processor.\n\n"
              << "| part | processor | run, virtual | run, wall | faster than the board |\n|---|---|---|---|---|\n";
    for (const bool strict : {false, true}) {
        for (const auto& chip : board::chip_table()) {
            if (chip.writable) print_t29board_upload(chip, work, options.runs, strict, verdict);
        }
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
