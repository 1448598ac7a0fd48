// Those who watch the board each have their own observer: all are told, in
// the order they came, and one that has gone is told nothing.
#include <string>
#include <vector>

#include "board_bus.h"
#include "host/board/services/keys.h"
#include "host/board/watch/observer.h"

namespace {

class ObserverTest : public BusTest {};

TEST_F(ObserverTest, every_listener_is_told_in_order_and_one_gone_is_told_nothing) {
    std::vector<std::string> told;
    board::Listener first(m(), 1u << static_cast<int>(board::TraceEvent::Kind::port_write));
    first.on_cmos_change = [&](uint8_t location) { told.push_back("first cmos " + std::to_string(location)); };
    first.on_bus = [&](const board::TraceEvent& e) { told.push_back("first bus " + std::to_string(e.address)); };
    {
        board::Listener second(m(), 1u << static_cast<int>(board::TraceEvent::Kind::port_write));
        second.on_cmos_change = [&](uint8_t location) { told.push_back("second cmos " + std::to_string(location)); };
        out8(0x70, 0x20);
        out8(0x71, 0x5A);
    }
    out8(0x71, 0xA5);
    const std::vector<std::string> expected = {
        "first bus 112", "first bus 113", "first cmos 32", "second cmos 32", "first bus 113", "first cmos 32",
    };
    EXPECT_EQ(told, expected);
}

}  // namespace
