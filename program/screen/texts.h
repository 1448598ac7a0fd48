// The table of every fixed text the program shows: 40 items at fixed
// places and the groups that are shown together. The menu draws its own
// labels and descriptions, row by row from its table.
#pragma once
#include <stdint.h>

#include "program/screen/text_screen.h"

struct TextItem {
    uint8_t column;
    uint8_t row;
    const uint8_t* text;  // length byte, then the characters
};

struct TextGroup {
    uint8_t count;
    const TextItem* items[8];
};

namespace item {
extern const TextItem title, notice;
extern const TextItem label_backup, label_verify, label_upload, label_exit;
extern const TextItem desc_backup, desc_verify, desc_upload, desc_exit;
extern const TextItem enter_hint, filename_label, commence_prompt, result, please_wait, acknowledge, overwrite_question;
}  // namespace item

namespace group {
extern const TextGroup title;
extern const TextGroup triton, flash_29c010, protected_mode, memory;
extern const TextGroup backup_prompt, verify_prompt, upload_prompt;
extern const TextGroup backup_completed, backup_disk_error;
extern const TextGroup verify_ok, verify_mismatch, verify_disk_error, verify_not_found;
extern const TextGroup upload_success, upload_disk_error, upload_bad_size, upload_unchanged, upload_not_found;
}  // namespace group

// A routine that can fail names the group to show; nullptr means success.
using Failure = const TextGroup*;

EndPosition show_item(const TextItem& item);
EndPosition show_item_highlighted(const TextItem& item);
EndPosition show_group(const TextGroup& group);
