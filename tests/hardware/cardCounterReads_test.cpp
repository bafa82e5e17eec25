// The card model's counters asked over its control socket, as the test exciter asks them
// for each timing message: the reply is waited for by the clock, whatever signals the
// asking process takes meanwhile (the run's stop signals the exciter while it reads), and
// a model that is not there is refused.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "cardCounter.h"
#include "osAbstraction/uniqueFd.h"

namespace {

void onSignal(int) {}

// A model that answers "counters" after a while, on a socket of a folder of its own.
class slowModel {
public:
    explicit slowModel(std::chrono::milliseconds answerAfter) {
        char folder[] = "/tmp/cardCounterReadsXXXXXX";
        folder_ = mkdtemp(folder);
        path_ = folder_ + "/cardsim.sock";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        listener_ = uniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_.get(), 4), 0);
        server_ = std::thread([this, answerAfter] {
            const uniqueFd connection(accept(listener_.get(), nullptr, nullptr));
            char asked[64];
            if (read(connection.get(), asked, sizeof asked) <= 0) return;
            std::this_thread::sleep_for(answerAfter);
            const std::string reply =
                "digital capture-count 4096 output-count 0 delay 0.0 capture-starts 1 started-at 0 still-for 0\n.\n";
            // Two pieces, as a reply can come.
            send(connection.get(), reply.data(), 20, MSG_NOSIGNAL);
            std::this_thread::sleep_for(answerAfter / 4);
            send(connection.get(), reply.data() + 20, reply.size() - 20, MSG_NOSIGNAL);
        });
    }
    ~slowModel() {
        server_.join();
        unlink(path_.c_str());
        rmdir(folder_.c_str());
    }
    slowModel(const slowModel&) = delete;
    slowModel& operator=(const slowModel&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string folder_, path_;
    uniqueFd listener_;
    std::thread server_;
};

TEST(cardCounterReads, theReplyIsWaitedForByTheClockThroughSignals) {
    struct sigaction action {};
    action.sa_handler = onSignal;  // no SA_RESTART, as the test exciter's handlers
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
    slowModel model(std::chrono::milliseconds(300));
    std::atomic<bool> read{false};
    const pthread_t reader = pthread_self();
    std::thread signaller([&] {
        while (!read.load()) {
            pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const uniqueFd connection = cardControlConnect(model.path());
    cardCounterReading reading;
    const bool answered = connection.valid() && cardDigitalCounter(connection.get(), reading, 10000);
    read.store(true);
    signaller.join();
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_TRUE(answered);
    EXPECT_EQ(reading.counter, 4096u);
}

TEST(cardCounterReads, aModelThatIsNotThereIsRefused) {
    EXPECT_FALSE(cardControlConnect("/tmp/cardCounterReads-no-such-model.sock").valid());
}

}  // namespace
