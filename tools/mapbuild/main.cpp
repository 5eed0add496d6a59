// mapbuild: turns an ASCII level map into a level file.
//
//   mapbuild <map.txt> <out.mwlevel>
//
// The map is a grid of characters, one tile each, with tile (0, 0) at the
// top-left; lines starting with ';' are comments (the legend), blank lines
// are skipped, every grid row must have the same width. Legend:
//
//   .  air                      #  solid block
//   /  45 degree floor rising to the right (its top is the slope)
//   \  45 degree floor falling to the right
//   (  45 degree ceiling, solid at the top-left
//   )  45 degree ceiling, solid at the top-right
//   r R  26 degree floor rising to the right, lower then upper half ("rR")
//   f F  26 degree floor falling to the right, upper then lower half ("fF")
//   X  filth block (breakable; counts as filth)
//   d  air; dust on every solid surface next to this cell
//   l  air; leaves on every solid surface next to this cell
//   ^  air; spikes on every solid surface next to this cell
//   P  air; the player starts here (standing on the surface below)
//   C  air; a checkpoint flag (at most one), taken when the player passes it
//   3 ... 8  solid tiles of shapes 3 to 8 (the halves of the steep slopes
//            and ceilings), A B D E G H  solid tiles of shapes 11 to 16
//   p  air; a potted plant prop standing on the surface below
//   b  air; a mop bucket prop standing on the surface below
//
// The tiles go through a scene on the engine's own write path (edges and
// end caps recomputed as in the game), the filth through set_tile_filth;
// the level file comes from the engine's level writer. The level settings
// carry "title", "spawn" (world pixels of the player's feet) and "width" and
// "height" (tiles), and "checkpoint" (world pixels of the flag's foot) when
// the map has one.

#include "core/ref_counted.h"
#include "levels/level_file.h"
#include "levels/level_io.h"
#include "levels/level_paths.h"
#include "levels/persist_record.h"
#include "world/filth.h"
#include "world/scene.h"
#include "world/scene_prop.h"
#include "world/segment_store.h"
#include "world/tile_cell.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kTileSet = 1;
constexpr uint8_t kTileSprite = 1;
constexpr uint8_t kFilthBlockSprite = 21; // the filth-block tile of tile set 1
constexpr uint8_t kDust = 1, kLeaves = 2, kSpikes = 9;
// Props: prop set 1, group 1 ("decor" in the demo's scripts), drawn on the
// collision layer behind the tiles.
constexpr uint32_t kPropSet = 1, kPropGroup = 1, kPropLayer = 19, kPropSubLayer = 8;

struct Map {
    std::vector<std::string> rows;
    int width = 0;
    int height = 0;
};

