// Drawing the level with the render scene's primitives: every solid tile of
// the collision layer as a polygon of its shape, its surfaces as light
// lines, and filth as coloured strips along the sides that carry it.

const uint COLLISION_LAYER = 19;
const float TILE = 48;

// Layers and sub-layers of the scene's render scene.
const uint LAYER_BACK = 0, LAYER_TILES = 19, LAYER_PLAYER = 20;
const uint SUB_FILL = 10, SUB_EDGE = 11, SUB_FILTH = 12;

// Corner points of the 21 tile shapes in unit-tile coordinates, top-left
// first: 0 -> 1 is the top side, 1 -> 2 the right, 2 -> 3 the bottom and
// 3 -> 0 the left side.
const array<float> SHAPE_POINTS = {
	0, 0, 1, 0, 1, 1, 0, 1,        // 0 full block
	0, 0, 1, 0.5, 1, 1, 0, 1,      // 1 26 floor, upper half
	0, 0.5, 1, 1, 1, 1, 0, 1,      // 2 26 floor, lower half
	0, 0, 1, 0, 0.5, 1, 0, 1,      // 3
	0, 0, 0.5, 0, 0, 1, 0, 1,      // 4
	0, 0, 1, 0, 1, 1, 0, 0.5,      // 5
	0, 0, 1, 0, 1, 0.5, 0, 0,      // 6
	0.5, 0, 1, 0, 1, 1, 0, 1,      // 7
	1, 0, 1, 0, 1, 1, 0.5, 1,      // 8
	0, 0.5, 1, 0, 1, 1, 0, 1,      // 9 -26 floor, upper half
	0, 1, 1, 0.5, 1, 1, 0, 1,      // 10 -26 floor, lower half
	0, 0, 1, 0, 1, 1, 0.5, 1,      // 11
	0.5, 0, 1, 0, 1, 1, 1, 1,      // 12
	0, 0, 1, 0, 1, 0.5, 0, 1,      // 13
	0, 0, 1, 0, 1, 0, 0, 0.5,      // 14
	0, 0, 0.5, 0, 1, 1, 0, 1,      // 15
	0, 0, 0, 0, 0.5, 1, 0, 1,      // 16
	0, 0, 1, 1, 1, 1, 0, 1,        // 17 45 floor
	0, 0, 1, 0, 1, 0, 0, 1,        // 18 45 ceiling
	0, 0, 1, 0, 1, 1, 0, 0,        // 19 -45 ceiling
	0, 1, 1, 0, 1, 1, 0, 1         // 20 -45 floor
};

// Filth sides come top, bottom, left, right; shape sides go top, right,
// bottom, left. The shape side of each filth side:
const array<int> FILTH_SIDE_TO_SHAPE_SIDE = {0, 2, 3, 1};

bool is_filth_block(tile_info &in t)
{
	return t.get_sprite_set() == 1 && t.get_sprite_tile() == 21;
}

uint filth_colour(uint kind)
{
	if(kind == 1) return 0xFFD9B77A; // dust
	if(kind == 2) return 0xFF5DBB3F; // leaves
	if(kind == 3) return 0xFF9A7B5A; // trash
	if(kind == 4) return 0xFF8CD93F; // slime
	if(kind == 5) return 0xFFB15ED8; // polygons
	if(kind >= 9) return 0xFFE8E8F0; // spikes
	return 0xFFC07040;
}

class world_draw
{
	kt_render_scene@ rs;

	void draw_background(float cx, float cy, float hw, float hh)
	{
		// A sky that darkens upward, drawn around the camera.
		rs.draw_gradient(LAYER_BACK, 0, cx - hw - 8, cy - hh - 8, cx + hw + 8, cy + hh + 8,
			0xFF141B33, 0xFF141B33, 0xFF40364F, 0xFF40364F);
	}

	// The checkpoint flag: a pole and a pennant, green once taken.
	void draw_flag(vec2 foot, bool taken, float cx, float cy, float hw, float hh)
	{
		if(foot.x < 0 || foot.x < cx - hw - TILE || foot.x > cx + hw + TILE || foot.y < cy - hh || foot.y > cy + hh + 96)
			return;
		rs.draw_line(LAYER_TILES, SUB_EDGE, foot.x, foot.y, foot.x, foot.y - 90, 4, 0xFFD0D0D8);
		rs.draw_rectangle(LAYER_TILES, SUB_FILTH, foot.x + 2, foot.y - 90, foot.x + 38, foot.y - 66, 0,
			taken ? 0xFF4FD06A : 0xFFE05A4A);
	}

