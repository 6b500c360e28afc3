// Differential tests against tmux: real programs run in a detached tmux pane
// of 80 x 24 with TERM=xterm-256color; tmux records the bytes they write
// (pipe-pane) while it renders them itself. At checkpoints the test takes
// tmux's screen (capture-pane, with attributes) and its cursor, replays the
// bytes recorded up to that moment with vt-replay, and compares:
//   - the text of every row,
//   - colours and attributes of every cell that holds a character,
//   - the cursor position,
//   - the continuation marks, against tmux's joined lines (capture-pane -J).
// tmux's capture is turned into a screen by writing it into a fresh emulator
// (it is a stream of text and SGR sequences, with SO/SI around line drawing).
//
// A few things tmux does not do are left out where they show, each with its
// reason next to it.
#include "lib/terminal/char_width.h"
#include "lib/terminal/terminal.h"
#include "lib/terminal/terminal_dump.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <unistd.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Pane size shared by tmux's new-session, vt-replay's arguments and both parsers; every row vector
// holds exactly kCols cells, and a screen counts only if it has kRows text rows.
constexpr int kCols = 80;
constexpr int kRows = 24;

// ---------------------------------------------------------------------------
// A screen read back from a dump (vt-replay's output format).

struct ParsedCell {
    // A character's code point followed by any zero-width marks parseDump attaches to it; a space
    // is stored empty too, so a space and a blank cell compare equal.
    std::u32string chars;  // empty: blank
    QString fg = QStringLiteral("default");
    QString bg = QStringLiteral("default");
    // The attribute words of the row's attribute line, e.g. "bold underline", trimmed of the
    // leading space the regular expression captures.
    QString attrs;
    // Set on the cell after a width-2 character; compareCheckpoint skips such cells.
    bool tail = false;  // right half of a wide character
};

// Rows of cells, text and continuation flags are pushed together, one per text line, so index r
// means the same row in all three; the cursor stays -1,-1 when the dump has no cursor line.
struct ParsedScreen {
    std::vector<std::vector<ParsedCell>> cells;
    std::vector<QString> text;
    std::vector<bool> continuation;
    int cursorRow = -1;
    int cursorCol = -1;
    bool pending = false;
};

// Each text row may be followed by "  @from-to fg=... bg=... attrs" lines for that row, and a
// "cursor row,col" line may follow; text rows are laid out into kCols cells by charWidth so that
// attributes can be compared column by column. With wrapped set, every row carries a two-character
// prefix, "+ " marking a row continued from the one above.
ParsedScreen parseDump(const QString &dump, bool wrapped) {
    static const QRegularExpression attrLine(QStringLiteral("^  @(\\d+)-(\\d+) fg=(\\S+) bg=(\\S+)(( [a-z-]+)*)$"));
    static const QRegularExpression cursorLine(QStringLiteral("^cursor (\\d+),(\\d+)(, pending)?$"));
    ParsedScreen s;
    const QStringList lines = dump.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // A line is read as metadata once kRows rows are in, or when it starts with "  @" after at
        // least one row; a first row that begins with "  @" is still text. Lines after the last
        // row that match neither pattern, such as the empty string a trailing newline leaves, are
        // dropped below.
        if (s.text.size() == size_t(kRows) || (!s.text.empty() && line.startsWith(QStringLiteral("  @")))) {
            if (auto m = attrLine.match(line); m.hasMatch() && !s.cells.empty()) {
                int from = m.captured(1).toInt();
                // The end is clamped so a range running past the right edge cannot index beyond
                // the row's cells.
                int to = std::min(m.captured(2).toInt(), kCols - 1);
                for (int c = from; c <= to; ++c) {
                    // Applies to the most recent row, so attribute lines must come after the row
                    // they describe.
                    ParsedCell &cell = s.cells.back()[size_t(c)];
                    cell.fg = m.captured(3);
                    cell.bg = m.captured(4);
                    cell.attrs = m.captured(5).trimmed();
                }
                continue;
            }
            if (auto m = cursorLine.match(line); m.hasMatch()) {
                s.cursorRow = m.captured(1).toInt();
                s.cursorCol = m.captured(2).toInt();
                s.pending = m.hasCaptured(3);
                continue;
            }
            if (s.text.size() == size_t(kRows)) {
                continue;
            }
        }
        QString text = line;
        bool cont = false;
        // Two characters are cut from every row, not only from "+ " rows, so the flag must match
        // how the dump was written: compareCheckpoint passes true for vt-replay's output and false
        // for the reference dump.
        if (wrapped) {
            cont = text.startsWith(QStringLiteral("+ "));
            text = text.mid(2);
        }
        s.text.push_back(text);
        s.continuation.push_back(cont);
        std::vector<ParsedCell> row(static_cast<size_t>(kCols));
        int col = 0;
        const std::u32string u = text.toStdU32String();
        for (char32_t cp : u) {
            int w = charWidth(cp);
            // A zero-width code point joins the previous character, stepping left over tail cells
            // to reach a wide character's leading half: after a wide character at columns 4 and 5,
            // col is 6, c starts at 5 (a tail) and the mark lands on cell 4. A mark at column 0
            // has no cell to join and is dropped.
            if (w == 0) {
                if (col > 0) {
                    int c = col - 1;
                    while (c > 0 && row[size_t(c)].tail) {
                        --c;
                    }
                    row[size_t(c)].chars.push_back(cp);
                }
                continue;
            }
            // A wide character that would need columns 79 and 80 ends the row instead of being
            // split.
            if (col + w > kCols) {
                break;
            }
            // Spaces become empty cells so they match the cells tmux leaves out of its capture.
            row[size_t(col)].chars = cp == U' ' ? std::u32string() : std::u32string(1, cp);
            if (w == 2) {
                row[size_t(col + 1)].tail = true;
            }
            col += w;
        }
        s.cells.push_back(std::move(row));
    }
    return s;
}

