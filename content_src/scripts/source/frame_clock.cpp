// The simulation runs in fixed steps of 1/60 s whatever the frame rate: the
// measured frame time fills an accumulator and whole steps are taken out of
// it. Long frames (a stall, a dragged window) are clamped so the game slows
// down instead of taking a burst of steps.
class frame_clock
{
	float step = 1.0f / 60.0f;
	float accumulator = 0;
	uint frames = 0;
	uint steps = 0;
	float seconds = 0;

	// How many steps this frame runs.
	int begin_frame(float dt)
	{
		frames++;
		if(dt < 0)
			dt = 0;
		if(dt > 0.25f)
			dt = 0.25f;
		seconds += dt;
		accumulator += dt;
		int n = 0;
		// A frame that lasts exactly one step runs exactly one step.
		while(accumulator >= step - 0.000001f && n < 8)
		{
			accumulator -= step;
			n++;
		}
		if(accumulator < 0 || n == 8)
			accumulator = 0;
		steps += n;
		return n;
	}

	// How far the picture lies between the last step and the next, 0 ... 1.
	float alpha()
	{
		return min(1.0f, accumulator / step);
	}
}
