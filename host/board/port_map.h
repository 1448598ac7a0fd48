// Which device answers each I/O port: the board's decode, declared as a
// table of port ranges. Every IN and OUT looks its port up in one step, so
// the table may grow without the bus getting slower.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace board {

enum class PortDevice : uint8_t { none, video, kbc, pit, cmos, floppy, pci };

struct PortRange {
    uint16_t first;
    uint16_t last;  // included
    PortDevice device;
};

class PortMap {
public:
    // Where ranges overlap, the one that comes first answers.
    explicit PortMap(std::initializer_list<PortRange> ranges) : devices_(0x10000, PortDevice::none) {
        for (const PortRange& range : ranges) {
            for (uint32_t port = range.first; port <= range.last; ++port) {
                if (devices_[port] == PortDevice::none) devices_[port] = range.device;
            }
        }
    }

    PortDevice at(uint16_t port) const { return devices_[port]; }

private:
    std::vector<PortDevice> devices_;  // one a port
};

}  // namespace board
