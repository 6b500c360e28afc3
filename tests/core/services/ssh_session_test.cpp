// Live sessions against a real sshd: screen and tmux re-attach, terminal
// size, redraw nudge, end script, session log, bell, summary, side commands,
// and a connection that drops.
#include "ssh_service_fixture.h"

#include "core/services/session_log.h"

#include "support/tcp_peers.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Everything a session's output stream delivers from now on.
struct Collected {
    // Every data chunk is appended here in arrival order. waitFor searches this buffer, so a match
    // can span chunk boundaries.
    QByteArray bytes;
    QStringList errors;
    bool closed = false;
    std::vector<std::pair<qint64, QByteArray>> chunks; // arrival time (ms) and chunk
    // Started by collect, so the times in chunks count from the moment listening began.
    QElapsedTimer clock;
};

// The three connections use the stream itself as their context, so they last as long as the stream
// object. The shared_ptr keeps Collected alive for the lambdas even after the caller lets go of
// it. Only what is emitted after these connections exist is recorded.
std::shared_ptr<Collected> collect(SessionOutput *output) {
    auto seen = std::make_shared<Collected>();
    seen->clock.start();
    QObject::connect(output, &SessionOutput::data, output, [seen](const QByteArray &chunk) {
        seen->bytes.append(chunk);
        seen->chunks.emplace_back(seen->clock.elapsed(), chunk);
    });
    QObject::connect(output, &SessionOutput::error, output, [seen](const QString &text) { seen->errors.append(text); });
    QObject::connect(output, &SessionOutput::closed, output, [seen] { seen->closed = true; });
    return seen;
}

class SshSessionTest : public SshServiceTestBase {
protected:
    // A failed connect is recorded as a non-fatal test failure with the service's message. The
    // session pointer, null in that case, is still returned, and callers check it with
    // ASSERT_TRUE.
    std::shared_ptr<SshSession> open(const Agent &agent, SshConnectRequest request = {}) {
        const SshConnectionResult result = await(service->connect(agent, std::move(request)));
        EXPECT_TRUE(result.ok) << result.message.value_or(QString()).toStdString();
        return result.session;
    }

    // The event loop runs until the accumulated bytes contain the text anywhere. The result is
    // false if the timeout passes first.
    static bool waitFor(const std::shared_ptr<Collected> &seen, const QByteArray &text,
                        std::chrono::milliseconds timeout = 10s) {
        return runUntil([&] { return seen->bytes.contains(text); }, timeout);
    }
};

} // namespace

TEST_F(SshSessionTest, ScreenAndTmuxReattachToTheSameRemoteSession) {
    makeService();
    struct Case {
        QString manager;
        QString count; // prints how many host sessions carry the key
        // This host command removes the multiplexer session, so the next case and the next run
        // start without it.
        QString quit;
    };
    // The grep patterns count sessions named Reattach-screen or Reattach-tmux. For screen, the
    // name follows a pid and a dot in the listing; for tmux, it starts the line and is followed by
    // a colon.
    const Case cases[] = {
        {QStringLiteral("screen"), QStringLiteral("screen -ls | grep -c '[0-9]\\.Reattach-screen\\b'"),
         QStringLiteral("screen -S Reattach-screen -X quit")},
        {QStringLiteral("tmux"), QStringLiteral("tmux ls 2>/dev/null | grep -c '^Reattach-tmux:'"),
         QStringLiteral("tmux kill-session -t Reattach-tmux")},
    };
    // Each case gets its own agent id.
    qint64 id = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.manager.toStdString());
        const Agent a = keyAgent(id++, QStringLiteral("Reattach"), c.manager, QStringLiteral("sh"));
        SshConnectRequest request;
        request.projectSlug = c.manager;
        // Service calls such as write and disconnect are addressed by this key, not by the agent
        // itself.
        const QString key = SshService::effectiveScreenName(a, c.manager);

        std::shared_ptr<SshSession> first = open(a, request);
        ASSERT_TRUE(first);
        auto seen = collect(first->stdoutStream());
        // The shell variable set here survives into the second connection only if the multiplexer
        // kept the remote shell alive across the disconnect.
        service->write(key, QStringLiteral("X=41; echo set-$X\r"));
        ASSERT_TRUE(waitFor(seen, "set-41")) << seen->bytes.toStdString();
        await(service->disconnect(key));
        EXPECT_FALSE(service->isConnected(key));
        // The disconnect closes the local stream of the first session object.
        EXPECT_TRUE(first->stdoutStream()->isClosed());

        std::shared_ptr<SshSession> second = open(a, request);
        ASSERT_TRUE(second);
        EXPECT_NE(second, first);
        auto again = collect(second->stdoutStream());
        // The result is 42 only if X is still 41, which proves this is the same remote shell as
        // before.
        service->write(key, QStringLiteral("echo val-$((X+1))\r"));
        EXPECT_TRUE(waitFor(again, "val-42")) << again->bytes.toStdString();
        // grep -c prints "1\n": the reconnect re-attached to the existing session rather than
        // creating a second one beside it.
        EXPECT_EQ(hostRun(c.count), QByteArray("1\n"));
        await(service->disconnect(key));
        hostRun(c.quit);
    }
}

