#pragma once

#include "core/thread.h"

#include <functional>
#include <utility>

// A ktThread running a given function; joins on destruction so a failing
// assertion cannot leave a thread behind.
class FunctionThread : public ktThread {
public:
    explicit FunctionThread(std::function<void()> body) : m_body(std::move(body)) {}
    ~FunctionThread() override { join(); }
    void run() override { m_body(); }

private:
    std::function<void()> m_body;
};
