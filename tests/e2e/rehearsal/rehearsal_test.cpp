// The rehearsal an owner runs before touching the real board: t29rehearse
// on a generated backup and a generated BIOS image, its report read back,
// its figures set against what this test works out from the two files and
// the parts' published timings, and its pictures decoded.
#include <expat.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/board/devices/flash_chip.h"
#include "host/board/machine.h"
#include "tests/e2e/board_run.h"

namespace {

namespace fs = std::filesystem;
using e2e::BoardRun;
using e2e::read_bytes;
using e2e::read_text;
using e2e::write_bytes;

constexpr uint32_t flash_size = 0x20000;
constexpr uint32_t page_size = 128;
constexpr uint32_t boot_block = 0x2000;
// 3: installed, but a warning says the board would not start; 4: installed, with other warnings.
constexpr int status_installed = 0, status_not_installed = 1, status_would_not_start = 3, status_warned = 4;

// A pass writes the six-byte unprotect command, page 0 erased, every page
// and the three-byte prefix before the last; each load then waits out its
// byte-load window and write cycle; then the whole part is read back, and
// once more with writes shut.
constexpr uint64_t bytes_written = 6 + page_size + flash_size + 3;
constexpr uint64_t write_cycles = flash_size / page_size + 1;
// The polls end up to one poll after each cycle, and the program pauses
// between steps: a thousandth of the whole is ample for both.
constexpr double at_risk_tolerance = 1e-3;

double expected_at_risk_s(const board::ChipTraits& chip) {
    const uint64_t cycle_ns = (uint64_t{chip.write_cycle_us} + chip.load_timeout_us) * 1000;
    const uint64_t bus_ns = (bytes_written + 2 * flash_size) * board::Machine::isa_flash_byte_ns;
    return static_cast<double>(write_cycles * cycle_ns + bus_ns) / 1e9;
}

// The longest page write cycle of each part's data sheet, in ms.
const std::map<std::string, int> sheet_max_ms = {
    {"AT29C010A", 10}, {"AT29LV010A", 20}, {"SST29EE010", 10}, {"W29EE011", 10}};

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

double seconds_after(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(text[at + label.size()]))) return -1;
    return std::stod(text.substr(at + label.size()));
}
double at_risk_s(const std::string& text) { return seconds_after(text, "Time at risk: "); }
double worst_case_s(const std::string& text) { return seconds_after(text, "Worst case: "); }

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
    auto titles = between(report, "\n- Warning: ", ".");
    for (const auto& t : between(report, "\n- **The board would not start:** ", ".")) titles.push_back(t);
    return {titles.begin(), titles.end()};
}

// The files of the report's pictures: "![caption](file)".
std::vector<std::string> picture_links(const std::string& report) {
    std::vector<std::string> links;
    for (const auto& image : between(report, "![", ")")) links.push_back(image.substr(image.find("](") + 2));
    return links;
}

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(uint32_t x, uint32_t y) const { return &rgb[(size_t{y} * width + x) * 3]; }
};

std::optional<Picture> decode_png(const fs::path& file) {
    const auto bytes = read_bytes(file);
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() < 8 || !std::equal(std::begin(signature), std::end(signature), bytes.begin())) return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    Picture p{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    if (png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr) == 0) return std::nullopt;
    return p;
}

