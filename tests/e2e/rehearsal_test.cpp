// The rehearsal an owner runs before touching the real board: t29rehearse
// on a generated backup and a generated BIOS image, its report read back,
// its figures set against what this test works out from the two files and
// the parts' published timings, and its pictures decoded.
#include <expat.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "board/flash_chip.h"
#include "board/machine.h"
#include "board_run.h"

namespace {

namespace fs = std::filesystem;
using e2e::BoardRun;
using e2e::read_bytes;
using e2e::write_bytes;

constexpr uint32_t flash_size = 0x20000;
constexpr uint32_t page_size = 128;
constexpr uint32_t boot_block = 0x2000;
constexpr int status_installed = 0, status_not_installed = 1;

// A pass writes the six-byte unprotect command, page 0 erased, every page
// and the three-byte prefix before the last; each load then waits out its
// byte-load window and write cycle; then the whole part is read back.
constexpr uint64_t bytes_written = 6 + page_size + flash_size + 3;
constexpr uint64_t write_cycles = flash_size / page_size + 1;
// The polls end up to one poll after each cycle, and the program pauses
// between steps: a thousandth of the whole is ample for both.
constexpr double at_risk_tolerance = 1e-3;

double expected_at_risk_s(const board::ChipTraits& chip) {
    const uint64_t cycle_ns = (uint64_t{chip.write_cycle_us} + chip.load_timeout_us) * 1000;
    const uint64_t bus_ns = (bytes_written + flash_size) * board::Machine::isa_flash_byte_ns;
    return static_cast<double>(write_cycles * cycle_ns + bus_ns) / 1e9;
}

// An owner's backup: varied bytes, none of them erased, and a far jump
// at F000:FFF0 as a BIOS has.
std::vector<uint8_t> backup_image() {
    std::vector<uint8_t> b(flash_size);
    uint32_t x = 0x2545F491;
    for (auto& byte : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<uint8_t>(x >> 24) & 0xFE;
    }
    const uint8_t reset[] = {0xEA, 0x5B, 0xE0, 0x00, 0xF0};
    std::copy(std::begin(reset), std::end(reset), b.end() - 16);
    return b;
}

// A new BIOS of `size` bytes: the backup's top, its boot block kept, two
// of every three pages below that changed.
std::vector<uint8_t> new_bios(const std::vector<uint8_t>& backup, uint32_t size) {
    std::vector<uint8_t> file(backup.end() - size, backup.end());
    for (uint32_t k = 0; k < size; ++k) {
        const uint32_t offset = flash_size - size + k;
        if (offset < flash_size - boot_block && (offset / page_size) % 3 != 0) file[k] ^= 0x5A;
    }
    return file;
}

// The pages of the flash that installing `file` changes, as this test sees it.
int pages_changed(const std::vector<uint8_t>& backup, const std::vector<uint8_t>& file) {
    int pages = 0;
    for (uint32_t page = 0; page < flash_size / page_size; ++page) {
        bool differs = false;
        for (uint32_t offset = page * page_size; offset < (page + 1) * page_size; ++offset) {
            const uint32_t below = flash_size - static_cast<uint32_t>(file.size());
            const uint8_t installed = offset < below ? 0xFF : file[offset - below];
            differs = differs || installed != backup[offset];
        }
        pages += differs;
    }
    return pages;
}

// The rest of the line after `label`, without its full stop.
std::string field(const std::string& report, const std::string& label) {
    const size_t at = report.find(label);
    if (at == std::string::npos) return "(no " + label + ")";
    std::string value = report.substr(at + label.size(), report.find('\n', at) - at - label.size());
    if (!value.empty() && value.back() == '.') value.pop_back();
    return value;
}

// A part's section of the report, up to the next part's.
std::string section(const std::string& report, const board::ChipTraits& chip) {
    const size_t at = report.find("\n## " + std::string(chip.part) + " (");
    if (at == std::string::npos) return {};
    return report.substr(at, report.find("\n## ", at + 1) - at);
}

double at_risk_s(const std::string& text) {
    const std::string label = "Time at risk: ";
    const size_t at = text.find(label);
    if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(text[at + label.size()]))) return -1;
    return std::stod(text.substr(at + label.size()));
}