// The redraw delay is raised to 1000 ms so that the narrower width is sent well before the full
// width is restored, and the timing check below can measure the delay from the forceRedraw call.
TEST_F(SshSessionTest, TerminalSizeFollowsResizeAndTheRedrawNudge) {
    // A nudge long enough for the host to see its narrower size under load
    // (two window changes 150 ms apart can reach the tool as one).
    SshServiceLimits limits;
    limits.redrawDelay = 1000ms;
    makeService(limits);
    // The remote script waits for one line before printing its first size, then loops forever so
    // the shell stays alive. Its WINCH trap prints a fresh "rows columns" line from stty after
    // each window change.
    const Agent a = keyAgent(110, QStringLiteral("Size"), QStringLiteral("none"),
                             QStringLiteral("trap 'stty size' WINCH; read go; stty size; while :; do sleep 0.02; done"));
    std::shared_ptr<SshSession> session = open(a);
    ASSERT_TRUE(session);
    // Output that comes before anyone listens is not kept: the remote side
    // waits for a line first.
    auto seen = collect(session->stdoutStream());
    // The empty line unblocks the read. The first size printed is 24 rows by 80 columns, which is
    // the size a session starts with.
    service->write(QStringLiteral("Size"), QStringLiteral("\r"));
    ASSERT_TRUE(waitFor(seen, "24 80")) << seen->bytes.toStdString();

    // resize takes columns then rows: (100, 30) is reported by stty as "30 100".
    service->resize(QStringLiteral("Size"), 100, 30);
    ASSERT_TRUE(waitFor(seen, "30 100")) << seen->bytes.toStdString();

    // One column: nothing is sent.
    await(service->forceRedraw(QStringLiteral("Size"), 1, 30));
    // The buffer is cleared only after the nudge has been awaited, so the 300 ms window below sees
    // only output that came afterwards.
    seen->bytes.clear();
    // The predicate is never true, so this call just pumps the event loop for 300 ms.
    runUntil([] { return false; }, 300ms);
    EXPECT_TRUE(seen->bytes.isEmpty()) << seen->bytes.toStdString();

    // Columns - 1 at once, the full width the redraw delay later. Output
    // arrival times are at the mercy of the machine's load, so the delay is
    // taken from the redraw itself, which ends right after the second resize.
    QElapsedTimer clock;
    clock.start();
    // For 80 by 24, the nudge first sends 79 columns, then 80 columns once the redraw delay has
    // passed.
    await(service->forceRedraw(QStringLiteral("Size"), 80, 24));
    // 950 ms is the 1000 ms delay less the 5 % that coarse timers may fire early.
    EXPECT_GE(clock.elapsed(), 950); // coarse timers may fire up to 5 % early
    ASSERT_TRUE(waitFor(seen, "24 80")) << seen->bytes.toStdString();
    // The narrower "24 79" must appear, and before "24 80". Otherwise the host never saw a real
    // width change and had nothing to redraw.
    ASSERT_GE(seen->bytes.indexOf("24 79"), 0) << seen->bytes.toStdString();
    EXPECT_LT(seen->bytes.indexOf("24 79"), seen->bytes.indexOf("24 80"));
}

// A resize while the nudge runs is the size that stays; so is the one of a
// second nudge that started meanwhile.
TEST_F(SshSessionTest, TheRedrawNudgePutsBackTheLatestSizeAskedFor) {
    makeService();
    const Agent a = keyAgent(111, QStringLiteral("Latest"), QStringLiteral("none"),
                             QStringLiteral("while :; do stty size; sleep 0.05; done"));
    std::shared_ptr<SshSession> session = open(a);
    ASSERT_TRUE(session);
    const QString key = QStringLiteral("Latest");
    auto seen = collect(session->stdoutStream());
    ASSERT_TRUE(waitFor(seen, "24 80\r\n")) << seen->bytes.toStdString();

    // The lines printed from now on settle on `size` and stay there.
    const auto settlesOn = [&](const QByteArray &size) {
        seen->bytes.clear();
        const bool settled = runUntil([&] {
            const QList<QByteArray> lines = seen->bytes.split('\n');
            const qsizetype first = lines.indexOf(size + '\r');
            return first >= 0 && lines.size() - first > 6;
        }, 20s);
        const QList<QByteArray> lines = seen->bytes.split('\n');
        const qsizetype first = lines.indexOf(size + '\r');
        for (qsizetype i = first; settled && i < lines.size() - 1; ++i) {
            if (lines[i] != size + '\r') {
                return false;
            }
        }
        return settled;
    };

    // The nudge task is created before the resize and awaited after it. The 100 by 30 resize must
    // therefore win over the nudge's own 120 by 40.
    QCoro::Task<void> nudge = service->forceRedraw(key, 120, 40);
    service->resize(key, 100, 30);
    await(std::move(nudge));
    EXPECT_TRUE(settlesOn("30 100")) << seen->bytes.toStdString();

    // These are two overlapping nudges. The second one, 70 columns by 22 rows, must be the size
    // the terminal ends up with.
    QCoro::Task<void> first = service->forceRedraw(key, 90, 20);
    QCoro::Task<void> second = service->forceRedraw(key, 70, 22);
    await(std::move(first));
    await(std::move(second));
    EXPECT_TRUE(settlesOn("22 70")) << seen->bytes.toStdString();
}

