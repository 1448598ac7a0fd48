// A board for the operations, called as the menu calls them: the program's
// state as start-up leaves it, a flash with a pattern, the drive folder, and
// what the screen showed each time the program waited for a key.
#pragma once
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "program/platform/program.h"
#include "program/shell/menu.h"
#include "program/shell/state.h"

class OpsTest : public BoardTest {
protected:
    void SetUp() override { make_ops_board({}); }

    void make_ops_board(const board::Config& config) {
        make_board(config);
        ProgramState& s = state();
        s.video = {3, 0xB800, 0x3D4, 0x1B, 0x20};
        place_buffers_as_start_up();
        m().memory().write32(0x23 * 4, platform::ctrl_c_handler_vector());
        m().memory().write32(0x24 * 4, platform::critical_error_handler_vector());
        auto& flash = m().flash().contents();
        for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
        screens.clear();
        on().on_key_wait = [this] {
            Screen s;
            for (int r = 17; r <= 21; ++r) s.rows.push_back(row(r));
            s.open_files = m().dos().open_files();
            s.cursor_cell = m().video().cursor_cell();
            screens.push_back(s);
        };
    }

    // Keys: the name typed into an empty editor and Enter, then the rest.
    void keys_for(const std::string& name, const std::string& rest) {
        m().keyboard().press_text(name);
        m().keyboard().press(board::keys::enter);
        m().keyboard().press_text(rest);
    }

    // Runs an action; false when it did not come back to the menu.
    bool run_action(void (*action)()) {
        try {
            run_menu_action(action);
        } catch (const board::RunEnded& e) {
            ended = e;
            return false;
        }
        return true;
    }

    // Rows 17 to 21 and the open files each time a key was awaited.
    struct Screen {
        std::vector<std::string> rows;
        size_t open_files;
        uint16_t cursor_cell;
        const std::string& at(int r) const { return rows.at(r - 17); }
    };
    std::vector<Screen> screens;

    static std::string trimmed(const std::string& s) {
        const size_t end = s.find_last_not_of(' ');
        return end == std::string::npos ? "" : s.substr(0, end + 1);
    }
    // The result lines shown, in order: the message at column 22 of row 19.
    std::vector<std::string> results() {
        std::vector<std::string> out;
        for (const Screen& s : screens) {
            if (s.at(19).substr(13, 7) == "Result:") out.push_back(trimmed(s.at(19).substr(22)));
        }
        return out;
    }
    std::string only_result() {
        const auto r = results();
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? "" : r.front();
    }
    bool shown(int r, const std::string& text) {
        for (const Screen& s : screens) {
            if (s.at(r).find(text) != std::string::npos) return true;
        }
        return false;
    }

    // The menu's waiting state after an action.
    void expect_menu_line_back() {
        EXPECT_EQ(trimmed(row(17)), "             Press <Enter> when the cursor is on the desired entry");
        for (int r : {18, 19, 21}) EXPECT_EQ(trimmed(row(r)), "") << "row " << r;
    }

    std::filesystem::path host(const std::string& name) { return m().dos().folder() / name; }
    void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::filesystem::create_directories(host(name).parent_path());
        std::ofstream(host(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<uint8_t> read_file(const std::string& name) {
        std::ifstream in(host(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The top `size` bytes of the flash, as a file of that size holds them.
    std::vector<uint8_t> flash_top(size_t size) {
        const auto& f = m().flash().contents();
        return {f.end() - static_cast<std::ptrdiff_t>(size), f.end()};
    }

    // DOS calls of one function, in order.
    std::vector<board::DosCall> calls(uint8_t function) {
        std::vector<board::DosCall> out;
        for (const auto& c : m().dos().calls()) {
            if (c.function == function) out.push_back(c);
        }
        return out;
    }
    // Trace index of the first INT 21h call of `function`, or of the first flash access.
    size_t first_dos_call(uint8_t function) {
        const auto& ev = m().trace().events();
        for (size_t i = 0; i < ev.size(); ++i) {
            if (ev[i].kind == board::TraceEvent::Kind::interrupt_call && ev[i].address == 0x21 &&
                (ev[i].value >> 8) == function) {
                return i;
            }
        }
        return ev.size();
    }
    size_t last_dos_call(uint8_t function) {
        const auto& ev = m().trace().events();
        for (size_t i = ev.size(); i-- > 0;) {
            if (ev[i].kind == board::TraceEvent::Kind::interrupt_call && ev[i].address == 0x21 &&
                (ev[i].value >> 8) == function) {
                return i;
            }
        }
        return ev.size();
    }
    size_t first_flash_access() {
        const auto& ev = m().trace().events();
        for (size_t i = 0; i < ev.size(); ++i) {
            if (ev[i].kind == board::TraceEvent::Kind::flash_read ||
                ev[i].kind == board::TraceEvent::Kind::flash_write) {
                return i;
            }
        }
        return ev.size();
    }
    size_t last_flash_access() {
        const auto& ev = m().trace().events();
        for (size_t i = ev.size(); i-- > 0;) {
            if (ev[i].kind == board::TraceEvent::Kind::flash_read ||
                ev[i].kind == board::TraceEvent::Kind::flash_write) {
                return i;
            }
        }
        return ev.size();
    }

    board::RunEnded ended{};
};
