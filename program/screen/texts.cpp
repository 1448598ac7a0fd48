#include "program/screen/texts.h"

#include <stddef.h>

namespace {

// A length-prefixed text built at compile time from a string literal.
template <size_t N>
struct Text {
    static_assert(N >= 2 && N <= 256, "a text holds 1 to 255 characters");
    uint8_t bytes[N];
    constexpr Text(const char (&s)[N]) : bytes{} {
        bytes[0] = static_cast<uint8_t>(N - 1);
        for (size_t i = 0; i + 1 < N; ++i) bytes[i + 1] = static_cast<uint8_t>(s[i]);
    }
};

constexpr Text t_title{"Triton 29C010 Quarrowdenmistlebane"};
constexpr Text t_notice{"Backup, verify and replace the BIOS now."};
constexpr Text t_label_backup{" 1. Backup "};
constexpr Text t_label_verify{" 2. Verify "};
constexpr Text t_label_upload{" 3. Upload "};
constexpr Text t_label_exit{" 4. Exit "};
constexpr Text t_desc_backup{"Copy Flash into backup file"};
constexpr Text t_desc_verify{"Compare Flash to backup file"};
constexpr Text t_desc_upload{"Transfer new BIOS into Flash"};
constexpr Text t_desc_exit{"Quit this program"};
constexpr Text t_triton{"This program can only be used with a Triton motherboard."};
constexpr Text t_29c010{"This program can only be used with 29C010 Flash BIOS."};
constexpr Text t_pm1{"This program cannot be run from Protected-Mode."};
constexpr Text t_pm2{"Please disable your Memory Manager (or whatever"};
constexpr Text t_pm3{"enabled P.M.), and then restart this program."};
constexpr Text t_mem1{"There is insufficient memory to run this program."};
constexpr Text t_mem2{"Please remove some programs from your AUTOEXEC.BAT"};
constexpr Text t_mem3{"and/or CONFIG.SYS, and then restart this program."};
constexpr Text t_enter_hint{"Press <Enter> when the cursor is on the desired entry"};
constexpr Text t_filename{"Filename:"};
constexpr Text t_commence{"Press Y to commence, any other key to abort "};
constexpr Text t_result{"Result:"};
constexpr Text t_please_wait{"Please Wait..."};
constexpr Text t_acknowledge{"Press any key to acknowledge."};
constexpr Text t_backup{"Backup:"};
constexpr Text t_overwrite{"Backup file already exists.  Overwrite? (y/n) "};
constexpr Text t_backup_ok{"Backup completed successfully."};
constexpr Text t_backup_disk{"Disk error.  Backup file not generated."};
constexpr Text t_verify{"Verify:"};
constexpr Text t_verify_ok{"Flash compared OK with backup file."};
constexpr Text t_verify_mismatch{"Failure!  Backup file does NOT match Flash image."};
constexpr Text t_verify_not_found{"Incomplete.  Backup file cannot be found."};
constexpr Text t_verify_disk{"Disk error.  Compare was not completed."};
constexpr Text t_upload{"Upload:"};
constexpr Text t_upload_disk{"Disk error.  The BIOS was not installed."};
constexpr Text t_upload_not_found{"Not installed.  BIOS file cannot be found."};
constexpr Text t_upload_size{"Not installed.  BIOS filesize is wrong."};
constexpr Text t_upload_unchanged{"Not installed.  Original bios image unchanged."};
constexpr Text t_upload_success{"Success.  The new BIOS is installed in Flash."};
constexpr Text t_restart{"Press any key to restart your computer..."};

static_assert(sizeof t_notice.bytes == 41, "the notice line is 40 characters");

constexpr TextItem triton_line{12, 17, t_triton.bytes};
constexpr TextItem flash_line{13, 17, t_29c010.bytes};
constexpr TextItem pm1{17, 17, t_pm1.bytes};
constexpr TextItem pm2{17, 18, t_pm2.bytes};
constexpr TextItem pm3{17, 19, t_pm3.bytes};
constexpr TextItem mem1{15, 17, t_mem1.bytes};
constexpr TextItem mem2{15, 18, t_mem2.bytes};
constexpr TextItem mem3{15, 19, t_mem3.bytes};
constexpr TextItem backup_heading{13, 18, t_backup.bytes};
constexpr TextItem backup_ok{22, 19, t_backup_ok.bytes};
constexpr TextItem backup_disk{22, 19, t_backup_disk.bytes};
constexpr TextItem verify_heading{13, 18, t_verify.bytes};
constexpr TextItem verify_ok{22, 19, t_verify_ok.bytes};
constexpr TextItem verify_mismatch{22, 19, t_verify_mismatch.bytes};
constexpr TextItem verify_not_found{22, 19, t_verify_not_found.bytes};
constexpr TextItem verify_disk{22, 19, t_verify_disk.bytes};
constexpr TextItem upload_heading{13, 18, t_upload.bytes};
constexpr TextItem upload_disk{22, 19, t_upload_disk.bytes};
constexpr TextItem upload_not_found{22, 19, t_upload_not_found.bytes};
constexpr TextItem upload_size{22, 19, t_upload_size.bytes};
constexpr TextItem upload_unchanged{22, 19, t_upload_unchanged.bytes};
constexpr TextItem upload_success{22, 19, t_upload_success.bytes};
constexpr TextItem restart_line{22, 21, t_restart.bytes};

}  // namespace

