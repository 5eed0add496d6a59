// Module "main" of the bundled demo game: the entry points the engine calls.
// The game itself grows here as the engine gains its subsystems.

#include "frame_clock.cpp"
#include "demo_room.cpp"

bool editor = false;
frame_clock clock;
demo_room@ room;

void initialise()
{
	_puts("Mopwright demo: initialise (editor " + (editor ? "on" : "off") + ", platform " + platform() + ")");
	// The demo plays in a window, on a 1280 x 720 virtual screen whatever
	// the window's size.
	set_fullscreen(false);
	set_emu_screen_width(1280);
	@room = demo_room();
}

void main()
{
	clock.step(get_time_delta());
	room.step(get_time_delta());
	if(clock.frames % 600 == 1)
		_puts("frame " + clock.frames + ", " + clock.seconds + " s");
}

void draw()
{
	room.draw();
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