TEST_F(SshSessionTest, EndScriptRunsOnceOnDisconnectAndOnceOnRemoteExit) {
    makeService();
    // The counter file is removed first, so that each run of the end script adds exactly one "ran"
    // line.
    hostRun(QStringLiteral("rm -f ~/end-count"));
    Agent a = keyAgent(120, QStringLiteral("Ends"));
    // The end script appends its marker and then prints a large amount of output. The counter must
    // still show a single run per session.
    a.endScript = QStringLiteral("echo ran >> ~/end-count; seq 1 200000");

    std::shared_ptr<SshSession> byDisconnect = open(a);
    ASSERT_TRUE(byDisconnect);
    await(service->disconnect(QStringLiteral("Ends")));
    // This flag is checked on the session object, which the test still holds after the service has
    // let it go.
    EXPECT_TRUE(byDisconnect->endScriptRan());
    EXPECT_EQ(readText(hostFile(QStringLiteral("end-count"))), QStringLiteral("ran\n"));
    await(service->disconnect(QStringLiteral("Ends"))); // no session: nothing
    EXPECT_TRUE(service->sessions().isEmpty());

    std::shared_ptr<SshSession> byExit = open(a);
    ASSERT_TRUE(byExit);
    // The session is ended from the remote side: the shell exits and the service removes the
    // session without being asked.
    service->write(QStringLiteral("Ends"), QStringLiteral("exit\r"));
    ASSERT_TRUE(runUntil([&] { return service->sessions().isEmpty(); }, 10s));
    EXPECT_TRUE(byExit->stdoutStream()->isClosed()); // closing (the listeners hear it a moment later)
    // A disconnect after the remote exit must not run the end script a second time. The file holds
    // one line per session, two in all.
    await(service->disconnect(QStringLiteral("Ends")));
    EXPECT_EQ(readText(hostFile(QStringLiteral("end-count"))), QStringLiteral("ran\nran\n"));
}

TEST_F(SshSessionTest, EndScriptWaitIsBounded) {
    SshServiceLimits limits;
    // The end script below sleeps for 60 s, far past this 300 ms bound. The disconnect must return
    // within a few seconds and still remove the session.
    limits.endScriptTimeout = 300ms;
    makeService(limits);
    Agent a = keyAgent(125, QStringLiteral("Slow"));
    a.endScript = QStringLiteral("sleep 60");
    ASSERT_TRUE(open(a));
    QElapsedTimer clock;
    clock.start();
    await(service->disconnect(QStringLiteral("Slow")));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(service->sessions().isEmpty());
}

TEST_F(SshSessionTest, LogFileHoldsOneBlockPerSessionInItsExactFormat) {
    makeService();
    const Agent a = keyAgent(130, QStringLiteral("Logged Box"), QStringLiteral("none"),
                             QStringLiteral("stty -echo; printf 'ready\\n'; cat"));
    SshConnectRequest request;
    request.logTraffic = true;
    std::shared_ptr<SshSession> session = open(a, request);
    ASSERT_TRUE(session);
    // The agent name "Logged Box" gives the key and log file name "Logged_Box", with the space
    // replaced by an underscore.
    const QString key = QStringLiteral("Logged_Box");
    EXPECT_TRUE(service->isSessionLogged(key));
    auto seen = collect(session->stdoutStream());
    // The test waits for "ready" to reach the log file before writing anything. This fixes the
    // order of the blocks checked below.
    ASSERT_TRUE(runUntil([&] { return readText(session->log()->path()).contains(QStringLiteral("ready\r\n")); }));
    service->write(key, QStringLiteral("hello\r"));
    // Bytes sent with writeRaw get no "[SENT]" block in the log. Only the echoed "raw" line shows
    // up there, as the expected format below shows.
    service->writeRaw(key, QByteArray("raw\r"));
    ASSERT_TRUE(runUntil([&] { return seen->bytes.contains("raw\r\n"); })) << seen->bytes.toStdString();
    // The path is read before the disconnect, while the session still has its log.
    const QString path = session->log()->path();
    await(service->disconnect(key));
    EXPECT_FALSE(service->isSessionLogged(key));

    EXPECT_EQ(path, home.path() + QStringLiteral("/.quorvane/logs/Logged_Box.log"));
    // The stamp is a date and time with milliseconds and optional microseconds, for example
    // 2024-01-02T03:04:05.678.
    const QString stamp = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?");
    // The pattern is anchored at both ends, so the file must contain exactly one block: a start
    // header, agent and host line, log path, blank line, output, the sent line with its echo, and
    // an end header.
    const QRegularExpression format(
        QStringLiteral("^=== Session started: ") + stamp + QStringLiteral(" ===\nAgent: Logged Box  \\|  Host: 127\\.0\\.0\\.1:") +
        QString::number(sshd->port()) + QStringLiteral("\nLog file: ") + QRegularExpression::escape(path) +
        QStringLiteral("\n\nready\r\n\n\\[SENT\\] hello\r\nhello\r\nraw\r\n\n=== Session ended: ") + stamp +
        QStringLiteral(" ===\n$"));
    const QString text = readText(path);
    EXPECT_TRUE(format.match(text).hasMatch()) << text.toStdString();
}