// ---------------------------------------------------------------------------
// A detached tmux pane that runs one program and records its output.

struct Checkpoint {
    std::string name;
    QByteArray capture;  // capture-pane -p -e -N
    QByteArray joined;   // capture-pane -p -J
    int cursorX = 0;
    int cursorY = 0;
    qint64 bytes = 0;
};

class TmuxPane {
public:
    // Runs `command` (a shell command line) in the pane, in the pane's own
    // directory, which also serves as HOME.
    explicit TmuxPane(const QString &command) {
        // TMUX, TMUX_PANE and STY are what tmux and GNU screen look at to tell they are inside
        // another instance; removing them lets the tests start nested servers. TMUX_TMPDIR and
        // SCREENDIR point inside the directory so the destructor can find their sockets.
        _env = QProcessEnvironment::systemEnvironment();
        _env.remove(QStringLiteral("TMUX"));
        _env.remove(QStringLiteral("TMUX_PANE"));
        _env.remove(QStringLiteral("STY"));
        _env.insert(QStringLiteral("HOME"), _dir.path());
        // Every run gets the same UTF-8 locale and prompt, no saved history and no readline or
        // pager settings from the user.
        _env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        _env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        _env.insert(QStringLiteral("TMUX_TMPDIR"), _dir.path());
        _env.insert(QStringLiteral("SCREENDIR"), _dir.filePath(QStringLiteral("screens")));
        _env.insert(QStringLiteral("PS1"), QStringLiteral("$ "));
        _env.insert(QStringLiteral("HISTFILE"), QStringLiteral("/dev/null"));
        _env.insert(QStringLiteral("INPUTRC"), QStringLiteral("/dev/null"));
        _env.insert(QStringLiteral("LESSHISTFILE"), QStringLiteral("-"));
        _env.remove(QStringLiteral("LESS"));
        _env.remove(QStringLiteral("MANPAGER"));
        _env.remove(QStringLiteral("PAGER"));
        QDir(_dir.path()).mkdir(QStringLiteral("screens"));
        // Owner-only, as GNU screen requires of its socket directory.
        QFile::setPermissions(_dir.filePath(QStringLiteral("screens")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // With the status line off the pane spans all kRows rows; escape-time 0 passes Escape to
        // the program without delay.
        writeFile(QStringLiteral("tmux.conf"),
                  "set -g status off\n"
                  "set -g default-terminal xterm-256color\n"
                  "set -g escape-time 0\n"
                  "set -g history-limit 100\n");
        // The program waits until the recording runs.
        writeFile(QStringLiteral("run.sh"), QStringLiteral("while [ ! -e '%1/go' ]; do sleep 0.01; done\n"
                                                           "cd '%1'\n%2\necho \"[exited $?]\"\nexec sleep 3600\n")
                                                .arg(_dir.path(), command)
                                                .toUtf8());
        // Detached, exactly kCols by kRows, named t, which every later "-t t" targets. run.sh
        // prints "[exited N]" after the command and then sleeps, so the pane outlives the program
        // and its last screen can still be captured.
        tmux({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-x"), QString::number(kCols),
              QStringLiteral("-y"), QString::number(kRows), QStringLiteral("-s"), QStringLiteral("t"),
              QStringLiteral("sh '%1/run.sh'").arg(_dir.path())});
        // Everything the pane's program writes is appended to out.bin.
        tmux({QStringLiteral("pipe-pane"), QStringLiteral("-t"), QStringLiteral("t"),
              QStringLiteral("cat >> '%1/out.bin'").arg(_dir.path())});
        // Creating go ends run.sh's wait loop; until here the program has not started.
        writeFile(QStringLiteral("go"), "");
    }

    // Our own server goes first, then any server the program left behind.
    ~TmuxPane() {
        tmux({QStringLiteral("kill-server")});
        // Servers the program started itself (a nested tmux, GNU screen)
        // keep running without their client; end them too.
        const QDir tmuxDir(_dir.filePath(QStringLiteral("tmux-%1").arg(getuid())));
        // Servers started without -S, such as the one at -L inner, keep their sockets under
        // TMUX_TMPDIR in tmux-UID; QDir::System lists the socket files, and each gets kill-server.
        for (const QString &socket : tmuxDir.entryList(QDir::System)) {
            QProcess p;
            p.setProcessEnvironment(_env);
            p.start(QStringLiteral("tmux"), {QStringLiteral("-S"), tmuxDir.filePath(socket), QStringLiteral("kill-server")});
            p.waitForFinished(5000);
        }
        const QDir screenDir(_dir.filePath(QStringLiteral("screens")));
        // Each entry in SCREENDIR names a screen session, which quit ends.
        for (const QString &session : screenDir.entryList(QDir::System)) {
            QProcess p;
            p.setProcessEnvironment(_env);
            p.start(QStringLiteral("screen"), {QStringLiteral("-S"), session, QStringLiteral("-X"), QStringLiteral("quit")});
            p.waitForFinished(5000);
        }
    }

    QString path(const QString &name) const { return _dir.filePath(name); }

    // A file that cannot be opened is left unwritten, with no report.
    void writeFile(const QString &name, const QByteArray &content) const {
        QFile f(_dir.filePath(name));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            f.write(content);
        }
    }

    // Every command goes to the private socket with the private config; the call blocks for up to
    // 10 s and returns tmux's standard output.
    QByteArray tmux(const QStringList &args) const {
        QProcess p;
        p.setProcessEnvironment(_env);
        p.start(QStringLiteral("tmux"),
                QStringList{QStringLiteral("-S"), _dir.filePath(QStringLiteral("sock")), QStringLiteral("-f"),
                            _dir.filePath(QStringLiteral("tmux.conf"))} +
                    args);
        p.waitForFinished(10000);
        return p.readAllStandardOutput();
    }

    // Keys by tmux's names (Enter, C-a, F2, Escape ...).
    void keys(const QStringList &names) const {
        tmux(QStringList{QStringLiteral("send-keys"), QStringLiteral("-t"), QStringLiteral("t")} + names);
    }
    // Text typed as it is.
    void type(const QString &text) const {
        // -l sends the text literally, so a word like Enter is typed as letters.
        tmux({QStringLiteral("send-keys"), QStringLiteral("-t"), QStringLiteral("t"), QStringLiteral("-l"), text});
    }

    // QFileInfo reports 0 while out.bin does not exist yet.
    qint64 recordedSize() const { return QFileInfo(_dir.filePath(QStringLiteral("out.bin"))).size(); }
    QByteArray recorded() const {
        QFile f(_dir.filePath(QStringLiteral("out.bin")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Waits until the screen, the cursor and the recording have stayed the same
    // for a few polls. tmux offers no event for "the program is idle", so this
    // polls; it gives up after 15 s.
    Checkpoint settle(const std::string &name) const {
        // last starts empty, so the first poll counts as stable only if it matches an empty
        // snapshot.
        Checkpoint last;
        int stable = 0;
        QDeadlineTimer deadline(15000);
        // A screen that has stopped changing is returned after five identical polls, the last four
        // counted as stable, with 60 ms sleeps between them; on timeout the latest snapshot is
        // returned as it is, without any failure.
        while (stable < 4 && !deadline.hasExpired()) {
            Checkpoint now;
            now.name = name;
            now.capture = tmux({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-e"),
                                QStringLiteral("-N"), QStringLiteral("-t"), QStringLiteral("t")});
            QByteArray cursor = tmux({QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("-t"),
                                      QStringLiteral("t"), QStringLiteral("#{cursor_x},#{cursor_y}")});
            // display prints "x,y" and a newline; a missing field reads as 0.
            now.cursorX = cursor.split(',').value(0).trimmed().toInt();
            now.cursorY = cursor.split(',').value(1).trimmed().toInt();
            now.bytes = recordedSize();
            // The joined capture takes part in the stability check, so a change only in how lines
            // are joined also restarts the count.
            now.joined = tmux({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-J"),
                               QStringLiteral("-t"), QStringLiteral("t")});
            if (now.capture == last.capture && now.joined == last.joined && now.bytes == last.bytes &&
                now.cursorX == last.cursorX && now.cursorY == last.cursorY) {
                ++stable;
            } else {
                stable = 0;
            }
            last = now;
            QThread::msleep(60);
        }
        return last;
    }

    bool shows(const QString &text) const {
        // Plain capture without -e, so the text is matched with no escape sequences in it.
        return QString::fromUtf8(tmux({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"),
                                       QStringLiteral("t")}))
            .contains(text);
    }

private:
    // Deleted with its contents only after the destructor body has stopped the servers, since
    // members are destroyed after the body runs.
    QTemporaryDir _dir;
    QProcessEnvironment _env;
};

// ---------------------------------------------------------------------------
// Comparing one checkpoint.

struct Exclusions {
    // Excluding a row also skips the continuation checks of it and of the row below it.
    std::set<int> rows;   // rows whose text and attributes are not compared
    // When false, text is still compared but no cell's colours or attributes are.
    bool attrs = true;    // compare attributes at all
    bool cursor = true;
};

// tmux's capture as a screen: its text and SGR sequences written into a
// fresh emulator, with G1 set to line drawing for its SO/SI.
QString referenceDump(const QByteArray &capture) {
    QByteArray stream = capture;
    // tmux writes overline as "5:3" where it means 53.
    stream.replace("[5:3m", "[53m").replace(";5:3m", ";53m").replace("[5:3;", "[53;").replace(";5:3;", ";53;");
    // tmux ends every row with a newline; feeding the last one would scroll the screen up one row
    // and lose row 0.
    if (stream.endsWith('\n')) {
        stream.chop(1);
    }
    // Rows are separated by bare LF, which moves down without returning to column 0; CR LF starts
    // each row at the left edge.
    stream.replace("\n", "\r\n");
    Terminal ref(kCols, kRows, 0);
    // ESC ) 0 designates DEC line drawing as G1 before the capture arrives, so its SO shifts into
    // line drawing and SI back out.
    ref.feed("\x1b)0");
    ref.feed(stream);
    // compareCheckpoint reads this dump with parseDump's wrapped flag off.
    return dumpScreen(ref, TermDumpOptions{true, false, false});
}

// Which rows tmux joined: each line of capture-pane -J stands for as many rows
// as its width needs. Empty when the widths do not add up to the screen (a
// wrapped row whose continuation is empty cannot be told apart).
std::optional<std::vector<bool>> tmuxContinuations(const QByteArray &joined) {
    // Each joined line gives one false flag followed by a true for every further row it fills: a
    // 170-column line needs (170 + 79) / 80 = 3 rows and gives false, true, true; an empty line
    // still takes one row.
    std::vector<bool> flags;
    QList<QByteArray> lines = joined.split('\n');
    // split leaves an empty element after the final newline, which is not a screen row.
    if (!lines.isEmpty() && lines.back().isEmpty()) {
        lines.removeLast();
    }
    for (const QByteArray &line : lines) {
        int width = 0;
        for (char32_t cp : QString::fromUtf8(line).toStdU32String()) {
            // Control characters count as zero width.
            width += cp < 0x20 ? 0 : charWidth(cp);
        }
        int rows = std::max(1, (width + kCols - 1) / kCols);
        for (int i = 0; i < rows; ++i) {
            flags.push_back(i > 0);
        }
    }
    // Any total other than kRows means the lines cannot be mapped back to rows, and the caller
    // checks no continuation marks.
    if (flags.size() != size_t(kRows)) {
        return std::nullopt;
    }
    return flags;
}

// Writes the recorded prefix to a file of its own per checkpoint index and runs vt-replay on it,
// waiting up to 30 s, asking for attributes, continuation prefixes and the cursor. If the file
// cannot be written the result is empty, which parseDump turns into a single row, so the row-count
// check in compareCheckpoint fails.
QString replay(const TmuxPane &pane, const QByteArray &bytes, int index) {
    const QString file = pane.path(QStringLiteral("replay-%1.bin").arg(index));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly)) {
        return QString();
    }
    f.write(bytes);
    f.close();
    QProcess p;
    p.start(QStringLiteral(VT_REPLAY), {QStringLiteral("--cols"), QString::number(kCols), QStringLiteral("--rows"),
                                        QString::number(kRows), QStringLiteral("--attrs"), QStringLiteral("--wrapped"),
                                        QStringLiteral("--cursor"), file});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Numbers each row, padded to two characters (" 3|", "12|"), for failure messages.
std::string describe(const std::vector<QString> &rows) {
    std::string out;
    for (size_t i = 0; i < rows.size(); ++i) {
        out += (i < 10 ? " " : "") + std::to_string(i) + "|" + rows[i].toStdString() + "\n";
    }
    return out;
}

// Compares and reports through gtest; returns how many cells were compared.
int compareCheckpoint(const TmuxPane &pane, const QByteArray &recording, const Checkpoint &cp, int index,
                      const Exclusions &ex = {}) {
    // Cut at cp.bytes, the replay sees exactly what tmux had received when the checkpoint was
    // taken.
    const ParsedScreen ours = parseDump(replay(pane, recording.left(cp.bytes), index), true);
    const ParsedScreen theirs = parseDump(referenceDump(cp.capture), false);
    EXPECT_EQ(ours.text.size(), size_t(kRows)) << cp.name;
    EXPECT_EQ(theirs.text.size(), size_t(kRows)) << cp.name;
    // Without kRows rows on both sides the row comparison is skipped and no cells count.
    if (ours.text.size() != size_t(kRows) || theirs.text.size() != size_t(kRows)) {
        return 0;
    }
    int compared = 0;
    int textDiffs = 0;
    int attrDiffs = 0;
    std::string details;
    for (int r = 0; r < kRows; ++r) {
        if (ex.rows.count(r)) {
            continue;
        }
        QString a = ours.text[size_t(r)];
        QString b = theirs.text[size_t(r)];
        // Trailing spaces are dropped on both sides, since tmux's capture omits trailing blanks.
        while (a.endsWith(QLatin1Char(' '))) {
            a.chop(1);
        }
        while (b.endsWith(QLatin1Char(' '))) {
            b.chop(1);
        }
        // A row whose text differs is reported once, and its attributes are not compared.
        if (a != b) {
            ++textDiffs;
            details += "row " + std::to_string(r) + " text\n  ours: " + a.toStdString() + "\n  tmux: " + b.toStdString() + "\n";
            continue;
        }
        if (!ex.attrs) {
            continue;
        }
        for (int c = 0; c < kCols; ++c) {
            const ParsedCell &o = ours.cells[size_t(r)][size_t(c)];
            const ParsedCell &t = theirs.cells[size_t(r)][size_t(c)];
            // tmux's capture leaves out erased cells, whatever their colour:
            // compare the cells that hold a character.
            if (t.chars.empty() || t.tail) {
                continue;
            }
            // Counts only cells that hold a character on tmux's side.
            ++compared;
            if (o.fg != t.fg || o.bg != t.bg || o.attrs != t.attrs) {
                // Every difference fails the checkpoint, but only the first five are spelled out.
                if (++attrDiffs <= 5) {
                    details += "row " + std::to_string(r) + " col " + std::to_string(c) + " attrs\n  ours: fg=" +
                               o.fg.toStdString() + " bg=" + o.bg.toStdString() + " " + o.attrs.toStdString() +
                               "\n  tmux: fg=" + t.fg.toStdString() + " bg=" + t.bg.toStdString() + " " +
                               t.attrs.toStdString() + "\n";
                }
            }
        }
    }
    EXPECT_EQ(textDiffs + attrDiffs, 0) << "checkpoint \"" << cp.name << "\"\n"
                                        << details << "ours:\n"
                                        << describe(ours.text) << "tmux:\n"
                                        << describe(theirs.text);
    if (ex.cursor) {
        // tmux keeps a pending wrap as the column past the last one.
        const int ourX = ours.pending ? ours.cursorCol + 1 : ours.cursorCol;
        EXPECT_EQ(ours.cursorRow, cp.cursorY) << "cursor row at \"" << cp.name << "\"";
        EXPECT_EQ(ourX, cp.cursorX) << "cursor column at \"" << cp.name << "\"";
    }
    // Checked only when tmux's joined lines map back to kRows rows; row 0 is skipped because its
    // mark relates to no row above.
    if (auto flags = tmuxContinuations(cp.joined)) {
        for (int r = 1; r < kRows; ++r) {
            // A mark ties row r to row r-1, so the check is skipped if either row is excluded.
            if (!ex.rows.count(r) && !ex.rows.count(r - 1)) {
                EXPECT_EQ(ours.continuation[size_t(r)], (*flags)[size_t(r)])
                    << "continuation mark of row " << r << " at \"" << cp.name << "\"\n"
                    << describe(ours.text);
            }
        }
    }
    return compared;
}

bool have(const char *program) {
    // findExecutable searches PATH.
    return !QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty();
}

// tmux is always required; GTEST_SKIP returns from the test body at the first program not found.
#define REQUIRE_PROGRAMS(...)                                                                      \
    for (const char *program : {"tmux", __VA_ARGS__}) {                                            \
        if (!have(program)) {                                                                      \
            GTEST_SKIP() << program << " is not installed (scripts/install-deps installs it)";      \
        }                                                                                          \
    }

// Runs the steps, taking a checkpoint wherever a step asks for one, then
// compares every checkpoint.
class Session {
public:
    // The pane starts the program at once, so files a test writes after this line appear while the
    // program may already be running.
    explicit Session(const QString &command) : pane(command) {}

    // The pane settles now, while the program is in the state the last step left it; comparing
    // waits for compareAll, which reads the recording once and replays each checkpoint's own
    // prefix.
    void checkpoint(const std::string &name, Exclusions ex = {}) {
        _points.push_back({pane.settle(name), ex});
    }
    // For a snapshot already taken with pane.settle, as the vttest loop does after its own checks.
    void add(const Checkpoint &cp, Exclusions ex = {}) { _points.push_back({cp, ex}); }

    void compareAll() {
        const QByteArray recording = pane.recorded();
        int index = 0;
        int cells = 0;
        for (const auto &[cp, ex] : _points) {
            cells += compareCheckpoint(pane, recording, cp, index++, ex);
        }
        // At least one cell must have been compared across all checkpoints, so a run where every
        // screen was rejected or blank still fails.
        EXPECT_GT(cells, 0);
        ::testing::Test::RecordProperty("checkpoints", int(_points.size()));
        ::testing::Test::RecordProperty("cells_compared", cells);
    }

    // Public so tests can type keys and write files between checkpoints.
    TmuxPane pane;

private:
    std::vector<std::pair<Checkpoint, Exclusions>> _points;
};

// Forty functions, each with a line longer than 80 columns, give the editor lines to wrap and
// "strcmp" to search for.
QByteArray sampleSource() {
    QByteArray out = "/* A sample file for the editor. */\n#include <stdio.h>\n#include <string.h>\n\n";
    for (int i = 0; i < 40; ++i) {
        out += "static int function_" + QByteArray::number(i) + "(const char *text, int count) {\n";
        out += "    if (strcmp(text, \"value " + QByteArray::number(i) +
               "\") == 0) { return count * " + QByteArray::number(i) +
               "; } /* a comment long enough to run past the right margin of the screen */\n";
        out += "    return -1;\n}\n\n";
    }
    out += "int main(void) {\n    printf(\"%d\\n\", function_3(\"value 3\", 2));\n    return 0;\n}\n";
    return out;
}

QByteArray sampleText() {
    QByteArray out;
    for (int i = 1; i <= 200; ++i) {
        out += "Line " + QByteArray::number(i) + ": ";
        if (i % 7 == 0) {
            out += "\x1b[1;32mgreen bold\x1b[0m and \x1b[4munderlined\x1b[0m text ";
        }
        if (i % 11 == 0) {
            out += "a needle in a long line that goes on and on past the edge of the eighty column screen, wrapping";
        }
        out += "plain words\n";
    }
    return out;
}

// ---------------------------------------------------------------------------

TEST(Differential, BashReadlineWithALongLine) {
    REQUIRE_PROGRAMS("bash");
    Session s(QStringLiteral("bash --norc --noprofile -i"));
    s.checkpoint("prompt");
    // With the "$ " prompt the command line takes 2 + 5 + 60 + 1 + 60 + 1 + 50 = 179 columns: rows
    // of 80, 80 and 19.
    s.pane.type(QStringLiteral("echo ") + QString(60, QLatin1Char('a')) + QLatin1Char(' ') +
                QString(60, QLatin1Char('b')) + QLatin1Char(' ') + QString(50, QLatin1Char('c')));
    s.checkpoint("long line typed, wrapped over three rows");
    s.pane.keys({QStringLiteral("C-a")});
    s.checkpoint("cursor to the start");
    // From the start M-f moves past "echo", the a's and the b's, ending at column 128 of the line,
    // which is row 1 column 48, after crossing the first wrap.
    s.pane.keys({QStringLiteral("M-f"), QStringLiteral("M-f"), QStringLiteral("M-f")});
    s.checkpoint("forward three words, across the wrap");
    // Killing from there leaves 128 columns on two rows.
    s.pane.keys({QStringLiteral("C-k")});
    s.checkpoint("rest of the line killed");
    // The yank restores the text, C-e moves to its end, and echo's 172-column output wraps over
    // three rows.
    s.pane.keys({QStringLiteral("C-y"), QStringLiteral("C-e"), QStringLiteral("Enter")});
    s.checkpoint("line run: its output wraps");
    // Covers plain SGR, a 256-colour foreground and a 24-bit background; seq then pushes earlier
    // lines off the top.
    s.pane.type(QStringLiteral("printf '\\033[1;31mred\\033[0m \\033[38;5;208morange\\033[0m "
                               "\\033[48;2;10;20;30mtrue\\033[0m\\n'; seq 1 30"));
    s.pane.keys({QStringLiteral("Enter")});
    s.checkpoint("colours and scrolling");
    s.pane.type(QStringLiteral("clear"));
    s.pane.keys({QStringLiteral("Enter")});
    s.checkpoint("cleared");
    s.compareAll();
}

TEST(Differential, Vim) {
    REQUIRE_PROGRAMS("vim");
    // Vim without vimrc or viminfo, in nocompatible mode and with no swap file; "echo before"
    // leaves a line on the shell screen that the last checkpoint compares after vim exits.
    Session s(QStringLiteral("echo before; vim -u NONE -i NONE -N -n '+syntax on' "
                             "'+set number ruler laststatus=2 background=dark' sample.c"));
    s.pane.writeFile(QStringLiteral("sample.c"), sampleSource());
    s.checkpoint("opened");
    s.pane.keys({QStringLiteral("G")});
    s.checkpoint("end of file");
    s.pane.keys({QStringLiteral("g"), QStringLiteral("g")});
    s.pane.type(QStringLiteral("/strcmp"));
    s.pane.keys({QStringLiteral("Enter")});
    s.checkpoint("search");
    // O opens a line above the match; the text has a precomposed ü and two width-2 CJK characters.
    s.pane.type(QStringLiteral("Oinserted line with \u00fcmlauts and \u4e2d\u6587"));
    s.pane.keys({QStringLiteral("Escape")});
    s.checkpoint("inserted");
    s.pane.type(QStringLiteral(":vsplit"));
    s.pane.keys({QStringLiteral("Enter")});
    s.checkpoint("split");
    s.pane.keys({QStringLiteral("C-d")});
    s.checkpoint("half a page down");
    s.pane.type(QStringLiteral(":qa!"));
    s.pane.keys({QStringLiteral("Enter")});
    s.checkpoint("quit: the shell's screen is back");
    s.compareAll();
}

TEST(Differential, Less) {
    REQUIRE_PROGRAMS("less");
    // -R lets the SGR sequences of sample.txt through to the screen.
    Session s(QStringLiteral("less -R sample.txt"));
    s.pane.writeFile(QStringLiteral("sample.txt"), sampleText());
    s.checkpoint("first page");
    s.pane.keys({QStringLiteral("Space")});
    s.checkpoint("next page");
    s.pane.type(QStringLiteral("/needle"));
    s.pane.keys({QStringLiteral("Enter")});
    s.checkpoint("search highlighted");
    s.pane.keys({QStringLiteral("G")});
    s.checkpoint("end");
    s.pane.keys({QStringLiteral("k"), QStringLiteral("k"), QStringLiteral("k")});
    s.checkpoint("scrolled back three lines");
    s.pane.keys({QStringLiteral("q")});
    s.checkpoint("quit");
    s.compareAll();
}

TEST(Differential, ManPage) {
    REQUIRE_PROGRAMS("man", "less");
    {
        // man -w prints the page's path and exits non-zero when the page is missing.
        QProcess p;
        p.start(QStringLiteral("man"), {QStringLiteral("-w"), QStringLiteral("bash")});
        if (!p.waitForFinished(10000) || p.exitCode() != 0) {
            GTEST_SKIP() << "the manual page of bash is not installed";
        }
    }
    Session s(QStringLiteral("man bash"));
    s.checkpoint("first page");
    s.pane.type(QStringLiteral("/SHELL GRAMMAR"));
    s.pane.keys({QStringLiteral("Enter")});
    s.checkpoint("section found");
    s.pane.keys({QStringLiteral("Space")});
    s.checkpoint("next page");
    s.pane.keys({QStringLiteral("q")});
    s.checkpoint("quit");
    s.compareAll();
}

TEST(Differential, Htop) {
    REQUIRE_PROGRAMS("htop");
    // htop's delay is in tenths of a second, so it redraws every 10 s, leaving time for settle to
    // see a still screen.
    Session s(QStringLiteral("htop -d 100"));
    s.checkpoint("started");
    // t switches to the tree view, F2 opens setup and Escape leaves it.
    s.pane.keys({QStringLiteral("t")});
    s.checkpoint("tree view");
    s.pane.keys({QStringLiteral("F2")});
    s.checkpoint("setup");
    s.pane.keys({QStringLiteral("Escape")});
    s.checkpoint("back");
    s.pane.keys({QStringLiteral("q")});
    s.checkpoint("quit");
    s.compareAll();
}

TEST(Differential, TmuxClient) {
    REQUIRE_PROGRAMS("bash");
    // With TMUX removed from the environment the inner tmux starts as a fresh client; its -L
    // socket lies under TMUX_TMPDIR, where the destructor finds it.
    Session s(QStringLiteral("env SHELL=/bin/sh tmux -L inner -f inner.conf new-session -s in"));
    s.pane.writeFile(QStringLiteral("inner.conf"),
                     "set -g status-right ''\n"
                     "set -g status-interval 0\n"
                     "set -g escape-time 0\n");
    s.checkpoint("started");
    s.pane.type(QStringLiteral("echo hello from the inner tmux"));
    s.pane.keys({QStringLiteral("Enter")});
    s.checkpoint("typed");
    // C-b is tmux's default prefix: " splits top and bottom, % side by side, and z zooms the
    // active pane.
    s.pane.keys({QStringLiteral("C-b"), QStringLiteral("\"")});
    s.checkpoint("split below");
    s.pane.type(QStringLiteral("seq 1 40"));
    s.pane.keys({QStringLiteral("Enter")});
    s.checkpoint("output in the lower pane");
    s.pane.keys({QStringLiteral("C-b"), QStringLiteral("%")});
    s.checkpoint("split beside");
    s.pane.type(QStringLiteral("printf '\\033[7mreverse\\033[0m %s\\n' ab cd"));
    s.pane.keys({QStringLiteral("Enter")});
    s.checkpoint("reverse video in the right pane");
    s.pane.keys({QStringLiteral("C-b"), QStringLiteral("z")});
    s.checkpoint("zoomed");
    s.pane.type(QStringLiteral("tmux -L inner kill-server"));
    s.pane.keys({QStringLiteral("Enter")});
    s.checkpoint("inner tmux gone");
    s.compareAll();
}

TEST(Differential, ScreenClient) {
    REQUIRE_PROGRAMS("screen");
    // -S names the session, whose socket lands in SCREENDIR.
    Session s(QStringLiteral("env SHELL=/bin/sh screen -c screenrc -S diff"));
    s.pane.writeFile(QStringLiteral("screenrc"), "startup_message off\nvbell off\nhardstatus off\n");
    s.checkpoint("started");
    s.pane.type(QStringLiteral("echo hello from screen"));
    s.pane.keys({QStringLiteral("Enter")});
    s.checkpoint("typed");
    s.pane.keys({QStringLiteral("C-a"), QStringLiteral("S")});
    s.checkpoint("split");
    s.pane.keys({QStringLiteral("C-a"), QStringLiteral("Tab"), QStringLiteral("C-a"), QStringLiteral("c")});
    s.checkpoint("new window in the lower region");
    s.pane.type(QStringLiteral("seq 1 30"));
    s.pane.keys({QStringLiteral("Enter")});
    s.checkpoint("output");
    s.pane.keys({QStringLiteral("C-a"), QStringLiteral("\\")});
    s.checkpoint("asks to quit");
    s.pane.keys({QStringLiteral("y")});
    s.checkpoint("quit");
    s.compareAll();
}

// vttest's menus against tmux's rendering of the same screens. Every screen of
// a test is a checkpoint; screens drawn in 132-column mode are left out (tmux
// has no 132-column mode, and neither do we).
struct VttestCase {
    const char *name;
    // Each inner list is one path of menu choices from the main menu; after the last choice the
    // test's screens are stepped through with Enter.
    std::vector<std::vector<const char *>> visits;  // menu choices down to a test
};

class Vttest : public ::testing::TestWithParam<VttestCase> {};

// Screens where tmux is the one that is off, with the rows left out.
Exclusions vttestExclusions(const std::string &checkpoint) {
    // Names look like "vttest 2 screen 11": the choices joined by dots and the 1-based screen
    // number.
    Exclusions ex;
    if (checkpoint == "vttest 2 screen 11") {
        // DECSTBM homes the cursor to the top margin under origin mode; tmux
        // homes it to the top of the screen, so its line lands on row 1
        // instead of the bottom ("This line should be at the bottom").
        ex.rows = {1, 23};
    } else if (checkpoint == "vttest 3 screen 1") {
        ex.rows = {7};  // tmux has no British character set (# as a pound sign)
    }
    return ex;
}

bool in132Columns(const QByteArray &recording, qint64 bytes) {
    const QByteArray seen = recording.left(bytes);
    // ESC [ ? 3 h selects 132 columns and ESC [ ? 3 l selects 80; the later of the two in the
    // bytes seen so far decides, and since lastIndexOf gives -1 when a sequence is absent, a
    // recording with neither counts as 80 columns.
    return seen.lastIndexOf("\x1b[?3h") > seen.lastIndexOf("\x1b[?3l");
}

TEST_P(Vttest, MatchesTmux) {
    REQUIRE_PROGRAMS("vttest");
    const VttestCase &c = GetParam();
    Session s(QStringLiteral("vttest"));
    // Waits for the main menu before typing; this snapshot is not compared.
    s.pane.settle("main menu");
    int screens = 0;
    for (const auto &path : c.visits) {
        std::string where;
        for (const char *choice : path) {
            where += std::string(where.empty() ? "" : ".") + choice;
            s.pane.type(QString::fromLatin1(choice));
            s.pane.keys({QStringLiteral("Enter")});
        }
        // At most 40 screens per path: each is settled, kept unless in 132 columns, then Enter
        // moves on.
        for (int i = 0; i < 40; ++i) {
            Checkpoint cp = s.pane.settle("vttest " + where + " screen " + std::to_string(i + 1));
            // The menu prompt means the test has ended and returned to a menu.
            if (QString::fromUtf8(cp.capture).contains(QStringLiteral("Enter choice number"))) {
                break;  // back at a menu
            }
            if (!in132Columns(s.pane.recorded(), cp.bytes)) {
                s.add(cp, vttestExclusions(cp.name));
                ++screens;
            }
            s.pane.keys({QStringLiteral("Enter")});
        }
        // One "0" per menu level below the main menu returns to it: for {"11", "6", "2"} two are
        // sent.
        for (size_t level = 1; level < path.size(); ++level) {
            s.pane.type(QStringLiteral("0"));
            s.pane.keys({QStringLiteral("Enter")});
        }
    }
    // At least one screen of this case must have been kept for comparison.
    EXPECT_GT(screens, 0);
    s.compareAll();
}

// Each case's name field becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(
    Menus, Vttest,
    ::testing::Values(VttestCase{"cursor_movements", {{"1"}}}, VttestCase{"screen_features", {{"2"}}},
                      VttestCase{"character_sets", {{"3"}}},
                      VttestCase{"terminal_reports", {{"6", "3"}, {"6", "4"}, {"6", "5"}}},
                      VttestCase{"vt102_insert_delete", {{"8"}}},
                      VttestCase{"non_vt100", {{"11", "1", "2", "3"}, {"11", "1", "6"}, {"11", "5"},
                                               {"11", "6", "2"}, {"11", "6", "3"}, {"11", "6", "9"}, {"11", "7"}}}),
    [](const ::testing::TestParamInfo<VttestCase> &info) { return std::string(info.param.name); });

} // namespace
