#include "program/flash/read_compare.h"
#include "program/operations/image_files.h"
#include "program/operations/operation_data.h"
#include "program/operations/operations.h"
#include "program/platform/services.h"
#include "program/screen/editor.h"
#include "program/screen/prompts.h"

namespace {

enum class Existing : uint8_t { absent, replace, keep, unusable };

// An existing backup file is replaced only when the user says so.
Existing ask_about_existing(const char* name) {
    const platform::DosResult opened = platform::dos_open_read(name);
    if (!opened.ok) {
        return opened.value == platform::dos_error_file_not_found ? Existing::absent : Existing::unusable;
    }
    platform::dos_close(opened.value);
    clear_row(result_row);
    const bool replace = confirm_yes(show_item(item::overwrite_question));
    clear_row(result_row);
    if (!replace) return Existing::keep;
    show_item(item::please_wait);
    return Existing::replace;
}

// The file is created before the flash is read, so that a name DOS cannot
// create costs no flash access.
const TextGroup& write_backup(const char* name) {
    const platform::DosResult created = platform::dos_create(name);
    if (!created.ok) return group::backup_disk_error;
    read_flash(operation_data().working_buffer);
    const bool written = write_image_file(created.value);
    platform::dos_close(created.value);
    if (!written) {
        platform::dos_delete(name);  // no half backup is left behind
        return group::backup_disk_error;
    }
    return group::backup_completed;
}

}  // namespace

void run_backup() {
    char* name = operation_data().backup_file_name;
    if (!input_file_name(name)) return;
    if (!confirm_yes(group::backup_prompt)) return;
    show_item(item::please_wait);
    switch (ask_about_existing(name)) {
        case Existing::keep: return;
        case Existing::unusable: show_result(group::backup_disk_error); return;
        case Existing::absent:
        case Existing::replace: break;
    }
    show_result(write_backup(name));
}