TEST_F(SshSessionTest, TheStreamGetsOutputWhileSomethingListensTheSummaryLogAndBellAlways) {
    makeService();
    const Agent a = keyAgent(136, QStringLiteral("Heard"), QStringLiteral("none"),
                             QStringLiteral("stty -echo; printf 'ready\\n'; cat"));
    std::vector<BellEvent> bells;
    QObject listening;
    // The listening object is the connection's context. The connection ends when it goes out of
    // scope at the end of the test.
    QObject::connect(service.get(), &SshService::bellEvent, &listening,
                     [&](const BellEvent &event) { bells.push_back(event); });
    SshConnectRequest request;
    request.logTraffic = true;
    std::shared_ptr<SshSession> session = open(a, request);
    ASSERT_TRUE(session);
    const QString key = QStringLiteral("Heard");
    // The summary joins the lines seen since its buffer was last cleared.
    const auto summaryEndsWith = [&](const QString &text) {
        // The lambda polls until the summary ends with the text. A missing summary counts as an
        // empty string.
        return runUntil([&] { return service->getSummary(key).value_or(QString()).endsWith(text); });
    };
    // Nobody listens: the output stays with the connection's worker, and the
    // summary, the bell and the log follow it there.
    ASSERT_TRUE(runUntil([&] { return service->getSummary(key) == QStringLiteral("ready"); }));
    // The test waits until the channel has stopped delivering output to the stream, because
    // nothing has connected to it yet.
    ASSERT_TRUE(runUntil([&] { return !session->channel()->deliversOutput(); }));
    service->write(key, QStringLiteral("first\r"));
    ASSERT_TRUE(summaryEndsWith(QStringLiteral("ready first")));
    // The bell character travels inside an ordinary line. It must raise one bell event and stay in
    // the summary text.
    service->write(key, QStringLiteral("ring\a\r"));
    ASSERT_TRUE(runUntil([&] { return bells.size() == 1; }));
    ASSERT_TRUE(summaryEndsWith(QStringLiteral("first ring\a")));
    EXPECT_FALSE(session->channel()->deliversOutput());

    // A listener hears what comes after it.
    struct Listener {
        QObject context;
        QByteArray bytes;
    };
    auto listen = [&] {
        auto listener = std::make_unique<Listener>();
        // The listener's own QObject is the context, so destroying the Listener drops this
        // connection.
        QObject::connect(session->stdoutStream(), &SessionOutput::data, &listener->context,
                         [heard = listener.get()](const QByteArray &chunk) { heard->bytes.append(chunk); });
        return listener;
    };
    std::unique_ptr<Listener> first = listen();
    service->write(key, QStringLiteral("second\r"));
    ASSERT_TRUE(runUntil([&] { return first->bytes.contains("second\r\n"); })) << first->bytes.toStdString();
    // Output from before the listener connected is not replayed to it.
    EXPECT_FALSE(first->bytes.contains("first"));
    ASSERT_TRUE(summaryEndsWith(QStringLiteral("ring\a second")));

    // Gone again: the stream stops, the rest goes on.
    first.reset();
    service->write(key, QStringLiteral("third\r"));
    ASSERT_TRUE(summaryEndsWith(QStringLiteral("second third")));
    EXPECT_TRUE(runUntil([&] { return !session->channel()->deliversOutput(); }));
    std::unique_ptr<Listener> second = listen();
    service->write(key, QStringLiteral("fourth\r"));
    ASSERT_TRUE(runUntil([&] { return second->bytes.contains("fourth\r\n"); })) << second->bytes.toStdString();
    ASSERT_TRUE(summaryEndsWith(QStringLiteral("third fourth")));
    // Only the "ring" line had a bell, so one event in total, whether or not anyone was listening
    // at the time.
    EXPECT_EQ(bells.size(), 1u);

    const QString path = session->log()->path();
    await(service->disconnect(key));
    const QString text = readText(path);
    // The log holds every line from start to end, including those written while nothing listened
    // on the stream.
    const QString body = QStringLiteral("\n\nready\r\n\n[SENT] first\r\nfirst\r\n\n[SENT] ring\a\r\nring\a\r\n\n[SENT] second\r\nsecond\r\n"
                                        "\n[SENT] third\r\nthird\r\n\n[SENT] fourth\r\nfourth\r\n\n=== Session ended: ");
    EXPECT_TRUE(text.contains(body)) << text.toStdString();
}

