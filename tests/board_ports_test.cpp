// The board's I/O decode as the bus sees it: each device answers at its own
// ports, not one either side, and everywhere else nobody drives the bus.
#include <algorithm>
#include <vector>

#include "board_bus.h"

namespace {

class PortsTest : public BusTest {
protected:
    void make_with(bool monochrome) {
        board::Config c;
        c.monochrome = monochrome;
        make_board(c);
    }
};

TEST_F(PortsTest, a_read_where_no_device_answers_finds_all_ones_at_every_width) {
    // The floppy controllers are left out: their registers are written only.
    const std::vector<uint16_t> pci = {0xCF8, 0xCF9, 0xCFA, 0xCFB, 0xCFC, 0xCFD, 0xCFE, 0xCFF};
    const struct {
        bool monochrome;
        std::vector<uint16_t> answering;
    } boards[] = {
        {false, {0x40, 0x43, 0x60, 0x64, 0x70, 0x71, 0x3D4, 0x3D5}},
        {true, {0x40, 0x43, 0x60, 0x64, 0x70, 0x71, 0x3B4, 0x3B5}},
    };
    for (const auto& b : boards) {
        make_with(b.monochrome);
        // The sweep below makes close to 196,608 reads on each board, so tracing is off while it
        // runs. It is switched off inside the loop because make_with builds a new board for each
        // pass.
        m().trace().enabled = false;
        std::vector<uint16_t> answering = b.answering;
        answering.insert(answering.end(), pci.begin(), pci.end());
        // The counter is wider than a port number: a 16-bit one would wrap from 0xFFFF to 0 and
        // the loop would never end.
        for (uint32_t port = 0; port <= 0xFFFF; ++port) {
            for (const int width : {1, 2, 4}) {
                // An access covers the ports from port to port + width - 1. Four bytes at 0x3D
                // touch 0x40 and are skipped, while four at 0x3C end at 0x3F and must find all
                // ones.
                const bool reaches_one = std::any_of(answering.begin(), answering.end(),
                                                     [&](uint16_t a) { return a >= port && a < port + width; });
                if (reaches_one) continue;
                const uint32_t all_ones = 0xFFFFFFFFu >> (32 - 8 * width);
                const uint32_t value = m().port_read(static_cast<uint16_t>(port), width);
                if (value != all_ones) {
                    ADD_FAILURE() << std::hex << "port 0x" << port << ", " << width << " bytes, read 0x" << value
                                  << (b.monochrome ? " (monochrome)" : " (colour)");
                }
            }
        }
    }
}

TEST_F(PortsTest, a_write_reaches_a_device_at_its_own_ports_only) {
    for (const uint16_t port : {0x3F1, 0x3F3, 0x371, 0x373}) out8(port, 0x1C);
    for (const uint16_t port : {0x6F, 0x72}) out8(port, 0x0E);
    // Read before the stray writes, so that an unchanged value afterwards shows that none of them
    // landed.
    const uint8_t cursor_high = m().video().crtc_register(0x0E);
    out8(0x3D3, 0x0E);
    out8(0x3D6, 0x55);
    out8(0x3B4, 0x0E);  // the monochrome adapter's, on a colour board
    out8(0x3B5, 0x55);
    EXPECT_TRUE(m().floppy().writes.empty());
    EXPECT_TRUE(m().cmos().writes().empty());
    EXPECT_EQ(m().video().crtc_register(0x0E), cursor_high);

    // The same devices at their own ports. Without this half, the checks above would also pass on
    // a board that drops every write.
    out8(0x3F2, 0x1C);
    out8(0x372, 0x08);
    out8(0x70, 0x0E);
    out8(0x71, 0x5A);
    out8(0x3D4, 0x0E);
    out8(0x3D5, 0x55);
    ASSERT_EQ(m().floppy().writes.size(), 2u);
    EXPECT_EQ(m().floppy().primary_dor, 0x1C);
    EXPECT_EQ(m().floppy().secondary_dor, 0x08);
    ASSERT_EQ(m().cmos().writes().size(), 1u);
    EXPECT_EQ(m().cmos().bytes()[0x0E], 0x5A);
    EXPECT_EQ(m().video().crtc_register(0x0E), 0x55);

    // Each pair selects a different register, so the 0x66 that must be ignored cannot be hidden by
    // the 0x77 that must arrive.
    make_with(true);
    out8(0x3D4, 0x0E);  // the colour adapter's, on a monochrome board
    out8(0x3D5, 0x66);
    out8(0x3B4, 0x0F);
    out8(0x3B5, 0x77);
    EXPECT_NE(m().video().crtc_register(0x0E), 0x66);
    EXPECT_EQ(m().video().crtc_register(0x0F), 0x77);
}

}  // namespace
