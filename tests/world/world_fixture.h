#pragma once
// A scene with live segments around the origin for world tests: one camera
// at (0, 0) and the default stream size, so segments -15 ... 16 on both axes
// are live.

#include "support/log_capture.h"
#include "world/scene.h"

#include <string>

class TestScene {
public:
    explicit TestScene(uint32_t layers = 21, const std::string& name = "world_test")
        : scene_(new ktScene(layers, 20, name, nullptr))
    {
        scene_->update();
    }
    ~TestScene() { scene_->release(); }
    TestScene(const TestScene&) = delete;
    TestScene& operator=(const TestScene&) = delete;

    ktScene* operator->() const { return scene_; }
    ktScene& operator*() const { return *scene_; }
    ktScene* get() const { return scene_; }

    // A solid tile on a layer (default 19) with edge recomputation.
    void solid(int32_t x, int32_t y, uint8_t shape = 0, uint8_t sprite_set = 1, uint8_t sprite_tile = 1,
               uint32_t layer = 19)
    {
        scene_->set_tile(x, y, layer, true, shape, sprite_set, sprite_tile, 0);
    }
    ktTileCell cell(int32_t x, int32_t y, uint32_t layer = 19) const { return scene_->cell_at(x, y, layer); }

private:
    ktScene* scene_;
};
