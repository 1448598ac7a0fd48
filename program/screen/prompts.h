// The dialogue every menu action has on rows 17 to 21. Each routine clears
// the rows it used; the menu line itself is the menu's to put back.
#pragma once
#include <stdint.h>

#include "program/screen/texts.h"

constexpr uint8_t prompt_row = 18;   // the operation's question
constexpr uint8_t result_row = 19;   // "Please Wait...", the overwrite question, the result
constexpr uint8_t closing_row = 21;  // the result's closing line

void clear_row(uint8_t row);
uint16_t wait_key();
// Shows `prompt` and waits for Y or y after its last member. True: accepted.
bool confirm_yes(const TextGroup& prompt);
// The same for a prompt the caller has just shown, ending at `end`.
bool confirm_yes(EndPosition end);
void show_result(const TextGroup& result);
