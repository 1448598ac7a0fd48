#include "program/operations/image_files.h"

#include "program/operations/operation_data.h"
#include "program/platform/services.h"

namespace {

// Each chunk starts at offset 0 of its own segment, so that no transfer
// crosses a segment's end; the working buffer starts on a paragraph.
constexpr uint16_t chunk_paragraphs = chunk_size >> 4;

uint16_t working_segment() { return static_cast<uint16_t>(operation_data().working_buffer >> 4); }

bool transferred(const platform::DosResult& r, uint16_t count) { return r.ok && r.value == count; }

}  // namespace

uint32_t image_file_size(uint16_t handle) { return platform::dos_seek(handle, platform::seek_from_end, 0); }

bool read_image_file(uint16_t handle, uint32_t size) {
    platform::dos_seek(handle, platform::seek_from_start, 0);
    uint16_t segment = working_segment();
    for (uint32_t remaining = size; remaining != 0;) {
        const uint16_t chunk = remaining < chunk_size ? static_cast<uint16_t>(remaining) : chunk_size;
        remaining -= chunk;
        if (!transferred(platform::dos_read(handle, segment, chunk), chunk)) return false;
        segment = static_cast<uint16_t>(segment + chunk_paragraphs);
    }
    return true;
}

bool write_image_file(uint16_t handle) {
    uint16_t segment = working_segment();
    for (uint8_t i = 0; i < backup_chunks; ++i) {
        // A full disk shows only as a short count.
        if (!transferred(platform::dos_write(handle, segment, chunk_size), chunk_size)) return false;
        segment = static_cast<uint16_t>(segment + chunk_paragraphs);
    }
    return true;
}
