// install_image and program_flash: the order of writes on the bus, the
// aligned image, verification, the restore attempts and the halt.
#include <cstring>

#include "flash_fixture.h"
#include "program/flash/programming.h"
#include "program/hw/access.h"
#include "program/platform/cpu.h"

namespace {

using board::ChipKind;
using board::TraceEvent;
using Kind = board::RunEnded::Kind;

std::vector<uint8_t> pattern(size_t size, unsigned seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>((i * 31 + seed * 17 + (i >> 7)) & 0xFF);
    return v;
}

std::string hex_line(const char* op, uint32_t address, int value = -1) {
    char b[32];
    if (value < 0) {
        std::snprintf(b, sizeof b, "%s %X", op, address);
    } else {
        std::snprintf(b, sizeof b, "%s %X %X", op, address, value);
    }
    return b;
}

board::FlashFaults failing(int passes, uint32_t offset) {
    board::FlashFaults f;
    f.failing_passes = passes;
    f.corrupt_offset = offset;
    return f;
}

bool is_flash_write(const TraceEvent& e) { return e.kind == TraceEvent::Kind::flash_write; }
bool is_disable_end(const TraceEvent& e) {
    return e.kind == TraceEvent::Kind::flash_write && e.address == 0xFFFE5555 && e.value == 0x20;
}

// Walks the trace of one program_flash run and says where it first leaves
// the expected order.
class Walk {
public:
    explicit Walk(std::vector<std::string> lines) : lines_(std::move(lines)) {}
    bool take(const std::string& expected) {
        if (!error_.empty()) return false;
        if (at_ < lines_.size() && lines_[at_] == expected) {
            ++at_;
            return true;
        }
        error_ = "at " + std::to_string(at_) + ": expected \"" + expected + "\", found \"" +
                 (at_ < lines_.size() ? lines_[at_] : std::string("end")) + "\"";
        return false;
    }
    // One or more of `group` in a row; the count of them.
    size_t take_repeated(const std::vector<std::string>& group) {
        size_t n = 0;
        while (error_.empty() && (n == 0 || matches(group))) {
            for (const auto& l : group) take(l);
            ++n;
        }
        return n;
    }
    bool at_end() const { return at_ == lines_.size(); }
    const std::string& error() const { return error_; }

private:
    bool matches(const std::vector<std::string>& group) const {
        if (at_ + group.size() > lines_.size()) return false;
        return std::equal(group.begin(), group.end(), lines_.begin() + at_);
    }
    std::vector<std::string> lines_;
    size_t at_ = 0;
    std::string error_;
};

}  // namespace

class ProgrammingTest : public FlashTest {
protected:
    void SetUp() override { make_programming_board({}); }

    // As Upload calls it: the buffers and the image size of the data area.
    static InstallResult install() {
        const ProgramState& s = state();
        return install_image(s.working_buffer, s.image_size, s.save_buffer);
    }

    void make_programming_board(board::FlashFaults faults, ChipKind kind = ChipKind::atmel_d5) {
        board::Config c;
        c.flash.kind = kind;
        c.flash.fast_write_cycle = true;
        c.flash.faults = faults;
        make_flash_board(c);
        original_ = pattern(0x20000, 1);
        m().flash().contents() = original_;
        m().trace().enabled = false;
    }

    uint8_t* working() { return m().memory().pointer(state().working_buffer); }
    uint8_t* save() { return m().memory().pointer(state().save_buffer); }
    std::vector<uint8_t> buffer(const uint8_t* p) { return std::vector<uint8_t>(p, p + 0x20000); }
    const std::vector<uint8_t>& flash() { return m().flash().contents(); }

    // The file's bytes as Upload leaves them: at the start of the working buffer.
    void load_image(const std::vector<uint8_t>& image) {
        std::memcpy(working(), image.data(), image.size());
        state().image_size = static_cast<uint32_t>(image.size());
    }

    // Runs install_image to its end: the halt, for the tests that call it.
    board::RunEnded run_to_halt() {
        try {
            install();
        } catch (const board::RunEnded& end) {
            return end;
        }
        ADD_FAILURE() << "install_image returned";
        return {};
    }

    std::vector<uint8_t> original_;
};

