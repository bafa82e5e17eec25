// Reading Extended Tektronix hex program files into the DSP, or checking the DSP against
// them. The file passes through a 4096-byte window that is refilled before a record
// could run past its end, so any file size loads in one buffer, and a pass may stop
// between any two records and go on later from there.
#include "hardware/dspHexLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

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
// DSP addresses are 32-bit byte addresses: a record's words must end within them.
constexpr uint64_t addressSpace = uint64_t{1} << 32;

// The value of a hex digit.
uint32_t digitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
    return static_cast<uint32_t>(c - 'A' + 10);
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
    hexWindow(const uniqueFd& file, char* buffer) : file_(file), buffer_(buffer) {}

    // Back to the start of the file, for another pass: false, with the error kept, when
    // the file cannot be read from there.
    bool rewind() {
        at_ = end_ = taken_ = 0;
        more_ = true;
        if (::lseek(file_.get(), 0, SEEK_SET) == 0) return true;
        error_ = errno;
        return false;
    }

    // Moves what is left to the front and fills the window up from the file; false, with
    // the error kept, when the file cannot be read.
    bool refill() {
        std::memmove(buffer_, buffer_ + at_, end_ - at_);
        end_ -= at_;
        taken_ += at_;
        at_ = 0;
        while (end_ < blockBytes && more_) {
            const ssize_t got = ::read(file_.get(), buffer_ + end_, blockBytes - end_);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                error_ = errno;
                return false;
            }
            if (got == 0) more_ = false;
            else end_ += static_cast<size_t>(got);
        }
        return true;
    }
    int error() const { return error_; }
    bool lowAndMore() const { return end_ - at_ < refillBelow && more_; }
    bool atEnd() const { return at_ >= end_; }
    // Bytes of the file gone by since the start.
    size_t taken() const { return taken_ + at_; }
    char next() {
        const char c = at_ < end_ ? buffer_[at_] : '\0';
        if (at_ < end_) ++at_;
        return c;
    }
    void skipLineEnds() {
        while (at_ < end_ && isLineEnd(buffer_[at_])) ++at_;
    }

private:
    const uniqueFd& file_;
    char* buffer_;
    size_t at_ = 0;
    size_t end_ = 0;
    size_t taken_ = 0;
    bool more_ = true;
    int error_ = 0;
};

struct hexRecord {
    char type = 0;
    uint32_t address = 0;
    int count = 0;
    uint32_t words[maxWords] = {};
};

// Reads one record, checking each field as it comes: 0, or -1 with its message printed.
class recordReader {
public:
    recordReader(hexWindow& window, int& checksum, int line) : window_(window), checksum_(checksum), line_(line) {}

    int read(hexRecord& record) {
        const char first = window_.next();
        if (first != '%') return fail("Unexpected character: %c", first);
        checksum_ = 0;
        uint32_t length = 0;
        if (hexNumber(2, true, length) != 0) return -1;
        record.type = window_.next();
        if (record.type != '6' && record.type != '8') return fail("Unexpected type: %c", record.type);
        count(record.type);
        uint32_t field = 0;
        if (hexNumber(2, false, field) != 0) return -1;
        const char addressLength = window_.next();
        if (addressLength != '8') return fail("Unexpected Address length: %c", addressLength);
        count(addressLength);
        if (hexNumber(wordDigits, true, record.address) != 0) return -1;
        if (length < headerLength) return fail("Length too short: %d", static_cast<int>(length));

        // A termination record carries no words; its characters still count.
        int left = static_cast<int>(length) - headerLength;
        const bool data = record.type == '6';
        while (left >= wordDigits && record.count < maxWords && data) {
            char digits[wordDigits + 1] = {};
            for (int k = 0; k < wordDigits; ++k) digits[k] = window_.next();
            for (int k = 0; k < checkedDigits; ++k) {
                if (!std::isalnum(static_cast<unsigned char>(digits[k]))) {
                    return fail("Line ends sooner than expected with '%s' on length %d", digits,
                                static_cast<int>(length));
                }
            }
            if (takeDigits(digits, wordDigits, true, record.words[record.count]) != 0) return -1;
            ++record.count;
            left -= wordDigits;
        }
        if (left > 0 && data && record.count < maxWords) {
            // A short last group is filled with "0" on the right.
            uint32_t value = 0;
            if (hexNumber(left, true, value) != 0) return -1;
            record.words[record.count++] = value << 4 * (wordDigits - left);
            left = 0;
        }
        uint32_t ignored = 0;
        for (; left > 0; --left) {
            if (hexNumber(1, true, ignored) != 0) return -1;
        }

        if (checksum_ % 256 != static_cast<int>(field)) {
            return fail("Checksum error on line %d: Expected: %d Actual: %d", line_, static_cast<int>(field),
                        checksum_ % 256);
        }
        return 0;
    }

private:
    void count(char digit) { checksum_ += static_cast<int>(digitValue(digit)); }
    // The value of n characters that must all be hex digits (the checksum adds the
    // counted ones): a letter beyond F or a blank would otherwise load as a 0 that the
    // checksum cannot see.
    int takeDigits(const char* digits, int n, bool counted, uint32_t& value) {
        value = 0;
        for (int k = 0; k < n; ++k) {
            const unsigned char c = static_cast<unsigned char>(digits[k]);
            if (!std::isxdigit(c)) {
                if (std::isprint(c)) return fail("Not a hex digit on line %d: '%c'", line_, digits[k]);
                return fail("Not a hex digit on line %d: 0x%02X", line_, c);
            }
            if (counted) count(digits[k]);
            value = value << 4 | digitValue(digits[k]);
        }
        return 0;
    }
    int hexNumber(int n, bool counted, uint32_t& value) {
        char digits[wordDigits];
        for (int k = 0; k < n; ++k) digits[k] = window_.next();
        return takeDigits(digits, n, counted, value);
    }

