// The build without the takeover (T29_UNICORN_TAKEOVER off, or a Unicorn it
// does not know): every engine runs the library's own code-write check.
#include "host/runner/engine/code_pages.h"

namespace runner::takeover {

bool built_in() { return false; }
bool available() { return false; }
bool attach(uc_struct*, CodePages*) { return false; }
void detach(CodePages*) {}
void flush_page(CPUState*, uint64_t) {}

}  // namespace runner::takeover
