// The hardware half of the start-up check.
#pragma once
#include "screen/texts.h"

// Names the Triton or the 29C010 group; interrupts are on when it returns.
Failure check_hardware();
// Inside check_hardware only, with BIOS writes open.
bool identify_flash();
