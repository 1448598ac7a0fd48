// t29board: T29FLASH.COM on the virtual Triton board, in the terminal or
// from a key script.
#include <iostream>

#include "host/runner/board_program.h"

int main(int argc, char** argv) {
    runner::RunPlace place;
    place.owns_process = true;
    return runner::run_t29board({argv, argv + argc}, std::cout, std::cerr, place);
}
