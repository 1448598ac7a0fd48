// A fresh board per test, with the program attached to it.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/board/machine.h"
#include "host/board/services/keys.h"
#include "host/sim/sim.h"
#include "program/platform/program.h"
#include "program/shell/state.h"

class BoardTest : public ::testing::Test {
protected:
    void make_board(const board::Config& config = {}) {
        listener_.reset();
        machine_ = std::make_unique<board::Machine>(config);
        listener_ = std::make_unique<board::Listener>(*machine_);
        platform::sim::attach(*machine_);
    }
    void SetUp() override { make_board(); }

    board::Machine& m() { return *machine_; }
    // The test's own observer of the board.
    board::Listener& on() { return *listener_; }
    board::Video::Cell cell(int row, int column) { return m().video().cell(row, column); }
    std::string row(int r) { return m().video().row_text(r); }
    // Characters of row r from column c, n cells.
    std::string cells(int r, int c, int n) { return row(r).substr(c, n); }
    // True when columns [c, c+n) of row r all have attribute a.
    bool attributes_are(int r, int c, int n, uint8_t a) {
        for (int i = 0; i < n; ++i) {
            if (cell(r, c + i).attribute != a) return false;
        }
        return true;
    }
    board::RunEnded run(const std::function<void()>& entry) { return platform::sim::run(entry); }
    // The two image buffers where start-up places them, for tests that call
    // routines without running start-up.
    void place_buffers_as_start_up() {
        ProgramState& s = state();
        s.working_buffer = m().layout().data_area + platform::data_area_bytes;
        s.save_buffer = s.working_buffer + image_buffer_size;
    }

    std::unique_ptr<board::Machine> machine_;
    std::unique_ptr<board::Listener> listener_;  // declared after the machine, so it goes first
};
