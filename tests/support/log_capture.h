#pragma once

// Sends the engine log to a private file for the lifetime of one test, so
// the test can read back exactly what was logged.

#include "core/log.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class LogCapture {
public:
    LogCapture()
    {
        char folder[] = "/tmp/mw_log_XXXXXX";
        if(const char* made = mkdtemp(folder)) m_folder = made;
        log_open((m_folder + "/test.log").c_str());
    }
    ~LogCapture()
    {
        log_close();
        std::error_code ec;
        if(!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const
    {
        std::ifstream in(m_folder + "/test.log", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // How often `what` occurs in `text`.
    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    }

private:
    std::string m_folder;
};
