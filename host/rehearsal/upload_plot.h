// The Upload as a picture: each page against the board time at which the
// program saw its write cycle end, and below it the completion polls each
// page took, one colour a programming pass. Written as SVG by hand: the
// plot is a few hundred lines and text, which a drawing library would
// turn into glyph outlines.
#pragma once
#include <filesystem>
#include <string>

#include "host/rehearsal/upload_watch.h"

namespace rehearsal {

std::string upload_plot_svg(const UploadWatch& watch, const std::string& title);
void write_upload_plot(const std::filesystem::path& file, const UploadWatch& watch, const std::string& title);

}  // namespace rehearsal
