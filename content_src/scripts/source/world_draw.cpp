// Drawing the level: the sky with the render scene's primitives, then the
// scene's own drawing of tiles, edges, filth, props and stars from the
// sprite sets bound here.

const uint COLLISION_LAYER = 19;
const float TILE = 48;

// Layers and sub-layers of the scene's render scene.
const uint LAYER_BACK = 0, LAYER_STARS = 1, LAYER_TILES = 19, LAYER_PLAYER = 20;
// The star field lies far behind: a small parallax scale shows many of its
// 2048-pixel cells at once.
const float STAR_SCALE = 0.15f;

// Binds the sprite sets the scene draws the level with: tile set 1 with
// its dust and spikes, the leaves of filth kind 2, the star and the props
// (prop set 1, group 1 "decor").
void bind_world_drawing(kt_scene@ scene)
{
	scene.set_sprite_buffer("tiles");
	scene.set_sprite_buffer_props("props");
	scene.set_tileset_index("tiles", 1);
	scene.set_filth_index("leaves", 2);
	scene.set_star_sprite("backdrop", "star");
	scene.set_prop_set_index("backdrop", 1);
	scene.set_prop_group_index("decor", 1);
	scene.set_layer_scale(LAYER_STARS, STAR_SCALE);
	scene.set_star_scale_top(1.0f);
	scene.set_star_scale_middle(0.6f);
	scene.set_star_scale_bottom(0.1f);
}

// The flag stands in front of the tiles (bodies 10, edges 11-13, filth 14,
// spikes 15).
const uint SUB_EDGE = 16, SUB_FILTH = 17;

bool is_filth_block(tile_info &in t)
{
	return t.get_sprite_set() == 1 && t.get_sprite_tile() == 21;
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

	// The level's tiles with their edges, filth and spikes, the props and
	// the star field, drawn by the scene itself.
	void draw_world(kt_scene@ scene)
	{
		scene.draw_stars(LAYER_STARS, 0);
		scene.draw_backdrop_props();
		scene.draw_tiles(0, 21, false);
		scene.draw_props(get_time_delta());
	}
}
