// cardsimcheck: reads a card model's settings file as the model will, its input files
// included, so that a run can refuse what the model could not use before anything starts.
// Usage: cardsimcheck <cardsim.cfg>
// Prints one line per problem on standard error, and nothing else there: the decoders
// behind libsndfile (mpg123) print their own notes while they give up on a file, which the
// problem's line already names. Exit 0 when there is none, 1 otherwise, 2 for a wrong call.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hardware/sim/simAudioSource.h"
#include "hardware/sim/simCardConfigFile.h"

namespace {

// Points standard error at /dev/null for the libraries and returns a stream on the standard
// error this program was given, for its own lines (standard error itself when there is none).
FILE* quietLibraries() {
    const int own = dup(STDERR_FILENO);
    FILE* problems = own >= 0 ? fdopen(own, "w") : nullptr;
    if (!problems) {
        if (own >= 0) close(own);
        return stderr;
    }
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere >= 0) {
        dup2(nowhere, STDERR_FILENO);
        close(nowhere);
    }
    return problems;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cardsimcheck <cardsim.cfg>\n");
        return 2;
    }
    const std::string path = argv[1];
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::ostringstream text;
    text << file.rdbuf();
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::vector<std::string> errors;
    const simPlatformConfig config = parseSimPlatformConfig(text.str(), dir, errors);
    for (std::string& error : errors) error = path + ": " + error;
    // The same file on both inputs is one problem, told once.
    FILE* problems = quietLibraries();
    std::string checked;
    for (const simSourceConfig& source : config.card.sources) {
        if (source.kind != simSourceKind::wavFile || source.wavPath == checked) continue;
        checked = source.wavPath;
        simAudioSource input;
        std::string error;
        if (!input.configure(source, error)) errors.push_back(error);
    }
    for (const std::string& error : errors) std::fprintf(problems, "%s\n", error.c_str());
    std::fclose(problems);
    return errors.empty() ? 0 : 1;
}