TEST_F(SshSessionTest, ACharacterSplitBetweenChunksReachesLogAndSummaryWhole) {
    makeService();
    const Agent a = keyAgent(135, QStringLiteral("Split"), QStringLiteral("none"),
                             QStringLiteral("printf 'caf\\303'; sleep 0.5; printf '\\251 ok'; exec sleep 30"));
    SshConnectRequest request;
    request.logTraffic = true;
    std::shared_ptr<SshSession> session = open(a, request);
    ASSERT_TRUE(session);
    auto seen = collect(session->stdoutStream());
    ASSERT_TRUE(runUntil([&] { return service->getSummary(QStringLiteral("Split")) == QStringLiteral("caf\u00E9 ok"); }))
        << service->getSummary(QStringLiteral("Split")).value_or(QStringLiteral("(none)")).toStdString();
    // Only output after collect connected is counted here. The check asks for at least one chunk,
    // not a particular split.
    EXPECT_GE(seen->chunks.size(), 1u);
    EXPECT_TRUE(readText(session->log()->path()).contains(QStringLiteral("caf\u00E9 ok")));
}

TEST_F(SshSessionTest, OneBellEventPerChunkAndTheSummary) {
    makeService();
    const Agent a = keyAgent(140, QStringLiteral("Bells"), QStringLiteral("none"),
                             QStringLiteral("printf 'a\\a\\a\\ab'; sleep 0.5; printf '\\033]0;title\\007'; sleep 0.5; "
                                            "printf 'hello\\r\\nworld'; exec sleep 30"));
    std::vector<BellEvent> bells;
    QObject listening; // the connection goes with the test's locals
    QObject::connect(service.get(), &SshService::bellEvent, &listening,
                     [&](const BellEvent &event) { bells.push_back(event); });
    SshConnectRequest request;
    // The project id given when connecting is the one carried by each bell event.
    request.projectId = 9;
    std::shared_ptr<SshSession> session = open(a, request);
    ASSERT_TRUE(session);
    // The bells themselves are no escape sequence: they stay in the summary.
    const QString summary = QStringLiteral("a\x07\x07\x07" "bhello world");
    ASSERT_TRUE(runUntil([&] { return service->getSummary(QStringLiteral("Bells")) == summary; }))
        << service->getSummary(QStringLiteral("Bells")).value_or(QStringLiteral("(none)")).toStdString();
    // The three bells of the first chunk ring once; the BEL that ends the
    // title is its terminator and rings nothing.
    ASSERT_EQ(bells.size(), 1u);
    for (const BellEvent &bell : bells) {
        EXPECT_EQ(bell.agentId, 140);
        EXPECT_EQ(bell.projectId, 9);
        EXPECT_LE(bell.time, Timestamp::now());
    }
}

TEST_F(SshSessionTest, AShellPromptThatSetsTheTitleRingsNoBellARealBellDoes) {
    makeService();
    // Debian's and Ubuntu's default prompt: the title "user@host: dir" set
    // by an operating-system command ended with BEL, then "user@host:dir$ ".
    const Agent a = keyAgent(141, QStringLiteral("Prompt"), QStringLiteral("none"),
                             QStringLiteral("PS1='\\[\\e]0;\\u@\\h: \\w\\a\\]\\u@\\h:\\w\\$ ' "
                                            "exec bash --norc --noprofile -i"));
    std::vector<BellEvent> bells;
    QObject listening;
    QObject::connect(service.get(), &SshService::bellEvent, &listening,
                     [&](const BellEvent &event) { bells.push_back(event); });
    std::shared_ptr<SshSession> session = open(a);
    ASSERT_TRUE(session);
    auto seen = collect(session->stdoutStream());
    const QString key = QStringLiteral("Prompt");
    // This is the start of each title sequence the prompt prints: escape, "]0;", then the remote
    // user name and "@".
    const QByteArray title = QByteArrayLiteral("\x1b]0;") + sshd->user().name.toUtf8() + '@';
    // Prompts, each with its title; the last command ends in a mark that is
    // printed only once it has run.
    for (int i = 0; i < 3; ++i) {
        service->write(key, QStringLiteral("echo ran-$((40+%1))\r").arg(i));
        ASSERT_TRUE(waitFor(seen, QByteArrayLiteral("ran-") + QByteArray::number(40 + i) + "\r\n"))
            << seen->bytes.toStdString();
    }
    service->write(key, QStringLiteral("echo ready-$((6*7))\r"));
    ASSERT_TRUE(waitFor(seen, QByteArrayLiteral("ready-42\r\n"))) << seen->bytes.toStdString();
    // Five titles are expected: the first prompt plus one after each of the four commands. Waiting
    // for all five means every prompt has passed through the bell detection before the real bell
    // is sent.
    ASSERT_TRUE(runUntil([&] { return seen->bytes.count(title) >= 5; })) << seen->bytes.toStdString();
    // A real bell; the prompts before it rang nothing (the events come in
    // the order of the output).
    service->write(key, QStringLiteral("printf 'bell-%s\\a\\n' $((6*7))\r"));
    // The first event must be the printf's bell, not one of the prompts printed before it.
    ASSERT_TRUE(runUntil([&] { return !bells.empty(); })) << seen->bytes.toStdString();
    EXPECT_EQ(bells.size(), 1u);
    EXPECT_TRUE(seen->bytes.contains("bell-42\x07"));
    // And the prompt after it rings nothing either: the next bell is the
    // second event.
    service->write(key, QStringLiteral("echo after-$((6*7)); printf '\\a'\r"));
    ASSERT_TRUE(runUntil([&] { return bells.size() >= 2; })) << seen->bytes.toStdString();
    ASSERT_TRUE(waitFor(seen, QByteArrayLiteral("after-42\r\n")));
    // Two more prompts follow: one after the bell command and one after the "after" command. Seven
    // titles means both prompts have arrived.
    ASSERT_TRUE(runUntil([&] { return seen->bytes.count(title) >= 7; })) << seen->bytes.toStdString();
    // Output that comes after the last prompt comes after its bell event,
    // had it raised one.
    service->write(key, QStringLiteral("echo end-$((6*7))\r"));
    ASSERT_TRUE(waitFor(seen, QByteArrayLiteral("end-42\r\n"))) << seen->bytes.toStdString();
    // The "end" output comes after the last prompt. Had that prompt raised a bell, it would
    // already show up here as a third event.
    EXPECT_EQ(bells.size(), 2u);
}

