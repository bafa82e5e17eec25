// The relay between qmMn's standard output and the console's output FIFO.
#include "qmMn/consoleOutputRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <utility>

namespace {

// The SIGPIPE of a write to a FIFO whose reader left is meant for this thread, which
// blocks every signal: it is taken here, so that it neither ends the process nor reaches
// the process's own handler as a fault of the importer link.
void takePendingSigpipe() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    const timespec now{};
    while (sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
    }
}

}  // namespace

consoleOutputRelay::consoleOutputRelay(std::string fifoPath, size_t capacity)
    : fifoPath_(std::move(fifoPath)), buffer_(std::max<size_t>(capacity, 1)) {
    stop_.reset(eventfd(0, EFD_CLOEXEC));
    int ends[2] = {-1, -1};
    if (!stop_.valid() || pipe2(ends, O_CLOEXEC) != 0) {
        startError_ = errno;
        return;
    }
    readEnd_.reset(ends[0]);
    writeEnd_.reset(ends[1]);
    fcntl(readEnd_.get(), F_SETFL, O_NONBLOCK);
    startError_ = thread_.start("consoleRelay", [this] { run(); });
}

consoleOutputRelay::~consoleOutputRelay() {
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    while (write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
}

void consoleOutputRelay::run() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
        pollfd watched[3] = {{stop_.get(), POLLIN, 0},
                             {readEnd_.get(), POLLIN, 0},
                             {fifo_.get(), static_cast<short>(size_ > 0 ? POLLOUT : 0), 0}};
        const int timeoutMs = !fifo_.valid() && size_ > 0 ? readerRetryMs : -1;
        if (poll(watched, 3, timeoutMs) < 0 && errno != EINTR) {
            // The relay cannot wait any more: with the pipe's reading end gone the process's
            // prints fail at once (and its SIGPIPE handling takes standard output away)
            // instead of filling the pipe and waiting for ever.
            readEnd_.reset();
            return;
        }
        takeInput();
        if (fifo_.valid() && (watched[2].revents & (POLLERR | POLLHUP)) != 0) closeFifo();
        if (!fifo_.valid() && size_ > 0) openFifo();
        giveOutput();
        if ((watched[0].revents & POLLIN) != 0) return;
    }
}

void consoleOutputRelay::takeInput() {
    char unkept[4096];
    for (;;) {
        const size_t capacity = buffer_.size();
        ssize_t n = 0;
        if (size_ < capacity) {
            const size_t tail = (head_ + size_) % capacity;
            n = read(readEnd_.get(), buffer_.data() + tail, std::min(capacity - size_, capacity - tail));
            if (n > 0) size_ += static_cast<size_t>(n);
        } else {
            n = read(readEnd_.get(), unkept, sizeof unkept);
            if (n > 0) dropped_ += static_cast<uint64_t>(n);
        }
        if (n <= 0) return;
    }
}

void consoleOutputRelay::openFifo() { fifo_.reset(open(fifoPath_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)); }

void consoleOutputRelay::giveOutput() {
    const size_t capacity = buffer_.size();
    while (fifo_.valid() && size_ > 0) {
        const ssize_t n = write(fifo_.get(), buffer_.data() + head_, std::min(size_, capacity - head_));
        if (n > 0) {
            head_ = (head_ + static_cast<size_t>(n)) % capacity;
            size_ -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Full: the reader takes it later. Anything else: the reader has gone.
            if (!(n < 0 && errno == EAGAIN)) closeFifo();
            return;
        }
    }
}

void consoleOutputRelay::closeFifo() {
    fifo_.reset();
    takePendingSigpipe();
}
