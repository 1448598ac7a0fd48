// A board for the flash subsystem's routines, called directly, and the
// trace written as short lines that a test can compare whole.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "program/shell/state.h"

class FlashTest : public BoardTest {
protected:
    void SetUp() override { make_flash_board({}); }

    // A fresh board with `config`, the buffers placed as start-up does.
    void make_flash_board(const board::Config& config) {
        make_board(config);
        place_buffers_as_start_up();
    }

    // "out8 64 D1", "in8 64", "delay" for the write to 0xEB, "wr8 FFFE5555 AA",
    // "rd16 FFFE007E": reads without their values, which the models decide.
    static std::string line(const board::TraceEvent& e) {
        using K = board::TraceEvent::Kind;
        char b[48];
        const int bits = 8 * e.width;
        switch (e.kind) {
            case K::port_write:
                if (e.address == 0xEB) return "delay";
                std::snprintf(b, sizeof b, "out%d %X %X", bits, e.address, e.value);
                break;
            case K::port_read: std::snprintf(b, sizeof b, "in%d %X", bits, e.address); break;
            case K::flash_write: std::snprintf(b, sizeof b, "wr%d %X %X", bits, e.address, e.value); break;
            case K::flash_read: std::snprintf(b, sizeof b, "rd%d %X", bits, e.address); break;
            case K::interrupt_call: std::snprintf(b, sizeof b, "int %X", e.address); break;
        }
        return b;
    }

    std::vector<std::string> lines(size_t from = 0, size_t count = SIZE_MAX) {
        const auto& events = m().trace().events();
        std::vector<std::string> out;
        for (size_t i = from; i < events.size() && out.size() < count; ++i) out.push_back(line(events[i]));
        return out;
    }

    // Index of the first event from `from` on that renders as `text`, or
    // the trace's size.
    size_t find(const std::string& text, size_t from = 0) {
        const auto& events = m().trace().events();
        for (size_t i = from; i < events.size(); ++i) {
            if (line(events[i]) == text) return i;
        }
        return events.size();
    }

    size_t count_if(bool (*pred)(const board::TraceEvent&)) {
        size_t n = 0;
        for (const auto& e : m().trace().events()) n += pred(e) ? 1 : 0;
        return n;
    }

    // True when no event from `from` on had interrupts enabled.
    bool interrupts_off_throughout(size_t from = 0) {
        const auto& events = m().trace().events();
        for (size_t i = from; i < events.size(); ++i) {
            if (events[i].interrupts_enabled) return false;
        }
        return true;
    }

    bool interrupts_enabled() { return m().cpu().interrupts_enabled; }
};
