// 4 GB data segments in real mode: a descriptor table of one flat data
// segment, loaded into DS and ES for a moment in protected mode.
#pragma once

void enter_flat_mode();
