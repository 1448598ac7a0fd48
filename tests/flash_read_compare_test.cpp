// Reading the whole part, and comparing an image with the top of it.
#include <cstring>

#include "flash_fixture.h"
#include "program/flash/read_compare.h"

namespace {

bool is_rd32(const board::TraceEvent& e) { return e.kind == board::TraceEvent::Kind::flash_read && e.width == 4; }

}  // namespace

class ReadCompareTest : public FlashTest {
protected:
    void SetUp() override { fresh_board(); }
    // A board whose flash holds a pattern without repeats at dword distance.
    void fresh_board() {
        make_flash_board({});
        auto& flash = m().flash().contents();
        for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    }
    uint8_t* working() { return m().memory().pointer(state().working_buffer); }
    // The image of `size` bytes that matches the top of the flash.
    void load_matching_image(uint32_t size) {
        state().image_size = size;
        std::memcpy(working(), m().flash().contents().data() + (0x20000 - size), size);
    }
    std::vector<const board::TraceEvent*> flash_reads() {
        std::vector<const board::TraceEvent*> out;
        for (const auto& e : m().trace().events()) {
            if (e.kind == board::TraceEvent::Kind::flash_read) out.push_back(&e);
        }
        return out;
    }
};

TEST_F(ReadCompareTest, read_flash_copies_the_whole_part_in_ascending_dwords) {
    std::memset(working(), 0xA5, 0x20000);
    read_flash(state().working_buffer);
    EXPECT_EQ(std::memcmp(working(), m().flash().contents().data(), 0x20000), 0);
    const auto reads = flash_reads();
    ASSERT_EQ(reads.size(), 0x8000u);
    for (size_t i = 0; i < reads.size(); ++i) {
        ASSERT_EQ(reads[i]->width, 4);
        ASSERT_EQ(reads[i]->address, 0xFFFE0000 + 4 * i);
        ASSERT_FALSE(reads[i]->interrupts_enabled);
    }
    EXPECT_TRUE(interrupts_enabled());
    EXPECT_EQ(m().pci().bios_control(), board::PciHost::bios_control_default);
}

TEST_F(ReadCompareTest, compare_covers_every_byte_of_the_image_at_the_top_of_the_flash) {
    struct Case {
        uint32_t size;
        uint32_t first_dword;  // flash address of the first dword compared
        size_t dwords;
        bool last_byte_alone;  // a byte read for the tail
    };
    for (const Case c : {Case{0x20000, 0xFFFE0000, 0x8000, false}, Case{0x10000, 0xFFFF0000, 0x4000, false},
                         Case{0x10001, 0xFFFEFFFF, 0x4000, true}}) {
        SCOPED_TRACE(c.size);
        fresh_board();
        load_matching_image(c.size);
        EXPECT_TRUE(compare_flash(state().working_buffer, state().image_size));
        EXPECT_TRUE(interrupts_enabled());
        const auto reads = flash_reads();
        ASSERT_EQ(reads.size(), c.dwords + (c.last_byte_alone ? 1 : 0));
        for (size_t i = 0; i < c.dwords; ++i) {
            ASSERT_EQ(reads[i]->width, 4);
            ASSERT_EQ(reads[i]->address, c.first_dword + 4 * i);
        }
        if (c.last_byte_alone) {
            EXPECT_EQ(reads.back()->width, 1);
            EXPECT_EQ(reads.back()->address, 0xFFFFFFFFu);
        }
    }
}

TEST_F(ReadCompareTest, any_differing_byte_makes_the_image_unequal) {
    struct Case {
        uint32_t size;
        uint32_t offset;  // of the differing byte in the image
        size_t dword_reads;
    };
    for (const Case c : {Case{0x20000, 0, 1}, Case{0x20000, 0x1FFFF, 0x8000}, Case{0x10000, 0x8001, 0x2001},
                         Case{0x10001, 0x10000, 0x4000}, Case{0x10003, 0x10002, 0x4000}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.size << " at " << c.offset);
        fresh_board();
        load_matching_image(c.size);
        working()[c.offset] ^= 0x01;
        EXPECT_FALSE(compare_flash(state().working_buffer, state().image_size));
        EXPECT_EQ(count_if(is_rd32), c.dword_reads);
        EXPECT_TRUE(interrupts_enabled());
        EXPECT_EQ(m().pci().bios_control(), board::PciHost::bios_control_default);
    }
}
