#pragma once
// A plain error message box with an OK button. Without a display (or with
// MW_NO_MESSAGE_BOX set, or after message_boxes_off()) it prints
// "caption: text\n" to standard error instead, so headless runs never block
// on a box nobody can close.

void show_message(const char* caption, const char* text);

// From now on every message goes to standard error (`--headless`).
void message_boxes_off();
