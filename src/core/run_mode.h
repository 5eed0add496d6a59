#pragma once
// How this process runs. A headless run (`mopwright --headless`) has no
// window, draws nothing, opens no device or network connection and writes
// nothing into the game's own folder; the game itself runs as it would in a
// window.

#include <atomic>
#include <string>

// Asked for every queued quad, so it is a plain load, not a call.
extern std::atomic<bool> kt_headless_flag;
inline bool kt_headless() { return kt_headless_flag.load(std::memory_order_relaxed); }
// Set once by the process entry, before anything else runs.
void kt_set_headless(bool on);

// Whether the engine may write (or create) `path`: always in a windowed run;
// in a headless run only inside the user folder or outside the working
// folder (the game's folder, which holds the content). A refusal is logged.
bool kt_may_write(const std::string& path);
