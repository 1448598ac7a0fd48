// Image files: raw images of the top of the flash window, moved between DOS
// and the working buffer in chunks of 32 KB.
#pragma once
#include <stdint.h>

constexpr uint16_t chunk_size = 0x8000;
constexpr uint32_t smallest_compared_image = 0x10000;
constexpr uint32_t bios_file_granularity = 0x400;
constexpr uint8_t backup_chunks = 4;

// The size DOS reports by moving the pointer to the end (left there).
uint32_t image_file_size(uint16_t handle);
// `size` bytes from the file's start into the working buffer.
bool read_image_file(uint16_t handle, uint32_t size);
// The whole working buffer into the file.
bool write_image_file(uint16_t handle);
