// What tests that run inside scripts/sandbox can ask of it.
#pragma once

#include <string>
#include <vector>

// True inside the sandbox; tests that act on the machine fail outside it.
bool inSandbox();
// The stub commands run so far, one line each ("date 030705062024.00").
std::vector<std::string> stubCalls();
// Makes the stub of a command exit with this status.
void setStubExit(const std::string& command, int status);

#define QM_REQUIRE_SANDBOX() \
    ASSERT_TRUE(inSandbox()) << "this test changes machine state: run it through scripts/sandbox"