bool decodes_as_png(const fs::path& file) {
    const auto p = decode_png(file);
    return p && p->width == 720 && p->height == 400;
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

    std::string name;

    explicit Owner(const std::vector<uint8_t>& file, const std::vector<uint8_t>& their_backup = backup_image(),
                   std::string file_name = "NEW.ROM")
        : backup(their_backup), name(std::move(file_name)) {
        write_bytes(dir.path() / "MYBOARD.BIN", backup);
        write_bytes(dir.path() / name, file);
    }
    // From another folder, with the owner's names relative to theirs.
    BoardRun rehearse(const std::vector<std::string>& more) const {
        std::vector<std::string> args = {"--caller-dir", dir.path().string(), "--com",      T29FLASH_COM, "--rehearse",
                                         name,           "--flash-image",     "MYBOARD.BIN"};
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
        // The worst case: each of the cycles at the sheet's maximum instead.
        const int max_ms = sheet_max_ms.at(chip.part);
        const double worst = at_risk_s(s) + write_cycles * (max_ms * 1000.0 - chip.write_cycle_us) / 1e6;
        EXPECT_NEAR(worst_case_s(s), worst, 1e-4) << chip.part;
        EXPECT_NE(s.find("with every write cycle at " + std::to_string(max_ms) + " ms, the maximum of the " +
                         chip.part + "'s data sheet"),
                  std::string::npos)
            << s;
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
    ASSERT_EQ(r.status, status_warned) << r.out << r.err;  // the lower half of the backup erased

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

// A backup whose lower half is erased but for `bytes`, which hold 0x00.
std::vector<uint8_t> lower_half_erased(const std::vector<uint32_t>& bytes) {
    auto b = backup_image();
    std::fill(b.begin(), b.begin() + flash_size / 2, 0xFF);
    for (uint32_t offset : bytes) b[offset] = 0x00;
    return b;
}

TEST(Rehearsal, each_warning_and_exit_status_is_given_for_a_file_with_its_fault_and_for_no_other) {
    const auto backup = backup_image();
    const std::string size = "a size the program refuses", jump = "no jump at the reset vector",
                      same = "the same as the flash already", boot = "the top 8 KB differ from the backup",
                      erased = "bytes of the backup erased below the file";
    auto without_jump = new_bios(backup, flash_size);
    std::fill(without_jump.end() - 16, without_jump.end(), 0x90);
    auto new_boot_block = new_bios(backup, flash_size);
    new_boot_block[flash_size - boot_block] ^= 0x01;
    const auto lower_blank = lower_half_erased({});
    // Three bytes in pages 3, 100 and 101.
    const auto lower_few = lower_half_erased({3 * page_size + 5, 100 * page_size, 101 * page_size + 127});
    const std::string installed = "Success.  The new BIOS is installed in Flash.",
                      refused = "Not installed.  BIOS filesize is wrong.";
    struct Case {
        const char* name;
        std::vector<uint8_t> backup, file;
        std::set<std::string> expected;
        int status;
        std::string upload_line;
        std::string told = {};  // a fact the warnings give, numbers and all
    } cases[] = {
        {"128 KB", backup, new_bios(backup, flash_size), {}, status_installed, installed},
        {"64 KB over a full backup",
         backup,
         new_bios(backup, 0x10000),
         {erased},
         status_warned,
         installed,
         "where your backup holds 65536 bytes that are not 0xFF, in 512 of its 512 pages there (pages 0-511)"},
        {"64 KB over a backup whose lower half is 0xFF",
         lower_blank,
         new_bios(lower_blank, 0x10000),
         {},
         status_installed,
         installed},
        {"64 KB over a few bytes",
         lower_few,
         new_bios(lower_few, 0x10000),
         {erased},
         status_warned,
         installed,
         "where your backup holds 3 bytes that are not 0xFF, in 3 of its 512 pages there (pages 3, 100-101)"},
        // The reset vector lies in the boot block, so changing one changes the other.
        {"no jump", backup, without_jump, {jump, boot}, status_would_not_start, installed},
        {"identical", backup, backup, {same}, status_warned, installed},
        {"a new boot block",
         backup,
         new_boot_block,
         {boot},
         status_warned,
         installed,
         "The file changes 1 of the 8192 bytes"},
        {"wrong size: 1000 bytes",
         backup,
         std::vector<uint8_t>(backup.end() - 1000, backup.end()),
         {size},
         status_not_installed,
         refused,
         "The file has 1000 bytes, and that is not a multiple of 1024"},
        {"wrong size: 132096 bytes", backup, std::vector<uint8_t>(132096, 0xEA), {size}, status_not_installed, refused},
        {"wrong size: empty", backup, {}, {size}, status_not_installed, refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner(c.file, c.backup);
        const BoardRun r = owner.rehearse({"--chip", "BF:07", "--no-what-if"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(warnings(r.out), c.expected) << r.out;
        const std::string in_short = field(r.out, "- In short: ");
        EXPECT_NE(in_short.find("(exit status " + std::to_string(c.status) + ")"), std::string::npos) << in_short;
        if (!c.told.empty()) {
            EXPECT_NE(r.out.find(c.told), std::string::npos) << r.out;
        }
        // A warning never stops the rehearsal: the program answers for itself.
        EXPECT_NE(r.out.find("| Upload | \"" + c.upload_line + "\" |"), std::string::npos);
        if (c.upload_line == refused) {
            EXPECT_NE(r.out.find("Time at risk: none."), std::string::npos);
        }
    }
}

TEST(Rehearsal, page_sets_are_written_as_ranges) {
    auto file = backup_image();
    for (uint32_t page : {256u, 257u, 258u, 512u, 700u, 701u}) file[page * page_size] ^= 0x01;
    Owner owner(file);
    const BoardRun r = owner.rehearse({"--chip", "BF:07", "--no-what-if"});
    EXPECT_EQ(r.status, status_installed) << r.err;
    EXPECT_EQ(field(r.out, "- Pages that change: "),
              "6 of 1024 pages, in 3 ranges (pages 256-258, 512, 700-701), 6 bytes");
}

// Every file of a folder, by its path inside it, with its bytes.
std::map<std::string, std::vector<uint8_t>> tree_of(const fs::path& dir) {
    std::map<std::string, std::vector<uint8_t>> tree;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string at = fs::relative(e.path(), dir).string();
        tree[at] = e.is_regular_file() ? read_bytes(e.path()) : std::vector<uint8_t>{};
    }
    return tree;
}

// The owner's own board, whose drive holds a NEW.ROM of its own, rehearsed
// twice: the runs take copies of it, and the folder is byte for byte as it
// was. The program is given the file by its own name there.
TEST(Rehearsal, a_board_folder_the_owner_names_is_only_read_even_when_its_drive_holds_the_name) {
    const auto backup = backup_image();
    const auto file = new_bios(backup, flash_size);
    Owner owner(file);
    const fs::path board = owner.dir.path() / "board";
    ASSERT_EQ(e2e::run_script(board, "4 Enter").status, 0);
    write_bytes(board / "drive" / "NEW.ROM", {'m', 'i', 'n', 'e'});
    write_bytes(board / "drive" / "BACKUP.BIN", {'o', 'l', 'd'});
    const auto before = tree_of(board);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const BoardRun r = owner.rehearse({"--chip", "BF:07", "--board", "board"});
        ASSERT_EQ(r.status, status_installed) << r.out << r.err;
        EXPECT_EQ(field(r.out, "- The new BIOS: "), "NEW.ROM, 131072 bytes");
        EXPECT_NE(field(r.out, "- The boards: ").find("only read"), std::string::npos);
        EXPECT_TRUE(tree_of(board) == before);
    }
    EXPECT_EQ(read_bytes(owner.dir.path() / "MYBOARD.BIN"), backup);
}

// The program is given the owner's own name where DOS takes it, and the
// report says which name it was given where it does not, and why.
TEST(Rehearsal, the_program_is_given_the_owners_file_name_or_its_dos_form) {
    const auto backup = backup_image();
    const auto file = new_bios(backup, flash_size);
    const std::string not_8_3 = ", as DOS takes names of up to 8 characters";
    const struct {
        const char* owner;
        const char* on_the_drive;
        std::string why;  // empty: nothing told
    } cases[] = {
        {"MyBios.rom", "MYBIOS.ROM", ""},
        {"p6bx 1.04 final.bin", "P6BX10~1.BIN", not_8_3},
        {"bios.rom.new", "BIOSRO~1.NEW", not_8_3},
        {"CON.ROM", "CON~1.ROM", ", as DOS takes CON.ROM for a device, not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner);
        Owner owner(file, backup, c.owner);
        const BoardRun r = owner.rehearse({"--chip", "BF:07", "--no-what-if"});
        EXPECT_EQ(r.status, status_installed) << r.out << r.err;
        EXPECT_EQ(field(r.out, "# Rehearsal of ").rfind(c.owner, 0), 0u);
        const std::string told = field(r.out, "- The new BIOS: ");
        if (c.why.empty()) {
            EXPECT_EQ(told.find("the program is given it as"), std::string::npos) << told;
        } else {
            EXPECT_NE(told.find("; the program is given it as " + std::string(c.on_the_drive) + c.why),
                      std::string::npos)
                << told;
        }
    }
}

// A report folder keeps nothing of an earlier rehearsal's, and all that
// is not the rehearsal's own.
TEST(Rehearsal, a_report_folder_used_again_keeps_only_the_owners_files) {
    const auto backup = backup_image();
    Owner owner(new_bios(backup, flash_size));
    const fs::path report = owner.dir.path() / "report";
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    for (const char* file : {"AT29LV010A/start.png", "AT29LV010A/notes.txt", "W29EE011/upload.svg",
                             "W29EE011/what-if-halt.svg", "notes.txt", "report.html", "SST29EE010/start.png"}) {
        fs::create_directories((report / file).parent_path());
        write_bytes(report / file, old);
    }
    const BoardRun r = owner.rehearse({"--chip", "BF:07", "--no-what-if", "--report", "report"});
    ASSERT_EQ(r.status, status_installed) << r.err;
    EXPECT_FALSE(fs::exists(report / "AT29LV010A" / "start.png"));
    EXPECT_EQ(read_bytes(report / "AT29LV010A" / "notes.txt"), old);
    EXPECT_FALSE(fs::exists(report / "W29EE011"));
    EXPECT_EQ(read_bytes(report / "notes.txt"), old);
    EXPECT_TRUE(decodes_as_png(report / "SST29EE010" / "start.png"));
    EXPECT_NE(read_bytes(report / "report.html"), old);
    const std::string md = read_text(report / "report.md");
    for (const auto& link : picture_links(md)) EXPECT_EQ(link.rfind("SST29EE010/", 0), 0u) << link;
}

// --- the command line --------------------------------------------------------

TEST(RehearsalCommandLine, anything_unusable_gives_one_line_and_status_2) {
    const Owner owner(new_bios(backup_image(), flash_size));
    write_bytes(owner.dir.path() / "SMALL.BIN", std::vector<uint8_t>(0x10000, 0xEA));
    const std::string caller = owner.dir.path().string();
    const std::vector<std::string> files = {"--caller-dir", caller,          "--rehearse",
                                            "NEW.ROM",      "--flash-image", "MYBOARD.BIN"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), files.begin(), files.end());
        return more;
    };
    const struct {
        std::vector<std::string> args;
        std::string said = {};  // in the line
    } cases[] = {
        {{"--caller-dir", caller}},
        {{"--caller-dir", caller, "--rehearse", "NEW.ROM"}},
        {{"--caller-dir", caller, "--flash-image", "MYBOARD.BIN"}},
        {{"--caller-dir", caller, "--rehearse", "--flash-image", "MYBOARD.BIN"}},
        {with({"--chip", "29C010"}), "--chip is one of 1F:D5 (AT29C010A)"},
        // The part the program refuses is not offered either.
        {with({"--chip", "unknown"}), "DA:C1 (W29EE011), or all, not 'unknown'"},
        {with({"--no-such-option"})},
        {with({"MORE.ROM"})},
        {with({"--report", "MYBOARD.BIN"}), "MYBOARD.BIN is a file: name a folder"},
        {with({"--report", "MYBOARD.BIN/report"}), "cannot make the report folder"},
        {{"--caller-dir", caller, "--rehearse", "NEW.ROM", "--flash-image", "SMALL.BIN", "--board", "board"},
         "holds 65536 bytes, not the 131072 of the part"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const BoardRun r = e2e::run_program(T29REHEARSE, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("t29rehearse: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    // Nothing made: no board folder, no report.
    EXPECT_EQ(owner.entries(), (std::set<std::string>{"MYBOARD.BIN", "NEW.ROM", "SMALL.BIN"}));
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

TEST(RehearsalCommandLine, help_marks_what_is_required_and_names_the_defaults_and_the_statuses) {
    // --help where a file name should be is still a question.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"--rehearse", "--help"}}) {
        SCOPED_TRACE(args.front());
        const BoardRun r = e2e::run_program(T29REHEARSE, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Usage: t29rehearse [OPTIONS]"), std::string::npos) << r.out;
        for (const std::string s : {"report.html", "  0  the new BIOS was installed and verified on every part",
                                    "  3  installed and verified on every part, but a warning says the board would not",
                                    "  4  installed and verified on every part, with warnings", "  1  not installed",
                                    "  2  the rehearsal could not run"}) {
            EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
        }
        EXPECT_EQ(r.out.find("unknown"), std::string::npos);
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
}

// --- the report in a browser -------------------------------------------------

namespace {

// Chromium as tools/setup.sh installs it, found as a shell would.
std::string chromium() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t from = 0; from <= dirs.size();) {
        const size_t to = std::min(dirs.find(':', from), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(from, to - from)) / "chromium";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        from = to + 1;
    }
    return {};
}

// Headless, on a profile of its own, fetching nothing; the sandbox needs a
// user other than root.
BoardRun browse(const fs::path& page, const std::vector<std::string>& what) {
    e2e::TempDir profile;
    std::vector<std::string> args = {"--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile.path().string()};
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), what.begin(), what.end());
    args.push_back("file://" + page.string());
    return e2e::run_program(chromium(), args);
}

std::string collapsed(const std::string& text) {
    std::string s;
    for (char c : text) {
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (space && (s.empty() || s.back() == ' ')) continue;
        s += space ? ' ' : c;
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// What the page shows as text: the DOM without its tags, its entities read.
std::string shown_text(const std::string& dom) {
    std::string text;
    bool in_tag = false;
    for (char c : dom) {
        if (c == '<') in_tag = true;
        if (!in_tag) text += c;
        if (c == '>') {
            in_tag = false;
            text += ' ';
        }
    }
    const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"},  {"&gt;", ">"},   {"&quot;", "\""},
                                                            {"&#39;", "'"}, {"&nbsp;", " "}, {"&amp;", "&"}};
    for (const auto& [entity, character] : entities) {
        for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
            text.replace(at, std::string(entity).size(), character);
        }
    }
    return collapsed(text);
}

// The facts of the Markdown, as a reader sees them: each line's text, each
// table cell, without the Markdown's own marks and pictures.
std::vector<std::string> markdown_facts(const std::string& md) {
    std::vector<std::string> facts;
    size_t from = 0;
    while (from < md.size()) {
        const size_t to = std::min(md.find('\n', from), md.size());
        std::string line = md.substr(from, to - from);
        from = to + 1;
        if (line.empty() || line.rfind("![", 0) == 0 || line.rfind("|---", 0) == 0) continue;
        if (line[0] == '|') {
            for (const auto& cell : between(line, "|", "|")) {
                if (!collapsed(cell).empty()) facts.push_back(collapsed(cell));
            }
            continue;
        }
        for (const char* mark : {"### ", "## ", "# ", "- "}) {
            if (line.rfind(mark, 0) == 0) {
                line = line.substr(std::string(mark).size());
                break;
            }
        }
        facts.push_back(collapsed(line));
    }
    // Bold and code are marks too.
    for (auto& fact : facts) {
        for (const std::string mark : {"**", "`"}) {
            for (size_t at; (at = fact.find(mark)) != std::string::npos;) fact.erase(at, mark.size());
        }
    }
    return facts;
}

// Each value of `attribute` in the DOM.
std::vector<std::string> attribute_values(const std::string& dom, const std::string& attribute) {
    return between(dom, " " + attribute + "=\"", "\"");
}

}  // namespace

TEST(RehearsalReport, the_html_page_shows_in_a_browser_what_the_markdown_says_with_its_pictures_inside) {
    ASSERT_FALSE(chromium().empty()) << "no chromium on PATH: tools/setup.sh installs it";
    const auto backup = backup_image();
    // No jump where the processor starts: the warning that ranks first.
    auto file = new_bios(backup, 0x10000);
    std::fill(file.end() - 16, file.end(), 0x00);
    Owner owner(file);
    const fs::path report = owner.dir.path() / "report";
    const BoardRun r = owner.rehearse({"--chip", "BF:07", "--report", "report"});
    ASSERT_EQ(r.status, status_would_not_start) << r.err;
    const std::string md = read_text(report / "report.md");
    const fs::path page = report / "report.html";
    // Nothing but the page itself is opened: the pictures go with it.
    const fs::path alone = owner.dir.path() / "alone" / "report.html";
    fs::create_directories(alone.parent_path());
    fs::copy_file(page, alone);

    const BoardRun dom = browse(alone, {"--dump-dom"});
    ASSERT_EQ(dom.status, 0) << dom.err;
    const std::string text = shown_text(dom.out);
    int facts = 0;
    for (const auto& fact : markdown_facts(md)) {
        EXPECT_NE(text.find(fact), std::string::npos) << "not shown: " << fact;
        ++facts;
    }
    EXPECT_GT(facts, 30);
    const size_t first = text.find("The board would not start: no jump at the reset vector.");
    EXPECT_NE(first, std::string::npos);
    EXPECT_LT(first, text.find("Warning: bytes of the backup erased below the file."));
    // The sums of the two files, as sha256sum gives them on any machine.
    const BoardRun sums = e2e::run_program(
        "sha256sum", {(owner.dir.path() / "NEW.ROM").string(), (owner.dir.path() / "MYBOARD.BIN").string()});
    ASSERT_EQ(sums.status, 0) << sums.err;
    std::istringstream lines(sums.out);
    int summed = 0;
    for (std::string sum, name; lines >> sum >> name; ++summed) {
        EXPECT_NE(text.find(sum), std::string::npos) << name;
        EXPECT_NE(md.find("| `" + sum + "` |"), std::string::npos) << name;
    }
    EXPECT_EQ(summed, 2);
    EXPECT_NE(md.find("| NEW.ROM (the new BIOS) | 65536 |"), std::string::npos);
    EXPECT_NE(md.find("| MYBOARD.BIN (your backup) | 131072 |"), std::string::npos);
    EXPECT_NE(text.find("sha256sum 'NEW.ROM' 'MYBOARD.BIN'"), std::string::npos);
    // Every picture the Markdown links is in the page, and nothing outside it.
    int pngs = 0, svgs = 0;
    for (const auto& link : picture_links(md)) (fs::path(link).extension() == ".png" ? pngs : svgs) += 1;
    int inside_png = 0, inside_svg = 0;
    for (const auto& src : attribute_values(dom.out, "src")) {
        inside_png += src.rfind("data:image/png;base64,", 0) == 0;
        inside_svg += src.rfind("data:image/svg+xml;base64,", 0) == 0;
        EXPECT_EQ(src.rfind("data:", 0), 0u) << src.substr(0, 80);
    }
    EXPECT_EQ(inside_png, pngs);
    EXPECT_EQ(inside_svg, svgs);
    EXPECT_EQ(svgs, 3);  // the Upload and two what-ifs
    EXPECT_TRUE(attribute_values(dom.out, "href").empty());
    EXPECT_NE(dom.out.find("@media print"), std::string::npos);

    // As drawn: the size asked for, text at the top, and the screens'
    // blue, which only the pictures inside the page can bring.
    e2e::TempDir shots;
    const fs::path shot = shots.path() / "page.png";
    constexpr uint32_t width = 1000, height = 3000;
    const BoardRun drawn = browse(alone, {"--screenshot=" + shot.string(),
                                          "--window-size=" + std::to_string(width) + "," + std::to_string(height)});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const auto picture = decode_png(shot);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, width);
    EXPECT_EQ(picture->height, height);
    const auto screen = decode_png(report / "SST29EE010" / "start.png");
    ASSERT_TRUE(screen.has_value());
    const uint8_t* blue = screen->at(0, 0);
    uint64_t dark_at_top = 0, screen_blue = 0;
    for (uint32_t y = 0; y < picture->height; ++y) {
        for (uint32_t x = 0; x < picture->width; ++x) {
            const uint8_t* p = picture->at(x, y);
            if (y < 200 && p[0] + p[1] + p[2] < 3 * 96) ++dark_at_top;
            bool same = true;
            for (int k = 0; k < 3; ++k) same = same && std::abs(p[k] - blue[k]) <= 8;
            screen_blue += same;
        }
    }
    EXPECT_GT(dark_at_top, 2000u);            // the title and the first lines
    EXPECT_GT(screen_blue, 720u * 400u / 2);  // at least one screen's worth, shown whole
}
