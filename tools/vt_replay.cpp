// vt-replay: feeds a file of terminal output bytes to the emulator core at a
// given size and prints the resulting screen as text. It is how a recorded
// fault becomes a test, and the differential tests use it to replay what
// real programs wrote.
//
//   vt-replay [--cols N] [--rows N] [--attrs] [--wrapped] [--cursor] FILE|-
//
// The output format is described with dumpScreen() (lib/terminal/terminal_dump.h).

#include "lib/terminal/terminal.h"
#include "lib/terminal/terminal_dump.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int usage(const char *message) {
    if (message) {
        std::fprintf(stderr, "vt-replay: %s\n", message);
    }
    std::fprintf(stderr,
                 "usage: vt-replay [--cols N] [--rows N] [--attrs] [--wrapped] [--cursor] FILE|-\n"
                 "  Feeds FILE (or standard input) to the terminal emulator and prints the screen.\n"
                 "  --cols N, --rows N  screen size (default 80 x 24)\n"
                 "  --attrs             also print colours and attributes of the cells\n"
                 "  --wrapped           mark rows that continue the row above with \"+ \"\n"
                 "  --cursor            print the cursor position last\n");
    return 2;
}

bool parseSize(const char *text, int *out) {
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 1000) {
        return false;
    }
    *out = int(value);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    int cols = 80;
    int rows = 24;
    TermDumpOptions options;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--cols") == 0 || std::strcmp(arg, "--rows") == 0) {
            if (i + 1 >= argc || !parseSize(argv[i + 1], arg[2] == 'c' ? &cols : &rows)) {
                return usage("--cols and --rows take a number from 1 to 1000");
            }
            ++i;
        } else if (std::strcmp(arg, "--attrs") == 0) {
            options.attrs = true;
        } else if (std::strcmp(arg, "--wrapped") == 0) {
            options.wrapped = true;
        } else if (std::strcmp(arg, "--cursor") == 0) {
            options.cursor = true;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            return usage(nullptr);
        } else if (path == nullptr && (arg[0] != '-' || arg[1] == '\0')) {
            path = arg;
        } else {
            return usage("unknown option");
        }
    }
    if (!path) {
        return usage("no input file");
    }

    FILE *in = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
    if (!in) {
        std::fprintf(stderr, "vt-replay: cannot open %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    Terminal terminal(cols, rows);
    std::vector<char> buffer(1 << 16);
    size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
        terminal.feed(buffer.data(), got);
    }
    bool failed = std::ferror(in);
    if (in != stdin) {
        std::fclose(in);
    }
    if (failed) {
        std::fprintf(stderr, "vt-replay: cannot read %s\n", path);
        return 1;
    }
    terminal.flushIncompleteUtf8();
    QByteArray text = dumpScreen(terminal, options).toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    return 0;
}