TEST_F(ProgrammingTest, a_run_writes_131209_bytes_in_order_and_polls_each_page) {
    const auto source = pattern(0x20000, 2);
    std::memcpy(working(), source.data(), source.size());
    open_flash_access();
    m().trace().enabled = true;
    m().trace().clear();
    EXPECT_TRUE(program_flash(state().working_buffer));

    EXPECT_EQ(count_if(is_flash_write), 131209u);
    EXPECT_TRUE(interrupts_off_throughout());
    Walk w(lines());
    for (const char* c : {"wr8 FFFE5555 AA", "wr8 FFFE2AAA 55", "wr8 FFFE5555 80", "wr8 FFFE5555 AA", "wr8 FFFE2AAA 55",
                          "wr8 FFFE5555 20"}) {
        w.take(c);
        w.take("delay");
    }
    for (uint32_t i = 0; i < 128; ++i) w.take(hex_line("wr8", 0xFFFE0000 + i, 0xFF));
    w.take_repeated({"delay", "delay", "rd16 FFFE007E"});
    for (uint32_t page = 0; page < 1024; ++page) {
        const uint32_t base = 0xFFFE0000 + 128 * page;
        if (page == 1023) {
            for (const char* c : {"wr8 FFFE5555 AA", "wr8 FFFE2AAA 55", "wr8 FFFE5555 A0"}) {
                w.take(c);
                w.take("delay");
            }
        }
        for (uint32_t i = 0; i < 128; ++i) w.take(hex_line("wr8", base + i, source[128 * page + i]));
        w.take("delay");
        w.take_repeated({hex_line("rd16", base + 0x7E)});
        if (!w.error().empty()) break;
    }
    for (uint32_t i = 0; i < 0x8000; ++i) w.take(hex_line("rd32", 0xFFFE0000 + 4 * i));
    EXPECT_EQ(w.error(), "");
    EXPECT_TRUE(w.at_end());
    EXPECT_EQ(flash(), source);
    EXPECT_TRUE(m().flash().protection_on(m().now_ns()));
}

TEST_F(ProgrammingTest, the_image_is_aligned_to_the_top_with_0xff_below_for_every_kind) {
    struct Case {
        ChipKind kind;
        uint32_t size;
    };
    const Case cases[] = {{ChipKind::atmel_d5, 0x20000}, {ChipKind::atmel_d5, 0x400}, {ChipKind::atmel_d5, 0x1FC00},
                          {ChipKind::atmel_35, 0x10000}, {ChipKind::sst_07, 0x1FC00}, {ChipKind::winbond_c1, 0x400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << board::chip_traits(c.kind).part << " " << std::hex << c.size);
        make_programming_board({}, c.kind);
        const auto image = pattern(c.size, 3);
        load_image(image);
        std::vector<uint8_t> expected(0x20000 - c.size, 0xFF);
        expected.insert(expected.end(), image.begin(), image.end());

        EXPECT_EQ(install(), InstallResult::installed);
        EXPECT_EQ(flash(), expected);
        EXPECT_EQ(buffer(working()), expected);
        EXPECT_EQ(buffer(save()), original_);
        EXPECT_FALSE(interrupts_enabled());
        EXPECT_EQ(m().pci().bios_control(), board::PciHost::bios_control_default);
        EXPECT_EQ(m().flash().passes_begun(), 1);
    }
}

TEST_F(ProgrammingTest, a_failed_verification_puts_the_old_contents_back) {
    struct Case {
        int failing_passes;  // the new image's pass and restores before the good one
        uint32_t corrupt_offset;
    };
    // The very last byte, a middle page, page 0; the third restore succeeding.
    for (const Case c : {Case{1, 0x1FFFF}, Case{1, 0x9A55}, Case{1, 0x0}, Case{3, 0x1FFFC}}) {
        SCOPED_TRACE(testing::Message() << c.failing_passes << " at " << std::hex << c.corrupt_offset);
        make_programming_board(failing(c.failing_passes, c.corrupt_offset));
        load_image(pattern(0x20000, 4));
        EXPECT_EQ(install(), InstallResult::restored);
        EXPECT_EQ(flash(), original_);
        EXPECT_EQ(m().flash().passes_begun(), c.failing_passes + 1);
        EXPECT_FALSE(interrupts_enabled());
        EXPECT_EQ(m().pci().bios_control(), board::PciHost::bios_control_default);
    }
}

