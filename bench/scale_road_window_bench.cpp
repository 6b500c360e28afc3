// The scale road as the user meets it: the real executable in an X server of
// its own (Xvfb, the xcb platform, 1280 by 720, no window manager) on a
// temporary HOME whose database holds 500 agents, 500 projects and 10,000
// jobs, 2,500 of them running (QUORVANE_ROAD_AGENTS / _PROJECTS / _JOBS
// change the counts). Everything is seen from outside the process, as the X
// server shows it; the clock starts when the executable is started.
//
// Each run starts the application twice:
//
//   pictures  the window is read back (shared memory) as fast as the server
//             gives it, and clicks on the sidebar's destinations go in
//             through XTest; after settings and after current work the
//             window is left alone for 10 s;
//     shown_ms           exec to the first picture of the window;
//     first_data_ms      exec to the first picture that is the settled
//                        picture (the cards of current work, with data);
//     <page>_first_ms    a click's release to the first change of the page
//                        area (the sidebar, whose row answers by itself, is
//                        left out; pixels that already moved before the
//                        click, such as the running jobs' dots, too);
//     <page>_settled_ms  the release to the last change of the page area
//                        before 1.5 s without one (the crossfade and the
//                        list filling in count);
//   pings     a _NET_WM_PING every 5 ms from the moment the window exists
//             (the UI thread answers it), and no reading back at the same
//             time; the longest wait for an answer is the longest stall:
//     stall_start_ms     from the window's existence over the start;
//     stall_<page>_ms    over the 2.5 s after each click;
//     stall_idle_ms      over the 10 s idle stretches;
//   and from the pictures run:
//     idle_<page>_cpu_ms, idle_<page>_ui_cpu_ms  the process's and its UI
//                        thread's processor time over the 10 s untouched
//                        (nothing read back, no pings);
//     rss_mb             the process's resident memory at the end.
//
// The bare peer (BM_BareWindow) is bare_qt_window, a QLabel in a QMainWindow
// of the same size and nothing else linked, measured the same way (shown_ms, stall,
// rss_mb). Figures are medians over QUORVANE_ROAD_RUNS runs (3); every run
// is printed to stderr. --binary PATH measures another build of the
// application on the same seed. QUORVANE_ROAD_START_ONLY=1 measures the
// start alone (no clicks, no idle stretches; rss_mb then is taken once the
// start has settled), for comparing builds on start-up quickly.
//
// By default no session bus runs, as under a bare X server: the first widget
// of either program then starts one (dbus-launch) for the accessibility
// bridge and waits for it. QUORVANE_ROAD_SESSION_BUS=1 runs a session bus of
// the benchmark's own for both, as a desktop session has.
//
// Goals: each <page>_first_ms <= 33 (median) and <= 50 (worst), no stall
// > 33 ms, shown_ms within 1.3 times the bare window's.
#include "bench_seed.h"

#include "core/services/device_key_service.h"

#include "support/temp_home.h"
#include "support/x_server.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// The page area: right of the sidebar (280) and its divider.
constexpr int kPageLeft = 281;
// A change of the page area: more pixels than a caret's blink or a dot.
constexpr int kChangePixels = 60;
// A change that is more than the pulse of the running jobs' dots.
constexpr double kSettleShare = 0.002;
constexpr int kQuietMs = 1500;
constexpr int kSwitchTimeoutMs = 15'000;
constexpr int kStartTimeoutMs = 120'000;

double nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

