// The relay between qmMn's standard output and the console's output FIFO, through a real
// FIFO: a writer is never held up by a missing, stalled or departed reader; what a reader
// cannot take is dropped and counted, and output resumes once a reader reads. A relay
// whose thread the system refuses says so and offers nothing to write into.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "exporterRig.h"
#include "loopback.h"
#include "qmMn/consoleOutputRelay.h"
#include "refusingThreadStarter.h"
#include "tempDir.h"

namespace {

constexpr int deadlineMs = 20000;

// Bytes that tell their place: a prefix of the stream is recognisable.
std::string pattern(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + i % 23);
    return bytes;
}

class relayFixture : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0); }

    // Writes everything, each piece when the pipe takes it; false when the relay left the
    // writer waiting past the deadline.
    static bool writeAll(int fd, const std::string& bytes) {
        for (size_t at = 0; at < bytes.size();) {
            if (!waitWritable(fd, deadlineMs)) return false;
            const ssize_t n = write(fd, bytes.data() + at, std::min<size_t>(4096, bytes.size() - at));
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }
    int openReader() const { return open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }
    // Reads what is there into got.
    static void readSome(int reader, std::string& got) {
        char chunk[8192];
        for (ssize_t n; (n = read(reader, chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<size_t>(n));
    }
    bool readUntil(int reader, std::string& got, const std::string& text) {
        return waitFor([&] {
            readSome(reader, got);
            return got.find(text) != std::string::npos;
        }, deadlineMs);
    }

    tempDir dir;
    const std::string fifo = dir.file("stdout");
};

TEST_F(relayFixture, withoutAReaderTheWriterGoesOnAndTheOverflowIsCounted) {
    consoleOutputRelay relay(fifo, 4096);
    ASSERT_TRUE(relay.running());
    const std::string bytes = pattern(20000);
    ASSERT_TRUE(writeAll(relay.input(), bytes)) << "the writer waited for a reader";
    EXPECT_TRUE(waitFor([&] { return relay.droppedBytes() == 20000 - 4096; }, deadlineMs)) << relay.droppedBytes();

    // A reader that comes later gets what the buffer kept, then what follows.
    const uniqueFd reader(openReader());
    ASSERT_TRUE(reader.valid());
    std::string got;
    ASSERT_TRUE(waitFor([&] {
        readSome(reader.get(), got);
        return got.size() >= 4096;
    }, deadlineMs)) << got.size();
    ASSERT_TRUE(writeAll(relay.input(), "later\n"));
    ASSERT_TRUE(readUntil(reader.get(), got, "later\n")) << got.size();
    EXPECT_EQ(got, bytes.substr(0, 4096) + "later\n");
}

TEST_F(relayFixture, aStalledReaderLosesWhatDoesNotFitAndReadingResumesTheOutput) {
    consoleOutputRelay relay(fifo, 4096);
    const uniqueFd reader(openReader());
    ASSERT_TRUE(reader.valid());
    const std::string bytes = pattern(1 << 20);
    ASSERT_TRUE(writeAll(relay.input(), bytes)) << "the writer waited for the reader";

    std::string got;
    ASSERT_TRUE(waitFor([&] {
        readSome(reader.get(), got);
        return got.size() + relay.droppedBytes() == bytes.size();
    }, deadlineMs)) << got.size() << " + " << relay.droppedBytes();
    EXPECT_GT(relay.droppedBytes(), 0u);
    ASSERT_GE(got.size(), 4096u);
    EXPECT_TRUE(got.compare(0, 4096, bytes, 0, 4096) == 0) << "the stream's start, what the reader was given first";

    ASSERT_TRUE(writeAll(relay.input(), "resumed\n"));
    std::string after;
    EXPECT_TRUE(readUntil(reader.get(), after, "resumed\n"));
    EXPECT_EQ(after, "resumed\n");
}

// The reader's departure raises SIGPIPE in the relay, which takes it: the process lives,
// and the next reader gets the output, the last of it at the relay's end.
TEST_F(relayFixture, aReaderThatLeavesAndAnotherThatComes) {
    auto relay = std::make_unique<consoleOutputRelay>(fifo, 4096);
    std::string got;
    {
        const uniqueFd first(openReader());
        ASSERT_TRUE(writeAll(relay->input(), "one\n"));
        ASSERT_TRUE(readUntil(first.get(), got, "one\n"));
    }
    ASSERT_TRUE(writeAll(relay->input(), "two\n"));
    ASSERT_TRUE(writeAll(relay->input(), "three\n"));
    const uniqueFd second(openReader());
    got.clear();
    ASSERT_TRUE(readUntil(second.get(), got, "three\n")) << got;
    EXPECT_EQ(got, "two\nthree\n");

    ASSERT_TRUE(writeAll(relay->input(), "last words\n"));
    relay.reset();
    got.clear();
    readSome(second.get(), got);
    EXPECT_EQ(got, "last words\n");
}

TEST_F(relayFixture, aRefusedThreadLeavesNoRelayAndSaysWhy) {
    refusingThreadStarter refuse = refusingThreadStarter::named("consoleRelay");
    consoleOutputRelay relay(fifo, 4096);
    EXPECT_TRUE(refuse.refused());
    EXPECT_FALSE(relay.running());
    EXPECT_EQ(relay.startError(), EAGAIN);
}

}  // namespace