bool read_map(const std::string& path, Map& map, std::string& error)
{
    std::ifstream in(path);
    if(!in)
    {
        error = "cannot open " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while(std::getline(in, line))
    {
        ++number;
        if(!line.empty() && line.back() == '\r') line.pop_back();
        if(line.empty() || line[0] == ';') continue;
        if(map.width == 0) map.width = int(line.size());
        if(int(line.size()) != map.width)
        {
            error = path + ":" + std::to_string(number) + ": row is " + std::to_string(line.size()) +
                    " wide, the first row " + std::to_string(map.width);
            return false;
        }
        for(char c : line)
            if(std::string(".#/\\()rRfFXdl^PCpb345678ABDEGH").find(c) == std::string::npos)
            {
                error = path + ":" + std::to_string(number) + ": unknown map character '" + std::string(1, c) + "'";
                return false;
            }
        map.rows.push_back(line);
    }
    map.height = int(map.rows.size());
    if(map.width == 0 || map.height == 0)
    {
        error = path + ": no map rows";
        return false;
    }
    return true;
}

// Shape index of a solid map character, -1 for air.
int shape_of(char c)
{
    if(c >= '3' && c <= '8') return c - '0';
    switch(c)
    {
    case '#': return 0;
    case 'X': return 0;
    case '/': return 20;  // -45
    case '\\': return 17; // 45
    case '(': return 18;  // 135
    case ')': return 19;  // -135
    case 'r': return 10;  // -26, lower half
    case 'R': return 9;   // -26, upper half
    case 'f': return 1;   // 26, upper half
    case 'F': return 2;   // 26, lower half
    case 'A': return 11;
    case 'B': return 12;
    case 'D': return 13;
    case 'E': return 14;
    case 'G': return 15;
    case 'H': return 16;
    default: return -1;
    }
}

uint8_t filth_of(char c)
{
    switch(c)
    {
    case 'd': return kDust;
    case 'l': return kLeaves;
    case '^': return kSpikes;
    default: return 0;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if(argc != 3)
    {
        std::fprintf(stderr, "usage: mapbuild <map.txt> <out.mwlevel>\n");
        return 2;
    }
    Map map;
    std::string error;
    if(!read_map(argv[1], map, error))
    {
        std::fprintf(stderr, "mapbuild: %s\n", error.c_str());
        return 1;
    }

    // A scene with a segment store but no level loaded: every segment the
    // map covers is made live, written, and written back by the level writer.
    ktScene* scene = new ktScene(22, 25, "mapbuild", nullptr);
    ktSegmentStore& store = *scene->segment_store();
    for(int sy = 0; sy <= (map.height - 1) / 16; ++sy)
        for(int sx = 0; sx <= (map.width - 1) / 16; ++sx) store.load_segment(sx, sy);

    auto at = [&](int x, int y) {
        return x < 0 || y < 0 || x >= map.width || y >= map.height ? '.' : map.rows[size_t(y)][size_t(x)];
    };

    int spawn_x = -1, spawn_y = -1;
    int flag_x = -1, flag_y = -1;
    for(int y = 0; y < map.height; ++y)
        for(int x = 0; x < map.width; ++x)
        {
            const char c = at(x, y);
            if(c == 'P')
            {
                if(spawn_x >= 0)
                {
                    std::fprintf(stderr, "mapbuild: more than one player start\n");
                    scene->release();
                    return 1;
                }
                spawn_x = x;
                spawn_y = y;
            }
            if(c == 'C')
            {
                if(flag_x >= 0)
                {
                    std::fprintf(stderr, "mapbuild: more than one checkpoint flag\n");
                    scene->release();
                    return 1;
                }
                flag_x = x;
                flag_y = y;
            }
            if(c == 'p' || c == 'b')
            {
                ktSceneProp* prop = new ktSceneProp();
                prop->x = float(x * 48 + 24);
                prop->y = float((y + 1) * 48);
                prop->prop_set = kPropSet;
                prop->prop_group = kPropGroup;
                prop->prop_index = c == 'p' ? 1 : 2;
                prop->layer_group = kPropLayer;
                prop->layer_sub = kPropSubLayer;
                scene->add_prop(prop);
                prop->release();
            }
            const int shape = shape_of(c);
            if(shape < 0) continue;
            ktTileCell cell = ktTileCell::empty();
            cell.set_shape_solid(uint8_t(shape), true);
            cell.set_sprite_set(kTileSet);
            cell.set_sprite_tile(c == 'X' ? kFilthBlockSprite : kTileSprite);
            scene->write_cell(x, y, kCollisionLayer, cell, true);
        }
    if(spawn_x < 0)
    {
        std::fprintf(stderr, "mapbuild: the map has no player start 'P'\n");
        scene->release();
        return 1;
    }

    // Filth markers dirty the facing side of each solid neighbour: the top of
    // the tile below, the bottom of the tile above, the left side of the tile
    // to the right and the right side of the tile to the left. Sides that are
    // no collision surface take nothing (the engine's rule).
    int marked = 0;
    for(int y = 0; y < map.height; ++y)
        for(int x = 0; x < map.width; ++x)
        {
            const uint8_t kind = filth_of(at(x, y));
            if(!kind) continue;
            if(shape_of(at(x, y + 1)) >= 0)
                marked += int(kt_set_tile_filth_sides(*scene, x, y + 1, kind, true, true, true, false, false, false));
            if(shape_of(at(x, y - 1)) >= 0)
                marked += int(kt_set_tile_filth_sides(*scene, x, y - 1, kind, true, true, false, true, false, false));
            if(shape_of(at(x + 1, y)) >= 0)
                marked += int(kt_set_tile_filth_sides(*scene, x + 1, y, kind, true, true, false, false, true, false));
            if(shape_of(at(x - 1, y)) >= 0)
                marked += int(kt_set_tile_filth_sides(*scene, x - 1, y, kind, true, true, false, false, false, true));
        }

    std::vector<uint8_t> bytes = kt_level_file_bytes(*scene, nullptr);
    const int32_t filth = store.filth_total;
    const int32_t blocks = store.filth_block_total;
    scene->release();
    if(bytes.empty())
    {
        std::fprintf(stderr, "mapbuild: the level writer produced nothing\n");
        return 1;
    }

    // The level settings go into the metadata: read the image back, add
    // them, and write it again with the same region blocks.
    ktLevelFile file;
    const ktLevelReadReport report = read_level_file(bytes, file);
    if(report.status != ktLevelStatus::ok)
    {
        std::fprintf(stderr, "mapbuild: written level does not read back: %s\n", report.problem.c_str());
        return 1;
    }
    std::string title = argv[1];
    if(const size_t slash = title.find_last_of('/'); slash != std::string::npos) title = title.substr(slash + 1);
    if(const size_t dot = title.find('.'); dot != std::string::npos) title = title.substr(0, dot);
    file.metadata.settings.push_back(ktPersistRecord::make_string("title", title));
    file.metadata.settings.push_back(
        ktPersistRecord::make_vec2("spawn", float(spawn_x * 48 + 24), float((spawn_y + 1) * 48)));
    file.metadata.settings.push_back(ktPersistRecord::make_int("width", map.width));
    file.metadata.settings.push_back(ktPersistRecord::make_int("height", map.height));
    if(flag_x >= 0)
        file.metadata.settings.push_back(
            ktPersistRecord::make_vec2("checkpoint", float(flag_x * 48 + 24), float((flag_y + 1) * 48)));
    std::vector<std::vector<uint8_t>> regions;
    for(const ktLevelRegionData& r : file.regions)
    {
        regions.push_back(write_region_block(r.x, r.y, r.segments, r.backdrop));
        if(regions.back().empty())
        {
            std::fprintf(stderr, "mapbuild: region (%d, %d) could not be written\n", r.x, r.y);
            return 1;
        }
    }
    bytes = write_level_file(false, 0, file.metadata, regions);

    if(!write_level_bytes_atomic(argv[2], bytes))
    {
        std::fprintf(stderr, "mapbuild: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("mapbuild: %s: %d x %d tiles, %d filthy sides (%d marks), %d filth blocks, %zu bytes\n", argv[2],
                map.width, map.height, int(filth), marked, int(blocks), bytes.size());
    return 0;
}
