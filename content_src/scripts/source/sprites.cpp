// The demo's sprite sets and the buffers they are drawn through. The sets are
// built from content_src/sprites/*.art when the engine is built; declaring
// their sprites here lets the builder see that the shipped files are current.

kt_game_sprite_cache@ sprite_cache;

void load_sprites()
{
	kt_sprite_builder@ player_set = kt_sprite_builder("player");
	player_set.set_path("player/");
	player_set.add(24, 84, "idle");
	player_set.add(24, 84, "run");
	player_set.add(24, 84, "jump");
	player_set.add(24, 84, "clean");
	player_set.build();

	kt_sprite_builder@ hud_set = kt_sprite_builder("hud");
	hud_set.set_path("hud/");
	hud_set.add(0, 0, "block");
	hud_set.add(0, 0, "mop");
	hud_set.add(0, 0, "done");
	hud_set.build();

	// The HUD's fonts: stored in the set "fonts" when the engine is built,
	// so here their records are only read back.
	kt_font_builder@ fonts = kt_font_builder();
	fonts.add_font("dejavu_sans_bold", "DejaVuSans-Bold.ttf", 20);
	fonts.add_font("dejavu_sans_bold", "DejaVuSans-Bold.ttf", 36);
	fonts.build_font();

	// The level's look: tile set 1 (tiles, filth block, dust and spikes),
	// the leaves of filth kind 2, the star and the props.
	kt_sprite_builder@ tile_set = kt_sprite_builder("tiles");
	tile_set.set_path("tiles/");
	tile_set.add_tile(1);
	tile_set.add_tile(21);
	tile_set.add_filth();
	tile_set.build();

	kt_sprite_builder@ leaves_set = kt_sprite_builder("leaves");
	leaves_set.set_path("leaves/");
	leaves_set.add_filth();
	leaves_set.build();

	kt_sprite_builder@ backdrop_set = kt_sprite_builder("backdrop");
	backdrop_set.set_path("backdrop/");
	backdrop_set.add(1, 1, "star");
	backdrop_set.add(6, 16, "decor_1");
	backdrop_set.add(7, 12, "decor_2");
	backdrop_set.build();

	create_sprite_buffer("tiles", 1024, 1024, 0);
	create_sprite_buffer("props", 512, 512, 0);
	create_sprite_buffer("entities", 1024, 1024, 0);
	create_sprite_buffer("hud", 512, 512, 0);
	@sprite_cache = kt_game_sprite_cache();
}

// Binds a drawing value to the cache's entry `entry` with the given sets.
kt_entity_sprites bind_sprites(const string &in entry, const string &in set, const string &in buffer)
{
	kt_entity_sprites s;
	s.cache(sprite_cache, entry);
	s.add_sprite_set(set, 0);
	s.set_buffer(buffer);
	return s;
}
