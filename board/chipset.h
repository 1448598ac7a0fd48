// Interfaces of the chipset devices the Machine routes ports and the flash
// window to. Each device has its own header and source file.
#pragma once
#include "board/kbc8042.h"
#include "board/pit8254.h"
#include "board/cmos.h"
#include "board/pci_host.h"
#include "board/flash_chip.h"
#include "board/floppy.h"
