// What the keyboard player kept when T29FLASH.COM ran on a PC written by
// others (LAUNCH.COM in DOSBox, the floppy's loader in Bochs: the record
// and the screens of key_player.inc), and the checks both runs share.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

constexpr size_t player_record_bytes = 25;
constexpr size_t player_screen_bytes = 4002;

struct PlayerRecord {
    std::vector<uint8_t> record;
    std::vector<uint8_t> screens;
};

// The program refused to start, took exactly one new key, left by 4Ch
// with code 0 and put the video mode and both vectors back.
void expect_refused_after_one_key(const PlayerRecord& kept);

// The screen kept at the first key wait equals, cell by cell (characters,
// attributes, the cursor hidden), the board's screen at the same wait with
// `board_options`, where `refusal` stands at row 17 from `column`.
void expect_screen_as_on_board(const PlayerRecord& kept, const std::vector<std::string>& board_options, int column,
                               const std::string& refusal);

}  // namespace e2e
