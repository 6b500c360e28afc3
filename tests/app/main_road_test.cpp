// The main road of a new user, on the real application in its own X server,
// with mouse and keyboard through the XTest extension (as a person's devices
// reach the server) against a real sshd on 127.0.0.1: first start, an agent
// added by hand, a session in which typed commands run on the host, the text
// sheet, two projects reordered by dragging, and the window closed.
//
// Nothing inside the application is reached: controls are found where the
// window's layout (1280 by 720, the size a first start opens with) puts them,
// and every step waits for what a user would see happen — a record in the
// database, a line in the session log, a preference stored — with a time-out.
// When a step fails the test leaves screenshots of every step behind and
// names their folder.
#include "support/event_loop.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// One client connection to the test's X server: finds the application's
// window, moves the pointer, presses buttons and keys through XTest, closes
// the window as a window manager does, and takes screenshots.
class XClient {
public:
    explicit XClient(const QString &display) : _display(XOpenDisplay(display.toLatin1().constData())) {}
    ~XClient() {
        if (_display) {
            XCloseDisplay(_display);
        }
    }
    XClient(const XClient &) = delete;
    XClient &operator=(const XClient &) = delete;

    bool ok() const { return _display != nullptr; }
    bool hasXTest() {
        int event = 0, error = 0, major = 0, minor = 0;
        return XTestQueryExtension(_display, &event, &error, &major, &minor);
    }

    // The application's main window: the largest viewable top-level window
    // of class "quorvane" that is not a pop-up. 0 when there is none.
    Window appWindow() {
        Window root = DefaultRootWindow(_display), parent = 0, *children = nullptr;
        unsigned count = 0;
        Window best = 0;
        long bestArea = 0;
        if (!XQueryTree(_display, root, &root, &parent, &children, &count)) {
            return 0;
        }
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(_display, children[i], &attributes) || attributes.map_state != IsViewable ||
                attributes.override_redirect) {
                continue;
            }
            XClassHint hint{};
            if (!XGetClassHint(_display, children[i], &hint)) {
                continue;
            }
            const bool ours = hint.res_class && std::string(hint.res_class) == "quorvane";
            XFree(hint.res_name);
            XFree(hint.res_class);
            const long area = long(attributes.width) * attributes.height;
            if (ours && area > bestArea) {
                best = children[i];
                bestArea = area;
            }
        }
        XFree(children);
        return best;
    }

    QSize size(Window window) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(_display, window, &attributes)) {
            return {};
        }
        return {attributes.width, attributes.height};
    }

    // Moves the pointer to a point of the window, in steps like a hand.
    void moveTo(Window window, QPoint at, int steps = 1) {
        const QPoint target = toRoot(window, at);
        for (int i = 1; i <= steps; ++i) {
            const QPoint p = _pointer + (target - _pointer) * i / steps;
            XTestFakeMotionEvent(_display, -1, p.x(), p.y(), CurrentTime);
            flush(steps > 1 ? 15 : 5);
        }
        _pointer = target;
    }

    void button(unsigned number, bool down) {
        XTestFakeButtonEvent(_display, number, down, CurrentTime);
        flush(30);
    }

    void click(Window window, QPoint at) {
        moveTo(window, at, 4);
        button(Button1, true);
        button(Button1, false);
        flush(150);
    }

    // Presses at `from`, moves the held button to `to` in steps and lets go.
    void drag(Window window, QPoint from, QPoint to, int steps = 20) {
        moveTo(window, from, 4);
        flush(100);
        button(Button1, true);
        flush(100);
        moveTo(window, to, steps);
        flush(100);
        button(Button1, false);
        flush(200);
    }

    // Turns the wheel by `notches` (positive: down) with the pointer at `at`.
    void wheel(Window window, QPoint at, int notches) {
        moveTo(window, at, 2);
        const unsigned number = notches > 0 ? Button5 : Button4;
        for (int i = 0; i < std::abs(notches); ++i) {
            button(number, true);
            button(number, false);
        }
        flush(150);
    }

    // A key by its X name ("Return", "Tab", "a"), with Control or Shift held.
    void key(const char *name, bool control = false, bool shift = false) {
        pressSym(XStringToKeysym(name), control, shift);
        flush(60);
    }

    // Types printable ASCII text and line feeds (sent as Return) key by key.
    void type(const QString &text) {
        for (const QChar c : text) {
            const KeySym sym = c == u'\n' ? XK_Return : KeySym(c.unicode());
            pressSym(sym, false, false);
        }
        flush(60);
    }

    // Asks the window to close, as a window manager does for the close button.
    void requestClose(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(_display, window, False, NoEventMask, &event);
        flush(0);
    }

    // The colour of one pixel of the window.
    QRgb pixel(Window window, QPoint at) {
        XImage *image = XGetImage(_display, window, at.x(), at.y(), 1, 1, AllPlanes, ZPixmap);
        if (!image) {
            return 0;
        }
        const QRgb colour = QRgb(XGetPixel(image, 0, 0)) | 0xff000000u;
        XDestroyImage(image);
        return colour;
    }

    QImage screenshot(Window window) {
        const QSize s = size(window);
        if (s.isEmpty()) {
            return {};
        }
        XImage *image = XGetImage(_display, window, 0, 0, unsigned(s.width()), unsigned(s.height()), AllPlanes, ZPixmap);
        if (!image) {
            return {};
        }
        QImage copy(s, QImage::Format_RGB32);
        for (int y = 0; y < s.height(); ++y) {
            for (int x = 0; x < s.width(); ++x) {
                copy.setPixel(x, y, QRgb(XGetPixel(image, x, y)) | 0xff000000u);
            }
        }
        XDestroyImage(image);
        return copy;
    }