// A pass's reads can be wrong while its access is open, just where its
// own write went wrong, so its comparison agrees; with writes shut the
// part reads true. The new image differs from the old in that one byte, so
// what the misread hides is the new image's change itself.
TEST_F(ProgrammingTest, a_misread_that_hides_a_bad_byte_is_caught_with_writes_shut) {
    constexpr uint32_t offset = 0x9A55;
    struct Case {
        const char* name;
        int misread_pass;  // the pass whose reads agree with the new image there
        int passes;
    };
    const Case cases[] = {
        {"in the new image's pass: the first restore", 1, 2},
        {"in every pass: each restore compares unequal, the last one's save is whole", board::every_pass, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = original_;
        image[offset] ^= board::fault_flip;
        board::FlashFaults f = failing(1, offset);
        f.stuck_in_passes = {{c.misread_pass, offset, board::fault_flip, image[offset]}};
        make_programming_board(f);
        load_image(image);
        EXPECT_EQ(install(), InstallResult::restored);
        EXPECT_EQ(flash(), original_);
        EXPECT_EQ(m().flash().passes_begun(), c.passes);
        EXPECT_EQ(m().pci().bios_control(), board::PciHost::bios_control_default);
    }
}

TEST_F(ProgrammingTest, each_restore_attempt_is_a_whole_run_of_its_own) {
    make_programming_board(failing(3, 0x4000));
    load_image(pattern(0x20000, 5));
    m().trace().enabled = true;
    EXPECT_EQ(install(), InstallResult::restored);
    EXPECT_EQ(count_if(is_disable_end), 4u);
    EXPECT_EQ(count_if(is_flash_write), 4 * 131209u);
    EXPECT_TRUE(interrupts_off_throughout(1));
}

TEST_F(ProgrammingTest, when_all_five_restores_fail_the_machine_halts_with_interrupts_off) {
    make_programming_board(failing(6, 0x1FFFF));
    load_image(pattern(0x20000, 6));
    EXPECT_EQ(run_to_halt().kind, Kind::halt);
    EXPECT_EQ(m().flash().passes_begun(), 6);
    EXPECT_FALSE(interrupts_enabled());
    // BIOS writes stay open: nothing after the last attempt.
    EXPECT_EQ(m().pci().bios_control(), board::PciHost::bios_control_default | 0x44);
}

TEST_F(ProgrammingTest, a_second_install_saves_the_present_contents_again) {
    make_programming_board(failing(1, 0x100));
    load_image(pattern(0x20000, 7));
    ASSERT_EQ(install(), InstallResult::restored);
    platform::interrupts_on();

    // Whatever the flash holds now is what a failure would have to put back.
    const auto present = pattern(0x20000, 8);
    m().flash().contents() = present;
    std::memset(save(), 0, 0x20000);
    const auto image = pattern(0x400, 9);
    load_image(image);
    EXPECT_EQ(install(), InstallResult::installed);
    EXPECT_EQ(buffer(save()), present);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash().end() - 0x400));
}

// Board time of the waits: a 16-bit flash read is two ISA cycles, an
// io_delay one port cycle.
constexpr uint64_t poll_ns = 2 * 720;
constexpr uint64_t paced_poll_ns = 2 * 1000 + poll_ns;
constexpr uint64_t page_polls = uint64_t{1} << 20;
constexpr uint64_t idle_rounds = 8;

