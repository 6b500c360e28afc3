// Throughput of the terminal emulator core against libvterm 0.1.4, on the same
// bytes, fed in chunks of 4 KiB as they come from a session: plain text,
// text full of SGR colour changes, text scrolling inside a scrolling region,
// and CJK text (wide characters).
//
// Both keep what scrolls off the top: our core in its compact history,
// libvterm through its sb_pushline callback into a ring of cell rows (what a
// view on libvterm has to do itself). libvterm runs with its screen layer,
// scroll-merged damage and no-op damage and move callbacks, as a view would
// set it up.
#include "lib/terminal/terminal.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <vterm.h>
}

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kCols = 80;
constexpr int kRows = 24;
constexpr size_t kChunk = 4096;
constexpr size_t kTarget = 4 << 20;  // bytes per workload

const char *const kWords[] = {"the",    "terminal", "output", "of",   "a",      "build", "compiling", "src/lib",
                              "warning", "error",   "line",   "make", "ninja:", "[42/97]", "linking", "CXX",
                              "object", "-O2",      "passed", "test"};

// A line of 20 to 79 characters of build-log words, ended by CR LF.
std::string randomLine(std::mt19937 &rng) {
    std::string line;
    const size_t want = 20 + rng() % 60;
    while (line.size() < want) {
        line += kWords[rng() % std::size(kWords)];
        line += ' ';
    }
    return line.substr(0, want) + "\r\n";
}

std::string plainText() {
    std::mt19937 rng(1);
    std::string out;
    while (out.size() < kTarget) {
        out += randomLine(rng);
    }
    return out;
}

std::string sgrText() {
    std::mt19937 rng(2);
    std::string out;
    while (out.size() < kTarget) {
        int width = 0;
        while (width < 70) {
            const char *word = kWords[rng() % std::size(kWords)];
            switch (rng() % 4) {
            case 0:
                out += "\x1b[1;" + std::to_string(31 + rng() % 7) + "m";
                break;
            case 1:
                out += "\x1b[38;5;" + std::to_string(rng() % 256) + "m";
                break;
            case 2:
                out += "\x1b[38;2;" + std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) + ";" +
                       std::to_string(rng() % 256) + "m";
                break;
            default:
                out += "\x1b[4;48;5;" + std::to_string(rng() % 256) + "m";
                break;
            }
            out += word;
            out += "\x1b[0m ";
            width += int(std::strlen(word)) + 1;
        }
        out += "\r\n";
    }
    return out;
}

std::string regionScroll() {
    std::mt19937 rng(3);
    // A status line above and below, the text scrolling between them.
    std::string out = "\x1b[2J\x1b[1;1Hheader\x1b[24;1Hfooter\x1b[2;23r\x1b[23;1H";
    while (out.size() < kTarget) {
        out += randomLine(rng);
    }
    return out;
}

std::string cjkText() {
    std::mt19937 rng(4);
    std::string out;
    while (out.size() < kTarget) {
        int n = 10 + int(rng() % 30);
        for (int i = 0; i < n; ++i) {
            char32_t cp = 0x4E00 + rng() % 0x5000;  // CJK unified ideographs
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
        out += "\r\n";
    }
    return out;
}

const std::string &workload(int which) {
    static const std::string w[] = {plainText(), sgrText(), regionScroll(), cjkText()};
    return w[which];
}

void feedOurs(benchmark::State &state, int which) {
    const std::string &data = workload(which);
    Terminal terminal(kCols, kRows);
    for (auto _ : state) {
        for (size_t at = 0; at < data.size(); at += kChunk) {
            terminal.feed(data.data() + at, std::min(kChunk, data.size() - at));
        }
        benchmark::DoNotOptimize(terminal.cursor());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.counters["history_lines"] = terminal.historySize();
    state.counters["history_bytes_per_line"] =
        terminal.historySize() ? double(terminal.historyMemoryBytes()) / terminal.historySize() : 0;
}

struct VtermHistory {
    std::vector<std::vector<VTermScreenCell>> lines{25000};
    size_t next = 0;
};

int noDamage(VTermRect, void *) { return 1; }
int noMove(VTermRect, VTermRect, void *) { return 1; }
int noCursor(VTermPos, VTermPos, int, void *) { return 1; }
int pushLine(int cols, const VTermScreenCell *cells, void *user) {
    auto *h = static_cast<VtermHistory *>(user);
    std::vector<VTermScreenCell> &line = h->lines[h->next];
    line.assign(cells, cells + cols);
    h->next = (h->next + 1) % h->lines.size();
    return 1;
}

void feedVterm(benchmark::State &state, int which, bool keepHistory = true) {
    const std::string &data = workload(which);
    VTerm *vt = vterm_new(kRows, kCols);
    vterm_set_utf8(vt, 1);
    VTermScreen *screen = vterm_obtain_screen(vt);
    VtermHistory history;
    VTermScreenCallbacks callbacks{};
    callbacks.damage = noDamage;
    callbacks.moverect = noMove;
    callbacks.movecursor = noCursor;
    callbacks.sb_pushline = keepHistory ? pushLine : nullptr;
    vterm_screen_set_callbacks(screen, &callbacks, &history);
    vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_reset(screen, 1);
    for (auto _ : state) {
        for (size_t at = 0; at < data.size(); at += kChunk) {
            vterm_input_write(vt, data.data() + at, std::min(kChunk, data.size() - at));
        }
        vterm_screen_flush_damage(screen);
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
        benchmark::DoNotOptimize(pos);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    vterm_free(vt);
}

void BM_Ours_PlainText(benchmark::State &s) { feedOurs(s, 0); }
void BM_Vterm_PlainText(benchmark::State &s) { feedVterm(s, 0); }
// libvterm dropping what scrolls off, for reference: still slower than ours keeping it.
void BM_VtermNoHistory_PlainText(benchmark::State &s) { feedVterm(s, 0, false); }
void BM_Ours_SgrHeavy(benchmark::State &s) { feedOurs(s, 1); }
void BM_Vterm_SgrHeavy(benchmark::State &s) { feedVterm(s, 1); }
void BM_Ours_RegionScroll(benchmark::State &s) { feedOurs(s, 2); }
void BM_Vterm_RegionScroll(benchmark::State &s) { feedVterm(s, 2); }
void BM_Ours_Cjk(benchmark::State &s) { feedOurs(s, 3); }
void BM_Vterm_Cjk(benchmark::State &s) { feedVterm(s, 3); }

} // namespace

BENCHMARK(BM_Ours_PlainText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vterm_PlainText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VtermNoHistory_PlainText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_SgrHeavy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vterm_SgrHeavy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_RegionScroll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vterm_RegionScroll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Cjk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vterm_Cjk)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