private:
    QPoint toRoot(Window window, QPoint at) {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(_display, window, DefaultRootWindow(_display), at.x(), at.y(), &x, &y, &child);
        return {x, y};
    }

    void pressSym(KeySym sym, bool control, bool shift) {
        const KeyCode code = XKeysymToKeycode(_display, sym);
        if (code == 0) {
            ADD_FAILURE() << "no key for keysym " << sym;
            return;
        }
        // Shifted when the unshifted key gives another symbol ('$', 'A', '(').
        shift = shift || XkbKeycodeToKeysym(_display, code, 0, 0) != sym;
        const KeyCode shiftCode = XKeysymToKeycode(_display, XK_Shift_L);
        const KeyCode controlCode = XKeysymToKeycode(_display, XK_Control_L);
        if (control) {
            XTestFakeKeyEvent(_display, controlCode, True, CurrentTime);
        }
        if (shift) {
            XTestFakeKeyEvent(_display, shiftCode, True, CurrentTime);
        }
        XTestFakeKeyEvent(_display, code, True, CurrentTime);
        XTestFakeKeyEvent(_display, code, False, CurrentTime);
        if (shift) {
            XTestFakeKeyEvent(_display, shiftCode, False, CurrentTime);
        }
        if (control) {
            XTestFakeKeyEvent(_display, controlCode, False, CurrentTime);
        }
        flush(12);
    }

    void flush(int pauseMs) {
        XSync(_display, False);
        if (pauseMs > 0) {
            QThread::msleep(pauseMs);
        }
    }

    Display *_display;
    QPoint _pointer;
};

// Reads one value of a query on the database file (a fresh read-only
// connection each time, beside the application's own).
QString queryText(const QString &databasePath, const QString &sql) {
    sqlite3 *db = nullptr;
    QString result;
    if (sqlite3_open_v2(databasePath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK) {
            QStringList rows;
            while (sqlite3_step(statement) == SQLITE_ROW) {
                QStringList columns;
                for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                    columns << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, i)));
                }
                rows << columns.join(u'|');
            }
            result = rows.join(u'\n');
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