// Each "x" of `text` that stands between `open` and `close`.
std::vector<std::string> between(const std::string& text, const std::string& open, const std::string& close) {
    std::vector<std::string> found;
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const size_t from = at + open.size();
        const size_t to = text.find(close, from);
        if (to != std::string::npos) found.push_back(text.substr(from, to - from));
    }
    return found;
}

std::set<std::string> warnings(const std::string& report) {
    const auto titles = between(report, "\n- Warning: ", ".");
    return {titles.begin(), titles.end()};
}

// The files of the report's pictures: "![caption](file)".
std::vector<std::string> picture_links(const std::string& report) {
    std::vector<std::string> links;
    for (const auto& image : between(report, "![", ")")) links.push_back(image.substr(image.find("](") + 2));
    return links;
}

bool decodes_as_png(const fs::path& file) {
    const auto bytes = read_bytes(file);
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() < 8 || !std::equal(std::begin(signature), std::end(signature), bytes.begin())) return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    return read && image.width == 720 && image.height == 400;
}

struct Xml {
    bool parsed = false;
    std::string root;
    std::map<std::string, int> elements;
};

Xml parse_xml(const fs::path& file) {
    const auto bytes = read_bytes(file);
    Xml xml;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &xml);
    XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char**) {
        auto& x = *static_cast<Xml*>(data);
        if (x.root.empty()) x.root = name;
        ++x.elements[name];
    });
    xml.parsed = XML_Parse(parser, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 1) ==
                 XML_STATUS_OK;
    XML_ParserFree(parser);
    return xml;
}

// The owner's folder: the two files side by side.
struct Owner {
    e2e::TempDir dir;
    std::vector<uint8_t> backup = backup_image();

    explicit Owner(const std::vector<uint8_t>& file) {
        write_bytes(dir.path() / "MYBOARD.BIN", backup);
        write_bytes(dir.path() / "NEW.ROM", file);
    }
    // From another folder, with the owner's names relative to theirs.
    BoardRun rehearse(const std::vector<std::string>& more) const {
        std::vector<std::string> args = {"--caller-dir", dir.path().string(), "--com", T29FLASH_COM, "--rehearse",
                                         "NEW.ROM", "--flash-image", "MYBOARD.BIN"};
        args.insert(args.end(), more.begin(), more.end());
        return e2e::run_program(T29REHEARSE, args);
    }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
        return names;
    }
};

void expect_pictures(const fs::path& report_dir, const std::string& report, const std::string& part) {
    const std::vector<std::string> links = picture_links(report);
    std::set<std::string> linked(links.begin(), links.end());
    for (const char* name : {"start.png", "backup-commence.png", "backup-wait.png", "backup-result.png",
                             "verify-commence.png", "verify-wait.png", "verify-result.png", "upload-commence.png",
                             "upload-wait.png", "upload-result.png", "upload.svg"}) {
        EXPECT_TRUE(linked.count(part + "/" + name)) << part << "/" << name << " is not in the report";
    }
    for (const auto& link : links) {
        const fs::path file = report_dir / link;
        if (file.extension() == ".png") {
            EXPECT_TRUE(decodes_as_png(file)) << link;
            continue;
        }
        Xml svg = parse_xml(file);
        EXPECT_TRUE(svg.parsed) << link;
        EXPECT_EQ(svg.root, "svg") << link;
        EXPECT_GE(svg.elements["polyline"], 2) << link;  // the pages and their polls
    }
}

}  // namespace

