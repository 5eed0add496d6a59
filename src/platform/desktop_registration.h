#pragma once
// Registers the "mopwright://" link handler and the level and replay file
// types with the desktop the freedesktop.org way: a desktop entry in the
// user's applications folder, a shared-mime-info package, then the desktop's
// own tools to make them the defaults and refresh their caches.

#include <functional>
#include <string>
#include <vector>

struct ktDesktopRegistration {
    // Base of the user's data files ("$XDG_DATA_HOME" or "~/.local/share").
    std::string data_home;
    // Absolute path of the executable the links should start.
    std::string executable;
    // Runs one program with an argument vector (argv[0] is looked up in PATH);
    // returns its exit status, or -1 when it could not run.
    std::function<int(const std::vector<std::string>&)> run;
    // Run the tools even when no file changed.
    bool force = false;
};

struct ktDesktopRegistrationResult {
    bool ok = false;
    int files_written = 0;
    std::vector<std::vector<std::string>> commands_run;
    std::string problem;
};

// "$XDG_DATA_HOME" when absolute, else "$HOME/.local/share"; empty with neither.
std::string desktop_data_home_from(const char* xdg_data_home, const char* home);

// The desktop entry and the mime package for an executable path; empty when
// the path cannot be written into an Exec line (not absolute, control bytes).
std::string desktop_entry_text(const std::string& executable);
std::string mime_package_text();

// Writes the two files when their content differs (temp file, sync, rename),
// creating folders as needed, and runs the tools when something changed or
// `force` is set. Missing tools are not a failure.
ktDesktopRegistrationResult register_desktop_integration(const ktDesktopRegistration& registration);

// Runs a program directly (posix_spawnp, no shell) with its output discarded,
// waiting at most `timeout_ms`; a program still running then is killed.
int run_program(const std::vector<std::string>& argv, int timeout_ms = 10000);

// What every start does: registration for this user with the real tools.
// Failures only reach the log.
void register_url_scheme(bool force);