    hexWindow& window_;
    int& checksum_;
    int line_;
};

// Writes the record's words, or compares the DSP's with them; a port that does not
// answer fails the load as a difference does, so that nothing unloaded passes.
int moveWords(exporterPciInterface& card, const hexRecord& record, int mode) {
    for (int i = 0; i < record.count; ++i) {
        const uint32_t at = record.address + static_cast<uint32_t>(i) * wordBytes;
        uint32_t read = 0;
        const int answered = mode == dspHexLoader::writeMode ? card.dspWriteWord(0, at, record.words[i])
                                                              : card.dspReadWord(0, at, &read);
        if (answered != 0) {
            return fail("ERROR: DSP host port does not answer at address 0x%08lx", static_cast<unsigned long>(at));
        }
        if (mode != dspHexLoader::writeMode && read != record.words[i]) {
            return fail("ERROR: Verify failed at address 0x%08lx Wrote: 0x%08lx Read: 0x%08lx",
                        static_cast<unsigned long>(at), static_cast<unsigned long>(record.words[i]),
                        static_cast<unsigned long>(read));
        }
    }
    return 0;
}

}  // namespace

// The opened file and where its pass stands.
struct dspHexLoader::openedFile {
    char buffer[blockBytes];
    std::string path;
    uniqueFd file;
    hexWindow window{file, buffer};
    int mode = dspHexLoader::writeMode;
    int line = 1;
    bool loadedData = false;
    bool terminated = false;
};

dspHexLoader::dspHexLoader(exporterPciInterface& card) : card_(card) {}

dspHexLoader::~dspHexLoader() = default;

int dspHexLoader::openFile(const char* path) {
    file_.reset();
    if (!path) path = "";
    // Without waiting, and nothing but a regular file: a FIFO in the program's place would
    // otherwise hold the main loop, and the air chain with it, until a writer came.
    uniqueFd file(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) return fail("ERROR: unable to open file (%s).", path);
    struct stat status {};
    if (fstat(file.get(), &status) != 0) {
        return fail("ERROR: unable to read file (%s): %s.", path, std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) return fail("ERROR: not a regular file (%s).", path);
    file_.reset(new (std::nothrow) openedFile);
    if (!file_) return fail("unable to allocate block buffer.");
    file_->path = path;
    file_->file = std::move(file);
    return 0;
}

int dspHexLoader::beginPass(int mode) {
    if (!file_) return -1;
    openedFile& f = *file_;
    f.mode = mode;
    f.line = 1;
    f.loadedData = false;
    f.terminated = false;
    if (!f.window.rewind()) {
        return fail("ERROR: unable to read file (%s): %s.", f.path.c_str(), std::strerror(f.window.error()));
    }
    return 0;
}

int dspHexLoader::loadSlice(size_t sliceBytes) {
    if (!file_) return -1;
    openedFile& f = *file_;
    hexWindow& window = f.window;
    const size_t sliceEnd = window.taken() + sliceBytes;
    for (;;) {
        if (window.lowAndMore() && !window.refill()) {
            return fail("ERROR: unable to read file (%s): %s.", f.path.c_str(), std::strerror(window.error()));
        }
        if (window.atEnd()) return endOfPass();
        if (f.terminated) return fail("ERROR: text after the termination record on line %d.", f.line);
        hexRecord record;
        if (recordReader(window, checksum_, f.line).read(record) != 0) return -1;
        if (record.address + uint64_t{wordBytes} * static_cast<uint64_t>(record.count) > addressSpace) {
            return fail("ERROR: record on line %d runs past the end of the DSP's memory (address 0x%08lx, %d words).",
                        f.line, static_cast<unsigned long>(record.address), record.count);
        }
        window.skipLineEnds();
        if (moveWords(card_, record, f.mode) != 0) return -1;
        f.loadedData = f.loadedData || record.count > 0;
        f.terminated = record.type == '8';
        ++f.line;
        if (window.taken() >= sliceEnd) return 1;
    }
}

// A file that loaded nothing, or ended before its termination record (cut short), is
// not the program it names.
int dspHexLoader::endOfPass() {
    const openedFile& f = *file_;
    if (!f.loadedData) return fail("ERROR: no data record in file (%s).", f.path.c_str());
    if (!f.terminated) return fail("ERROR: no termination record in file (%s).", f.path.c_str());
    return 0;
}