	void draw_tiles(kt_scene@ scene, float cx, float cy, float hw, float hh)
	{
		int x0 = int(floor((cx - hw) / TILE)) - 1;
		int x1 = int(floor((cx + hw) / TILE)) + 1;
		int y0 = int(floor((cy - hh) / TILE)) - 1;
		int y1 = int(floor((cy + hh) / TILE)) + 1;
		for(int ty = y0; ty <= y1; ty++)
		{
			for(int tx = x0; tx <= x1; tx++)
			{
				tile_info t = scene.get_tile(tx, ty, COLLISION_LAYER);
				if(!t.is_solid())
					continue;
				draw_tile(scene, tx, ty, t);
			}
		}
	}

	void draw_tile(kt_scene@ scene, int tx, int ty, tile_info &in t)
	{
		const uint shape = t.get_index() > 20 ? 0 : t.get_index();
		const float bx = tx * TILE, by = ty * TILE;
		array<float> px(4), py(4);
		for(uint i = 0; i < 4; i++)
		{
			px[i] = bx + SHAPE_POINTS[shape * 8 + i * 2] * TILE;
			py[i] = by + SHAPE_POINTS[shape * 8 + i * 2 + 1] * TILE;
		}

		const bool block = is_filth_block(t);
		// Blocks shade a little by depth so large areas do not look flat.
		uint fill = block ? 0xFF7B5B33 : (((tx + ty) % 2 == 0) ? 0xFF39445E : 0xFF35405A);
		if(rs.draw_rectangle(LAYER_TILES, SUB_FILL, bx, by, bx + TILE, by + TILE, 0, fill))
			rs.update_last_quad(LAYER_TILES, SUB_FILL, px[0], py[0], px[1], py[1], px[2], py[2], px[3], py[3]);
		if(block)
		{
			// A filth block: a crate of grime with a cross.
			rs.draw_line(LAYER_TILES, SUB_EDGE, bx + 8, by + 8, bx + 40, by + 40, 5, 0xFF4A3218);
			rs.draw_line(LAYER_TILES, SUB_EDGE, bx + 40, by + 8, bx + 8, by + 40, 5, 0xFF4A3218);
			rs.draw_rectangle(LAYER_TILES, SUB_FILTH, bx + 16, by + 16, bx + 32, by + 32, 45, 0xFFD9B77A);
			return;
		}

		// Surfaces: the collision sides as light lines.
		const array<uint8> edges = {t.get_edge_top(), t.get_edge_right(), t.get_edge_bottom(), t.get_edge_left()};
		for(uint s = 0; s < 4; s++)
		{
			if((edges[s] & 8) == 0)
				continue;
			const uint n = (s + 1) % 4;
			if(px[s] == px[n] && py[s] == py[n])
				continue;
			rs.draw_line(LAYER_TILES, SUB_EDGE, px[s], py[s], px[n], py[n], 3, 0xFF8FA3C8);
		}

		// Filth: a strip along each filthy side, set a little into the tile.
		tile_filth f = scene.get_tile_filth(tx, ty);
		const array<uint8> kinds = {f.get_top(), f.get_bottom(), f.get_left(), f.get_right()};
		const float mx = (px[0] + px[1] + px[2] + px[3]) / 4, my = (py[0] + py[1] + py[2] + py[3]) / 4;
		for(uint k = 0; k < 4; k++)
		{
			const uint kind = kinds[k];
			if(kind == 0)
				continue;
			const int s = FILTH_SIDE_TO_SHAPE_SIDE[k];
			const int n = (s + 1) % 4;
			float ax = px[s], ay = py[s], bx2 = px[n], by2 = py[n];
			// Move the strip toward the middle of the shape.
			float ox = mx - (ax + bx2) / 2, oy = my - (ay + by2) / 2;
			const float len = sqrt(ox * ox + oy * oy);
			if(len > 0.001f)
			{
				ox = ox / len * 4;
				oy = oy / len * 4;
			}
			if(kind >= 9)
			{
				// Spikes: a row of teeth standing out of the side.
				for(int i = 0; i < 4; i++)
				{
					const float t0 = (i + 0.5f) / 4;
					const float sx = ax + (bx2 - ax) * t0, sy = ay + (by2 - ay) * t0;
					rs.draw_line(LAYER_TILES, SUB_FILTH, sx, sy, sx - ox * 4, sy - oy * 4, 5, filth_colour(kind));
				}
				continue;
			}
			rs.draw_line(LAYER_TILES, SUB_FILTH, ax + ox, ay + oy, bx2 + ox, by2 + oy, 8, filth_colour(kind));
		}
	}
}
