#include "host/runner/default_com.h"

namespace runner {

// The build puts each host program in a folder of <build>, and the program
// in <build>.
std::filesystem::path default_com() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "T29FLASH.COM";
    return self.parent_path().parent_path() / "T29FLASH.COM";
}

}  // namespace runner
