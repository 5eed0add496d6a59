#pragma once
// How this process runs. A headless run (`mopwright --headless`) has no
// window, draws nothing, opens no device or network connection and writes
// nothing into the game's own folder; the game itself runs as it would in a
// window.

#include <string>

bool kt_headless();
// Set once by the process entry, before anything else runs.
void kt_set_headless(bool on);

// Whether the engine may write (or create) `path`: always in a windowed run;
// in a headless run only inside the user folder or outside the working
// folder (the game's folder, which holds the content). A refusal is logged.
bool kt_may_write(const std::string& path);