TEST_F(SshSessionTest, TheSummaryOfScreenAndTmuxLeavesTheirStatusLineOut) {
    makeService();
    struct Case {
        QString manager;
        QString key;
        QString startScript;
        QByteArray status; // what the multiplexer's status line shows
        QString quit;
    };
    const Case cases[] = {
        // tmux's status line is on by default: "[key] 0:sleep*  "host" 10:26 17-Dec-26".
        {QStringLiteral("tmux"), QStringLiteral("St-tmux"), QString(), QByteArrayLiteral("[St-tmux]"),
         QStringLiteral("tmux kill-session -t St-tmux")},
        // screen's when the user's configuration turns it on.
        {QStringLiteral("screen"), QStringLiteral("St-screen"),
         QStringLiteral("echo 'hardstatus alwayslastline \"mux-status %c\"' > \"$HOME/.screenrc-status\"; "
                        "export SCREENRC=\"$HOME/.screenrc-status\""),
         QByteArrayLiteral("mux-status"), QStringLiteral("screen -S St-screen -X quit")},
    };
    qint64 id = 150;
    for (const Case &c : cases) {
        // The tool prints one line and then sleeps. Anything else in the summary could only come
        // from the multiplexer's screen drawing.
        Agent a = keyAgent(id++, c.key, c.manager, QStringLiteral("sh -c 'printf \"tool says %s\\n\" $((6*7)); exec sleep 60'"));
        a.startScript = c.startScript;
        std::shared_ptr<SshSession> session = open(a);
        ASSERT_TRUE(session) << c.manager.toStdString();
        auto seen = collect(session->stdoutStream());
        const QString expected = QStringLiteral("tool says 42");
        // The test waits for both conditions: the status line bytes have reached the stream, and
        // the summary is still exactly the tool's line.
        EXPECT_TRUE(runUntil([&] { return seen->bytes.contains(c.status) && service->getSummary(c.key) == expected; },
                             20s))
            << c.manager.toStdString() << ": " << service->getSummary(c.key).value_or(QStringLiteral("(none)")).toStdString()
            << "\n" << seen->bytes.toStdString();
        // A redraw draws the whole screen again, the status line last.
        const qsizetype before = seen->bytes.size();
        // The slice from "before" looks only at output produced by this redraw.
        await(service->forceRedraw(c.key, 80, 24));
        EXPECT_TRUE(runUntil([&] { return seen->bytes.sliced(before).contains(c.status); }, 20s))
            << c.manager.toStdString();
        // (The cursor goes back where the tool writes right after.)
        EXPECT_TRUE(runUntil([&] { return service->getSummary(c.key) == expected; }))
            << c.manager.toStdString() << ": " << service->getSummary(c.key).value_or(QStringLiteral("(none)")).toStdString();
        // Ending the multiplexer ends the session, which may close the
        // connection before the command's own end is reported.
        try {
            await(service->runCommand(c.key, c.quit));
        } catch (const std::exception &) {
        }
        EXPECT_TRUE(runUntil([&] { return seen->closed; }, 20s)) << c.manager.toStdString();
    }
}

