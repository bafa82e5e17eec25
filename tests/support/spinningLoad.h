// Busy processes beside a test, as a loaded machine has them: each spins on the cores
// given (a taskset list such as "6,7"), ends by itself after its seconds, and is ended and
// reaped with the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class spinningLoad {
public:
    spinningLoad(const std::string& cores, int processes, int seconds);
    ~spinningLoad();
    spinningLoad(const spinningLoad&) = delete;
    spinningLoad& operator=(const spinningLoad&) = delete;

    // The machine's last two cores, where a loaded case pins its run and its spinners.
    static std::string lastTwoCores();

private:
    std::vector<pid_t> spinners_;
};
