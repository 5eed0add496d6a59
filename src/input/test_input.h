#pragma once
// Test-only input replay, read once from the environment. A normal run sets
// nothing and nothing here changes its behaviour.
//
//   MW_TEST_INPUT=path  the keyboard is read from a script of timed key
//                       changes instead of the system, and every frame lasts
//                       exactly 1/60 s, so a run repeats exactly
//
// The script has one change per line; '#' starts a comment:
//
//   <frame> down <key>     the key goes down at the start of that frame
//   <frame> up <key>       ... and up again
//   <frame> quit           the game ends after that frame
//
// Frames count the input updates from 1. Keys are keyboard codes as the
// scripts use them: a number (decimal or 0x hex), a letter or digit, or one
// of left, right, up, down, space, enter, escape, shift, ctrl, alt.

#include "input/input.h"

#include <memory>
#include <string>

// The replay devices when MW_TEST_INPUT names a readable script (`inner`
// keeps the cursor); otherwise `inner` itself. A script that cannot be read
// is logged and ignored.
std::unique_ptr<ktInputDevices> input_test_devices(std::unique_ptr<ktInputDevices> inner);

// True once input_test_devices has put a replay in place.
bool input_test_replay_active();

// The frame time the game steps with: `seconds`, or 1/60 during a replay.
float input_test_frame_time(float seconds);
