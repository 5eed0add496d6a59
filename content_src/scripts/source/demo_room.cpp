// The demo picture: a room being cleaned, drawn with the render scene's
// primitives. A mop sweeps the floor and wipes the dirt away, bubbles rise,
// and a pane of glass drifts across the wall.
class demo_room
{
	kt_render_scene@ scene;
	float t = 0;
	array<float> dirt_x;
	array<float> dirt_amount;

	// Layers, back to front.
	uint wall = 0;
	uint boards = 1;
	uint dirt = 2;
	uint mop = 3;
	uint bubbles = 4;
	uint glass = 5;

	demo_room()
	{
		@scene = kt_render_scene(6, 2);
		add_scene_to_renderer(scene);
		for(int i = 0; i < 9; i++)
		{
			dirt_x.insertLast(-560 + i * 140);
			dirt_amount.insertLast(1);
		}
	}

	void step(float dt)
	{
		t += dt;
		float mop_x = mop_position();
		for(uint i = 0; i < dirt_x.length(); i++)
		{
			// Under the mop the dirt goes; elsewhere it slowly comes back.
			if(abs(dirt_x[i] - mop_x) < 70)
				dirt_amount[i] -= dt * 2.5f;
			else
				dirt_amount[i] += dt * 0.08f;
			if(dirt_amount[i] < 0)
				dirt_amount[i] = 0;
			if(dirt_amount[i] > 1)
				dirt_amount[i] = 1;
		}
	}

	float mop_position() { return sin(t * 0.6f) * 480; }

	void draw()
	{
		// The wall: a dithered dusk gradient, and a skirting board.
		scene.draw_gradient_dithered(wall, 0, -640, -360, 640, 210,
			0xFF18223C, 0xFF18223C, 0xFF5C3F63, 0xFF5C3F63);
		scene.draw_rectangle(wall, 1, -640, 196, 640, 210, 0, 0xFF2A1E16);

		// Floor boards.
		for(int i = -8; i < 8; i++)
			scene.draw_rectangle(boards, 0, i * 80, 210, i * 80 + 78, 360, 0,
				(i % 2 == 0) ? 0xFF6B4F33 : 0xFF5E4530);

		// Dirt: brown smears that fade as they are cleaned.
		for(uint i = 0; i < dirt_x.length(); i++)
		{
			uint alpha = uint(dirt_amount[i] * 200);
			if(alpha == 0)
				continue;
			float x = dirt_x[i];
			scene.draw_rectangle(dirt, 0, x - 45, 250, x + 45, 275, i * 7.0f - 28, (alpha << 24) | 0x2B1A0C);
		}

		// The mop: a swinging handle and a wide head wiping the floor.
		float mop_x = mop_position();
		float swing = sin(t * 4.0f) * 12;
		float a = (swing - 90) * 3.14159265f / 180;
		float head_y = 262;
		scene.draw_line(mop, 0, mop_x, head_y, mop_x + cos(a) * 330, head_y + sin(a) * 330, 10, 0xFFC8A165);
		scene.draw_rectangle(mop, 1, mop_x - 70, head_y - 14, mop_x + 70, head_y + 14, swing * 0.3f, 0xFF3C8FD1);
		for(int s = -3; s <= 3; s++)
			scene.draw_line(mop, 1, mop_x + s * 20, head_y + 10, mop_x + s * 22 + swing, head_y + 30, 6, 0xFFE8E8F0);

		// Soap bubbles rising from the mop's path.
		for(int b = 0; b < 14; b++)
		{
			float speed = 40 + (b * 37) % 50;
			float life = (t * speed + b * 97) % 560;
			float x = -560 + (b * 173) % 1120 + sin(t * 1.5f + b) * 30;
			float y = 250 - life;
			float size = 10 + (b % 4) * 6;
			uint alpha = uint(150 * (1 - life / 560));
			scene.draw_rectangle(bubbles, 0, x - size, y - size, x + size, y + size, t * 40 + b * 20,
				(alpha << 24) | 0xAADDFF);
		}

		// A pane of glass drifting across the wall.
		float gx = sin(t * 0.25f) * 380;
		scene.draw_rectangle_glass(glass, 0, gx - 170, -300, gx + 170, -40, sin(t * 0.5f) * 4, 0xF0E8F4FF);
	}
}
