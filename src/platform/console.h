#pragma once
// Script-controlled console window. Only the Windows build has a console to
// open; elsewhere these do nothing and the log still reaches standard output
// and "output.log".

void show_console();
void hide_console();
void clear_console();
