// Counts frames and the time that has passed.
class frame_clock
{
	uint frames = 0;
	float seconds = 0;

	void step(float dt)
	{
		frames++;
		seconds += dt;
	}
}