TEST(Rehearsal, a_128_kb_image_on_every_part_lands_whole_and_is_at_risk_for_its_write_cycles) {
    const auto backup = backup_image();
    const auto file = new_bios(backup, flash_size);
    Owner owner(file);
    const auto before = owner.entries();
    const fs::path report_dir = owner.dir.path() / "report";
    const BoardRun r = owner.rehearse({"--chip", "all", "--report", "report", "--no-what-if"});
    ASSERT_EQ(r.status, status_installed) << r.out << r.err;

    EXPECT_EQ(field(r.out, "- Where it lands: "), "128 KB at 0x00000-0x1FFFF");
    const int changed = pages_changed(backup, file);
    ASSERT_EQ(changed, 640);  // two of every three of the 960 pages below the boot block
    EXPECT_EQ(field(r.out, "- Pages that change: ").rfind(std::to_string(changed) + " of 1024 pages", 0), 0u)
        << field(r.out, "- Pages that change: ");
    EXPECT_TRUE(warnings(r.out).empty()) << r.out;

    int parts = 0;
    for (const auto& chip : board::chip_table()) {
        const std::string s = section(r.out, chip);
        if (!chip.writable) {
            EXPECT_TRUE(s.empty()) << chip.part;
            continue;
        }
        ++parts;
        ASSERT_FALSE(s.empty()) << chip.part << " has no section";
        EXPECT_NE(s.find("| Backup | \"Backup completed successfully.\" |"), std::string::npos) << s;
        EXPECT_NE(s.find("| Verify of that backup | \"Flash compared OK with backup file.\" |"), std::string::npos);
        EXPECT_NE(s.find("| Upload | \"Success.  The new BIOS is installed in Flash.\" |"), std::string::npos);
        EXPECT_NE(s.find("\"Press any key to restart your computer...\", and at the key: reset; CMOS settings cleared"),
                  std::string::npos)
            << s;
        EXPECT_NE(s.find("The flash after the run: the new image."), std::string::npos);
        const double expected = expected_at_risk_s(chip);
        EXPECT_NEAR(at_risk_s(s), expected, expected * at_risk_tolerance) << chip.part;
        expect_pictures(report_dir, s, chip.part);
    }
    EXPECT_EQ(parts, 4);

    // The report written is the one printed; the owner's files are as they were.
    const std::string written(reinterpret_cast<const char*>(read_bytes(report_dir / "report.md").data()),
                              read_bytes(report_dir / "report.md").size());
    EXPECT_EQ(r.out.rfind(written, 0), 0u);
    EXPECT_EQ(read_bytes(owner.dir.path() / "MYBOARD.BIN"), backup);
    EXPECT_EQ(read_bytes(owner.dir.path() / "NEW.ROM"), file);
    auto after = owner.entries();
    after.erase("report");
    EXPECT_EQ(after, before);
}

