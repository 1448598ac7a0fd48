// t29board as main.cpp runs it, and, given --leak-in-a-hook first, one
// allocation of ours lost inside a bus event, which Unicorn's hooks deliver:
// the leak checker of a sanitized build must tell it from the library's own.
#include <iostream>

#include "host/runner/board_program.h"

namespace {

char* volatile lost = nullptr;

void lose_one_allocation(const board::TraceEvent&) {
    if (lost != nullptr) return;
    lost = new char[24];
    lost = reinterpret_cast<char*>(1);  // the only pointer to it is gone
}

}  // namespace

int main(int argc, char** argv) {
    runner::RunPlace place;
    place.owns_process = true;
    std::vector<std::string> args(argv, argv + argc);
    if (args.size() > 1 && args[1] == "--leak-in-a-hook") {
        args.erase(args.begin() + 1);
        place.watch.bus = lose_one_allocation;
        place.watch.bus_kinds = board::every_trace_kind;
    }
    return runner::run_t29board(args, std::cout, std::cerr, place);
}
