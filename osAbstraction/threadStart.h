// The one way a thread of the programs and of the card model starts. A start is a call
// that can fail like any other: it answers with the system's error number, never with an
// exception, so that the caller refuses or ends with its reason. A thread given a name
// bears it from its first step, where `ps`, `top` and the process's own checks find it.
#pragma once

#include <pthread.h>

#include <functional>

using osaThreadBody = void* (*)(void* argument);

// Makes the system threads; the process has the system's own until another is installed
// (tests install one that refuses starts, as a system short of tasks does).
class osaThreadStarter {
public:
    virtual ~osaThreadStarter() = default;
    // Starts body(argument) on a new thread with default attributes: 0 with *handle set,
    // or the error number. name is what the thread will be called, or null.
    virtual int start(const char* name, pthread_t* handle, osaThreadBody body, void* argument) = 0;
};

// Installs the process's starter; null gives the system's own back.
void osaSetThreadStarter(osaThreadStarter* starter);

// Starts body(argument) through the process's starter: 0 with *handle set (the caller
// joins it), or the error number. A name (up to 15 characters are kept) is the thread's
// before body runs; null leaves the thread the process's name.
int osaStartThread(const char* name, pthread_t* handle, osaThreadBody body, void* argument);

// A thread owned by an object: started once, joined by join() or at destruction.
class ownedThread {
public:
    ownedThread() = default;
    ~ownedThread() { join(); }
    ownedThread(const ownedThread&) = delete;
    ownedThread& operator=(const ownedThread&) = delete;

    // Runs body on a new thread named name: 0, or the error number (nothing runs then).
    // The thread must have been joined since any earlier start.
    int start(const char* name, std::function<void()> body);
    // Started and not yet joined.
    bool joinable() const { return joinable_; }
    // Waits for the thread to end; nothing when none runs.
    void join();

private:
    static void* run(void* self);

    std::function<void()> body_;
    pthread_t handle_{};
    bool joinable_ = false;
};
