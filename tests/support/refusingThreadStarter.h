// A thread starter that refuses one chosen start with EAGAIN, as the system does for a
// process whose pids cgroup is at its limit, and hands every other start to the system.
// It is the process's starter for its lifetime.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "osAbstraction/threadStart.h"

class refusingThreadStarter final : public osaThreadStarter {
public:
    // Refuses the first start of a thread of that name.
    static refusingThreadStarter named(std::string name) { return refusingThreadStarter(std::move(name), 0); }
    // Refuses the n-th start from now (n from 1), whatever its name.
    static refusingThreadStarter nth(int n) { return refusingThreadStarter("", n); }
    // "#<n>" for nth(n), anything else for named(): how a test tells a program which start.
    static refusingThreadStarter fromText(const std::string& text);

    ~refusingThreadStarter() override;
    refusingThreadStarter(const refusingThreadStarter&) = delete;
    refusingThreadStarter& operator=(const refusingThreadStarter&) = delete;

    int start(const char* name, pthread_t* handle, osaThreadBody body, void* argument) override;
    // Whether the chosen start came and was refused.
    bool refused() const { return refused_.load(); }
    // From now on the refusal is said on the stream, for a test that reads a program's
    // output: "test starter: refused thread start <n> (<name>)".
    void sayRefusalOn(FILE* stream) { sayOn_ = stream; }

private:
    refusingThreadStarter(std::string name, int nth);

    const std::string name_;
    const int nth_;
    std::atomic<int> starts_{0};
    std::atomic<bool> refused_{false};
    FILE* sayOn_ = nullptr;
};
