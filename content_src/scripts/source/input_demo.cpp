// The demo's input: keyboard, mouse and controller 0 move a point that the
// drawing code can follow (input_demo_position, in script screen pixels).
//   arrows or WASD, the left stick or the hat: move; Shift or button 0: faster
//   left click: put the point under the mouse; double-tap Space: back to the middle
//   mouse wheel: change the speed; F5: copy the position to the clipboard
// Fresh presses, typed text and the wheel are logged.

// Keyboard codes (Windows virtual-key numbers).
const uint KEY_SHIFT = 16, KEY_SPACE = 32, KEY_LEFT = 37, KEY_UP = 38, KEY_RIGHT = 39, KEY_DOWN = 40;
const uint KEY_A = 65, KEY_D = 68, KEY_S = 83, KEY_W = 87, KEY_F5 = 116;
// Controller 0: axis halves 0x020000EE (EE = 2 * axis + 1 for the negative
// half), hat directions 0x020001EE (up, down, left, right), buttons 0x020002EE.
const uint PAD_STICK_RIGHT = 0x02000000, PAD_STICK_LEFT = 0x02000001;
const uint PAD_STICK_DOWN = 0x02000002, PAD_STICK_UP = 0x02000003;
const uint PAD_HAT_UP = 0x02000100, PAD_HAT_DOWN = 0x02000101, PAD_HAT_LEFT = 0x02000102, PAD_HAT_RIGHT = 0x02000103;
const uint PAD_BUTTON_0 = 0x02000200;

// Where the point is, and the area it stays in (the drawing code may set
// the size from the screen size it draws at).
vec2 input_demo_position(640, 360);
float input_demo_width = 1280;
float input_demo_height = 720;
float input_demo_speed = 420;

bool input_demo_any(uint a, uint b, uint c, uint d)
{
	return keyboard_check(a) || keyboard_check(b) || keyboard_check(c) || keyboard_check(d);
}

// Once per frame, from main(): reads the game input state and moves the point.
void input_demo_step(float dt)
{
	set_input_game();
	update_input();

	float dx = 0, dy = 0;
	if(input_demo_any(KEY_LEFT, KEY_A, PAD_STICK_LEFT, PAD_HAT_LEFT)) dx -= 1;
	if(input_demo_any(KEY_RIGHT, KEY_D, PAD_STICK_RIGHT, PAD_HAT_RIGHT)) dx += 1;
	if(input_demo_any(KEY_UP, KEY_W, PAD_STICK_UP, PAD_HAT_UP)) dy -= 1;
	if(input_demo_any(KEY_DOWN, KEY_S, PAD_STICK_DOWN, PAD_HAT_DOWN)) dy += 1;
	const float boost = (keyboard_check(KEY_SHIFT) || keyboard_check(PAD_BUTTON_0)) ? 2.5f : 1.0f;
	input_demo_position.x += dx * input_demo_speed * boost * dt;
	input_demo_position.y += dy * input_demo_speed * boost * dt;

	if(mouse_check_pressed(1))
		input_demo_position = vec2(_get_mouse_x(), _get_mouse_y());
	if(keyboard_double_tap(KEY_SPACE))
	{
		input_demo_position = vec2(input_demo_width / 2, input_demo_height / 2);
		_puts("input: double tap, back to the middle");
	}
	if(keyboard_check_pressed(KEY_F5))
	{
		set_clipboard_text("" + input_demo_position.x + ", " + input_demo_position.y);
		_puts("input: position copied: " + get_clipboard_text());
	}

	const int wheel = mouse_scroll();
	if(wheel != 0)
	{
		input_demo_speed = max(60.0f, min(2000.0f, input_demo_speed + 60.0f * wheel));
		_puts("input: wheel " + wheel + ", speed " + input_demo_speed);
	}

	const uint pressed = get_current_input();
	if(pressed != 0)
		_puts("input: pressed 0x" + int_to_hex(pressed));

	input_demo_position.x = max(0.0f, min(input_demo_width, input_demo_position.x));
	input_demo_position.y = max(0.0f, min(input_demo_height, input_demo_position.y));

	update_input_end();
	const string typed = text_input();
	if(typed.length() > 0)
		_puts("input: typed \"" + typed + "\"");
}
