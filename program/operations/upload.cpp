#include "program/flash/programming.h"
#include "program/operations/image_files.h"
#include "program/operations/operation_data.h"
#include "program/operations/operations.h"
#include "program/platform/cpu.h"
#include "program/platform/services.h"
#include "program/screen/editor.h"
#include "program/screen/prompts.h"

namespace {

enum class UploadOutcome : uint8_t { not_found, disk_error, bad_size, unchanged, installed };

// Indexed by UploadOutcome.
constexpr const TextGroup* upload_results[] = {
    &group::upload_not_found, &group::upload_disk_error, &group::upload_bad_size,
    &group::upload_unchanged, &group::upload_success,
};

const TextGroup* result_of(UploadOutcome outcome) { return upload_results[static_cast<uint8_t>(outcome)]; }

// An empty file would only write 0xFF over the whole part: refused too.
bool acceptable_size(uint32_t size) {
    return size != 0 && size % bios_file_granularity == 0 && size <= image_buffer_size;
}

// The BIOS file into the working buffer; the flash is not touched here.
Failure load_bios_file(const char* name) {
    const platform::DosResult opened = platform::dos_open_read(name);
    if (!opened.ok) {
        return result_of(opened.value == platform::dos_error_file_not_found ? UploadOutcome::not_found
                                                                            : UploadOutcome::disk_error);
    }
    const uint16_t handle = opened.value;
    const uint32_t size = image_file_size(handle);
    if (!acceptable_size(size)) {
        platform::dos_close(handle);
        return result_of(UploadOutcome::bad_size);
    }
    operation_data().image_size = size;
    const bool read = read_image_file(handle, size);
    platform::dos_close(handle);
    return read ? nullptr : result_of(UploadOutcome::disk_error);
}

}  // namespace

void run_upload() {
    if (!input_file_name(operation_data().bios_file_name)) return;
    if (!confirm_yes(group::upload_prompt)) return;
    show_item(item::please_wait);
    if (const Failure failure = load_bios_file(operation_data().bios_file_name)) {
        show_result(*failure);
        return;
    }
    const OperationData& d = operation_data();
    if (install_image(d.working_buffer, d.image_size, d.save_buffer) == InstallResult::restored) {
        platform::interrupts_on();  // install_image leaves them off
        show_result(*result_of(UploadOutcome::unchanged));
        return;
    }
    // From here on no BIOS call: the keyboard is read at the controller.
    clear_row(result_row);
    show_group(*result_of(UploadOutcome::installed));
    restart_machine();
}
