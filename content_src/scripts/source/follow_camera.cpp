// A camera that follows the player smoothly: it looks ahead in the running
// direction, eases toward its target at a rate independent of the step, and
// stays inside the level.

class follow_camera
{
	float x = 0, y = 0;
	float prev_x = 0, prev_y = 0;
	float zoom = 1;

	void snap_to(player@ p)
	{
		x = prev_x = p.x;
		y = prev_y = p.y - 120;
	}

	void step(player@ p, float dt, float level_width, float level_height, float hw, float hh)
	{
		prev_x = x;
		prev_y = y;
		const float tx = p.x + p.facing * 110 + p.vx * 0.2f;
		const float ty = p.y - 120 + (p.grounded ? 0 : p.vy * 0.08f);
		// Closes about 99.3 % of the gap per second whatever the step.
		const float k = 1 - pow(0.007f, dt);
		x += (tx - x) * k;
		y += (ty - y) * k * 0.8f;
		x = clamp_into(x, hw, level_width - hw);
		y = clamp_into(y, hh, level_height - hh);
	}

	float clamp_into(float v, float lo, float hi)
	{
		if(hi < lo)
			return (lo + hi) / 2;
		return max(lo, min(hi, v));
	}

	camera at(float alpha)
	{
		camera c;
		c.x = prev_x + (x - prev_x) * alpha;
		c.y = prev_y + (y - prev_y) * alpha;
		c.zoom = zoom;
		c.rotation = 0;
		c.scale_x = 1;
		c.scale_y = 1;
		return c;
	}
}