TEST_F(SshSessionTest, SideCommandsAndFiles) {
    SshServiceLimits limits;
    // Files up to 1000 bytes may be fetched. The two files below sit exactly at this limit and one
    // byte over it.
    limits.fetchFileLimit = 1000;
    makeService(limits);
    const QString key = QStringLiteral("Side");
    // Before any session exists, runCommand and fetchFile fail with this message.
    EXPECT_EQ(failureOf(service->runCommand(key, QStringLiteral("true"))),
              QStringLiteral("Exception: No active session \u2014 connect to the agent first."));
    EXPECT_EQ(failureOf(service->fetchFile(key, QStringLiteral("~/x"))),
              QStringLiteral("Exception: No active session \u2014 connect to the agent first."));
    // Writes and a resize for a key with no session must just return without throwing.
    service->write(key, QStringLiteral("nobody listens"));
    service->writeRaw(key, QByteArray("\x1B[M"));
    service->resize(key, 10, 10);

    ASSERT_TRUE(open(keyAgent(150, QStringLiteral("Side"))));
    // The result is the command's stdout with surrounding spaces trimmed. The stderr line is not
    // part of it.
    EXPECT_EQ(await(service->runCommand(key, QStringLiteral("echo ' hi '; echo err >&2"))), QStringLiteral("hi"));

    // ~/x holds "h" followed by the two UTF-8 bytes of "é". The notes files are exactly 1000 and
    // 1001 bytes long.
    hostRun(QStringLiteral("printf 'h\\303\\251' > ~/x; mkdir -p ~/notes; head -c 1000 /dev/zero > ~/notes/full; "
                           "head -c 1001 /dev/zero > ~/notes/over"));
    EXPECT_EQ(await(service->fetchFile(key, QStringLiteral("~/x"))), QStringLiteral("h\u00E9"));
    // An absolute host path reads the same file as the "~/" form.
    EXPECT_EQ(await(service->fetchFile(key, hostFile(QStringLiteral("x")))), QStringLiteral("h\u00E9"));
    EXPECT_EQ(await(service->fetchFile(key, QStringLiteral("~/notes/full"))).size(), 1000);
    EXPECT_EQ(failureOf(service->fetchFile(key, QStringLiteral("~/notes/over"))),
              QStringLiteral("Exception: ") + SshService::fileTooLargeText(1000));
    EXPECT_EQ(SshService::fileTooLargeText(8 * 1024 * 1024), QStringLiteral("The file is larger than 8 MiB and was not read."));
    EXPECT_EQ(failureOf(service->fetchFile(key, QStringLiteral("~/missing"))), QStringLiteral("No such file"));
    // Output past the cap is a failure, not a cut result.
    EXPECT_EQ(failureOf(service->runCommand(key, QStringLiteral("head -c 70000 /dev/zero | tr '\\0' x"), 64 * 1024)),
              QStringLiteral("Exception: Remote command output is too large"));
    EXPECT_EQ(await(service->runCommand(key, QStringLiteral("head -c 65536 /dev/zero | tr '\\0' x"), 64 * 1024)).size(),
              65536);
    // The session is still fine after the failures.
    EXPECT_EQ(await(service->runCommand(key, QStringLiteral("echo still"))), QStringLiteral("still"));
}

