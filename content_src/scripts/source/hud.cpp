// What is left to clean: a bar and a count of the filth still lying about,
// a row of crates for the filth blocks, the time, and the whole screen
// washed green with a message and the level's online board when the level
// is clean (red for a moment after a fall).

// m:ss.hh
string clock_text(float seconds)
{
	const int hundredths = int(seconds * 100 + 0.5f);
	return formatInt(hundredths / 6000) + ":" + formatInt(hundredths / 100 % 60, "0", 2) + "."
		+ formatInt(hundredths % 100, "0", 2);
}

kt_text_field@ make_text(uint size, uint align, uint width)
{
	kt_text_field@ t = kt_text_field();
	t.set_font("dejavu_sans_bold", size);
	t.set_align(align);
	t.set_width(width);
	return t;
}

class hud
{
	kt_render_scene@ rs;
	kt_entity_sprites sprites;
	bool sprites_bound = false;
	kt_text_field@ time_text = make_text(20, 2, 200);
	kt_text_field@ filth_text = make_text(20, 0, 0);
	kt_text_field@ done_text = make_text(36, 1, 600);
	kt_text_field@ board_text = make_text(20, 1, 600);

	hud()
	{
		@rs = kt_render_scene(2, 2);
	}

	// Setting a text lays it out again: only when it changes.
	void show(kt_text_field@ field, const string &in text)
	{
		if(field.get_text() != text)
			field.set_text(text);
	}

	void draw(level_flow@ level, const string &in board, float hw, float hh)
	{
		if(!sprites_bound)
		{
			sprites = bind_sprites("hud", "hud", "hud");
			sprites_bound = true;
		}
		const float left = -hw + 52, top = -hh + 20;
		sprites.draw(rs, 0, 1, "mop", 0, 0, left - 46, top - 2, 0, 1, 1, 0xFFFFFFFF);
		const float width = 360;
		const int total = level.filth_start > 0 ? level.filth_start : 1;
		const int left_now = level.filth_left();
		const float part = left_now > 0 ? float(left_now) / total : 0;
		rs.draw_rectangle(0, 0, left - 4, top - 4, left + width + 4, top + 22, 0, 0xC0000000);
		rs.draw_rectangle(0, 1, left, top, left + width * part, top + 18, 0, 0xFFD9B77A);
		// Ticks every tenth.
		for(int i = 1; i < 10; i++)
			rs.draw_line(1, 0, left + width * i / 10, top, left + width * i / 10, top + 18, 2, 0x80000000);

		show(filth_text, "Filth left " + (left_now + level.blocks_left()));
		filth_text.draw(rs, 0, 1, left + width + 14, top - 2);
		show(time_text, "Time " + clock_text(level.complete ? level.complete_time : level.time));
		time_text.draw(rs, 0, 1, hw - 20 - time_text.get_width(), top - 2);

		// One crate per filth block, dark once broken.
		for(int i = 0; i < level.blocks_start; i++)
		{
			const float x = left + i * 26;
			sprites.draw(rs, 0, 1, "block", 0, i < level.blocks_left() ? 0 : 1, x, top + 30, 0, 1, 1, 0xFFFFFFFF);
		}

		if(level.complete)
		{
			rs.draw_rectangle(1, 1, -hw, -hh, hw, hh, 0, 0x3040FF60);
			sprites.draw(rs, 1, 1, "done", 0, 0, -20, -20, 0, 2, 2, 0xFFFFFFFF);
			show(done_text, "Level complete\nTime " + clock_text(level.complete_time));
			done_text.draw(rs, 1, 1, -done_text.get_width() / 2, 40);
			if(board != "")
			{
				show(board_text, board);
				board_text.draw(rs, 1, 1, -board_text.get_width() / 2, 150);
			}
		}
		if(level.flash > 0)
			rs.draw_rectangle(1, 1, -hw, -hh, hw, hh, 0, uint(level.flash * 96) << 24 | 0xFF2020);
	}
}
