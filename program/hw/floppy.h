// The primary and secondary floppy disk controllers.
#pragma once

// Motors off, controllers in reset, no DMA or IRQ: nothing left running
// when the board resets.
void stop_floppy_controllers();
