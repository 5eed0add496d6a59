/*
 * Installs handlers for fatal signals and uncaught C++ exceptions that write a crash report into a
 * folder chosen at install time. install_crash_handler copies every path and the stack callback
 * into fixed globals, loads the unwinder and gives its own thread an alternate signal stack; other
 * threads get one through prepare_crash_thread. On a signal, the first thread to claim the
 * handling flag writes signal details, registers, the native stack and module maps to a temporary
 * file. It renames that file, copies the log beside it, then appends script stacks, all under an
 * alarm. The terminate handler only records the exception text and aborts, so the SIGABRT path
 * writes the report.
 */
#include "platform/crash_handler.h"

#include "platform/crash_report.h"
#include "platform/crash_writer.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <typeinfo>
#include <ucontext.h>
#include <unistd.h>

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// 256 KiB per thread, mapped by prepare_crash_thread. With SA_ONSTACK the handler runs there even
// when the thread's own stack is exhausted.
constexpr size_t kAltStackSize = 256 * 1024;
constexpr int kMaxFrames = int(kCrashMaxFrames);
// A handler stuck on a lock the crashed thread held gives up after this long.
constexpr unsigned kHandlerSeconds = 10;

// Everything the handler reads is prepared at install time.
char g_folder[1024];
char g_log_path[1024];
ktCrashStackWriter g_stack_writer = nullptr;
bool g_installed = false;
// One saved action per entry of kCrashSignals, in the same order; uninstall_crash_handler restores
// them.
struct sigaction g_previous[sizeof kCrashSignals / sizeof kCrashSignals[0]];
std::terminate_handler g_previous_terminate = nullptr;

// Filled by the terminate handler before it aborts.
char g_exception[1024];
// Set by the first crashing thread and never reset, so one process writes at most one report.
std::atomic<int> g_handling{0};
// Of type sig_atomic_t because give_up reads it from inside the SIGALRM handler.
volatile sig_atomic_t g_signal = 0;

thread_local void* t_alt_stack = nullptr;
thread_local bool t_has_alt_stack = false;

// Copies at most size - 1 characters and always terminates, so `size` must be at least 1. A null
// source gives an empty string.
void copy_text(char* to, size_t size, const char* from)
{
    size_t i = 0;
    for(; from && from[i] && i + 1 < size; ++i) to[i] = from[i];
    to[i] = '\0';
}

