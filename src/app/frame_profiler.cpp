#include "app/frame_profiler.h"

#include "core/log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <time.h>
#include <unistd.h>

// Heap allocations per thread, counted by the replaced global operator new:
// the profiler reports them per phase, so paths that should not allocate
// once warm (the frame build, the world's read paths) show when they do.
namespace {
thread_local uint64_t t_allocations = 0;
}

void* operator new(std::size_t size)
{
    ++t_allocations;
    if(void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    ++t_allocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

double thread_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

const char* const kPhaseNames[] = {"input",       "script main",   "script draw", "  scene drawing",
                                   "frame build", "GL submission", "worker join", "garbage collection"};

// MW_FRAME_PROFILE=N: profile, print the table after N measured frames (0 or
// empty: at exit only). MW_FRAME_PROFILE_WARMUP=W: frames left out first
// (default 30).
std::unique_ptr<ktFrameProfiler> make_profiler()
{
    const char* on = std::getenv("MW_FRAME_PROFILE");
    if(!on) return nullptr;
    const char* warm = std::getenv("MW_FRAME_PROFILE_WARMUP");
    const uint32_t warm_up = warm && *warm ? uint32_t(std::strtoul(warm, nullptr, 10)) : 30;
    const char* every = std::getenv("MW_FRAME_PROFILE_EVERY");
    const uint32_t window = every && *every ? uint32_t(std::strtoul(every, nullptr, 10)) : 0;
    return std::make_unique<ktFrameProfiler>(warm_up, uint32_t(std::strtoul(on, nullptr, 10)), window);
}

double percentile(std::vector<double> v, double p)
{
    if(v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

} // namespace

ktFrameProfiler* ktFrameProfiler::active()
{
    static const std::unique_ptr<ktFrameProfiler> profiler = make_profiler();
    return profiler.get();
}

uint64_t ktFrameProfiler::allocations() { return t_allocations; }

ktFrameProfiler::ktFrameProfiler(uint32_t warm_up, uint32_t report_after, uint32_t window)
    : warm_up_(warm_up), report_after_(report_after), window_(window)
{
    frames_.reserve(std::min<uint32_t>(report_after ? report_after : 100000, 1000000));
    // MW_FRAME_PROFILE_SLOW=MS: one log line per measured frame slower than
    // MS, with its number and phases, to find what the slow frames do.
    if(const char* slow = std::getenv("MW_FRAME_PROFILE_SLOW")) slow_ms_ = std::strtod(slow, nullptr);
    window_ms_.reserve(window);
    for(auto& phase : window_phase_ms_) phase.reserve(window);
}

namespace {

uint64_t resident_kb()
{
    long pages = 0, resident = 0;
    if(FILE* f = std::fopen("/proc/self/statm", "r"))
    {
        if(std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return uint64_t(resident) * uint64_t(sysconf(_SC_PAGESIZE)) / 1024;
}

// A fixed piece of work (scattered reads and writes over 1 MiB, integer
// arithmetic), timed on the main thread between frames. This machine's own
// speed drifts over minutes (a virtual machine shares its host: every phase,
// even input handling, slows down together), so the stability run also
// weighs frame CPU against this reference taken in the same window.
double reference_work_ms()
{
    static std::vector<uint32_t> data(1u << 18, 1u);
    const size_t mask = data.size() - 1;
    uint32_t h = 2166136261u;
    const double start = thread_cpu_seconds();
    for(size_t i = 0; i < 4 * data.size(); ++i)
    {
        const size_t at = (i * 2654435761u) & mask;
        h = (h ^ data[at]) * 16777619u;
        data[(at + h) & mask] = h;
    }
    return (thread_cpu_seconds() - start) * 1e3; // the writes to `data` keep the loop
}

} // namespace

void ktFrameProfiler::report_window()
{
    const uint64_t heap = heap_probe_ ? heap_probe_(heap_context_) : 0;
    char line[200];
    std::snprintf(line, sizeof line,
                  "frame window %u: %u frames, median %.3f ms, p99 %.3f ms, resident %llu KB, script objects %llu\n",
                  window_index_, uint32_t(window_ms_.size()), percentile(window_ms_, 0.5), percentile(window_ms_, 0.99),
                  static_cast<unsigned long long>(resident_kb()), static_cast<unsigned long long>(heap));
    kt_log << line;
    // Where the slow frames' time goes: each phase's p99 in this window.
    std::string phases = "frame window " + std::to_string(window_index_) + " phase p99 ms:";
    for(size_t p = 0; p < kPhases; ++p)
    {
        char item[64];
        std::snprintf(item, sizeof item, " %s %.3f%s", kPhaseNames[p] + (kPhaseNames[p][0] == ' ' ? 2 : 0),
                      percentile(window_phase_ms_[p], 0.99), p + 1 < kPhases ? "," : "\n");
        phases += item;
        window_phase_ms_[p].clear();
    }
    kt_log << phases.c_str();
    std::snprintf(line, sizeof line, "frame window %u reference: %.3f ms\n", window_index_,
                  percentile(window_reference_ms_, 0.5));
    kt_log << line;
    window_reference_ms_.clear();
    ++window_index_;
    window_ms_.clear();
}

void ktFrameProfiler::report_slow_frame() const
{
    std::string text = "slow frame " + std::to_string(seen_ - 1) + ":";
    char item[64];
    std::snprintf(item, sizeof item, " %.3f ms;", current_.total * 1e3);
    text += item;
    for(size_t p = 0; p < kPhases; ++p)
    {
        if(current_.phase[p] * 1e3 < 0.05) continue;
        std::snprintf(item, sizeof item, " %s %.3f", kPhaseNames[p] + (kPhaseNames[p][0] == ' ' ? 2 : 0),
                      current_.phase[p] * 1e3);
        text += item;
    }
    text += "\n";
    kt_log << text.c_str();
}

ktFrameProfiler::~ktFrameProfiler()
{
    if(!reported_ && !frames_.empty()) std::fputs(report().c_str(), stdout);
}

void ktFrameProfiler::begin_frame()
{
    current_ = Frame{};
    frame_start_ = thread_cpu_seconds();
}

void ktFrameProfiler::add(ktFramePhase phase, double cpu_seconds, uint64_t allocations)
{
    current_.phase[size_t(phase)] += cpu_seconds;
    current_.allocations[size_t(phase)] += allocations;
}

void ktFrameProfiler::end_frame()
{
    current_.total = thread_cpu_seconds() - frame_start_;
    if(seen_++ < warm_up_) return;
    if(slow_ms_ > 0.0 && current_.total * 1e3 > slow_ms_) report_slow_frame();
    if(window_)
    {
        // Long runs keep only the window, not every frame.
        window_ms_.push_back(current_.total * 1e3);
        for(size_t p = 0; p < kPhases; ++p) window_phase_ms_[p].push_back(current_.phase[p] * 1e3);
        // Outside the frame's own time: the next frame starts its clock after.
        if(window_ms_.size() % 120 == 0) window_reference_ms_.push_back(reference_work_ms());
        if(window_ms_.size() >= window_) report_window();
        return;
    }
    frames_.push_back(current_);
    if(report_after_ && !reported_ && frames_.size() >= report_after_)
    {
        // Through the log as well, so runs that capture output.log see it.
        kt_log << report().c_str();
        reported_ = true;
    }
}

std::string ktFrameProfiler::report() const
{
    std::string out;
    char line[160];
    std::snprintf(line, sizeof line, "frame profile: %u frames after %u warm-up, main thread CPU per frame\n",
                  uint32_t(frames_.size()), warm_up_);
    out += line;
    std::snprintf(line, sizeof line, "%-20s %10s %10s %12s %12s\n", "phase", "median ms", "p99 ms", "allocs max",
                  "allocs total");
    out += line;
    auto row = [&](const char* name, const std::vector<double>& ms, uint64_t max_alloc, uint64_t total_alloc) {
        std::snprintf(line, sizeof line, "%-20s %10.3f %10.3f %12llu %12llu\n", name, percentile(ms, 0.5),
                      percentile(ms, 0.99), static_cast<unsigned long long>(max_alloc),
                      static_cast<unsigned long long>(total_alloc));
        out += line;
    };
    for(size_t p = 0; p < kPhases; ++p)
    {
        std::vector<double> ms;
        uint64_t max_alloc = 0, total_alloc = 0;
        for(const Frame& f : frames_)
        {
            ms.push_back(f.phase[p] * 1e3);
            max_alloc = std::max(max_alloc, f.allocations[p]);
            total_alloc += f.allocations[p];
        }
        row(kPhaseNames[p], ms, max_alloc, total_alloc);
    }
    std::vector<double> ms;
    for(const Frame& f : frames_) ms.push_back(f.total * 1e3);
    row("frame", ms, 0, 0);
    return out;
}

ktPhaseScope::ktPhaseScope(ktFramePhase phase) : profiler_(ktFrameProfiler::active()), phase_(phase)
{
    if(!profiler_) return;
    allocations_ = t_allocations;
    start_ = thread_cpu_seconds();
}

ktPhaseScope::~ktPhaseScope()
{
    if(!profiler_) return;
    profiler_->add(phase_, thread_cpu_seconds() - start_, t_allocations - allocations_);
}
