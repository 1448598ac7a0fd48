// Interfaces of the chipset devices the Machine routes ports and the flash
// window to. Each device has its own header and source file.
#pragma once
#include "host/board/kbc8042.h"
#include "host/board/pit8254.h"
#include "host/board/cmos.h"
#include "host/board/pci_host.h"
#include "host/board/flash_chip.h"
#include "host/board/floppy.h"
