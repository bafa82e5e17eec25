// Starting threads: the system's starter, the one the process has installed, and the
// name a thread takes before its body runs.
#include "osAbstraction/threadStart.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Sends each thread start through whichever starter is installed, read atomically at the moment of
// the start. A named start wraps the body in runNamed, which sets the name and then calls the
// body, with a heap record passing from the starting thread to the new one. ownedThread uses the
// same path with itself as the argument.
class systemStarter final : public osaThreadStarter {
public:
    int start(const char*, pthread_t* handle, osaThreadBody body, void* argument) override {
        return pthread_create(handle, nullptr, body, argument);
    }
};

systemStarter systemThreads;
std::atomic<osaThreadStarter*> installed{&systemThreads};

// What the new thread needs to name itself before it runs the body.
struct namedStart {
    char name[16];
    osaThreadBody body;
    void* argument;
};

void* runNamed(void* start) {
    // Copied to the stack and freed first, because the body may never return here.
    const namedStart what = *static_cast<namedStart*>(start);
    delete static_cast<namedStart*>(start);
    pthread_setname_np(pthread_self(), what.name);
    return what.body(what.argument);
}

}  // namespace

void osaSetThreadStarter(osaThreadStarter* starter) {
    installed.store(starter ? starter : &systemThreads, std::memory_order_release);
}

int osaStartThread(const char* name, pthread_t* handle, osaThreadBody body, void* argument) {
    osaThreadStarter* starter = installed.load(std::memory_order_acquire);
    if (!name) return starter->start(nullptr, handle, body, argument);
    auto* start = new (std::nothrow) namedStart{{}, body, argument};
    if (!start) return ENOMEM;
    // At most 15 characters are copied into the zeroed array, so the sixteenth byte stays the
    // terminator.
    std::strncpy(start->name, name, sizeof start->name - 1);
    const int result = starter->start(name, handle, runNamed, start);
    // runNamed never ran, so the record is still this side's to free; after a success the new
    // thread owns it.
    if (result != 0) delete start;
    return result;
}

int ownedThread::start(const char* name, std::function<void()> body) {
    body_ = std::move(body);
    // The thread works on this object, which must therefore live until join.
    const int result = osaStartThread(name, &handle_, run, this);
    joinable_ = result == 0;
    return result;
}

void ownedThread::join() {
    if (!joinable_) return;
    pthread_join(handle_, nullptr);
    joinable_ = false;
}

void* ownedThread::run(void* self) {
    static_cast<ownedThread*>(self)->body_();
    return nullptr;
}
