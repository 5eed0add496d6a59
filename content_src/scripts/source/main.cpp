// Module "main" of the bundled demo game: the entry points the engine calls.
// The game itself grows here as the engine gains its subsystems.

#include "frame_clock.cpp"
#include "input_demo.cpp"

bool editor = false;
frame_clock clock;

void initialise()
{
	_puts("Mopwright demo: initialise (editor " + (editor ? "on" : "off") + ", platform " + platform() + ")");
}

void main()
{
	clock.step(get_time_delta());
	input_demo_step(get_time_delta());
	if(clock.frames % 600 == 1)
		_puts("frame " + clock.frames + ", " + clock.seconds + " s");
}

void draw()
{
}

void shutdown()
{
	_puts("Mopwright demo: shutdown after " + clock.frames + " frames");
}

void thread_work(uint index)
{
}

class entity : entity_base
{
	void on_load()
	{
	}
}