TEST_F(SshSessionTest, AFileTheHostNeverDeliversTimesOut) {
    makeService();
    const QString key = QStringLiteral("Stall");
    ASSERT_TRUE(open(keyAgent(155, key)));
    // The SFTP server's open() of a FIFO without writer never returns.
    hostRun(QStringLiteral("rm -f ~/pipe; mkfifo ~/pipe; printf ok > ~/x"));
    QElapsedTimer clock;
    clock.start();
    // This fetch has its own one-second timeout, while the SFTP open stays blocked on the FIFO.
    EXPECT_EQ(failureOf(service->fetchFile(key, QStringLiteral("~/pipe"), 1s)),
              QStringLiteral("TimeoutException: ") + SshService::fileReadTimedOutText());
    // The 30 s bound only checks that the one-second timeout actually ended the wait.
    EXPECT_LT(clock.elapsed(), 30000);
    // The session still reads files while the stalled read waits on.
    EXPECT_EQ(await(service->fetchFile(key, QStringLiteral("~/x"))), QStringLiteral("ok"));
    // A writer lets the stalled open finish (it then reads nothing).
    const QByteArray fifo = QFile::encodeName(hostFile(QStringLiteral("pipe")));
    int fd = -1;
    // A non-blocking open of a FIFO for writing fails until a reader has it open. The call is
    // retried until the SFTP server's stalled open is there to meet it.
    ASSERT_TRUE(runUntil([&] { return (fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    ::close(fd);
    EXPECT_EQ(await(service->runCommand(key, QStringLiteral("echo still"))), QStringLiteral("still"));
}

TEST_F(SshSessionTest, ADroppedConnectionWindsTheSessionDown) {
    makeService();
    Agent a = keyAgent(160, QStringLiteral("Dropped"));
    // An end script is set so that endScriptRan can be checked after the drop.
    a.endScript = QStringLiteral("echo never");
    SshConnectRequest request;
    request.logTraffic = true;
    std::shared_ptr<SshSession> session = open(a, request);
    ASSERT_TRUE(session);
    auto seen = collect(session->stdoutStream());
    const QString path = session->log()->path();
    // The sshd process that serves this connection (parent of its commands).
    const pid_t serving = pid_t(await(service->runCommand(QStringLiteral("Dropped"), QStringLiteral("echo $PPID"))).toInt());
    ASSERT_GT(serving, 1);
    ASSERT_EQ(::kill(serving, SIGKILL), 0);

    ASSERT_TRUE(runUntil([&] { return service->sessions().isEmpty(); }, 15s));
    EXPECT_FALSE(service->isConnected(QStringLiteral("Dropped")));
    EXPECT_TRUE(runUntil([&] { return seen->closed; }));
    EXPECT_TRUE(session->endScriptRan());
    // The log must get exactly one end marker, even though the session ended without a disconnect.
    EXPECT_EQ(readText(path).count(QStringLiteral("=== Session ended: ")), 1);
    // A new session for the key starts afresh.
    EXPECT_TRUE(open(a));
}

TEST_F(SshSessionTest, ANewAttemptWaitsForTheOldSessionsWindDown) {
    makeService();
    hostRun(QStringLiteral("rm -f ~/wound"));
    Agent a = keyAgent(170, QStringLiteral("Again"));
    // The end script waits half a second before writing. A new connection that did not wait for
    // the old session to finish would find the file still empty.
    a.endScript = QStringLiteral("sleep 0.5; echo wound >> ~/wound");
    SshConnectRequest request;
    request.logTraffic = true;
    std::shared_ptr<SshSession> old = open(a, request);
    ASSERT_TRUE(old);
    const QString path = old->log()->path();
    service->write(QStringLiteral("Again"), QStringLiteral("exit\r"));
    // The test waits only until the old channel has ended. The wind-down with its slow end script
    // may still be running when the next open starts.
    ASSERT_TRUE(runUntil([&] { return old->channelEnded(); }));
    EXPECT_FALSE(service->isConnected(QStringLiteral("Again")));

    std::shared_ptr<SshSession> next = open(a, request);
    ASSERT_TRUE(next);
    EXPECT_NE(next, old);
    // By the time open returns, the old end script has run exactly once.
    EXPECT_EQ(readText(hostFile(QStringLiteral("wound"))), QStringLiteral("wound\n"));
    const QString text = readText(path);
    const qsizetype ended = text.indexOf(QStringLiteral("=== Session ended: "));
    EXPECT_GE(ended, 0);
    // Both sessions write to the same log path. The old session's end marker must come before the
    // new session's start marker.
    EXPECT_LT(ended, text.lastIndexOf(QStringLiteral("=== Session started: ")));
    EXPECT_EQ(service->sessions().size(), 1);
    EXPECT_EQ(service->sessions().front().second, next);
}

TEST_F(SshSessionTest, DisposeDisconnectsEverySessionAndEndsTheBellEvents) {
    makeService();
    hostRun(QStringLiteral("rm -f ~/disposed"));
    bool bellsClosed = false;
    QObject listening;
    // bellEventsClosed is expected to fire during dispose itself, because bellsClosed is checked
    // right after the call.
    QObject::connect(service.get(), &SshService::bellEventsClosed, &listening, [&] { bellsClosed = true; });
    for (qint64 id : {180, 181}) {
        Agent a = keyAgent(id, QStringLiteral("Disp%1").arg(id));
        a.endScript = QStringLiteral("echo %1 >> ~/disposed").arg(id);
        ASSERT_TRUE(open(a));
    }
    // Each entry pairs a key with its session.
    const auto listed = service->sessions();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].first, QStringLiteral("Disp180"));
    EXPECT_EQ(listed[1].first, QStringLiteral("Disp181"));
    service->dispose();
    EXPECT_TRUE(bellsClosed);
    ASSERT_TRUE(runUntil([&] { return service->sessions().isEmpty(); }, 10s));
    // Eight bytes are the two four-byte lines "180\n" and "181\n", one from each session's end
    // script.
    ASSERT_TRUE(runUntil([&] { return readText(hostFile(QStringLiteral("disposed"))).size() == 8; }));
    EXPECT_EQ(readText(hostFile(QStringLiteral("disposed"))), QStringLiteral("180\n181\n"));
}

TEST_F(SshSessionTest, ForwardsRunWhileTheSessionLives) {
    makeService();
    TcpTestServer echo(TcpTestServer::Mode::Echo);
    const quint16 port = freeTcpPort();
    Agent a = keyAgent(190, QStringLiteral("Fwd"));
    a.portForwards = QStringLiteral("L %1:127.0.0.1:%2").arg(port).arg(echo.port());
    ASSERT_TRUE(open(a));
    ASSERT_EQ(forwards->snapshot().size(), 1);
    EXPECT_EQ(forwards->snapshot().front().state, ForwardState::active);
    // A round trip through the forward proves it is carrying traffic, not just listed as active.
    EXPECT_EQ(tcpExchange(port, "ping").received, QByteArray("ping"));

    // The remote command ends: the forward stops with the session.
    service->write(QStringLiteral("Fwd"), QStringLiteral("exit\r"));
    ASSERT_TRUE(runUntil([&] { return service->sessions().isEmpty(); }, 10s));
    EXPECT_TRUE(forwards->snapshot().isEmpty());
    // Once the session is gone, the local port must refuse connections, meaning the forward's
    // listener was closed along with the session.
    EXPECT_TRUE(tcpPortRefuses(port));
}
