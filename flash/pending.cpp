// Flash accesses still to be built. Each file that implements one removes
// it from here.
#include "flash/bridge.h"
#include "flash/identify.h"
#include "flash/machine_access.h"
#include "flash/programming.h"
#include "flash/read_compare.h"

void read_flash() {}
bool compare_flash() { return false; }
Failure install_image() { return &group::upload_unchanged; }
