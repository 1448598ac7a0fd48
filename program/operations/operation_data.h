// What the operations keep between one another for the whole run, in the
// program's data area: the two file names, the image size and the two
// image buffers.
#pragma once
#include <stdint.h>

#include "program/screen/editor.h"

constexpr uint32_t image_buffer_size = 0x20000;

struct OperationData {
    char backup_file_name[name_capacity];  // Backup and Verify
    char bios_file_name[name_capacity];    // Upload
    uint32_t image_size;                   // of the file Verify or Upload has read
    uint32_t working_buffer;               // physical addresses
    uint32_t save_buffer;
};

OperationData& operation_data();
