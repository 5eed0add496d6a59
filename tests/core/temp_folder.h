/*
 * Test helpers. TempFolder makes a unique folder under the system's temporary folder with mkdtemp
 * and joins relative names onto it as strings. write_file and read_file move a whole file's
 * contents in binary mode.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// A fresh folder under the system's temporary folder, removed with its
// contents on destruction.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "mw_test_XXXXXX").string();
        // mkdtemp rewrites the X's in place, hence the writable data(). If it fails, m_path stays
        // empty and the destructor removes nothing.
        if(mkdtemp(pattern.data())) m_path = pattern;
    }
    ~TempFolder()
    {
        // The error_code overload keeps the destructor from throwing.
        std::error_code ignored;
        if(!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder followed by "/" and `relative`.
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

inline void write_file(const std::string& path, const std::string& contents)
{
    // The temporary stream is flushed and closed at the end of the statement; a path that cannot
    // be opened is ignored silently.
    std::ofstream(path, std::ios::binary) << contents;
}

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
