#include "program/flash/read_compare.h"
#include "program/operations/image_files.h"
#include "program/operations/operation_data.h"
#include "program/operations/operations.h"
#include "program/platform/services.h"
#include "program/screen/editor.h"
#include "program/screen/prompts.h"

namespace {

bool comparable_size(uint32_t size) { return size >= smallest_compared_image && size <= image_buffer_size; }

// The file is read and closed before the flash is touched.
const TextGroup& verify_file(const char* name) {
    const platform::DosResult opened = platform::dos_open_read(name);
    if (!opened.ok) {
        return opened.value == platform::dos_error_file_not_found ? group::verify_not_found : group::verify_disk_error;
    }
    const uint16_t handle = opened.value;
    operation_data().image_size = image_file_size(handle);
    if (!comparable_size(operation_data().image_size)) {
        platform::dos_close(handle);
        return group::verify_mismatch;
    }
    const bool read = read_image_file(handle, operation_data().image_size);
    platform::dos_close(handle);
    if (!read) return group::verify_disk_error;
    return compare_flash(operation_data().working_buffer, operation_data().image_size) ? group::verify_ok
                                                                                       : group::verify_mismatch;
}

}  // namespace

void run_verify() {
    if (!input_file_name(operation_data().backup_file_name)) return;
    if (!confirm_yes(group::verify_prompt)) return;
    show_item(item::please_wait);
    show_result(verify_file(operation_data().backup_file_name));
}
