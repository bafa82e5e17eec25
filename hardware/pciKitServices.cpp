// The kit's services that need no card: status texts, error and trace output, and the
// non-recursive mutex.
#include "hardware/pciKit.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace pciKit {

namespace {

struct statusName {
    kitStatus status;
    const char* text;
};
constexpr statusName statusNames[] = {
    {statusSuccess, "Success"},
    {statusInvalidParameter, "Invalid parameter"},
    {statusNoDriver, "Driver not found"},
    {statusNoDevice, "Device not found"},
    {statusAlreadyDone, "Operation already done"},
    {statusNoResources, "Insufficient resources"},
    {statusNotOpen, "Driver not open"},
    {statusInvalidHandle, "Invalid handle"},
};

// Output settings, shared by every thread of the process.
struct outputSettings {
    std::mutex lock;
    uint32_t options = debugOutputOn | debugErrors;
    FILE* file = nullptr;  // null: standard error
    ~outputSettings() {
        if (file) std::fclose(file);
    }
};
// Built on the first call, which C++ makes thread-safe, so output already works during the static
// initialisation of other files.
outputSettings& output() {
    static outputSettings settings;
    return settings;
}

// Prints only when the on switch and the level's own bit are both set: the initial options 0x21
// let errors (0x01) through and drop traces (0x04).
void emit(uint32_t level, const char* format, va_list arguments) {
    outputSettings& settings = output();
    // Held across the print as well, so that setDebugOptions cannot close the stream while it is
    // being written to.
    std::lock_guard<std::mutex> hold(settings.lock);
    if ((settings.options & debugOutputOn) == 0 || (settings.options & level) == 0) return;
    FILE* stream = settings.file ? settings.file : stderr;
    std::vfprintf(stream, format, arguments);
    // Flushed at once because kitMutex::lock aborts right after its report, and abort need not
    // write out buffered output.
    std::fflush(stream);
}

}  // namespace

const char* statusText(kitStatus status) {
    for (const statusName& name : statusNames) {
        if (name.status == status) return name.text;
    }
    return "Unknown status";
}

kitStatus setDebugOptions(uint32_t options, const char* file) {
    FILE* opened = nullptr;
    if (file && *file) {
        // Opened before any setting changes, so a failure leaves the previous file and options in
        // force. A null or empty name skips this and selects standard error.
        opened = std::fopen(file, "a");
        if (!opened) return statusInvalidParameter;
    }
    outputSettings& settings = output();
    std::lock_guard<std::mutex> hold(settings.lock);
    if (settings.file) std::fclose(settings.file);
    settings.file = opened;
    settings.options = options;
    return statusSuccess;
}

void kitError(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    emit(debugErrors, format, arguments);
    va_end(arguments);
}

void kitTrace(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    emit(debugTraces, format, arguments);
    va_end(arguments);
}

void kitMutex::lock() {
    // Relaxed order is enough: only this thread ever stores its own id, so a match means it holds
    // the mutex, and a stale value from another thread merely differs.
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        kitError("kit mutex locked again by the thread that holds it\n");
        std::abort();
    }
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void kitMutex::unlock() {
    // Cleared while the mutex is still held. After the unlock, another thread could already have
    // stored its id, and this store would wipe it out.
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
}

}  // namespace pciKit
