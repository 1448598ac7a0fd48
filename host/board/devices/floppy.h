// The digital output registers of the two floppy controllers (0x3F2 and
// 0x372): motor enables in bits 4-7, bit 3 DMA and interrupt request enable,
// bit 2 clear holds the controller in reset. Every write is kept in order.
//
// Reference: Intel 82077AA data sheet, "Digital Output Register".
#pragma once
#include <cstdint>
#include <vector>

namespace board {

struct FloppyControllers {
    static constexpr uint16_t primary_port = 0x3F2;
    static constexpr uint16_t secondary_port = 0x372;

    struct Write {
        uint16_t port;
        uint8_t value;
    };

    uint8_t primary_dor = 0x0C;  // out of reset, DMA on, motors off
    uint8_t secondary_dor = 0x0C;
    std::vector<Write> writes;

    void write(uint16_t port, uint8_t value) {
        writes.push_back({port, value});
        (port == primary_port ? primary_dor : secondary_dor) = value;
    }
};

}  // namespace board
