#include "board_fixture.h"
#include "shell/start.h"
#include "shell/state.h"

TEST_F(BoardTest, colour_startup_draws_the_menu_and_waits) {
    const auto end = run(start_program);
    EXPECT_EQ(end.kind, board::RunEnded::Kind::keys_exhausted);
    std::printf("%s", m().video().text_with_attributes().c_str());
}
