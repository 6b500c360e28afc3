// The output path of the terminal widget: characters cut between chunks,
// malformed UTF-8, the stream's error and end lines, replacing the stream,
// and a flood fed in slices.
#include "lib/terminal/view/terminal_widget.h"
#include "lib/terminal/view/utf8_chunk_splitter.h"

#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QObject>

// Readable failures.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Has only the three signals setOutputStream connects to; the tests emit them by hand to act out a
// connection's data, error and end. Q_OBJECT in a .cpp file is why terminal_output_test.moc is
// included at the bottom.
class FakeStream : public QObject {
    Q_OBJECT
signals:
    void data(const QByteArray &chunk);
    void error(const QString &text);
    void done();
};

// rowText numbers history rows first, so screen row r is historySize() + r however much has
// scrolled off.
QString row(TerminalWidget &w, int screenRow) {
    Terminal &t = w.terminal();
    return t.rowText(t.historySize() + screenRow);
}

// Runs the event loop until the row shows `text`; false when it never does.
// (Output is fed within a time budget per turn of the loop, so on a loaded
// machine even a short write may wait for the next turn.)
bool shows(TerminalWidget &w, int screenRow, const QString &text) {
    return runUntil([&] { return row(w, screenRow) == text; });
}

// Every input ends with a valid lead byte, so push holds all of it back and returns nothing.
// "\xe2\x82" is two of three bytes and becomes one U+FFFD. "\xed\xa0" and "\xf0\x80" each become
// two, because the second byte is outside what the lead byte allows, so each byte is its own
// broken part. pendingSize is 0 once flush has run.
TEST(Utf8ChunkSplitter, FlushReplacesEachBrokenPartOnce) {
    struct Case {
        QByteArray held;
        QByteArray shown;
    };
    const Case cases[] = {
        {"\xe2\x82", "\xef\xbf\xbd"},
        {"\xf0\x9f\x98", "\xef\xbf\xbd"},
        {"\xed\xa0", "\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate is never valid
        {"\xf0\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const Case &c : cases) {
        Utf8ChunkSplitter splitter;
        EXPECT_TRUE(splitter.push(c.held).isEmpty());
        EXPECT_EQ(splitter.flush(), c.shown) << c.held.toHex().toStdString();
        EXPECT_EQ(splitter.pendingSize(), 0);
    }
}

// completePrefix is the length that can be decoded now. Only a valid but unfinished sequence at
// the very end is held back. Malformed bytes count as complete so they are replaced without
// waiting: "x\xe2\x41" gives 3, "ab\xe2\x82" gives 2, and "\xe2\x82\xac\xf0\x9f" gives 3.
TEST(Utf8ChunkSplitter, HoldsBackOnlyACutCharacter) {
    struct Case {
        QByteArray chunk;
        qsizetype complete;
    };
    const Case cases[] = {
        {"abc", 3},
        {"ab\xe2", 2},                   // lead byte of three at the end
        {"ab\xe2\x82", 2},               // two of three
        {"ab\xe2\x82\xac", 5},           // whole
        {"\xf0\x9f\x98", 0},             // three of four
        {"\xc3\x41", 2},                 // malformed: holds nothing back
        {"x\xe2\x41", 3},                // malformed before the end
        {"x\x80", 2},                    // stray continuation byte
        {"x\xff", 2},                    // never a lead byte
        {"\xe2\x82\xac\xf0\x9f", 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Utf8ChunkSplitter::completePrefix(c.chunk), c.complete) << c.chunk.toHex().toStdString();
    }
}

// split() hands on, chunk by chunk, exactly the bytes push() does, for every
// way of cutting a stream into three chunks.
TEST(Utf8ChunkSplitter, SplitWithoutCopyingGivesWhatPushGives) {
    // The second stream mixes cut, malformed, stray and never-valid bytes, and ends on a lone lead
    // byte left for the final flush.
    const QByteArray streams[] = {
        "price \xe2\x82\xac and \xf0\x9f\x98\x80 smile \xe4\xb8\xad\xe6\x96\x87 end",
        "\xe2\x82\xe2\x82\xac\xc3\x41\x80\x80\x80\x80\xf0\x9f\x98\xffz\xe2",  // malformed and stray bytes
    };
    for (const QByteArray &stream : streams) {
        // a and b each run over every cut point including both ends, so empty chunks are tried
        // too. A stream of n bytes gives (n+1)(n+2)/2 cuttings.
        for (qsizetype a = 0; a <= stream.size(); ++a) {
            for (qsizetype b = a; b <= stream.size(); ++b) {
                Utf8ChunkSplitter pushed;
                Utf8ChunkSplitter split;
                for (const QByteArray &chunk : {stream.left(a), stream.mid(a, b - a), stream.mid(b)}) {
                    const QByteArray expected = pushed.push(chunk);
                    // Split returns head, the held bytes completed by this chunk, plus a [from,
                    // to) window into the chunk itself. Together they must equal the bytes push
                    // copies out, and the window must lie inside the chunk.
                    const Utf8ChunkSplitter::Split got = split.split(chunk);
                    ASSERT_LE(got.from, got.to);
                    ASSERT_LE(got.to, chunk.size());
                    ASSERT_EQ(got.head + chunk.mid(got.from, got.to - got.from), expected)
                        << stream.toHex().toStdString() << " cut at " << a << ", " << b;
                    // The held bytes must agree after every chunk, so the next chunk starts from
                    // the same state on both sides.
                    ASSERT_EQ(split.pendingSize(), pushed.pendingSize());
                }
                // Whatever stays held after the last chunk must also flush to the same bytes.
                ASSERT_EQ(split.flush(), pushed.flush());
            }
        }
    }
}

// Each test gets a fresh widget that is never shown; output reaches the terminal only through
// handleOutputChunk and the event-loop pump.
class TerminalOutput : public ::testing::Test {
protected:
    TerminalWidget widget;
};

TEST_F(TerminalOutput, FourByteCharacterSplitOverThreeChunksShowsOnceAfterTheThird) {
    // The four-byte character arrives as one, one and two bytes. After the first two chunks the
    // row must still read only "a".
    widget.handleOutputChunk(QByteArray("a\xf0"));
    EXPECT_TRUE(shows(widget, 0, QStringLiteral("a"))) << row(widget, 0).toStdString();
    widget.handleOutputChunk(QByteArray("\x9f"));
    EXPECT_TRUE(shows(widget, 0, QStringLiteral("a"))) << row(widget, 0).toStdString();
    widget.handleOutputChunk(QByteArray("\x98\x80z"));
    EXPECT_TRUE(shows(widget, 0, QStringLiteral("a\U0001F600z"))) << row(widget, 0).toStdString();
}

TEST_F(TerminalOutput, ChunkEndingWithALeadByteShowsWhatCameBeforeAtOnce) {
    widget.handleOutputChunk(QByteArray("price \xe2"));
    EXPECT_TRUE(shows(widget, 0, QStringLiteral("price "))) << row(widget, 0).toStdString();
    widget.handleOutputChunk(QByteArray("\x82\xac!"));
    EXPECT_TRUE(shows(widget, 0, QStringLiteral("price \u20ac!"))) << row(widget, 0).toStdString();
}

TEST_F(TerminalOutput, LongChunksCutInsideCharactersShowEachCharacterOnce) {
    widget.handleOutputChunk(QByteArray("price \xe2"));
    widget.handleOutputChunk(QByteArray("\x82\xac and \xf0\x9f"));
    EXPECT_TRUE(shows(widget, 0, QStringLiteral("price \u20ac and "))) << row(widget, 0).toStdString();
    widget.handleOutputChunk(QByteArray("\x98\x80 smile \xe2\x82"));
    // "\xe2\x82" followed by "r" cannot be completed, so it shows as a single U+FFFD, and nothing
    // stays pending.
    widget.handleOutputChunk(QByteArray("rest"));  // the held bytes were malformed
    const QString all = QStringLiteral("price \u20ac and \U0001F600 smile \uFFFDrest");
    EXPECT_TRUE(shows(widget, 0, all)) << row(widget, 0).toStdString();
    EXPECT_EQ(widget.pendingOutput(), 0);
}

TEST_F(TerminalOutput, MalformedBytesShowReplacementAndDoNotDelayWhatFollows) {
    // A cannot continue a sequence started by \xc3, so the replacement and the A show at once
    // instead of waiting for more bytes.
    widget.handleOutputChunk(QByteArray("\xc3\x41"));
    EXPECT_TRUE(shows(widget, 0, QStringLiteral("\uFFFDA"))) << row(widget, 0).toStdString();
    widget.handleOutputChunk(QByteArray("\xe2\x41"));
    EXPECT_TRUE(shows(widget, 0, QStringLiteral("\uFFFDA\uFFFDA"))) << row(widget, 0).toStdString();
}

TEST_F(TerminalOutput, StreamEndingInsideACharacterShowsReplacementThenClosedLine) {
    FakeStream stream;
    widget.setOutputStream(&stream, &FakeStream::data, &FakeStream::error, &FakeStream::done);
    emit stream.data(QByteArray("end \xe2\x82"));
    // done flushes the held bytes as one U+FFFD on the current row before the closing line is
    // written on the next row.
    emit stream.done();
    EXPECT_TRUE(shows(widget, 0, QStringLiteral("end \uFFFD"))) << row(widget, 0).toStdString();
    EXPECT_TRUE(shows(widget, 1, QStringLiteral("Connection closed"))) << row(widget, 1).toStdString();
    const TermCell *cells = widget.terminal().screenRow(1);
    EXPECT_EQ(cells[0].fg, TermColor::indexed(3));  // yellow
}

TEST_F(TerminalOutput, ErrorLineIsRedWithoutControlCharactersAndTheStreamGoesOn) {
    FakeStream stream;
    widget.setOutputStream(&stream, &FakeStream::data, &FakeStream::error, &FakeStream::done);
    emit stream.data(QByteArray("\xe2\x82"));  // a cut character waits across the error
    // The two held bytes stay held while the error line is written. ESC is dropped and CR and LF
    // each show as a space. The final continuation byte then completes the held character on the
    // row after the error line.
    emit stream.error(QStringLiteral("reset\x1b[2J\r\nby peer\x07"));
    emit stream.data(QByteArray("\xac"));
    EXPECT_TRUE(shows(widget, 1, QStringLiteral("Connection error: reset[2J  by peer")))
        << row(widget, 1).toStdString();
    EXPECT_EQ(widget.terminal().screenRow(1)[0].fg, TermColor::indexed(1));  // red
    EXPECT_TRUE(shows(widget, 2, QStringLiteral("\u20ac"))) << row(widget, 2).toStdString();
    // The error line's colour does not carry over to the text that follows.
    EXPECT_TRUE(widget.terminal().screenRow(2)[0].fg.isDefault());
}

TEST_F(TerminalOutput, SameStreamKeepsTheSubscriptionAnotherReplacesItAndNoneEndsIt) {
    FakeStream first;
    FakeStream second;
    widget.setOutputStream(&first, &FakeStream::data, &FakeStream::error, &FakeStream::done);
    emit first.data(QByteArray("a\xe2\x82"));
    // Setting the same stream again keeps both the connection and the held bytes, so the next
    // chunk completes the character.
    widget.setOutputStream(&first, &FakeStream::data, &FakeStream::error, &FakeStream::done);
    emit first.data(QByteArray("\xac"));
    EXPECT_TRUE(shows(widget, 0, QStringLiteral("a\u20ac"))) << row(widget, 0).toStdString();

    emit first.data(QByteArray("\xe2\x82"));
    // Switching streams deals with the first stream's held bytes, and its later data is ignored.
    // Only one U+FFFD appears before "b".
    widget.setOutputStream(&second, &FakeStream::data, &FakeStream::error, &FakeStream::done);
    EXPECT_EQ(widget.outputStream(), &second);
    emit first.data(QByteArray("old"));
    emit second.data(QByteArray("\xac" "b"));  // the old stream's cut character is gone
    EXPECT_TRUE(shows(widget, 0, QStringLiteral("a\u20ac\uFFFDb"))) << row(widget, 0).toStdString();

    // With no stream, neither later data nor done reaches the screen, so no closing line appears.
    widget.clearOutputStream();
    emit second.data(QByteArray("more"));
    emit second.done();
    EXPECT_TRUE(shows(widget, 0, QStringLiteral("a\u20ac\uFFFDb"))) << row(widget, 0).toStdString();
    EXPECT_EQ(row(widget, 1), QString());
}

TEST_F(TerminalOutput, FloodIsFedInSlicesAcrossTurnsOfTheEventLoop) {
    QByteArray flood;
    const QByteArray line = "\x1b[32mok\x1b[0m output line of a long build log \xe4\xb8\xad\xe6\x96\x87\r\n";
    // Whole lines are appended until the flood is at least 2 MiB.
    while (flood.size() < 2 * 1024 * 1024) {
        flood += line;
    }
    flood += "last line";
    widget.handleOutputChunk(flood);
    widget.handleOutputChunk(QByteArray(" and after"));
    // Part of the flood must still be pending right after the calls, showing the pump feeds it
    // over several turns of the loop.
    EXPECT_GT(widget.pendingOutput(), 0);  // not all of it in one go
    ASSERT_TRUE(runUntil([&] { return widget.pendingOutput() == 0; }, std::chrono::seconds(120)));
    // The last row joins both chunks, so the second chunk waited behind the first.
    EXPECT_EQ(row(widget, widget.terminal().rows() - 1), QStringLiteral("last line and after"));
}

} // namespace

#include "terminal_output_test.moc"
