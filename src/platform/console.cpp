#include "platform/console.h"

// A terminal-launched Linux process already has its console, and clearing the
// user's terminal from a script would be rude: nothing to do here.
void show_console() {}
void hide_console() {}
void clear_console() {}
