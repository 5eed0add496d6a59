#include "platform/url_command.h"

#include "online/level_exchange.h"

#include <fstream>

namespace {

const std::string scheme = "mopwright://";

// Value of one hex digit in either case, or -1 so the caller can refuse the escape.
int hex_value(char c)
{
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// False on a truncated or non-hex escape.
bool percent_decode(const std::string& text, std::string& out)
{
    out.clear();
    for(std::size_t i = 0; i < text.size(); ++i)
    {
        if(text[i] != '%')
        {
            out += text[i];
            continue;
        }
        // An escape needs two more characters: in "a%4" (size 3) the '%' is at 1 and 1 + 2 >= 3
        // refuses it, while "%41" (i = 0) decodes to "A".
        if(i + 2 >= text.size()) return false;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if(high < 0 || low < 0) return false;
        out += char(high * 16 + low);
        // Skips the two digits just consumed, so the loop's ++i lands after the escape.
        i += 2;
    }
    return true;
}

bool has_control_bytes(const std::string& text)
{
    // Bytes are read unsigned, so UTF-8 bytes at 0x80 and above pass; only C0 controls (NUL
    // included) and DEL count.
    for(unsigned char c : text)
        if(c < 0x20 || c == 0x7f) return true;
    return false;
}

// Splits at the first "/"; false when there is none.
bool split_first(const std::string& text, std::string& head, std::string& tail)
{
    const std::size_t slash = text.find('/');
    if(slash == std::string::npos) return false;
    head = text.substr(0, slash);
    tail = text.substr(slash + 1);
    return true;
}

// A replay id may carry further "/"-separated parts, but none may climb out.
bool is_safe_replay_id(const std::string& id)
{
    if(id.empty() || id.size() > 255 || has_control_bytes(id) || id.find('\\') != std::string::npos) return false;
    std::size_t start = 0;
    while(true)
    {
        // Walks the id part by part: "a/b" passes, while "a//b", "/a", "a/" and "a/../b" each hold
        // an empty, "." or ".." part and are refused.
        const std::size_t end = id.find('/', start);
        const std::string part = id.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if(part.empty() || part == "." || part == "..") return false;
        if(end == std::string::npos) return true;
        start = end + 1;
    }
}

ktLevelRequest parse_link(const std::string& rest)
{
    std::string verb, arguments;
    // A verb without a slash after it, such as "install" alone, gives kind none.
    if(!split_first(rest, verb, arguments)) return {};
    ktLevelRequest request;
    if(verb == "install" || verb == "installPlay" || verb == "tidyrig")
    {
        std::string first, second;
        // Splitting uses raw slashes before decoding. "install/a/b/c" gives second "b/c", which
        // is_safe_level_name refuses for its '/', and an encoded "%2F" decodes to a '/' that is
        // refused the same way.
        if(!split_first(arguments, first, second)) return {};
        if(!percent_decode(first, request.var0) || !percent_decode(second, request.var1)) return {};
        if(!is_safe_level_name(request.var0) || !is_safe_level_name(request.var1)) return {};
        request.kind = verb == "install"       ? ktLevelRequestKind::install
                       : verb == "installPlay" ? ktLevelRequestKind::install_play
                                               : ktLevelRequestKind::tidyrig;
        return request;
    }
    if(verb == "replay")
    {
        // The id is decoded whole, so slashes, raw or encoded, reach var0 and is_safe_replay_id
        // judges its parts.
        if(!percent_decode(arguments, request.var0) || !is_safe_replay_id(request.var0)) return {};
        request.kind = ktLevelRequestKind::replay;
        return request;
    }
    return {};
}

// "file:///a%20b" and "file://localhost/a" from desktops that hand over URIs.
bool file_uri_path(const std::string& text, std::string& path)
{
    const std::string prefix = "file://";
    if(text.compare(0, prefix.size(), prefix) != 0) return false;
    std::string rest = text.substr(prefix.size());
    if(rest.compare(0, 9, "localhost") == 0) rest = rest.substr(9);
    if(rest.empty() || rest[0] != '/') return false;
    return percent_decode(rest, path);
}

ktLevelRequest parse_file(const std::string& argument)
{
    std::string path = argument;
    // A text that starts like a file URI but does not parse is refused rather than tried as a
    // literal path.
    if(argument.compare(0, 7, "file://") == 0 && !file_uri_path(argument, path)) return {};
    // An embedded NUL would cut the path short when it is opened as a C string, so such paths are
    // refused.
    if(path.empty() || path.find('\0') != std::string::npos) return {};
    std::ifstream file(path, std::ios::binary);
    char magic[6];
    // A file that cannot be opened or is shorter than six bytes gives kind none.
    if(!file || !file.read(magic, sizeof magic)) return {};
    ktLevelRequest request;
    request.kind = ktLevelRequestKind::local_file;
    request.var0 = path;
    // The six raw bytes may include NULs, so they are assigned by count.
    request.var1.assign(magic, sizeof magic);
    return request;
}

struct LevelRequestState {
    ktLevelRequestLock lock;
    ktLevelRequest last;
    bool auto_process = false;
};

LevelRequestState& state()
{
    // Built on first use; a function-local static is initialised once even when threads race, so
    // every caller sees one instance.
    static LevelRequestState instance;
    return instance;
}

} // namespace

bool is_safe_level_name(const std::string& name)
{
    if(name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    if(has_control_bytes(name)) return false;
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

ktLevelRequest parse_url_command(const std::string& argument)
{
    // The limit applies to the raw argument, before any quotes are removed.
    if(argument.size() > max_url_command_length) return {};
    std::string text = argument;
    // At most one pair of single quotes and then one pair of double quotes are removed, so '"x"'
    // loses both; a text of only two quotes stays as it is.
    if(text.size() > 2 && text.front() == '\'' && text.back() == '\'') text = text.substr(1, text.size() - 2);
    if(text.size() > 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    if(text.compare(0, scheme.size(), scheme) != 0) return parse_file(text);
    return parse_link(text.substr(scheme.size()));
}

void ktLevelRequestLock::lock()
{
    std::unique_lock<std::mutex> guard(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    // Re-entry by the holder only deepens the count, so taking it twice needs two unlocks before
    // another thread gets in.
    if(depth_ > 0 && owner_ == self)
    {
        ++depth_;
        return;
    }
    // Other threads wait here until the depth is 0; the predicate is checked again after any
    // wake-up.
    free_.wait(guard, [this] { return depth_ == 0; });
    owner_ = self;
    depth_ = 1;
}

bool ktLevelRequestLock::unlock()
{
    std::lock_guard<std::mutex> guard(mutex_);
    // A call from a thread that does not hold the lock changes nothing, so a stray release from a
    // script cannot free another thread's hold.
    if(depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
    if(--depth_ == 0)
    {
        owner_ = std::thread::id();
        free_.notify_one();
    }
    return true;
}

ktLevelRequestLock& level_request_lock() { return state().lock; }

ktLevelRequest last_level_request()
{
    ktLevelRequestGuard guard(state().lock);
    return state().last;
}

void set_last_level_request(const ktLevelRequest& request)
{
    ktLevelRequestGuard guard(state().lock);
    state().last = request;
}

bool level_request_auto_process()
{
    ktLevelRequestGuard guard(state().lock);
    return state().auto_process;
}

void set_level_request_auto_process(bool on)
{
    ktLevelRequestGuard guard(state().lock);
    state().auto_process = on;
}

bool handle_url_command(const std::string& argument)
{
    const ktLevelRequest request = parse_url_command(argument);
    bool auto_process = false;
    {
        ktLevelRequestGuard guard(state().lock);
        // The request is stored whatever its kind, so a refused argument replaces the previous
        // request with kind none; the flag is read in the same locked section.
        state().last = request;
        auto_process = state().auto_process;
    }
    if(!auto_process) return false;
    switch(request.kind)
    {
    case ktLevelRequestKind::install:
    case ktLevelRequestKind::install_play:
        set_level_request_type(kt_download_type_level);
        clear_replay_level_name();
        // int(request.kind) passes 1 for install and 2 for install_play.
        return start_level_download(request.var0, request.var1, int(request.kind));
    case ktLevelRequestKind::replay:
        set_level_request_type(kt_download_type_replay);
        clear_replay_level_name();
        return start_replay_download(request.var0);
    // tidyrig, local_file and none start nothing here; they live on only as the stored last
    // request.
    default: return false;
    }
}
