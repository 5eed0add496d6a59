#pragma once
// Helpers of the render unit tests: a known screen size, a frame of our own
// published as the process-wide one, and a vertex sink that keeps what it
// receives.

#include "render/batch_builder.h"
#include "render/render_frame.h"
#include "render/screen_size.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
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

// A sink written in place, like mapped GPU buffers: each opened block gets
// its own memory (filled with a marker value, so unwritten vertices show),
// and a closed block is captured like CaptureSink captures copies. It can
// refuse blocks (`refuse(block)` true), which the builder then copies.
class InPlaceSink : public CaptureSink {
public:
    bool (*refuse)(uint32_t block) = nullptr;
    bool capture = true; // off: only `opened` is kept
    std::vector<uint32_t> opened;

    bool open_block(uint32_t block, float* out[3]) override
    {
        EXPECT_FALSE(open_) << "block " << block << " opened while " << open_block_ << " is open";
        if(refuse && refuse(block)) return false;
        auto& memory = memory_[block];
        for(int i = 0; i < 3; ++i)
        {
            memory[size_t(i)].assign(size_t(kStagingVertices) * 4, -7.0f);
            out[i] = memory[size_t(i)].data();
        }
        opened.push_back(block);
        open_ = true;
        open_block_ = block;
        return true;
    }
    void close_block(uint32_t block, uint32_t count) override
    {
        EXPECT_TRUE(open_ && open_block_ == block) << "closing block " << block;
        EXPECT_LE(count, kStagingVertices);
        open_ = false;
        const auto& m = memory_[block];
        if(count > 0 && capture)
            blocks.push_back({block,
                              count,
                              {m[0].begin(), m[0].begin() + count * 4},
                              {m[1].begin(), m[1].begin() + count * 4},
                              {m[2].begin(), m[2].begin() + count * 4}});
        memory_.erase(block);
    }

private:
    std::map<uint32_t, std::array<std::vector<float>, 3>> memory_;
    bool open_ = false;
    uint32_t open_block_ = 0;
};
