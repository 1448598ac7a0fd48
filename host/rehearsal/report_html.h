// The report as one HTML page, the one an owner keeps before the real
// flash: it opens in a browser with nothing beside it (the pictures and the
// plots inside it, its style too, nothing fetched) and prints as it reads.
#pragma once
#include <filesystem>
#include <string>

namespace rehearsal {

// The Markdown rendered, each picture it links from `report_dir` put
// inside the page.
std::string report_html(const std::string& markdown, const std::filesystem::path& report_dir);

}  // namespace rehearsal
