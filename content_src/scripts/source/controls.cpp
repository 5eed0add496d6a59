// What the player asks for, read once per frame from the game input state.
// Presses are kept until a simulation step takes them, so a press in a frame
// that runs no step is not lost.
//
//   keyboard: arrows or WASD move and aim; Space, Z or K jump; X, J or Ctrl
//   clean; R restarts; V steps the volume; P watches the last finished run; Escape quits
//   controller: left stick or d-pad move and aim; button 0 jumps; buttons 1
//   and 2 clean; button 7 (start) restarts

// Keyboard codes (Windows virtual-key numbers).
const uint KEY_CTRL = 17, KEY_ESCAPE = 27, KEY_SPACE = 32;
const uint KEY_LEFT = 37, KEY_UP = 38, KEY_RIGHT = 39, KEY_DOWN = 40;
const uint KEY_A = 65, KEY_D = 68, KEY_J = 74, KEY_K = 75, KEY_P = 80, KEY_R = 82, KEY_S = 83, KEY_V = 86, KEY_W = 87, KEY_X = 88, KEY_Z = 90;
// Controller 0: axis halves, hat directions and buttons.
const uint PAD_STICK_RIGHT = 0x02000000, PAD_STICK_LEFT = 0x02000001;
const uint PAD_STICK_DOWN = 0x02000002, PAD_STICK_UP = 0x02000003;
const uint PAD_HAT_UP = 0x02000100, PAD_HAT_DOWN = 0x02000101, PAD_HAT_LEFT = 0x02000102, PAD_HAT_RIGHT = 0x02000103;
const uint PAD_BUTTON_0 = 0x02000200, PAD_BUTTON_1 = 0x02000201, PAD_BUTTON_2 = 0x02000202, PAD_BUTTON_7 = 0x02000207;

class controls
{
	int x = 0;             // -1 left, 1 right
	int y = 0;             // -1 up, 1 down
	bool jump = false;     // held
	bool jump_pressed = false;
	bool attack_pressed = false;
	bool restart_pressed = false;
	bool watch_pressed = false;
	bool quit_pressed = false;
	bool volume_pressed = false;
	uint jump_key = KEY_SPACE;   // from the settings

	bool any_down(array<uint>@ codes)
	{
		for(uint i = 0; i < codes.length(); i++)
			if(keyboard_check(codes[i]))
				return true;
		return false;
	}

	bool any_pressed(array<uint>@ codes)
	{
		for(uint i = 0; i < codes.length(); i++)
			if(keyboard_check_pressed(codes[i]))
				return true;
		return false;
	}

	void read()
	{
		set_input_game();
		update_input();
		x = 0;
		y = 0;
		if(any_down({KEY_LEFT, KEY_A, PAD_STICK_LEFT, PAD_HAT_LEFT})) x -= 1;
		if(any_down({KEY_RIGHT, KEY_D, PAD_STICK_RIGHT, PAD_HAT_RIGHT})) x += 1;
		if(any_down({KEY_UP, KEY_W, PAD_STICK_UP, PAD_HAT_UP})) y -= 1;
		if(any_down({KEY_DOWN, KEY_S, PAD_STICK_DOWN, PAD_HAT_DOWN})) y += 1;
		jump = any_down({KEY_SPACE, KEY_Z, KEY_K, PAD_BUTTON_0, jump_key});
		if(any_pressed({KEY_SPACE, KEY_Z, KEY_K, PAD_BUTTON_0, jump_key})) jump_pressed = true;
		if(any_pressed({KEY_X, KEY_J, KEY_CTRL, PAD_BUTTON_1, PAD_BUTTON_2})) attack_pressed = true;
		if(any_pressed({KEY_R, PAD_BUTTON_7})) restart_pressed = true;
		if(keyboard_check_pressed(KEY_P)) watch_pressed = true;
		if(keyboard_check_pressed(KEY_ESCAPE)) quit_pressed = true;
		if(keyboard_check_pressed(KEY_V)) volume_pressed = true;
		update_input_end();
	}

	// After a step has seen them.
	void clear_presses()
	{
		jump_pressed = false;
		attack_pressed = false;
	}

	// A step's input as the replay keeps it, and back: the jump's hold and
	// press share the 2-bit jump intent, a clean press is the light intent.
	replay_state as_replay_state()
	{
		replay_state st;
		st.x_intent = x;
		st.y_intent = y;
		st.jump_intent = (jump ? 1 : 0) + (jump_pressed ? 2 : 0);
		st.light_intent = attack_pressed ? 1 : 0;
		return st;
	}

	void from_replay_state(const replay_state &in st)
	{
		x = st.x_intent;
		y = st.y_intent;
		jump = (st.jump_intent & 1) != 0;
		jump_pressed = (st.jump_intent & 2) != 0;
		attack_pressed = st.light_intent != 0;
	}
}

// Whether a live run could have recorded this state: as_replay_state makes
// nothing else.
bool live_replay_input(const replay_state &in st)
{
	return st.x_intent >= -1 && st.x_intent <= 1 && st.y_intent >= -1 && st.y_intent <= 1
		&& st.jump_intent >= 0 && st.jump_intent <= 3 && (st.light_intent == 0 || st.light_intent == 1)
		&& st.dash_intent == 0 && st.fall_intent == 0 && st.heavy_intent == 0 && st.taunt_intent == 0
		&& st.mouse_x == 0 && st.mouse_y == 0 && st.mouse_state == 0;
}
