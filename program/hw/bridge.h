// The Triton PCI-to-ISA bridge: identification and the BIOS write enable.
#pragma once

// Bridge identification as check_hardware runs it; true for the Triton bridge.
bool identify_bridge();
// After a passed identification (CONFIG_ADDRESS already selects the bridge).
void open_bios_write_after_identification();
// In every later access.
void open_bios_write();
// Within an open access, CONFIG_ADDRESS still selecting the control byte:
// write cycles stopped with the whole window still read, and let through
// again.
void shut_bios_write();
void reopen_bios_write();
// Puts back the control byte that the last open read; CONFIG_ADDRESS must
// still select it.
void close_bios_write();
