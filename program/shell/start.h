// Start-up, the environment checks and the way out.
#pragma once
#include "program/screen/texts.h"

extern "C" [[noreturn]] void start_program();
Failure check_environment();
[[noreturn]] void exit_program();
