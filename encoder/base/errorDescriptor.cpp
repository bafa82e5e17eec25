// The generic error descriptor, its code and its formatted text.
#include "encoder/base/errorDescriptor.h"

#include <cstdio>
#include <string>

// Provides the encoder's shared failure descriptor and turns a chain of descriptors into a numeric
// code or a readable text. Formatting sends each character to a sink that counts it and stores it
// when there is a buffer, so one walk serves both for measuring and for writing. The fatal report
// makes the two passes in that order, and both must use the same format and chain limit for the
// text to fit the string sized by the first.
const errorDescriptor genericError = {"../../gencodeclib/errorhnd", 0, "genericError", "generic Error", nullptr};

namespace {

// Collects the expanded text, or only counts it when there is nowhere to write.
struct textSink {
    char* out;
    int32_t length = 0;

    void put(char c) {
        if (out) out[length] = c;
        ++length;
    }
    void put(const char* text) {
        for (; text && *text; ++text) put(*text);
    }
};

void expand(const errorDescriptor* error, const char* format, textSink& sink) {
    for (const char* p = format; *p; ++p) {
        if (*p == '\\') {
            sink.put(*p);
            // The escaped character is consumed here, so a percent sign after a backslash does not
            // start a directive.
            if (p[1]) sink.put(*++p);
            continue;
        }
        if (*p != '%') {
            sink.put(*p);
            continue;
        }
        if (!p[1]) break;
        // Sixteen bytes hold the longest number, the 11 characters of -2147483648, with its
        // terminator.
        char number[16];
        switch (*++p) {
        case 'm': sink.put(error->module); break;
        case 'f': sink.put(error->name); break;
        case 'e': sink.put(error->text); break;
        case 'n':
            std::snprintf(number, sizeof number, "%d", error->number);
            sink.put(number);
            break;
        case '#':
            std::snprintf(number, sizeof number, "%08x", static_cast<uint32_t>(errorCode(error)));
            sink.put(number);
            break;
        case '%': sink.put('%'); break;
        default: break;
        }
    }
}

}  // namespace

int32_t errorCode(const errorDescriptor* error) {
    if (!error) return 0;
    uint32_t hash = 0;
    // For the module "ab" the hash goes 0x6161, then 0xC2C2 ^ 0x6262 = 0xA0A0; with number 3 the
    // code is 0xA0A00003.
    for (const char* p = error->module; *p; ++p)
        hash = ((hash << 1) ^ (257u * static_cast<unsigned char>(*p))) & 0xFFFFu;
    return static_cast<int32_t>((hash << 16) + static_cast<uint32_t>(error->number));
}

int32_t errorFormat(const errorDescriptor* error, const char* format, char* out, int32_t limit) {
    textSink sink{out};
    // A null error leaves the sink empty, so the result is 1, the terminator alone.
    for (int32_t i = 0; error && i < limit; error = error->next, ++i) expand(error, format, sink);
    if (out) out[sink.length] = '\0';
    return sink.length + 1;
}

void errorReportFatal(const errorDescriptor* error) {
    static const char format[] = "**fatal error in %s (%m, %n): %e\n";
    constexpr int32_t chainLimit = 65536;
    std::string text(static_cast<std::size_t>(errorFormat(error, format, nullptr, chainLimit)), '\0');
    errorFormat(error, format, text.data(), chainLimit);
    std::fprintf(stderr, "%s\n", text.c_str());
}