// A part that never ends a cycle gets nothing after it: the disable and
// the erased page 0, the first poll to its bound, then the long wait in
// rounds of polls, each begun by two single reads that look for the toggle
// bit; no comparison, whose reads a busy part would answer with status.
TEST_F(ProgrammingTest, a_part_that_never_ends_its_write_cycle_gets_nothing_more_and_no_comparison) {
    board::FlashFaults endless;
    endless.endless_write_cycle = true;
    make_programming_board(endless);
    std::memcpy(working(), pattern(0x20000, 10).data(), 0x20000);
    open_flash_access();
    // Millions of polls: counted as they come, not kept.
    m().trace().enabled = false;
    size_t writes = 0, paced = 0, unpaced = 0, single = 0, compared = 0;
    bool after_delay = false;
    board::Listener bus(m(), board::every_trace_kind);
    bus.on_bus = [&](const TraceEvent& e) {
        if (e.kind == TraceEvent::Kind::flash_write) ++writes;
        if (e.kind == TraceEvent::Kind::flash_read && e.width == 4) ++compared;
        if (e.kind == TraceEvent::Kind::flash_read && e.width == 1) {
            EXPECT_EQ(e.address, 0xFFFE007Fu);
            ++single;
        }
        if (e.kind == TraceEvent::Kind::flash_read && e.width == 2) {
            EXPECT_EQ(e.address, 0xFFFE007Eu);
            ++(after_delay ? paced : unpaced);
        }
        after_delay = e.kind == TraceEvent::Kind::port_write;
    };
    const uint64_t start = m().now_ns();
    EXPECT_FALSE(program_flash(state().working_buffer));

    EXPECT_EQ(writes, 6u + 128u);
    EXPECT_EQ(paced, 65536u);
    // After its paced polls, page 0 gets the whole wait of any other page:
    // the poll bound and the rounds after it.
    EXPECT_EQ(unpaced, (idle_rounds + 1) * page_polls);
    EXPECT_EQ(single, 2 * (idle_rounds + 1));
    EXPECT_EQ(compared, 0u);
    const uint64_t waited_ns = m().now_ns() - start;
    const uint64_t bound_ns = 65536 * paced_poll_ns + (idle_rounds + 1) * page_polls * poll_ns;
    EXPECT_GT(waited_ns, bound_ns);
    EXPECT_LT(waited_ns, bound_ns + 1'000'000);
    EXPECT_TRUE(m().flash().dropped_while_busy().empty());
}

// A part late on one page, once or in every pass, still gets every page
// and every command only when it is idle; one whose writes never reach it
// stops each pass at the first poll that cannot end and is judged by the
// comparison. Hangs and longer slowness, which need whole installs, are
// the end-to-end tests' (the engine takes their waits at once).
TEST_F(ProgrammingTest, a_slow_page_is_waited_for_and_the_pass_goes_on) {
    auto slow = [](int pass, uint32_t page, uint32_t ms) {
        board::FlashFaults f;
        f.slow_pages = {{pass, page, ms}};
        return f;
    };
    auto stuck = [](int pass, uint32_t offset) {
        board::FlashFaults f;
        f.stuck_in_passes = {{pass, offset, 0x01, 0x00}};
        return f;
    };
    struct Case {
        const char* name;
        board::FlashFaults faults;
        bool installed;
        int passes;
    };
    const Case cases[] = {
        {"1 s slow once: the poll outlasts it", slow(1, 300, 1000), true, 1},
        {"2 s slow once: the long wait outlasts it", slow(1, 300, 2000), true, 1},
        {"2 s slow on page 0 once, the erased write too", slow(1, 0, 2000), true, 1},
        {"2 s slow on the last page in every pass", slow(board::every_pass, 1023, 2000), true, 1},
        {"stuck only in the new image's pass", stuck(1, 0x9001), false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_programming_board(c.faults);
        auto image = pattern(0x20000, 13);
        image[0x9001] |= 0x01;  // disagrees with the stuck bit
        load_image(image);
        EXPECT_EQ(install(), c.installed ? InstallResult::installed : InstallResult::restored);
        EXPECT_EQ(flash(), c.installed ? image : original_);
        EXPECT_EQ(m().flash().passes_sent(), c.passes);
        EXPECT_EQ(m().flash().passes_begun(), c.passes);  // every disable taken
        EXPECT_TRUE(m().flash().dropped_while_busy().empty());
    }
}

TEST_F(ProgrammingTest, writes_that_never_reach_the_chip_leave_it_as_it_was) {
    board::FlashFaults jumper;
    jumper.write_protect_jumper = true;
    make_programming_board(jumper);
    load_image(pattern(0x20000, 12));
    EXPECT_EQ(install(), InstallResult::restored);
    EXPECT_EQ(flash(), original_);
}
