// Reading Extended Tektronix hex program files into the DSP, or checking the DSP against
// them. The file passes through a 4096-byte window that is refilled before a record
// could run past its end, so any file size loads in one buffer.
#include "hardware/dspHexLoader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "hardware/exporterPciInterface.h"
#include "osAbstraction/uniqueFd.h"

namespace {

constexpr size_t blockBytes = 4096;
// A record is at most 256 characters; the window is refilled when fewer than this remain.
constexpr size_t refillBelow = 1024;
constexpr int headerLength = 14;  // length, type, checksum, address length and address
constexpr int wordDigits = 8;
constexpr int maxWords = 128;
constexpr int checkedDigits = 4;  // of each full word, that must be letters or digits
constexpr uint32_t wordBytes = 4;

// The value of a hex digit; other characters count 0.
uint32_t digitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    return 0;
}

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

int fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
int fail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::printf("\n");
    return -1;
}

// The file seen through the window. Characters beyond the end of the file read as NUL,
// so that a record cut short by the end of the file fails its checks instead of running
// off the window.
class hexWindow {
public:
    hexWindow(int fd, char* buffer) : fd_(fd), buffer_(buffer) {}

    // Moves what is left to the front and fills the window up from the file.
    void refill() {
        std::memmove(buffer_, buffer_ + at_, end_ - at_);
        end_ -= at_;
        at_ = 0;
        while (end_ < blockBytes && more_) {
            const ssize_t got = ::read(fd_, buffer_ + end_, blockBytes - end_);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) more_ = false;
            else end_ += static_cast<size_t>(got);
        }
    }
    bool lowAndMore() const { return end_ - at_ < refillBelow && more_; }
    bool atEnd() const { return at_ >= end_; }
    char next() {
        const char c = at_ < end_ ? buffer_[at_] : '\0';
        if (at_ < end_) ++at_;
        return c;
    }
    void skipLineEnds() {
        while (at_ < end_ && isLineEnd(buffer_[at_])) ++at_;
    }

private:
    int fd_;
    char* buffer_;
    size_t at_ = 0;
    size_t end_ = 0;
    bool more_ = true;
};

}  // namespace

int dspHexLoader::loadDspHexFile(const char* path, int mode) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[blockBytes]);
    if (!buffer) return fail("unable to allocate block buffer.");
    if (!path) path = "";
    const uniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return fail("ERROR: unable to open file (%s).", path);
    hexWindow window(file.get(), buffer.get());
    window.refill();

    // Every character after the "%" except the checksum field adds its digit value.
    auto counted = [&](char c) {
        checksum_ += static_cast<int>(digitValue(c));
        return c;
    };
    auto hexNumber = [&](int digits, bool count) {
        uint32_t value = 0;
        for (int k = 0; k < digits; ++k) {
            const char c = window.next();
            if (count) counted(c);
            value = value << 4 | digitValue(c);
        }
        return value;
    };

    for (int line = 1;; ++line) {
        if (window.lowAndMore()) window.refill();
        if (window.atEnd()) break;
        const char first = window.next();
        if (first != '%') return fail("Unexpected character: %c", first);
        checksum_ = 0;
        const int length = static_cast<int>(hexNumber(2, true));
        const char type = counted(window.next());
        if (type != '6' && type != '8') return fail("Unexpected type: %c", type);
        const int field = static_cast<int>(hexNumber(2, false));
        const char addressLength = counted(window.next());
        if (addressLength != '8') return fail("Unexpected Address length: %c", addressLength);
        const uint32_t address = hexNumber(wordDigits, true);
        if (length < headerLength) return fail("Length too short: %d", length);

        // A termination record carries no words; its characters still count.
        int left = length - headerLength;
        uint32_t words[maxWords];
        int count = 0;
        while (left >= wordDigits && count < maxWords && type == '6') {
            char digits[wordDigits + 1] = {};
            uint32_t value = 0;
            for (int k = 0; k < wordDigits; ++k) {
                digits[k] = counted(window.next());
                value = value << 4 | digitValue(digits[k]);
            }
            for (int k = 0; k < checkedDigits; ++k) {
                if (!std::isalnum(static_cast<unsigned char>(digits[k]))) {
                    return fail("Line ends sooner than expected with '%s' on length %d", digits, length);
                }
            }
            words[count++] = value;
            left -= wordDigits;
        }
        if (left > 0 && type == '6' && count < maxWords) {
            // A short last group is filled with "0" on the right.
            const uint32_t value = hexNumber(left, true);
            words[count++] = value << 4 * (wordDigits - left);
            left = 0;
        }
        while (left-- > 0) counted(window.next());

        if (checksum_ % 256 != field) {
            return fail("Checksum error on line %d: Expected: %d Actual: %d", line, field, checksum_ % 256);
        }
        window.skipLineEnds();
        for (int i = 0; i < count; ++i) {
            const uint32_t at = address + static_cast<uint32_t>(i) * wordBytes;
            if (mode == writeMode) {
                card_.dspWriteWord(0, at, words[i]);
                continue;
            }
            uint32_t read = 0;
            card_.dspReadWord(0, at, &read);
            if (read != words[i]) {
                return fail("ERROR: Verify failed at address 0x%08lx Wrote: 0x%08lx Read: 0x%08lx",
                            static_cast<unsigned long>(at), static_cast<unsigned long>(words[i]),
                            static_cast<unsigned long>(read));
            }
        }
    }
    return 0;
}
