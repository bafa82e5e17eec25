// The console's FIFOs from the far side.
#include "consoleLine.h"

#include <fcntl.h>
#include <unistd.h>

#include "exporterRig.h"

// Opens both FIFOs without blocking and exchanges text with the console through them. Everything
// read gathers in pending_, from which readUntil cuts one piece per call, so output left from
// earlier appears at the start of the next reply.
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
    waitFor(
        [&] {
            char chunk[4096];
            for (ssize_t n; (n = read(out_, chunk, sizeof chunk)) > 0;) pending_.append(chunk, static_cast<size_t>(n));
            return pending_.find(text) != std::string::npos;
        },
        deadlineMs);
    const size_t at = pending_.find(text);
    const size_t end = at == std::string::npos ? pending_.size() : at + (withText ? text.size() : 0);
    std::string got = pending_.substr(0, end);
    // The text is consumed even when it is not returned: "ok eex->more" gives "ok " and leaves
    // "more". At the deadline everything pending is handed out.
    pending_.erase(0, at == std::string::npos ? end : at + text.size());
    return got;
}