bool execute(const QString &databasePath, const QString &sql) {
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(databasePath.toUtf8().constData(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

[[maybe_unused]] QJsonObject readPreferences(const QString &path) { return QJsonDocument::fromJson(readAll(path)).object(); }

// Colours of the dark theme that the road looks for.
constexpr QRgb kPrimary = 0xff58a6ffu; // a filled button
constexpr QRgb kPage = 0xff0d1117u;    // the page behind everything
constexpr QRgb kCard = 0xff161b22u;    // a card of a list
constexpr QRgb kField = 0xff232a33u;   // a text field's fill; a menu
constexpr QRgb kHandle = 0xff2c333cu;  // a drag handle's bars on a card

class MainRoad : public ::testing::Test {
protected:
    void SetUp() override {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        _binary = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/quorvane");
        ASSERT_TRUE(QFile::exists(_binary)) << _binary.toStdString();

        // A server of our own.
        _display = startXvfb(_server, xvfb, QStringLiteral("1600x1000x24"));
        ASSERT_FALSE(_display.isEmpty()) << "Xvfb did not start";
        _x = std::make_unique<XClient>(_display);
        ASSERT_TRUE(_x->ok()) << "cannot open " << _display.toStdString();
        ASSERT_TRUE(_x->hasXTest()) << "the X server has no XTest extension";
        ASSERT_TRUE(_shots.isValid());
        _shots.setAutoRemove(true);
    }

    void TearDown() override {
        if (HasFailure() || qEnvironmentVariableIsSet("QUORVANE_KEEP_SCREENSHOTS")) {
            _shots.setAutoRemove(false);
            std::cerr << "screenshots of the road: " << _shots.path().toStdString() << "\n";
        }
        if (HasFailure()) {
            std::cerr << "application output:\n" << _output.toStdString() << "\n";
        }
    }

    // Starts the application with the temporary HOME (set by TempHome in
    // this process, so inherited) and waits for its window.
    void start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), _display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        _app = std::make_unique<Child>();
        _app->process.setProcessEnvironment(env);
        _app->process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&_app->process, &QProcess::readyRead, [this] { _output += _app->process.readAll(); });
        _app->process.start(_binary, {});
        ASSERT_TRUE(_app->process.waitForStarted(60000));
        ASSERT_TRUE(runUntil(
            [&] {
                _window = _x->appWindow();
                return _window != 0 || _app->process.state() == QProcess::NotRunning;
            },
            120s));
        ASSERT_NE(_app->process.state(), QProcess::NotRunning) << "the application ended without a window";
    }

    // True when the window shows `colour` at `at` (the road's landmarks are
    // flat areas of the dark theme: a button's fill, a card, the page).
    bool shows(QPoint at, QRgb colour) { return _x->pixel(_window, at) == colour; }

    // Waits for a condition while the application runs; a failure names it.
    bool waitFor(const char *what, const std::function<bool()> &done, std::chrono::milliseconds timeout = 30s) {
        const bool held = runUntil([&] { return done() || _app->process.state() == QProcess::NotRunning; }, timeout);
        if (!held || !done()) {
            shot(QStringLiteral("failed-") + QString::fromLatin1(what).replace(u' ', u'-'));
            ADD_FAILURE() << "waited in vain for: " << what
                          << (_app->process.state() == QProcess::NotRunning ? " (the application ended)" : "");
            return false;
        }
        return true;
    }

    void shot(const QString &name) {
        _x->screenshot(_window).save(_shots.filePath(QStringLiteral("%1-%2.png").arg(++_shotCount, 2, 10, QLatin1Char('0')).arg(name)));
    }

    void click(QPoint at) { _x->click(_window, at); }

    QString _binary;
    QString _display;
    Child _server;
    std::unique_ptr<XClient> _x;
    std::unique_ptr<Child> _app;
    Window _window = 0;
    QByteArray _output;
    QTemporaryDir _shots;
    int _shotCount = 0;
};

} // namespace

