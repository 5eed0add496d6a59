#pragma once

#include <string>
#include <vector>

// Per-thread lists of file names: every listing replaces the calling thread's
// list and the accessors read it, so script workers can list folders without
// disturbing the main thread. The lists live in a thread-local slot whose key
// this object holds: the script host owns one for its lifetime, and the
// script-facing functions reach it through instance().
class ktFileLists {
public:
    // Takes the slot key and becomes the process-wide instance.
    ktFileLists();
    // Frees the key, which deletes every thread's list.
    ~ktFileLists();
    ktFileLists(const ktFileLists&) = delete;
    ktFileLists& operator=(const ktFileLists&) = delete;

    // The most recently created live instance, or null.
    static ktFileLists* instance();
    unsigned key() const { return m_key; }

    // Lists the files whose path starts with `pattern`: a folder ending in
    // "/" (every file in it), optionally followed by a name prefix
    // ("content/recordings" lists content/recordings*); without any "/" the
    // prefix applies to the working folder. Folders are skipped, symbolic
    // links count as what they point to. Names are sorted ignoring ASCII
    // case. Returns the count; a missing folder gives an empty list.
    unsigned list(const std::string& pattern);

    // The name at `index`, or empty text when index is not below size().
    std::string at(unsigned index) const;
    unsigned size() const;
    void clear();

private:
    std::vector<std::string>* current_list() const;
    std::vector<std::string>* own_list();

    unsigned m_key;
};
