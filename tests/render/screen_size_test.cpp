// Window size, render size and the script-visible screen size.
#include "render/screen_size.h"

#include <gtest/gtest.h>

TEST(ScreenSize, RenderSizeIsTheLargestEvenSixteenByNineInside)
{
    struct Case {
        int w, h, rw, rh;
    };
    // Each row is the window width and height, then the expected render size. A window too wide is
    // limited by its height: 3000 x 200 gives 200 * 16 / 9 = 355.5, taken down to the even 354. A
    // window too tall is limited by its width: 1000 x 1000 gives 562.5, taken down to 562.
    const Case cases[] = {
        {1920, 1200, 1920, 1080}, {1000, 1000, 1000, 562}, {10, 10, 18, 32},     {1280, 800, 1280, 720},
        {2560, 1080, 1920, 1080}, {1281, 721, 1280, 720},  {640, 360, 640, 360}, {3000, 200, 354, 200},
    };
    for(const Case& c : cases)
    {
        ktScreenSize s;
        set_window_size(s, c.w, c.h);
        EXPECT_EQ(s.window_width, c.w);
        EXPECT_EQ(s.window_height, c.h);
        EXPECT_EQ(s.render_width, c.rw) << c.w << " x " << c.h;
        EXPECT_EQ(s.render_height, c.rh) << c.w << " x " << c.h;
    }
}

TEST(ScreenSize, ZeroDimensionChangesNothing)
{
    ktScreenSize s;
    set_window_size(s, 1920, 1200);
    for(auto [w, h] : {std::pair{0, 500}, std::pair{500, 0}})
    {
        // A zero width or height is ignored, so the window and render size from the 1920 x 1200
        // call stay.
        set_window_size(s, w, h);
        EXPECT_EQ(s.window_width, 1920);
        EXPECT_EQ(s.render_height, 1080);
    }
}

TEST(ScreenSize, EmulatedSizeWinsWhenSet)
{
    ktScreenSize s;
    set_window_size(s, 1000, 1000);
    EXPECT_EQ(script_screen_width(s), 1000);
    EXPECT_EQ(script_screen_height(s), 562);
    s.emu_width = 1280;
    s.emu_height = 720;
    EXPECT_EQ(script_screen_width(s), 1280);
    EXPECT_EQ(script_screen_height(s), 720);
}