void write_registers(ktCrashWriter& out, const ucontext_t* uc)
{
    if(!uc) return;
#if defined(__x86_64__)
    static const struct {
        const char* name;
        int index;
    } regs[] = {{"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX},   {"rdx", REG_RDX}, {"rsi", REG_RSI},
                {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP},   {"r8", REG_R8},   {"r9", REG_R9},
                {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12},   {"r13", REG_R13}, {"r14", REG_R14},
                {"r15", REG_R15}, {"rip", REG_RIP}, {"eflags", REG_EFL}};
    // One "name value" line per register, the value in hex; the flags register is written as
    // eflags.
    for(const auto& r : regs) out.text(r.name).ch(' ').hex(uint64_t(uc->uc_mcontext.gregs[r.index])).ch('\n');
#elif defined(__aarch64__)
    // Writes x0 to x30, then sp and pc. Other architectures write no register lines.
    for(int i = 0; i < 31; ++i) out.ch('x').dec(i).ch(' ').hex(uc->uc_mcontext.regs[i]).ch('\n');
    out.text("sp ").hex(uc->uc_mcontext.sp).ch('\n');
    out.text("pc ").hex(uc->uc_mcontext.pc).ch('\n');
#endif
}

// Zero means no known faulting address, which write_stack treats as "keep every frame".
uint64_t fault_pc(const ucontext_t* uc)
{
    if(!uc) return 0;
#if defined(__x86_64__)
    return uint64_t(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return uc->uc_mcontext.pc;
#else
    return 0;
#endif
}

// The native stack from the faulting instruction outwards; the handler's own
// frames are skipped when the faulting address is found among them.
void write_stack(ktCrashWriter& out, const ucontext_t* uc)
{
    void* frames[kMaxFrames];
    const int n = backtrace(frames, kMaxFrames);
    const uint64_t pc = fault_pc(uc);
    int first = 0;
    if(pc != 0)
    {
        // For example, if backtrace returns three handler frames and then the faulting pc at index
        // 3, first becomes 3 and the handler frames are dropped. A pc not found among the frames
        // is written as a line of its own, followed by the whole backtrace.
        first = -1;
        for(int i = 0; i < n && first < 0; ++i)
            if(uint64_t(frames[i]) == pc) first = i;
        if(first < 0)
        {
            out.hex(pc).ch('\n');
            first = 0;
        }
    }
    for(int i = first; i < n; ++i) out.hex(uint64_t(frames[i])).ch('\n');
}

// O_TRUNC replaces a leftover file with the same name, 0600 keeps the file to the user, and
// O_CLOEXEC keeps the descriptor out of child processes.
int open_new(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }

void sync_and_close(int fd)
{
    fsync(fd);
    ::close(fd);
}

// The default action of the signal, once the handler returns.
void rearm_default(int sig)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
}

// Runs on SIGALRM once kHandlerSeconds have passed. The crash signal may be blocked while the
// crash handler is running, so it is unblocked before being raised with its default action. _exit
// with 128 + signal is reached only if raising it did not end the process.
void give_up(int)
{
    // The report could not be finished in time: die of the original signal.
    const int sig = g_signal ? int(g_signal) : SIGABRT;
    rearm_default(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void write_report(int sig, const siginfo_t* info, const ucontext_t* uc)
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const pid_t pid = getpid();

    ktCrashPath<1200> base;
    // Names look like folder + prefix + seconds + "-" + pid, for example "...12345-678". The
    // ".tmp" file only gets the report suffix once the native part is complete.
    base.add(g_folder).add(kCrashFilePrefix).add_dec(uint64_t(now.tv_sec)).add("-").add_dec(uint64_t(pid));
    ktCrashPath<1200> temp = base;
    temp.add(".tmp");
    ktCrashPath<1200> report = base;
    report.add(kCrashReportSuffix);

    const int fd = open_new(temp.text);
    // If the temporary file cannot be created, nothing is written, not even the log copy; the
    // caller still rearms and re-raises.
    if(fd < 0) return;
    {
        ktCrashWriter out(fd);
        out.text(kCrashReportMagic).ch('\n');
        out.text("signal ").dec(sig).ch(' ').text(crash_signal_name(sig)).ch('\n');
        out.text("code ").dec(info ? info->si_code : 0).ch('\n');
        out.text("address ").hex(info ? uint64_t(reinterpret_cast<uintptr_t>(info->si_addr)) : 0).ch('\n');
        out.text("pid ").dec(pid).ch('\n');
        out.text("thread ").dec(long(syscall(SYS_gettid)));
        // Thread names are at most 16 bytes plus the terminator, hence 17 zeroed bytes.
        char name[17] = {};
        if(prctl(PR_GET_NAME, name, 0, 0, 0) == 0) out.ch(' ').text(name);
        out.ch('\n');
        out.text("time ").dec(now.tv_sec).ch('\n');
        // Only the terminate handler fills g_exception, so this section appears only for aborts
        // after an uncaught exception.
        if(g_exception[0])
        {
            out.text(kSectionException).ch('\n');
            out.text(g_exception).ch('\n');
        }
        out.text(kSectionRegisters).ch('\n');
        write_registers(out, uc);
        out.text(kSectionStack).ch('\n');
        write_stack(out, uc);
        out.text(kSectionModules).ch('\n');
        crash_copy_module_maps(out);
        out.flush();
    }
    // The native part is on disk under its final name before any script code
    // is touched; what follows may not finish.
    fsync(fd);
    rename(temp.text, report.text);

    // The log copy also goes through its own temporary name, so a partial copy never carries the
    // final name.
    ktCrashPath<1200> log_temp = base;
    log_temp.add(".log.tmp");
    ktCrashPath<1200> log_copy = base;
    log_copy.add(kCrashLogSuffix);
    const int log_fd = open_new(log_temp.text);
    if(log_fd >= 0)
    {
        {
            ktCrashWriter out(log_fd);
            crash_copy_file(out, g_log_path);
        }
        sync_and_close(log_fd);
        rename(log_temp.text, log_copy.text);
    }

    {
        // The same descriptor is reused, so the script part is appended after the renamed native
        // part. The section header is flushed before the callback runs, so it is on disk even if
        // the callback never returns.
        ktCrashWriter out(fd);
        out.text(kSectionScriptStacks).ch('\n');
        out.flush();
        if(g_stack_writer) g_stack_writer(out);
        out.text(kSectionEnd).ch('\n');
    }
    sync_and_close(fd);
}

void crash_signal_handler(int sig, siginfo_t* info, void* context)
{
    // exchange returns the old value. The first thread sees 0 and writes the report; any later
    // crashing thread sees 1 and waits in pause until the first thread's re-raise ends the
    // process.
    if(g_handling.exchange(1) != 0)
    {
        // Another thread is writing the report; the process ends with it.
        for(;;) pause();
    }
    g_signal = sig;
    // A stuck handler must not hang the game forever.
    struct sigaction timeout {};
    timeout.sa_handler = give_up;
    sigemptyset(&timeout.sa_mask);
    timeout.sa_flags = SA_ONSTACK;
    // SA_ONSTACK makes give_up use the alternate stack too, like the crash handler itself.
    sigaction(SIGALRM, &timeout, nullptr);
    alarm(kHandlerSeconds);

    // The calls in write_report change errno, so it is restored for the interrupted code in case
    // it resumes.
    const int saved_errno = errno;
    write_report(sig, info, static_cast<const ucontext_t*>(context));
    errno = saved_errno;
    // Cancels the pending SIGALRM once the report is written, so give_up does not fire afterwards.
    alarm(0);

    // Default action once we return: a fault repeats at the same instruction,
    // and a sent signal (abort, kill) is raised again while still blocked.
    rearm_default(sig);
    raise(sig);
}

// Uncaught C++ exceptions: remember what was thrown, then abort; the report
// is written by the SIGABRT handler.
void crash_terminate_handler()
{
    // The text is built on the stack and copied into g_exception in one step at the end.
    char text[sizeof g_exception] = "uncaught exception";
    if(std::exception_ptr current = std::current_exception())
    {
        const char* type = nullptr;
        if(const std::type_info* t = abi::__cxa_current_exception_type()) type = t->name();
        int status = 0;
        // __cxa_demangle returns a malloc'd string or null. On null the mangled name is used, or
        // "?" without a type, and free(nullptr) does nothing.
        char* readable = type ? abi::__cxa_demangle(type, nullptr, nullptr, &status) : nullptr;
        ktCrashPath<sizeof g_exception> line;
        line.add("uncaught exception ").add(readable ? readable : (type ? type : "?"));
        std::free(readable);
        try
        {
            // Rethrowing is the only way to reach what(). A thrown value not derived from
            // std::exception keeps just its type name.
            std::rethrow_exception(current);
        }
        catch(const std::exception& e)
        {
            line.add(": ").add(e.what());
        }
        catch(...)
        {}
        copy_text(text, sizeof text, line.text);
    }
    else
    {
        copy_text(text, sizeof text, "terminate called without an active exception");
    }
    copy_text(g_exception, sizeof g_exception, text);
    std::abort();
}

} // namespace

void prepare_crash_thread()
{
    // Called once per thread; a second call keeps the existing stack.
    if(t_has_alt_stack) return;
    void* memory = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if(memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    // If the kernel refuses the stack, the mapping is released and the thread's handlers run on
    // its normal stack.
    if(sigaltstack(&stack, nullptr) != 0)
    {
        munmap(memory, kAltStackSize);
        return;
    }
    t_has_alt_stack = true;
    t_alt_stack = memory;
}

void release_crash_thread()
{
    if(!t_has_alt_stack) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    // The memory is unmapped only after the stack was disabled, so the kernel never points signals
    // at freed memory.
    if(sigaltstack(&off, nullptr) == 0) munmap(t_alt_stack, kAltStackSize);
    t_has_alt_stack = false;
    t_alt_stack = nullptr;
}

bool install_crash_handler(const ktCrashHandlerSettings& settings)
{
    // The folder must leave at least 64 bytes of g_folder spare. For example, a 960-byte folder is
    // refused because 960 + 64 reaches 1024.
    if(settings.folder.empty() || settings.folder.size() + 64 >= sizeof g_folder) return false;
    // mkdir's result is ignored, since an existing folder is fine; the stat below decides whether
    // a directory is there.
    mkdir(settings.folder.c_str(), 0700);
    struct stat st {};
    if(stat(settings.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    copy_text(g_folder, sizeof g_folder, settings.folder.c_str());
    copy_text(g_log_path, sizeof g_log_path, settings.log_path.c_str());
    g_stack_writer = settings.stack_writer;
    // Cleared so a later install does not report an exception text left from before.
    g_exception[0] = '\0';

    // The unwinder loads its library on first use; do that now, not in the
    // handler.
    void* warm[4];
    // Warms up the unwinder so its library is loaded here, before any handler needs it.
    backtrace(warm, 4);

    prepare_crash_thread();
    // A repeat call updates the folder, log path, writer and this thread's stack but does not
    // re-register, so g_previous keeps the actions from before the first install.
    if(g_installed) return true;
    for(size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
    {
        struct sigaction action {};
        action.sa_sigaction = crash_signal_handler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        // A fault inside the handler must end the process, not recurse.
        sigemptyset(&action.sa_mask);
        for(int s : kCrashSignals) sigaddset(&action.sa_mask, s);
        sigaction(kCrashSignals[i], &action, &g_previous[i]);
    }
    g_previous_terminate = std::set_terminate(crash_terminate_handler);
    g_installed = true;
    return true;
}

void uninstall_crash_handler()
{
    // Restores the saved signal actions and terminate handler. Alternate stacks stay until each
    // thread calls release_crash_thread.
    if(!g_installed) return;
    for(size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
        sigaction(kCrashSignals[i], &g_previous[i], nullptr);
    std::set_terminate(g_previous_terminate);
    g_installed = false;
}
