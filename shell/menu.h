// The main menu.
#pragma once
#include <stdint.h>

[[noreturn]] void menu_loop();
void select_item(uint8_t n);
void run_selected();
