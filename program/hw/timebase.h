// The 8254's channel 0 as the program's timebase: a free-running count of
// 65536 at 1.193182 MHz, read by latching.
#pragma once
#include <stdint.h>

void start_timebase();
uint16_t read_timer();
// True when the count has run down 12000 ticks or more from `start` to
// `now`, through 0 if need be.
bool ten_ms_elapsed(uint16_t start, uint16_t now);
void delay_10ms();
