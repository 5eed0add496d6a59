#pragma once
// The crash reporter of the running game: installs the crash handler with
// the user folder's "crash/" folder, and sends the reports an earlier crash
// left there on a thread of its own (see platform/crash_upload.h for the
// player's setting and the endpoint).

// Called once before the main loop.
void start_crash_reporting();
// Called at the end: gives a running upload a few seconds, then cancels it.
void finish_crash_reporting();

// Test-only crash on purpose, chosen by MOPWRIGHT_TEST_CRASH ("segv", "bus",
// "fpe", "ill", "abort", "throw"); does nothing when unset. The main loop
// calls it after each step; MOPWRIGHT_TEST_CRASH_FRAME (default 1) picks the
// step.
void crash_test_hook(unsigned frame);
