#pragma once
// Helpers of the render unit tests: a known screen size, a frame of our own
// published as the process-wide one, and a vertex sink that keeps what it
// receives.

#include "render/batch_builder.h"
#include "render/render_frame.h"
#include "render/screen_size.h"

#include <gtest/gtest.h>

#include <vector>

// Sets the screen to a window of w x h (render size by the usual rule) and
// restores the old sizes afterwards.
class ScreenGuard {
public:
    ScreenGuard(int w = 1280, int h = 720) : saved_(kt_screen)
    {
        kt_screen = ktScreenSize{};
        set_window_size(kt_screen, w, h);
    }
    ~ScreenGuard() { kt_screen = saved_; }

private:
    ktScreenSize saved_;
};

// A frame owned by the test and published as kt_render_frame.
class TestFrame {
public:
    explicit TestFrame(uint32_t chunks = kQuadChunkCount) : frame_(chunks)
    {
        EXPECT_EQ(kt_render_frame, &frame_) << "another frame is published";
    }
    ktRenderFrame& operator*() { return frame_; }
    ktRenderFrame* operator->() { return &frame_; }

private:
    ktRenderFrame frame_;
};

struct CapturedBlock {
    uint32_t block;
    uint32_t count;
    std::vector<float> positions, uvs, colours;
};

class CaptureSink : public ktVertexSink {
public:
    void write_block(uint32_t block, uint32_t count, const float* p, const float* u, const float* c) override
    {
        blocks.push_back({block, count, {p, p + count * 4}, {u, u + count * 4}, {c, c + count * 4}});
    }
    std::vector<CapturedBlock> blocks;
};
