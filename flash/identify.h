// The hardware half of the start-up check.
#pragma once
#include "screen/texts.h"

Failure check_hardware();
bool identify_flash();
