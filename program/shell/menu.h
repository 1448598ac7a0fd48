// The main menu: one table of entries, each a label, its description and
// the action Enter runs.
#pragma once
#include <stdint.h>

[[noreturn]] void menu_loop();
void draw_menu();
void select_item(uint8_t n);
void run_selected();
// Runs a menu action and puts the menu line back when it returns, whatever
// way it took.
void run_menu_action(void (*action)());
void restore_menu_line();
// Start-up failed: the exit entry is the one selected while the reason shows.
void select_exit_entry();
