// Replay files: reading the file form into a replay and writing it out.

#include "levels/replay.h"

#include "core/log.h"
#include "levels/level_paths.h"

#include <fstream>

uint32_t ktReplay::load_from_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if(path.empty() || !f)
    {
        kt_log << "Failed to open replay file\n";
        return 0;
    }
    // The size is found by seeking to the end; a negative tellg result marks a failure.
    f.seekg(0, std::ios::end);
    const std::streamoff size = f.tellg();
    f.seekg(0, std::ios::beg);
    std::vector<uint8_t> bytes;
    // The size is checked against kReplayFileMax before the buffer is allocated.
    if(size < 0 || uint64_t(size) > kReplayFileMax)
    {
        kt_log << "Failed to read replay data\n";
        return 0;
    }
    bytes.resize(size_t(size));
    // An empty file skips the read and passes zero bytes on to load.
    if(size > 0 && !f.read(reinterpret_cast<char*>(bytes.data()), size))
    {
        kt_log << "Failed to read replay data\n";
        return 0;
    }
    if(!load(bytes.data(), bytes.size())) return 0;
    kt_log << "Loaded replay from binary\n";
    return 1;
}

bool ktReplay::save_to_file(const std::string& path) const
{
    const std::vector<uint8_t> inner = bytes();
    std::vector<uint8_t> file = replay_outer_header(user_name_);
    file.insert(file.end(), inner.begin(), inner.end());
    // An empty inner image means building the bytes failed, so no file is written.
    if(inner.empty() || !write_level_bytes_atomic(path, file))
    {
        kt_log << "Error saving replay " << path << "\n";
        return false;
    }
    return true;
}
