#pragma once
// Hooks around the world's drawing calls so the application can time them
// as one phase of the frame; unset they cost one branch each. Main thread.

struct ktWorldDrawHooks {
    void (*begin)() = nullptr;
    void (*end)() = nullptr;
};

extern ktWorldDrawHooks kt_world_draw_hooks;

// Runs the hooks around a scope.
class ktWorldDrawScope {
public:
    ktWorldDrawScope()
    {
        if(kt_world_draw_hooks.begin) kt_world_draw_hooks.begin();
    }
    ~ktWorldDrawScope()
    {
        if(kt_world_draw_hooks.end) kt_world_draw_hooks.end();
    }
    ktWorldDrawScope(const ktWorldDrawScope&) = delete;
    ktWorldDrawScope& operator=(const ktWorldDrawScope&) = delete;
};
