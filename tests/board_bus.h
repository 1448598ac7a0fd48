// Tests of the board models as a bus-level test bench sees them: port
// cycles, physical memory cycles, the virtual clock. No program code runs.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <utility>

#include "host/board/machine.h"

class BusTest : public ::testing::Test {
protected:
    void SetUp() override { make_board({}); }
    void make_board(const board::Config& config) { machine_ = std::make_unique<board::Machine>(config); }
    board::Machine& m() { return *machine_; }

    uint8_t in8(uint16_t port) { return static_cast<uint8_t>(m().port_read(port, 1)); }
    uint32_t in32(uint16_t port) { return m().port_read(port, 4); }
    void out8(uint16_t port, uint8_t value) { m().port_write(port, 1, value); }
    void out32(uint16_t port, uint32_t value) { m().port_write(port, 4, value); }
    void wait_us(uint64_t us) { m().advance_ns(us * 1000); }

    // The processor as a flash access has it: 4 GB limits, interrupts off.
    void flat_and_quiet() {
        m().cpu().ds_flat = m().cpu().es_flat = true;
        m().cpu().interrupts_enabled = false;
    }

    bool kbc_ready() {
        for (int i = 0; i < 65536; ++i) {
            if ((in8(0x64) & 0x02) == 0) return true;
        }
        return false;
    }
    void open_a20() {
        kbc_ready();
        out8(0x64, 0xD1);
        kbc_ready();
        out8(0x60, 0xDF);
        kbc_ready();
    }

    uint32_t config_read(uint8_t device, uint8_t function, uint8_t reg) {
        out32(0xCF8, 0x80000000u | device << 11 | function << 8 | reg);
        return in32(0xCFC);
    }
    void set_bios_control(uint8_t value) {
        out32(0xCF8, 0x8000384C);
        out8(0xCFE, value);
    }
    uint8_t bios_control() {
        out32(0xCF8, 0x8000384C);
        return in8(0xCFE);
    }

    // A20 open, flat, interrupts off, the whole window decoded and writable.
    void open_flash() {
        flat_and_quiet();
        open_a20();
        set_bios_control(bios_control() | 0x44);
    }

    static constexpr uint32_t window = 0xFFFE0000;
    uint8_t rd(uint32_t offset) { return static_cast<uint8_t>(m().phys_read(window + offset, 1)); }
    uint16_t rd16(uint32_t offset) { return static_cast<uint16_t>(m().phys_read(window + offset, 2)); }
    void wr(uint32_t offset, uint8_t value) { m().phys_write(window + offset, 1, value); }
    void io_delay() { m().port_write(0xEB, 2, 0); }

    // A command sequence, each write followed by an I/O delay as the
    // program does.
    void send(std::initializer_list<std::pair<uint32_t, uint8_t>> writes) {
        for (const auto& [offset, value] : writes) {
            wr(offset, value);
            io_delay();
        }
    }
    void id_entry3() { send({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x90}}); }
    void id_entry6() {
        send({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x60}});
    }
    void id_exit() { send({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xF0}}); }
    void protection_disable() {
        send({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x20}});
    }
    void protection_prefix() { send({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xA0}}); }

    std::unique_ptr<board::Machine> machine_;
};
