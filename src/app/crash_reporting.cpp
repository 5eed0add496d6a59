/*
 * Installs a crash handler that writes reports into the user folder's "crash/" folder. Only if
 * that succeeds does it start a thread that hands the reports there to process_crash_reports.
 * start_crash_reporting and finish_crash_reporting share the heap-held Sender through g_sender.
 * The thread sets done under the Sender's mutex when processing ends; finish waits up to
 * kFinishGrace for that, then sets stop, joins the thread and frees the Sender. crash_test_hook
 * crashes the process on purpose at one chosen frame.
 */
#include "app/crash_reporting.h"

#include "core/log.h"
#include "core/paths.h"
#include "platform/crash_handler.h"
#include "platform/crash_upload.h"
#include "script/script_crash_stacks.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#ifndef MW_CRASH_URL
// Empty by default, which leaves MOPWRIGHT_CRASH_URL as the only source of an endpoint.
#define MW_CRASH_URL ""
#endif

namespace {

// The text the script function platform() gives, sent as "prod".
constexpr const char* kCrashProduct = "linux64_sdl2_drmfree";
// How long the end of the game waits for a running upload.
constexpr auto kFinishGrace = std::chrono::seconds(10);

struct Sender {
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
};
Sender* g_sender = nullptr;

// Falls back to the bare name when getcwd fails, for example on a path longer than the buffer.
std::string working_folder_file(const char* name)
{
    char cwd[4096];
    if(!getcwd(cwd, sizeof cwd)) return name;
    return std::string(cwd) + "/" + name;
}

} // namespace

void start_crash_reporting()
{
    const std::string folder = get_user_directory() + "crash/";
    ktCrashHandlerSettings handler;
    handler.folder = folder;
    handler.log_path = working_folder_file("output.log");
    handler.stack_writer = write_script_crash_stacks;
    if(!install_crash_handler(handler))
    {
        kt_log << "crash reports off: cannot use " << folder << "\n";
        return;
    }

    ktCrashSendSettings send;
    send.folder = folder;
    send.product = kCrashProduct;
    send.allowed = crash_upload_allowed(folder, std::getenv("MOPWRIGHT_CRASH_UPLOAD"));
    const char* url = std::getenv("MOPWRIGHT_CRASH_URL");
    // A set, non-empty environment variable wins over the build-time URL.
    const std::string configured = url && *url ? url : MW_CRASH_URL;
    std::string why;
    send.base_url = crash_endpoint_base(configured, &why);
    // Logged only when an endpoint was configured and crash_endpoint_base turned it down.
    if(send.base_url.empty() && !configured.empty()) kt_log << "crash endpoint refused: " << why << "\n";
    send.log = [](const std::string& line) { kt_log << line; };

    curl_global_init_once();
    g_sender = new Sender;
    // The thread keeps its own copy of send and uses the captured pointer instead of reading
    // g_sender.
    g_sender->thread = std::thread([send, sender = g_sender] {
        process_crash_reports(send, &sender->stop);
        std::lock_guard<std::mutex> lock(sender->mutex);
        sender->done = true;
        sender->done_signal.notify_all();
    });
}

void finish_crash_reporting()
{
    if(!g_sender) return;
    {
        std::unique_lock<std::mutex> lock(g_sender->mutex);
        // Returns as soon as done is true, so a finished upload costs no wait; the predicate also
        // catches a notify that came before the wait began.
        g_sender->done_signal.wait_for(lock, kFinishGrace, [] { return g_sender->done; });
    }
    // Set even if the thread has already finished; the join must come before the delete because
    // the thread still touches the Sender.
    g_sender->stop = true;
    g_sender->thread.join();
    delete g_sender;
    g_sender = nullptr;
}

void crash_test_hook(unsigned frame)
{
    static const char* kind = std::getenv("MOPWRIGHT_TEST_CRASH");
    if(!kind || !*kind) return;
    static const unsigned at = [] {
        const char* f = std::getenv("MOPWRIGHT_TEST_CRASH_FRAME");
        return f && *f ? unsigned(std::strtoul(f, nullptr, 10)) : 1u;
    }();
    if(frame != at) return;
    kt_log << "crash test: " << kind << "\n";
    if(std::strcmp(kind, "segv") == 0)
    {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
    else if(std::strcmp(kind, "bus") == 0)
    {
        // Touching a mapping past the end of its (empty) file.
        FILE* f = std::tmpfile();
        // Reading a mapped page with no file data behind it raises SIGBUS; the raise below covers
        // a failed tmpfile or mmap.
        void* page = f ? mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(f), 0) : MAP_FAILED;
        if(page != MAP_FAILED) (void)*static_cast<volatile char*>(page);
        std::raise(SIGBUS);
    }
    else if(std::strcmp(kind, "fpe") == 0)
    {
        volatile int zero = 0;
        volatile int result = 1 / zero;
        (void)result;
        // Integer division by zero is undefined, so this raise still delivers SIGFPE where the
        // division does not trap.
        std::raise(SIGFPE);
    }
    else if(std::strcmp(kind, "ill") == 0)
    {
        __builtin_trap();
    }
    else if(std::strcmp(kind, "abort") == 0)
    {
        std::abort();
    }
    else if(std::strcmp(kind, "throw") == 0)
    {
        throw std::runtime_error("crash test exception");
    }
}