namespace item {
constexpr TextItem title{23, 4, t_title.bytes};
constexpr TextItem notice{20, 6, t_notice.bytes};
constexpr TextItem label_backup{19, 11, t_label_backup.bytes};
constexpr TextItem label_verify{19, 12, t_label_verify.bytes};
constexpr TextItem label_upload{19, 13, t_label_upload.bytes};
constexpr TextItem label_exit{19, 14, t_label_exit.bytes};
constexpr TextItem desc_backup{33, 11, t_desc_backup.bytes};
constexpr TextItem desc_verify{33, 12, t_desc_verify.bytes};
constexpr TextItem desc_upload{33, 13, t_desc_upload.bytes};
constexpr TextItem desc_exit{33, 14, t_desc_exit.bytes};
constexpr TextItem enter_hint{13, 17, t_enter_hint.bytes};
constexpr TextItem filename_label{11, 17, t_filename.bytes};
constexpr TextItem commence_prompt{22, 18, t_commence.bytes};
constexpr TextItem result{13, 19, t_result.bytes};
constexpr TextItem please_wait{22, 19, t_please_wait.bytes};
constexpr TextItem acknowledge{22, 21, t_acknowledge.bytes};
constexpr TextItem overwrite_question{22, 19, t_overwrite.bytes};
}  // namespace item

namespace group {
using namespace item;
constexpr TextGroup title{2, {&item::title, &notice}};
constexpr TextGroup triton{1, {&triton_line}};
constexpr TextGroup flash_29c010{1, {&flash_line}};
constexpr TextGroup protected_mode{3, {&pm1, &pm2, &pm3}};
constexpr TextGroup memory{3, {&mem1, &mem2, &mem3}};
constexpr TextGroup backup_prompt{2, {&backup_heading, &commence_prompt}};
constexpr TextGroup verify_prompt{2, {&verify_heading, &commence_prompt}};
constexpr TextGroup upload_prompt{2, {&upload_heading, &commence_prompt}};
constexpr TextGroup backup_completed{3, {&result, &backup_ok, &acknowledge}};
constexpr TextGroup backup_disk_error{3, {&result, &backup_disk, &acknowledge}};
constexpr TextGroup verify_ok{3, {&result, &::verify_ok, &acknowledge}};
constexpr TextGroup verify_mismatch{3, {&result, &::verify_mismatch, &acknowledge}};
constexpr TextGroup verify_disk_error{3, {&result, &verify_disk, &acknowledge}};
constexpr TextGroup verify_not_found{3, {&result, &::verify_not_found, &acknowledge}};
constexpr TextGroup upload_success{3, {&result, &::upload_success, &restart_line}};
constexpr TextGroup upload_disk_error{3, {&result, &upload_disk, &acknowledge}};
constexpr TextGroup upload_bad_size{3, {&result, &upload_size, &acknowledge}};
constexpr TextGroup upload_unchanged{3, {&result, &::upload_unchanged, &acknowledge}};
constexpr TextGroup upload_not_found{3, {&result, &::upload_not_found, &acknowledge}};
}  // namespace group

EndPosition show_item(const TextItem& item) { return print_text(item.row, item.column, item.text, request_normal); }

EndPosition show_item_highlighted(const TextItem& item) {
    return print_text(item.row, item.column, item.text, request_highlighted);
}

EndPosition show_group(const TextGroup& group) {
    EndPosition end{};
    for (uint8_t i = 0; i < group.count; ++i) end = show_item(*group.items[i]);
    return end;
}
