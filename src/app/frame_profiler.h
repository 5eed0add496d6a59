#pragma once
// A test-only profiler of the frame: CPU time of the main thread per frame,
// split by phase, reported as median and 99th percentile in one table, and
// the heap allocations made in each phase. Off unless the environment sets
// MW_FRAME_PROFILE (see frame_profiler.cpp); when off, a phase scope costs
// one branch.

#include <cstdint>
#include <string>
#include <vector>

enum class ktFramePhase : uint8_t {
    input,
    script_main,
    script_draw,
    scene_drawing, // engine drawing called from the scripts' draw (nested in it)
    frame_build,
    gl_submission,
    worker_join,
    garbage_collection,
    count
};

class ktFrameProfiler {
public:
    // The process-wide profiler when MW_FRAME_PROFILE is set, else nullptr.
    static ktFrameProfiler* active();

    // Frame boundaries, from the main loop.
    void begin_frame();
    void end_frame();
    void add(ktFramePhase phase, double cpu_seconds, uint64_t allocations);

    // The table: median and 99th percentile per phase and of the frame,
    // allocations per phase after the warm-up frames.
    std::string report() const;
    uint32_t frames() const { return uint32_t(frames_.size()); }
    // Allocations by this thread so far (counted by the replaced operator new).
    static uint64_t allocations();

    // For the stability run: with MW_FRAME_PROFILE_EVERY=N, one log line per
    // N measured frames with that window's median and p99 frame CPU, the
    // resident memory and what the probe says of the script heap.
    void set_heap_probe(uint64_t (*probe)(void*), void* context)
    {
        heap_probe_ = probe;
        heap_context_ = context;
    }

    ktFrameProfiler(uint32_t warm_up, uint32_t report_after, uint32_t window);
    ~ktFrameProfiler();

private:
    static constexpr size_t kPhases = size_t(ktFramePhase::count);
    struct Frame {
        double phase[kPhases] = {};
        double total = 0.0;
        uint64_t allocations[kPhases] = {};
    };
    std::vector<Frame> frames_;
    Frame current_;
    double frame_start_ = 0.0;
    uint32_t warm_up_;
    uint32_t report_after_;
    uint32_t seen_ = 0;
    bool reported_ = false;
    uint32_t window_;
    double slow_ms_ = 0.0; // MW_FRAME_PROFILE_SLOW: log frames slower than this
    void report_slow_frame() const;
    uint32_t window_index_ = 0;
    std::vector<double> window_ms_;
    std::vector<double> window_phase_ms_[kPhases];
    std::vector<double> window_reference_ms_;
    uint64_t (*heap_probe_)(void*) = nullptr;
    void* heap_context_ = nullptr;
    void report_window();
};

// Times one phase on the main thread when profiling is on.
class ktPhaseScope {
public:
    explicit ktPhaseScope(ktFramePhase phase);
    ~ktPhaseScope();
    ktPhaseScope(const ktPhaseScope&) = delete;
    ktPhaseScope& operator=(const ktPhaseScope&) = delete;

private:
    ktFrameProfiler* profiler_;
    ktFramePhase phase_;
    double start_ = 0.0;
    uint64_t allocations_ = 0;
};
