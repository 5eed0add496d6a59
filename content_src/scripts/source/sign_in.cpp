// The player's account on the online service, made on first use so that
// finished runs land on the boards. The name and the sealed password live in
// the settings (user/mkconfig); a later start logs in with them. Everything
// here is polled from the frame: nothing waits on the network.

const uint SIGN_IN_NAME_TRIES = 4;
const float SIGN_IN_WAIT_SECONDS = 20;  // for the backend to take the login

// Hex digits from the engine's secure random source: a sealed password
// starts with a fresh random nonce, so sealing anything yields new ones.
string random_hex(uint digits)
{
	const string sealed = encrypt_password("-");
	const int colon = sealed.findFirst(":");
	if(colon < 0 || digits > 48 || sealed.length() < uint(colon) + 1 + digits)
		return "";
	return sealed.substr(colon + 1, digits);
}

class sign_in
{
	demo_settings@ prefs;
	kt_http_request@ page;
	int state = 0;        // 0 idle, 1 registering, 2 logging in, 3 waiting for the backend, 4 done
	bool signed_in = false;
	uint tries = 0;
	float waited = 0;     // seconds since the backend login went out
	string name;          // the account being signed in
	string password;      // only while signing in

	bool busy() { return state >= 1 && state <= 3; }
	bool finished() { return state == 4; }

	// Starts signing in once; a no-op when already started.
	void begin()
	{
		if(state != 0)
			return;
		if(get_user_uid() != 0)
		{
			finish(true);
			return;
		}
		if(prefs.account_name != "")
		{
			password = decrypt_password(prefs.account_password);
			if(password != "")
			{
				name = prefs.account_name;
				log_in();
				return;
			}
			_puts("demo: the stored password can not be read, making a new account");
		}
		tries = 0;
		register_account();
	}

	void register_account()
	{
		const string suffix = random_hex(8);
		password = random_hex(32);
		if(suffix == "" || password == "")
		{
			_puts("demo: no password store, playing as a guest");
			finish(false);
			return;
		}
		name = "cleaner-" + suffix;
		tries++;
		@page = kt_http_request("register");
		initialise_register_request(page, name, password, name + "@players.mopwright.invalid");
		page.submit();
		state = 1;
	}

	void log_in()
	{
		@page = kt_http_request("login");
		initialise_login_request(page, name, password);
		page.submit();
		state = 2;
	}

	void finish(bool ok)
	{
		signed_in = ok;
		password = "";
		@page = null;
		state = 4;
		if(!ok && get_user_uid() == 0)
			guest_login();
	}

	void poll()
	{
		if(state == 1 && page.get_state() == 1)
		{
			const bool offline = page.get_result_string() == "";
			const uint code = page.parse_vellum_register();
			if(code == 0)
			{
				const string sealed = encrypt_password(password);
				if(sealed == "")
				{
					finish(false);
					return;
				}
				prefs.account_name = name;
				prefs.account_password = sealed;
				prefs.save();
				_puts("demo: registered as " + name);
				log_in();
			}
			else if(!offline && tries < SIGN_IN_NAME_TRIES)
			{
				_puts("demo: could not register " + name + " (" + code + "): " + page.get_error_string());
				register_account();
			}
			else
			{
				_puts("demo: could not register (" + code + "): " + page.get_error_string());
				finish(false);
			}
		}
		else if(state == 2 && page.get_state() == 1)
		{
			const bool offline = page.get_result_string() == "";
			const uint code = page.parse_vellum_login();
			if(code == 0)
			{
				_puts("demo: logged in as " + name);
				complete_vellum_login();
				password = "";
				@page = null;
				waited = 0;
				state = 3;
			}
			else if(code == 2 && !offline)
			{
				// The service no longer knows the stored account.
				_puts("demo: login refused (" + page.get_error_string() + "), making a new account");
				tries = 0;
				register_account();
			}
			else
			{
				_puts("demo: could not log in (" + code + "): " + page.get_error_string());
				finish(false);
			}
		}
		else if(state == 3)
		{
			waited += get_time_delta();
			if(get_user_uid() != 0)
				finish(true);
			else if(waited > SIGN_IN_WAIT_SECONDS)
			{
				_puts("demo: the backend did not take the login");
				finish(false);
			}
		}
	}
}