TEST_F(MainRoad, FromFirstStartThroughASessionAndProjectOrderToClosingTheWindow) {
    QElapsedTimer clock;
    clock.start();
    SshdFixture sshd;
    if (!sshd.hasPasswordUser()) {
        GTEST_SKIP() << "the road logs in with a password, which needs the fixture's own user (tests run as root)";
    }
    TempHome home;
    // Sessions are logged, so what the host printed can be read back.
    ASSERT_TRUE(QDir().mkpath(home.configDir() + QStringLiteral("/quorvane")));
    const QString preferencesPath = home.configDir() + QStringLiteral("/quorvane/preferences.json");
    {
        QFile preferences(preferencesPath);
        ASSERT_TRUE(preferences.open(QIODevice::WriteOnly));
        preferences.write(R"({"log_traffic": true})");
    }

    // A first start makes the database; two projects are put into it while
    // the application is not running.
    start();
    QString database;
    ASSERT_TRUE(waitFor("the database", [&] {
        QDirIterator it(home.path(), {QStringLiteral("*.db")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        database = it.hasNext() ? it.next() : QString();
        return !database.isEmpty() && !queryText(database, QStringLiteral("SELECT count(*) FROM projects")).isEmpty();
    }));
    shot(QStringLiteral("first-start"));
    _x->requestClose(_window);
    ASSERT_TRUE(_app->process.waitForFinished(60000));
    ASSERT_EQ(_app->process.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(_app->process.exitCode(), 0);
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    ASSERT_TRUE(execute(database, QStringLiteral("INSERT INTO projects (name, project_slug, created_at, updated_at) VALUES "
                                                 "('Alpha', 'alpha', '%1', '%1'), ('Beta', 'beta', '%1', '%1');")
                                      .arg(now)));
    const QString alphaId = queryText(database, QStringLiteral("SELECT id FROM projects WHERE name = 'Alpha'"));
    const QString betaId = queryText(database, QStringLiteral("SELECT id FROM projects WHERE name = 'Beta'"));

    // The welcome offers to add an agent by hand.
    start();
    ASSERT_TRUE(waitFor("the welcome", [&] { return shows({440, 421}, kPrimary); })); // "Retrieve configs from host"
    shot(QStringLiteral("welcome"));
    click({640, 480}); // "Add agent manually" (the welcome stands in the middle of the window)
    ASSERT_TRUE(waitFor("the agent editor", [&] { return shows({500, 684}, kPrimary) && !shows({440, 421}, kPrimary); }));
    shot(QStringLiteral("editor"));

    // The editor: a name, the host typed as user@host:port (split up when the
    // field is left), the password, and "bash" as the tool at the form's end.
    click({775, 147});
    _x->type(QStringLiteral("Road Agent"));
    click({775, 360});
    _x->type(QStringLiteral("%1@127.0.0.1:%2").arg(sshd.user().name).arg(sshd.port()));
    _x->key("Tab");
    click({775, 596});
    _x->type(sshd.user().password);
    shot(QStringLiteral("editor-filled"));
    // Scrolled to its end (beside the fields, so no field takes the wheel):
    // the tool field at the top, the two script fields at the bottom.
    _x->wheel(_window, {1220, 400}, 30);
    ASSERT_TRUE(waitFor("the editor's end", [&] {
        return shows({700, 130}, kField) && shows({700, 200}, kPage) && shows({700, 500}, kField) &&
               shows({700, 600}, kField);
    }, 10s));
    click({775, 132});
    _x->key("a", true);
    _x->type(QStringLiteral("bash"));
    shot(QStringLiteral("editor-tool"));
    click({500, 684}); // "Create Agent", left of the notice about the paste
    ASSERT_TRUE(waitFor("the agent record", [&] {
        return queryText(database, QStringLiteral("SELECT name, host, port, username, tool FROM agents")) ==
               QStringLiteral("Road Agent|127.0.0.1|%1|%2|bash").arg(sshd.port()).arg(sshd.user().name);
    })) << queryText(database, QStringLiteral("SELECT name, host, port, username, tool FROM agents")).toStdString();
    ASSERT_TRUE(waitFor("the agent's card", [&] { return shows({780, 103}, kCard) && !shows({500, 684}, kPrimary); }));
    shot(QStringLiteral("created"));

    // The new agent's card on the current-work list starts a session; it is
    // logged, and the job runs.
    click({780, 103});
    QString logPath;
    ASSERT_TRUE(waitFor("the session log", [&] {
        const QStringList logs = QDir(home.file(QStringLiteral(".quorvane/logs"))).entryList({QStringLiteral("*.log")});
        logPath = logs.size() == 1 ? home.file(QStringLiteral(".quorvane/logs/") + logs.first()) : QString();
        return !logPath.isEmpty() && readAll(logPath).contains("=== Session started: ");
    }, 90s));
    ASSERT_TRUE(waitFor("the job running", [&] {
        return queryText(database, QStringLiteral("SELECT status FROM jobs")) == QStringLiteral("running");
    }, 90s));
    const auto logged = [&](const QByteArray &text) { return readAll(logPath).contains(text); };
    shot(QStringLiteral("session"));

    // A command typed into the terminal runs on the host: its output (not
    // the typed text, which has no "42") comes back into the log.
    _x->type(QStringLiteral("echo qv$((6*7))end\n"));
    ASSERT_TRUE(waitFor("the first command's output", [&] { return logged("qv42end"); })) << readAll(logPath).toStdString();
    shot(QStringLiteral("typed"));

    // The text sheet (the microphone in the app bar) sends its text to the
    // terminal without a line end and closes; the Return typed next reaches
    // the host through the terminal, which has the keys again.
    const QPoint sheetPoint(780, 650); // above its field
    const QRgb sheetColour = qRgb(0x2d, 0x2d, 0x2d); // the sheet's own dark fill
    click({1160, 32});
    ASSERT_TRUE(waitFor("the text sheet", [&] { return _x->pixel(_window, sheetPoint) == sheetColour; }, 10s));
    shot(QStringLiteral("sheet"));
    _x->type(QStringLiteral("echo qv$((5*5))sheet"));
    _x->key("Return");
    ASSERT_TRUE(waitFor("the sheet's text sent", [&] { return logged("[SENT] echo qv$((5*5))sheet"); }));
    // Closed once its slide has ended: where it stood, nothing moves any more.
    QImage last;
    ASSERT_TRUE(waitFor("the sheet closed", [&] {
        if (_x->pixel(_window, sheetPoint) == sheetColour) {
            return false;
        }
        QThread::msleep(150); // a few frames of the application's
        const QImage now = _x->screenshot(_window).copy(440, 600, 680, 120);
        const bool still = now == last;
        last = now;
        return still;
    }, 10s));
    _x->key("Return");
    ASSERT_TRUE(waitFor("the sheet's command run", [&] { return logged("qv25sheet"); })) << readAll(logPath).toStdString();
    _x->type(QStringLiteral("echo qv$((7*8))end\n"));
    ASSERT_TRUE(waitFor("the command after the sheet", [&] { return logged("qv56end"); })) << readAll(logPath).toStdString();
    shot(QStringLiteral("after-sheet"));

    // Projects, in custom order from the sort menu, then the second card
    // dragged by its handle above the first.
    click({88, 126});
    ASSERT_TRUE(waitFor("the projects", [&] { return shows({400, 110}, kCard) && shows({400, 184}, kCard); }));
    shot(QStringLiteral("projects"));
    click({1247, 32});
    ASSERT_TRUE(waitFor("the sort menu", [&] { return shows({1100, 200}, kField); }));
    shot(QStringLiteral("sort-menu"));
    click({1150, 280}); // "Custom order", the last entry
    const auto order = [&] {
        const QJsonObject preferences = readPreferences(preferencesPath);
        return preferences.value(QStringLiteral("project_sort")).toVariant().toString() + u' ' +
               preferences.value(QStringLiteral("project_custom_order")).toString();
    };
    // The cards stay where they were: the custom order starts as the order shown.
    ASSERT_TRUE(waitFor("the custom order", [&] {
        return order() == QStringLiteral("custom [%1,%2]").arg(alphaId, betaId);
    }, 10s)) << order().toStdString();
    ASSERT_TRUE(waitFor("the drag handles", [&] { return shows({1213, 178}, kHandle) && !shows({1100, 200}, kField); }));
    shot(QStringLiteral("custom-order"));
    _x->drag(_window, {1218, 180}, {1218, 95});
    ASSERT_TRUE(waitFor("Beta dragged above Alpha", [&] {
        return order() == QStringLiteral("custom [%1,%2]").arg(betaId, alphaId);
    }, 10s)) << order().toStdString();
    shot(QStringLiteral("dragged"));

    // Closing the window ends the process cleanly.
    _x->requestClose(_window);
    ASSERT_TRUE(_app->process.waitForFinished(60000)) << "the application did not end after its window closed";
    EXPECT_EQ(_app->process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(_app->process.exitCode(), 0);
    std::cerr << "the road took " << clock.elapsed() << " ms\n";
}
