// Core test harness.
#include "coreHarness.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "radioCore/coreHost.h"

namespace {

// Collects what the core logs and notices while a test runs, and drives one core instance through
// eexpx_process. The sink functions receive no object pointer, so both captures write to the
// vectors here, and the two flags catch overlapping captures. In a session, call() is the common
// path: init(), callEmpty() and close() build an input and hand it on, and call() runs the core
// and reads its output. The captures and the module override undo their installation in their
// destructors.
std::vector<std::string> captured;
bool capturing = false;

void captureText(const char* text) { captured.emplace_back(text); }

std::vector<std::string> notices;
std::vector<std::string> noticeTexts;
bool capturingNotices = false;

void captureNotice(const char* source, const char* function, int, const char* text) {
    // One notice goes into both lists: source "a", function "b" and text "c" store "a::b: c" here
    // and "c" in noticeTexts, so count("c") gives 1 and count("a::b: c") gives 0.
    notices.push_back(std::string(source) + "::" + function + ": " + text);
    noticeTexts.emplace_back(text);
}

}  // namespace

coreLogCapture::coreLogCapture()
    : savedFlag_(coreTraceFlag.exchange(1)), savedSink_(setCoreLogSink(captureText)) {
    // A failed check does not stop the test, so a second capture would go on to clear the texts of
    // the first.
    EXPECT_FALSE(capturing) << "one coreLogCapture at a time";
    capturing = true;
    captured.clear();
}

coreLogCapture::~coreLogCapture() {
    setCoreLogSink(savedSink_);
    coreTraceFlag = savedFlag_;
    capturing = false;
    captured.clear();
}

const std::vector<std::string>& coreLogCapture::texts() const { return captured; }

bool coreLogCapture::has(const std::string& text) const { return count(text) > 0; }

size_t coreLogCapture::count(const std::string& text) const {
    return static_cast<size_t>(std::count(captured.begin(), captured.end(), text));
}

void coreLogCapture::clear() { captured.clear(); }

coreNoticeCapture::coreNoticeCapture() : savedSink_(setCoreNoticeSink(captureNotice)) {
    EXPECT_FALSE(capturingNotices) << "one coreNoticeCapture at a time";
    capturingNotices = true;
    notices.clear();
    noticeTexts.clear();
}

coreNoticeCapture::~coreNoticeCapture() {
    setCoreNoticeSink(savedSink_);
    capturingNotices = false;
}

const std::vector<std::string>& coreNoticeCapture::texts() const { return notices; }

size_t coreNoticeCapture::count(const std::string& text) const {
    return static_cast<size_t>(std::count(noticeTexts.begin(), noticeTexts.end(), text));
}

coreSession::~coreSession() {
    if (!opened_ || close() == 1) return;
    // A test may have closed the instance itself; any other refusal leaves it open.
    const bool gone = !messages_.empty() && errorOf(messages_.front()).code == 4;
    EXPECT_TRUE(gone) << "the instance did not close";
}

int coreSession::init(const coreInitImage& image) {
    coreIoBuilder in(0);
    in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_INIT, image.bytes);
    return call(in);
}

int coreSession::call(coreIoBuilder& in) {
    out_.poison();
    EEXPX_IO_t* io = in.io();
    // Handle 0 asks for a new instance, and a result of 1 marks it open. After a refused first
    // creation the destructor has nothing to close.
    const bool creating = io->handle == 0;
    const int result = eexpx_process(io, out_.io());
    if (creating && result == 1) opened_ = true;
    EXPECT_TRUE(readCoreMessages(out_.io(), &messages_)) << "malformed core output";
    return result;
}

int coreSession::callEmpty() {
    coreIoBuilder in(1);
    return call(in);
}

int coreSession::close() {
    coreIoBuilder in(1);
    in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_CLOSE);
    const int result = call(in);
    opened_ = false;
    return result;
}

coreErrorMsg coreSession::onlyError() const {
    EXPECT_EQ(messages_.size(), 1u);
    // The size check above does not end the function, so an empty output must return here before
    // front() is reached.
    if (messages_.empty()) return coreErrorMsg{0xFFFFFFFFu, {}};
    const coreMsg& m = messages_.front();
    EXPECT_EQ(m.outputTo, uint32_t{EEXPX_TO_EXPORTER});
    EXPECT_EQ(m.msgId, uint32_t{EEXPX_CORE_MSG_ERROR_ID});
    EXPECT_EQ(m.msgLen, 272u);
    return errorOf(m);
}

// The core is given the address of this object's own copy, so edits to it leave
// eexpxDefaultModules as it was.
coreModuleOverride::coreModuleOverride() : modules(eexpxDefaultModules) { eexpxi_useModules(&modules); }

coreModuleOverride::~coreModuleOverride() { eexpxi_useModules(nullptr); }
