// The console FIFOs of a running qmMn, and reply matching.
#include "exporterConsoleLine.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "exporterRig.h"

// Sends command lines to a running process through one FIFO, gathers its output from another and
// checks the text that comes back. ask() writes a line and leaves the waiting to readUntil(),
// which keeps unclaimed output in pending_; hasLines() and expectGolden() then search a reply in
// order. Neither open blocks, and the write end fails to open while nobody reads that FIFO, so
// callers need open_() first.
consoleLine::consoleLine()
    : out_(open((runDir + "/stdout").c_str(), O_RDONLY | O_NONBLOCK)),
      in_(open((runDir + "/stdin").c_str(), O_WRONLY | O_NONBLOCK)) {}

consoleLine::~consoleLine() {
    close(in_);
    close(out_);
}

std::string consoleLine::ask(const std::string& line, int deadlineMs) {
    const std::string sent = line + "\n";
    if (write(in_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) return "(not sent)";
    return readUntil("eex->", deadlineMs, false);
}

std::string consoleLine::readUntil(const std::string& text, int deadlineMs, bool withText) {
    waitFor([&] {
        char chunk[4096];
        // The descriptor does not block: an empty FIFO gives -1 and a closed far end 0, and either
        // ends the loop.
        for (ssize_t n; (n = read(out_, chunk, sizeof chunk)) > 0;) pending_.append(chunk, static_cast<size_t>(n));
        return pending_.find(text) != std::string::npos;
    }, deadlineMs);
    const size_t at = pending_.find(text);
    // With "ok eex->next" and "eex->" awaited, "ok " is handed out and "next" stays. At the
    // deadline everything read is handed out and pending_ is left empty.
    const size_t end = at == std::string::npos ? pending_.size() : at + (withText ? text.size() : 0);
    std::string got = pending_.substr(0, end);
    pending_.erase(0, at == std::string::npos ? end : at + text.size());
    return got;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool hasLines(const std::string& reply, const std::string& expected) {
    const std::vector<std::string> got = lines(reply);
    size_t at = 0;
    for (const std::string& line : lines(expected)) {
        while (at < got.size() && !endsWith(got[at], line)) ++at;
        if (at == got.size()) return false;
        // Stepping past the match makes two equal expected lines need two reply lines.
        ++at;
    }
    return true;
}

void expectGolden(const std::string& reply, const std::vector<std::string>& golden, const std::string& command) {
    const std::vector<std::string> got = lines(reply);
    size_t at = 0;
    for (const std::string& pattern : golden) {
        while (at < got.size() && fnmatch(pattern.c_str(), got[at].c_str(), 0) != 0) ++at;
        // A failed ASSERT leaves this function only; the calling test goes on unless it checks for
        // the failure.
        ASSERT_LT(at, got.size()) << command << ": no line \"" << pattern << "\" in order in:\n" << reply;
        ++at;
    }
}
