#pragma once
// What the level reader's fuzz target does with one input, shared with the
// mutation test of the ordinary test suite: read it as a level, as a diff,
// as a bare segment block and as persist records, and walk everything that
// was read. Nothing here may crash, hang or allocate without bound, whatever
// the bytes.

#include "levels/level_file.h"
#include "levels/persist_record.h"
#include "levels/segment_block.h"
#include "persist/bit_stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

inline size_t exercise_level_reader(const uint8_t* data, size_t size)
{
    size_t seen = 0;
    for(bool diff : {false, true})
    {
        ktLevelFile file;
        ktLevelReadOptions options;
        options.expect_diff = diff;
        std::vector<uint8_t> copy(data, data + size);
        // A diff input is the same bytes with the other magic.
        if(diff && copy.size() >= 6) copy[5] = 'F', copy[4] = 'D', copy[3] = 'L';
        const ktLevelReadReport report = read_level_file(copy, file, options);
        seen += report.warnings.size() + file.metadata.settings.size() + file.metadata.picture.size();
        for(const ktLevelRegionData& region : file.regions)
        {
            for(const ktLevelBytes& block : region.segments)
            {
                for(int32_t override_mode : {0, 1, 2})
                {
                    ktSegmentBlock b;
                    read_segment_block(*block, b, override_mode);
                    seen += b.layers.size() + b.props.size() + b.entities.size();
                }
            }
            if(region.backdrop)
            {
                ktSegmentBlock b;
                read_segment_block(*region.backdrop, b);
                seen += b.props.size();
            }
        }
        (void)level_content_hash(copy);
    }
    {
        ktSegmentBlock b;
        read_segment_block(data, size, b);
        seen += b.layers.size() + b.filth.size() + b.props.size() + b.entities.size();
        // Whatever was read writes out again and reads back.
        ktSegmentBlock again;
        read_segment_block(write_segment_block(b), again);
    }
    if(size < (1u << 24))
    {
        BitStream in(const_cast<uint8_t*>(data), uint32_t(size));
        ktPersistRecords records;
        read_persist_records(in, records);
        seen += records.size();
        BitStream out;
        write_persist_records(out, records);
    }
    return seen;
}
