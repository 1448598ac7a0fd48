// Actions whose operations have not been built yet: each ends as every
// action does, with the menu line back.
#include "operations/operations.h"
#include "screen/prompts.h"

void run_backup() { restore_menu_line(); }
void run_verify() { restore_menu_line(); }
void run_upload() { restore_menu_line(); }