int envInt(const char *name, int fallback) {
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// --- The process under test ---------------------------------------------------

// A started executable, ended (SIGTERM, then SIGKILL) and reaped when it goes.
class Launched {
public:
    Launched(const QString &program, const QStringList &arguments, const QString &display) {
        qputenv("DISPLAY", display.toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
        qunsetenv("WAYLAND_DISPLAY");
        std::vector<std::string> args{program.toStdString()};
        for (const QString &argument : arguments) {
            args.push_back(argument.toStdString());
        }
        std::vector<char *> argv;
        for (std::string &arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        execMs = nowMs();
        if (posix_spawn(&_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            _pid = 0;
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ~Launched() {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            for (int i = 0; i < 100 && waitpid(_pid, nullptr, WNOHANG) == 0; ++i) {
                QThread::msleep(50);
            }
            if (kill(_pid, 0) == 0) {
                kill(_pid, SIGKILL);
                waitpid(_pid, nullptr, 0);
            }
        }
    }
    Launched(const Launched &) = delete;
    Launched &operator=(const Launched &) = delete;

    pid_t pid() const { return _pid; }
    bool running() const { return _pid > 0 && waitpid(_pid, nullptr, WNOHANG) == 0; }

    // Processor time (ms) of the process's threads now alive, or of its UI
    // thread (the first), to the nanosecond (the scheduler's own count).
    double cpuMs(bool uiThread = false) const {
        const QString tasks = QStringLiteral("/proc/%1/task").arg(_pid);
        const QStringList threads =
            uiThread ? QStringList{QString::number(_pid)} : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        double ns = 0;
        for (const QString &thread : threads) {
            QFile stat(tasks + u'/' + thread + QStringLiteral("/schedstat"));
            if (stat.open(QIODevice::ReadOnly)) {
                ns += stat.readAll().split(' ').value(0).toDouble();
            }
        }
        return ns / 1e6;
    }
    double rssMb() const {
        QFile status(QStringLiteral("/proc/%1/status").arg(_pid));
        if (!status.open(QIODevice::ReadOnly)) {
            return 0;
        }
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
            }
        }
        return 0;
    }

    double execMs = 0;

private:
    pid_t _pid = 0;
};

// --- The X server as a client sees it --------------------------------------------

class XProbe {
public:
    explicit XProbe(const QString &display) : _display(XOpenDisplay(display.toLatin1().constData())) {
        if (!_display) {
            return;
        }
        // A window that goes between being found and being pinged is no
        // reason to stop.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        _root = DefaultRootWindow(_display);
        // Answers to pings go to the root window.
        XSelectInput(_display, _root, SubstructureNotifyMask | StructureNotifyMask);
        _protocols = XInternAtom(_display, "WM_PROTOCOLS", False);
        _ping = XInternAtom(_display, "_NET_WM_PING", False);
        int major = 0, minor = 0;
        Bool pixmaps = False;
        if (XShmQueryVersion(_display, &major, &minor, &pixmaps)) {
            _image = XShmCreateImage(_display, DefaultVisual(_display, 0), unsigned(DefaultDepth(_display, 0)),
                                     ZPixmap, nullptr, &_shm, kWidth, kHeight);
            _shm.shmid = shmget(IPC_PRIVATE, size_t(_image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
            _shm.shmaddr = _image->data = static_cast<char *>(shmat(_shm.shmid, nullptr, 0));
            _shm.readOnly = False;
            XShmAttach(_display, &_shm);
            XSync(_display, False);
            shmctl(_shm.shmid, IPC_RMID, nullptr);
        }
    }
    ~XProbe() {
        if (_image) {
            XShmDetach(_display, &_shm);
            XDestroyImage(_image);
            shmdt(_shm.shmaddr);
        }
        if (_display) {
            XCloseDisplay(_display);
        }
    }
    XProbe(const XProbe &) = delete;
    XProbe &operator=(const XProbe &) = delete;

    bool ok() const {
        int event = 0, error = 0, major = 0, minor = 0;
        return _display && _image && XTestQueryExtension(_display, &event, &error, &major, &minor);
    }

    // The largest top-level window, viewable or (with `mapped` false) not;
    // 0 while there is none.
    Window window(bool mapped) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window best = 0;
        long bestArea = 0;
        if (!XQueryTree(_display, _root, &root, &parent, &children, &count)) {
            return 0;
        }
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(_display, children[i], &attributes) || attributes.override_redirect ||
                attributes.c_class != InputOutput || (mapped && attributes.map_state != IsViewable)) {
                continue;
            }
            const long area = long(attributes.width) * attributes.height;
            if (area > bestArea && attributes.width >= kWidth / 2) {
                best = children[i];
                bestArea = area;
            }
        }
        XFree(children);
        return best;
    }

    // The screen's pixels now (the window sits at its origin).
    bool grab(std::vector<quint32> &into) {
        if (!XShmGetImage(_display, _root, _image, 0, 0, AllPlanes)) {
            return false;
        }
        into.resize(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y) {
            std::memcpy(into.data() + size_t(y) * kWidth, _image->data + size_t(y) * size_t(_image->bytes_per_line),
                        size_t(kWidth) * 4);
        }
        return true;
    }

    void click(QPoint at) {
        XTestFakeMotionEvent(_display, -1, at.x(), at.y(), CurrentTime);
        XSync(_display, False);
    }
    void press() {
        XTestFakeButtonEvent(_display, Button1, True, CurrentTime);
        XTestFakeButtonEvent(_display, Button1, False, CurrentTime);
        XSync(_display, False);
    }

    // Sends a ping numbered `serial` to `window`.
    void ping(Window window, long serial) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = _protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(_ping);
        event.xclient.data.l[1] = serial;
        event.xclient.data.l[2] = long(window);
        XSendEvent(_display, window, False, NoEventMask, &event);
        XFlush(_display);
    }
    // The serials of the answers that came in.
    std::vector<long> answers() {
        std::vector<long> serials;
        while (XPending(_display) > 0) {
            XEvent event;
            XNextEvent(_display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == _protocols &&
                Atom(event.xclient.data.l[0]) == _ping) {
                serials.push_back(event.xclient.data.l[1]);
            }
        }
        return serials;
    }

private:
    Display *_display;
    Window _root = 0;
    Atom _protocols = 0;
    Atom _ping = 0;
    XImage *_image = nullptr;
    XShmSegmentInfo _shm{};
};

// Pixels of the page area that differ between two pictures, leaving out
// those `mask` marks.
int changed(const std::vector<quint32> &a, const std::vector<quint32> &b, const std::vector<bool> *mask = nullptr) {
    int count = 0;
    for (int y = 0; y < kHeight; ++y) {
        const size_t row = size_t(y) * kWidth;
        for (int x = kPageLeft; x < kWidth; ++x) {
            const size_t i = row + size_t(x);
            if ((a[i] & 0xffffff) != (b[i] & 0xffffff) && !(mask && (*mask)[i])) {
                ++count;
            }
        }
    }
    return count;
}

constexpr int kPagePixels = (kWidth - kPageLeft) * kHeight;

// --- One run -----------------------------------------------------------------------

struct Destination {
    int row;
    const char *name;
};
// The sidebar's rows: 44 high, 2 apart, 12 below its top.
const Destination kRoad[] = {{1, "agents"}, {2, "projects"}, {3, "settings"}, {0, "current_work"}};
QPoint rowCentre(int row) { return {140, 12 + row * 46 + 22}; }

using Figures = std::map<std::string, double>;

// Pictures until `quietMs` pass without a change of more than
// `settleShare` of the page (or `timeoutMs`); the time of the last such
// change, the picture then, and the pixels that changed less.
struct Settled {
    double lastChangeMs = 0;
    std::vector<quint32> picture;
    std::vector<bool> moving;
};
Settled settle(XProbe &x, double sinceMs, std::vector<quint32> previous, int timeoutMs,
               std::vector<std::pair<double, std::vector<quint32>>> *history = nullptr) {
    Settled out;
    out.lastChangeMs = sinceMs;
    out.moving.assign(size_t(kWidth) * kHeight, false);
    std::vector<quint32> current;
    const double start = nowMs();
    while (nowMs() - start < timeoutMs && nowMs() - out.lastChangeMs < kQuietMs) {
        if (!x.grab(current)) {
            break;
        }
        const double at = nowMs();
        const int count = changed(previous, current);
        if (count > kSettleShare * kPagePixels) {
            out.lastChangeMs = at;
            std::fill(out.moving.begin(), out.moving.end(), false);
            if (history) {
                history->emplace_back(at, current);
            }
        } else if (count > 0) {
            for (size_t i = 0; i < current.size(); ++i) {
                if ((current[i] & 0xffffff) != (previous[i] & 0xffffff)) {
                    out.moving[i] = true;
                }
            }
        }
        previous.swap(current);
    }
    out.picture = previous;
    return out;
}

// The picture run: shown, first data, each switch's first change and
// settled picture.
std::optional<Figures> picturesRun(const QString &display, const QString &program, const QStringList &arguments,
                                   bool road) {
    XProbe x(display);
    if (!x.ok()) {
        return std::nullopt;
    }
    Launched app(program, arguments, display);
    Figures figures;
    std::vector<quint32> picture;
    double shown = 0;
    while (nowMs() - app.execMs < kStartTimeoutMs && app.running()) {
        if (x.window(true) && x.grab(picture) &&
            std::any_of(picture.begin(), picture.end(), [](quint32 p) { return (p & 0xffffff) != 0; })) {
            shown = nowMs();
            break;
        }
    }
    if (shown == 0) {
        return std::nullopt;
    }
    figures["shown_ms"] = shown - app.execMs;
    std::vector<std::pair<double, std::vector<quint32>>> history;
    history.emplace_back(shown, picture);
    const Settled start = settle(x, shown, picture, kStartTimeoutMs, &history);
    // The first picture that already is the settled one.
    for (const auto &[at, frame] : history) {
        if (changed(frame, start.picture, &start.moving) <= kSettleShare * kPagePixels) {
            figures["first_data_ms"] = at - app.execMs;
            break;
        }
    }
    figures["start_settled_ms"] = start.lastChangeMs - app.execMs;
    if (!road) {
        figures["rss_mb"] = app.rssMb();
        return figures;
    }
    std::vector<quint32> before = start.picture;
    std::vector<bool> moving = start.moving;
    for (const Destination &destination : kRoad) {
        x.click(rowCentre(destination.row));
        // The row's hover answers first; the page stays as it is.
        QThread::msleep(300);
        x.grab(before);
        x.press();
        const double released = nowMs();
        double first = 0;
        std::vector<quint32> current;
        while (nowMs() - released < kSwitchTimeoutMs) {
            x.grab(current);
            if (changed(before, current, &moving) > kChangePixels) {
                first = nowMs();
                break;
            }
        }
        if (first == 0) {
            std::fprintf(stderr, "  %s: the page did not change\n", destination.name);
            return std::nullopt;
        }
        const Settled page = settle(x, first, current, kSwitchTimeoutMs);
        figures[std::string(destination.name) + "_first_ms"] = first - released;
        figures[std::string(destination.name) + "_settled_ms"] = page.lastChangeMs - released;
        moving = page.moving;
        // Untouched and unwatched for 10 s: what the window costs at rest.
        if (destination.row == 3 || destination.row == 0) {
            const double cpu = app.cpuMs();
            const double ui = app.cpuMs(true);
            QThread::msleep(10'000);
            const std::string page = destination.row == 3 ? "settings" : "current_work";
            figures["idle_" + page + "_cpu_ms"] = app.cpuMs() - cpu;
            figures["idle_" + page + "_ui_cpu_ms"] = app.cpuMs(true) - ui;
        }
    }
    figures["rss_mb"] = app.rssMb();
    return figures;
}

// Pings every 5 ms for `ms`; the longest wait for an answer (one still
// outstanding counts up to the end). Any window of the process answers on
// its UI thread; the shown one is taken as soon as there is one.
double pingFor(XProbe &x, Window &window, double ms, long &serial) {
    std::map<long, double> sent;
    double longest = 0;
    const double start = nowMs();
    double nextPing = start;
    double nextLook = start;
    while (nowMs() - start < ms) {
        const double now = nowMs();
        if (now >= nextLook) {
            if (const Window shown = x.window(true)) {
                window = shown;
            }
            nextLook = now + 100;
        }
        if (now >= nextPing) {
            x.ping(window, ++serial);
            sent[serial] = now;
            nextPing += 5;
        }
        for (long answered : x.answers()) {
            const auto it = sent.find(answered);
            if (it != sent.end()) {
                longest = std::max(longest, nowMs() - it->second);
                sent.erase(it);
            }
        }
        QThread::usleep(200);
    }
    for (const auto &[s, at] : sent) {
        longest = std::max(longest, nowMs() - at);
    }
    return longest;
}

// The ping run: stalls over the start, the switches and the idle stretches;
// idle processor time and memory.
std::optional<Figures> pingsRun(const QString &display, const QString &program, const QStringList &arguments,
                                bool road, double startMs) {
    XProbe x(display);
    if (!x.ok()) {
        return std::nullopt;
    }
    Launched app(program, arguments, display);
    Window window = 0;
    while (nowMs() - app.execMs < kStartTimeoutMs && app.running() && !(window = x.window(false))) {
        QThread::usleep(500);
    }
    if (!window) {
        return std::nullopt;
    }
    Figures figures;
    long serial = 0;
    figures["window_made_ms"] = nowMs() - app.execMs;
    figures["stall_start_ms"] = pingFor(x, window, startMs, serial);
    if (road) {
        double idle = 0;
        for (const Destination &destination : kRoad) {
            x.click(rowCentre(destination.row));
            idle = std::max(idle, pingFor(x, window, 300, serial));
            x.press();
            figures[std::string("stall_") + destination.name + "_ms"] = pingFor(x, window, 2500, serial);
            if (destination.row == 3 || destination.row == 0) {
                idle = std::max(idle, pingFor(x, window, 10'000, serial));
            }
        }
        figures["stall_idle_ms"] = idle;
    }
    return figures;
}

// --- The two benchmarks --------------------------------------------------------------

QString applicationBinary() {
    const QStringList arguments = QCoreApplication::arguments();
    const int at = int(arguments.indexOf(QStringLiteral("--binary")));
    if (at >= 0 && at + 1 < arguments.size()) {
        return QFileInfo(arguments[at + 1]).absoluteFilePath();
    }
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../src/quorvane"));
}

void report(benchmark::State &state, const char *what, const std::vector<Figures> &runs) {
    std::map<std::string, std::vector<double>> all;
    for (size_t r = 0; r < runs.size(); ++r) {
        std::fprintf(stderr, "%s run %zu:", what, r + 1);
        for (const auto &[name, value] : runs[r]) {
            std::fprintf(stderr, " %s=%.1f", name.c_str(), value);
            all[name].push_back(value);
        }
        std::fprintf(stderr, "\n");
    }
    for (const auto &[name, values] : all) {
        state.counters[name] = median(values);
        if (name.ends_with("_first_ms")) {
            state.counters[name.substr(0, name.size() - 3) + "_worst_ms"] =
                *std::max_element(values.begin(), values.end());
        }
    }
}

struct Server {
    Child process;
    QString display;
};

Server *server() {
    static Server *made = [] {
        auto *s = new Server;
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (!xvfb.isEmpty()) {
            // A black root, so that a window shows the moment it has drawn.
            s->display = startXvfb(s->process, xvfb, QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight),
                                   {QStringLiteral("-br"), QStringLiteral("-nocursor")});
        }
        return s;
    }();
    return made;
}

void measure(benchmark::State &state, const char *what, const QString &program, const QStringList &arguments,
             bool road, double startMs) {
    if (server()->display.isEmpty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    std::vector<Figures> runs;
    const int count = envInt("QUORVANE_ROAD_RUNS", 3);
    for (auto _ : state) {
        for (int r = 0; r < count; ++r) {
            const std::optional<Figures> pictures = picturesRun(server()->display, program, arguments, road);
            const std::optional<Figures> pings = pingsRun(server()->display, program, arguments, road, startMs);
            if (!pictures || !pings) {
                state.SkipWithError("the window did not show, or a page did not change");
                return;
            }
            Figures both = *pictures;
            for (const auto &[name, value] : *pings) {
                both[name] = value;
            }
            runs.push_back(both);
        }
    }
    report(state, what, runs);
}

TempHome *home = nullptr;

void BM_ScaleRoadWindow(benchmark::State &state) {
    const QString program = applicationBinary();
    if (!QFileInfo(program).isExecutable()) {
        state.SkipWithError("no application binary (build the quorvane target, or pass --binary PATH)");
        return;
    }
    const bool road = qEnvironmentVariableIntValue("QUORVANE_ROAD_START_ONLY") == 0;
    measure(state, "road", program, {}, road, envInt("QUORVANE_ROAD_START_MS", 4000));
}

void BM_BareWindow(benchmark::State &state) {
    const QString program = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("bare_qt_window"));
    measure(state, "bare", program, {}, false, 2000);
}

} // namespace

BENCHMARK(BM_ScaleRoadWindow)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    QApplication::setOrganizationName(QStringLiteral("quorvane"));
    // A first start made the database and the keys; the records came later.
    home = new TempHome;
    {
        AppContext first;
        first.database()
            .run([](Database &db) {
                bench_seed::scaleRoad(db, envInt("QUORVANE_ROAD_AGENTS", 500), envInt("QUORVANE_ROAD_PROJECTS", 500),
                                      envInt("QUORVANE_ROAD_JOBS", 10'000));
            })
            .waitForFinished();
        QCoro::waitFor(DeviceKeyService::ensureKeysExist());
    }
    // A session bus for both programs, or none (dbus-launch at their first
    // widget).
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QProcess sessionBus;
    if (qEnvironmentVariableIntValue("QUORVANE_ROAD_SESSION_BUS") != 0) {
        sessionBus.start(QStringLiteral("dbus-daemon"),
                         {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!sessionBus.waitForReadyRead(10'000)) {
            std::fprintf(stderr, "dbus-daemon did not start\n");
            return 1;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBus.readLine().trimmed());
    }
    // Google Benchmark refuses options it does not know.
    std::vector<char *> kept;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--binary") == 0) {
            ++i;
            continue;
        }
        kept.push_back(argv[i]);
    }
    int keptCount = int(kept.size());
    benchmark::Initialize(&keptCount, kept.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete home;
    delete server();
    sessionBus.terminate();
    sessionBus.waitForFinished(5000);
    return 0;
}
