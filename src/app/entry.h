#pragma once
// The process entry: working folder, single instance, the game application
// and the main loop.

int run_engine(int argc, char** argv);
