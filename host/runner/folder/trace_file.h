// The bus trace as t29board writes it, one line an event: virtual time in
// ns, what, where, width, value (the two in hex), IF.
#pragma once
#include "host/board/watch/trace.h"
#include "host/runner/folder/files.h"

namespace runner {

void write_trace(const board::Trace& trace, OutputFile& out);

}  // namespace runner