TEST(Rehearsal, a_64_kb_image_lands_at_the_top_and_the_what_ifs_end_as_the_program_says) {
    const auto backup = backup_image();
    const auto file = new_bios(backup, 0x10000);
    Owner owner(file);
    const board::ChipTraits& chip = board::chip_traits(board::ChipKind::winbond_c1);
    const fs::path report_dir = owner.dir.path() / "report";
    const BoardRun r = owner.rehearse({"--chip", "DA:C1", "--report", report_dir.string()});
    ASSERT_EQ(r.status, status_installed) << r.out << r.err;

    EXPECT_EQ(field(r.out, "- Where it lands: "), "64 KB at 0x10000-0x1FFFF, 0xFF below");
    const int changed = pages_changed(backup, file);
    // The lower half erased; of pages 512-959 below the boot block, all but the 149 multiples of 3.
    ASSERT_EQ(changed, 512 + 448 - 149);
    EXPECT_EQ(field(r.out, "- Pages that change: ").rfind(std::to_string(changed) + " of 1024 pages", 0), 0u);
    const std::string s = section(r.out, chip);
    const double expected = expected_at_risk_s(chip);
    EXPECT_NEAR(at_risk_s(s), expected, expected * at_risk_tolerance);
    expect_pictures(report_dir, s, chip.part);

    // Each what-if on its own line: the restore path puts the backup back,
    // a full disk leaves no backup file, five failed restores halt.
    EXPECT_NE(s.find("| the part fails verification twice | Upload: \"Not installed.  Original bios image "
                     "unchanged.\" | your backup, as before |"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("| the disk is full during the Backup | Backup: \"Disk error.  Backup file not generated.\" | "
                     "your backup, as before | none |"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("| all five restores fail as well | Upload: no result on the screen (the board: halt) | "
                     "neither image"),
              std::string::npos)
        << s;
    // The restore path: the new image and two restores, each a pass of its own.
    Xml restore = parse_xml(report_dir / chip.part / "what-if-restore.svg");
    EXPECT_TRUE(restore.parsed);
    EXPECT_EQ(restore.elements["polyline"], 2 * 3);
    EXPECT_EQ(read_bytes(owner.dir.path() / "MYBOARD.BIN"), backup);
}

TEST(Rehearsal, each_warning_is_shown_for_a_file_with_its_fault_and_for_no_other) {
    const auto backup = backup_image();
    const std::string size = "a size the program refuses", jump = "no jump at the reset vector",
                      same = "the same as the flash already", boot = "the top 8 KB differ from the backup";
    auto without_jump = new_bios(backup, 0x10000);
    std::fill(without_jump.end() - 16, without_jump.end(), 0x90);
    auto new_boot_block = new_bios(backup, 0x10000);
    new_boot_block[0x10000 - boot_block] ^= 0x01;
    const auto clean = new_bios(backup, 0x10000);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::set<std::string> expected;
        const char* upload_line;
    } cases[] = {
        {"clean", clean, {}, "Success.  The new BIOS is installed in Flash."},
        // The reset vector lies in the boot block, so changing one changes the other.
        {"no jump", without_jump, {jump, boot}, "Success.  The new BIOS is installed in Flash."},
        {"the flash's own image", backup, {same}, "Success.  The new BIOS is installed in Flash."},
        {"a new boot block", new_boot_block, {boot}, "Success.  The new BIOS is installed in Flash."},
        {"1000 bytes", std::vector<uint8_t>(clean.end() - 1000, clean.end()), {size},
         "Not installed.  BIOS filesize is wrong."},
        {"132096 bytes", std::vector<uint8_t>(132096, 0xEA), {size}, "Not installed.  BIOS filesize is wrong."},
        {"empty", {}, {size}, "Not installed.  BIOS filesize is wrong."},
    };
    for (const auto& c : cases) {
        Owner owner(c.file);
        const BoardRun r = owner.rehearse({"--chip", "BF:07", "--no-what-if"});
        const bool installs = std::string(c.upload_line).rfind("Success", 0) == 0;
        EXPECT_EQ(r.status, installs ? status_installed : status_not_installed) << c.name << r.err;
        EXPECT_EQ(warnings(r.out), c.expected) << c.name << "\n" << r.out;
        // A warning never stops the rehearsal: the program answers for itself.
        EXPECT_NE(r.out.find("| Upload | \"" + std::string(c.upload_line) + "\" |"), std::string::npos) << c.name;
        if (!installs) {
            EXPECT_NE(r.out.find("Time at risk: none."), std::string::npos) << c.name;
        }
    }
}

TEST(Rehearsal, a_board_folder_the_owner_names_is_used_and_keeps_its_own_files) {
    const auto backup = backup_image();
    const auto file = new_bios(backup, flash_size);
    Owner owner(file);
    const fs::path board = owner.dir.path() / "board";
    fs::create_directories(board / "drive");
    const std::vector<uint8_t> theirs = {'m', 'i', 'n', 'e'};
    write_bytes(board / "drive" / "NEW.ROM", theirs);
    const BoardRun r = owner.rehearse({"--chip", "BF:07", "--no-what-if", "--board", "board"});
    ASSERT_EQ(r.status, status_installed) << r.out << r.err;
    EXPECT_EQ(read_bytes(board / "drive" / "NEW.ROM"), theirs);
    EXPECT_EQ(read_bytes(board / "drive" / "NEW2.ROM"), file);
    EXPECT_EQ(read_bytes(board / "drive" / "BACKUP.BIN"), backup);
    EXPECT_EQ(read_bytes(board / "flash.bin"), file);  // what the run left: the new BIOS installed
    EXPECT_EQ(read_bytes(owner.dir.path() / "MYBOARD.BIN"), backup);
}

// --- the command line --------------------------------------------------------

TEST(RehearsalCommandLine, anything_unusable_gives_one_line_and_status_2) {
    const Owner owner(new_bios(backup_image(), flash_size));
    const std::string caller = owner.dir.path().string();
    const std::vector<std::vector<std::string>> cases = {
        {"--caller-dir", caller},
        {"--caller-dir", caller, "--rehearse", "NEW.ROM"},
        {"--caller-dir", caller, "--flash-image", "MYBOARD.BIN"},
        {"--caller-dir", caller, "--rehearse", "--flash-image", "MYBOARD.BIN"},
        {"--caller-dir", caller, "--rehearse", "NEW.ROM", "--flash-image", "MYBOARD.BIN", "--chip", "29C010"},
        {"--caller-dir", caller, "--rehearse", "NEW.ROM", "--flash-image", "MYBOARD.BIN", "--chip", "unknown"},
        {"--caller-dir", caller, "--rehearse", "NEW.ROM", "--flash-image", "MYBOARD.BIN", "--no-such-option"},
        {"--caller-dir", caller, "--rehearse", "NEW.ROM", "--flash-image", "MYBOARD.BIN", "MORE.ROM"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        const BoardRun r = e2e::run_program(T29REHEARSE, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("t29rehearse: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(owner.entries(), (std::set<std::string>{"MYBOARD.BIN", "NEW.ROM"}));
}

// The help's entry of each option: its first line, where the option is
// named, and the lines below it until the next option. How the entry is
// laid out is the command-line library's; what it says is ours.
std::map<std::string, std::string> help_entries(const std::string& help) {
    std::map<std::string, std::string> entries;
    std::string* entry = nullptr;
    size_t at = 0;
    while (at < help.size()) {
        const size_t end = std::min(help.find('\n', at), help.size());
        const std::string line = help.substr(at, end - at);
        at = end + 1;
        const size_t name = line.find("--");
        const size_t text = line.find_first_not_of(' ');
        if (name != std::string::npos && text != std::string::npos && line[text] == '-') {
            const size_t name_end = line.find_first_of(" =[", name);
            entry = &entries[line.substr(name, name_end - name)];
        }
        if (entry != nullptr) *entry += line + "\n";
    }
    return entries;
}

TEST(RehearsalCommandLine, help_marks_what_is_required_and_names_the_defaults) {
    const BoardRun r = e2e::run_program(T29REHEARSE, {"--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Usage: t29rehearse [OPTIONS]"), std::string::npos) << r.out;
    struct Option {
        std::string name, value;  // the value's name, or none for a flag
        bool required;
        std::string default_value;
    };
    const Option options[] = {
        {"--rehearse", "NEW.ROM", true, ""},    {"--flash-image", "FILE", true, ""},
        {"--chip", "KIND|all", false, "1F:D5"}, {"--report", "DIR", false, ""},
        {"--board", "DIR", false, ""},          {"--com", "FILE", false, T29FLASH_COM},
        {"--caller-dir", "DIR", false, ""},     {"--no-what-if", "", false, ""},
    };
    const std::map<std::string, std::string> entries = help_entries(r.out);
    for (const Option& o : options) {
        const auto entry = entries.find(o.name);
        ASSERT_NE(entry, entries.end()) << o.name << "\n" << r.out;
        const std::string& e = entry->second;
        const std::string first_line = e.substr(0, e.find('\n'));
        EXPECT_NE(first_line.find(o.name + " " + o.value), std::string::npos) << e;
        EXPECT_EQ(e.find("REQUIRED") != std::string::npos, o.required) << e;
        if (!o.default_value.empty()) {
            EXPECT_NE(e.find(o.default_value), std::string::npos) << e;
        }
    }
}
