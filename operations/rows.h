// Rows of the operations' dialogue.
#pragma once
#include <stdint.h>

constexpr uint8_t result_row = 19;  // "Please Wait...", the overwrite question, the result
