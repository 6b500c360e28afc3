/*
 * Tests the streaming UTF-8 decoder and the one-line session summary. The decoder must turn any
 * bytes, however split, into the same text QString::fromUtf8 gives for the whole, including
 * replacement characters for bad bytes. The summary drops escape sequences, turns each run of
 * blanks into one space and keeps at most 32 UTF-16 units, an ellipsis plus the last 31 when
 * longer, or nothing when no text is left. SessionSummary works its summary out only when read;
 * EveryChunkSummary redoes it after every chunk, and the two must agree however often and whenever
 * the summary is read.
 */
#include "core/services/session_summary.h"
#include "core/services/strip_ansi.h"
#include "core/services/utf8_stream_decoder.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <functional>
#include <string>
#include <vector>

TEST(Utf8StreamDecoderTest, EverySplitOfAnyBytesDecodesLikeTheWhole) {
    // Valid text and bytes that are not UTF-8, cut at every point.
    const QByteArray samples[] = {
        QByteArray("h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80!"),
        QByteArray("\xE2\x82" "A\xC3\xF0\x9F\x98" "B\x80\x80\xFF\xF5\x90\xED\xA0\x80\xC0\xAF"),
        QByteArray("\xF0\x9F\x98"),
    };
    for (const QByteArray &sample : samples) {
        const QString whole = QString::fromUtf8(sample);
        // Every pair of cut points a <= b splits the sample into three pieces, empty ones
        // included, and finish must flush whatever partial sequence is still held.
        for (qsizetype a = 0; a <= sample.size(); ++a) {
            for (qsizetype b = a; b <= sample.size(); ++b) {
                Utf8StreamDecoder decoder;
                QString text = decoder.decode(sample.first(a));
                text += decoder.decode(sample.sliced(a, b - a));
                text += decoder.decode(sample.sliced(b));
                text += decoder.finish();
                ASSERT_EQ(text, whole) << sample.toHex().toStdString() << " cut at " << a << "," << b;
            }
        }
    }
    // A fixed seed makes a failing byte string repeat; the pick set mixes ASCII, lead bytes,
    // continuation bytes and bytes never valid in UTF-8, fed one byte per call.
    QRandomGenerator random(3);
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes;
        const int length = int(random.bounded(16));
        for (int i = 0; i < length; ++i) {
            const quint8 pick[] = {0x41, 0x80, 0xBF, 0xC3, 0xA9, 0xE2, 0x82, 0xF0, 0x9F, 0xED, 0xA0, 0xFF};
            bytes.append(char(pick[random.bounded(int(std::size(pick)))]));
        }
        Utf8StreamDecoder decoder;
        QString text;
        for (const char byte : bytes) {
            text += decoder.decode(QByteArrayView(&byte, 1));
        }
        text += decoder.finish();
        ASSERT_EQ(text, QString::fromUtf8(bytes)) << bytes.toHex().toStdString();
    }
}

namespace {

std::optional<QString> summaryOf(std::initializer_list<QByteArray> chunks) {
    SessionSummary summary;
    for (const QByteArray &chunk : chunks) {
        summary.add(chunk);
    }
    return summary.summary();
}

} // namespace

TEST(SessionSummaryTest, SummaryOfTheLatestOutput) {
    const QString forty = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789ABCD");
    struct Case {
        const char *name;
        std::initializer_list<QByteArray> chunks;
        std::optional<QString> expected;
    };
    // "blank chunk keeps the summary" shows that a chunk leaving no text keeps the summary before
    // it; the split cases show escape and character state carrying from one chunk into the next.
    const Case cases[] = {
        {"lines joined", {"hello\r\nworld"}, QStringLiteral("hello world")},
        {"runs of breaks are one blank", {"a\r\n\r\n\nb\r\n"}, QStringLiteral("a b")},
        {"escapes removed", {"\x1B[32mok\x1B[0m \x1B]0;t\x07" "done"}, QStringLiteral("ok done")},
        {"long text", {forty.toUtf8()}, QStringLiteral("\u2026") + forty.right(31)},
        {"exactly 32", {forty.left(32).toUtf8()}, forty.left(32)},
        {"only escapes", {"\x1B[2J\x1B[H"}, std::nullopt},
        {"only blanks", {"  \r\n \t"}, std::nullopt},
        {"blank chunk keeps the summary", {"ready", "\r\n", "\x1B[K"}, QStringLiteral("ready")},
        {"chunks accumulate", {"abc", "def"}, QStringLiteral("abcdef")},
        {"escape split between chunks", {"x\x1B[3", "1my"}, QStringLiteral("xy")},
        {"character split between chunks", {"caf\xC3", "\xA9"}, QStringLiteral("caf\u00E9")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(summaryOf(c.chunks), c.expected) << c.name;
    }
}

TEST(SessionSummaryTest, BufferIsClearedPastItsLimit) {
    SessionSummary summary;
    // 5000 characters pass the buffer limit: the summary is taken, the ellipsis plus 21 'a' and
    // the ten digits, and then the buffer is cleared.
    summary.add(QByteArray(4990, 'a') + "0123456789");
    EXPECT_EQ(summary.summary(), QStringLiteral("\u2026") + QString(21, u'a') + QStringLiteral("0123456789"));
    summary.add("next");
    EXPECT_EQ(summary.summary(), QStringLiteral("next")); // only the chunk after the clear
}

TEST(SessionSummaryTest, ALargeChunkSummarisesLikeTheWholeOfIt) {
    // Large chunks are summarised from their last lines only; the outcome is
    // the whole chunk's.
    const auto repeat = [](const QByteArray &line, qsizetype bytes) {
        QByteArray out;
        while (out.size() < bytes) {
            out += line;
        }
        return out;
    };
    struct Case {
        const char *name;
        QByteArray chunk;
    };
    const Case cases[] = {
        {"coloured lines", repeat("\x1B[32mcompiling\x1B[0m unit 42 of 99\r\n", 1 << 20) + "\x1B[1mdone\x1B[0m 100%"},
        {"text only before a long blank tail", "the last words\r\n" + repeat("\x1B[K\r\n  \r\n", 200000)},
        {"characters of several bytes", repeat("caf\xC3\xA9 \xE6\xBC\xA2\xF0\x9F\x98\x80\n", 1 << 20)},
        {"no line feed at all", repeat("\x1B[2K\rprogress ", 1 << 20)},
    };
    for (const Case &c : cases) {
        Utf8StreamDecoder decoder;
        // The reference: the whole chunk decoded at once, stripped and summarised.
        const QString whole = SessionSummary::summarize(stripAnsi(decoder.decode(c.chunk)));
        SessionSummary summary;
        summary.add(c.chunk);
        EXPECT_EQ(summary.summary().value_or(QString()), whole) << c.name;
        // The decoder goes on from where the chunk ended.
        summary.add("\xC3");
        summary.add("\xA9!");
        EXPECT_EQ(summary.summary(), QStringLiteral("\u00E9!")) << c.name;
    }
}

TEST(SessionSummaryTest, NeverStartsWithHalfASurrogatePair) {
    // 31 units from the end fall between the two halves of the first emoji.
    const QString emoji = QStringLiteral("\U0001F600");
    // 34 units in all; the last 31 are the emoji's low half plus the 30 'b', so the half is
    // dropped and only the ellipsis and 30 'b' remain.
    const QString text = QStringLiteral("xx") + emoji + QString(30, u'b');
    SessionSummary summary;
    summary.add(text.toUtf8());
    ASSERT_TRUE(summary.summary().has_value());
    const QString line = *summary.summary();
    EXPECT_EQ(line, QStringLiteral("\u2026") + QString(30, u'b'));
    EXPECT_FALSE(line.at(1).isLowSurrogate());

    SessionSummary whole;
    // Here 33 units: the last 31 hold the whole emoji plus 29 'c', so it stays.
    whole.add((QStringLiteral("xx") + emoji + QString(29, u'c')).toUtf8());
    EXPECT_EQ(whole.summary(), QStringLiteral("\u2026") + emoji + QString(29, u'c'));
}

namespace {

// The summary made again after every chunk over the whole buffer, as the
// definition reads: the yardstick for the summary made only when read.
class EveryChunkSummary {
public:
    // For a chunk over twice kTail, text after the first line feed within its last kTail bytes is
    // summarised alone with a fresh decoder; a cut just after '\n' is always on a character
    // boundary. When that gives no text, the chunk goes through the normal path instead.
    void add(QByteArrayView chunk) {
        constexpr qsizetype kTail = 4 * SessionSummary::bufferLimit;
        if (chunk.size() > 2 * kTail) {
            const qsizetype from = chunk.size() - kTail;
            const qsizetype lf = QByteArrayView(chunk.data() + from, kTail).indexOf('\n');
            if (lf >= 0) {
                Utf8StreamDecoder fresh;
                const QString line = SessionSummary::summarize(stripAnsi(fresh.decode(chunk.sliced(from + lf + 1))));
                if (!line.isEmpty()) {
                    // The fresh decoder ended where the chunk ended, so it carries on with the
                    // next chunk.
                    _decoder = fresh;
                    _buffer.clear();
                    _summary = line;
                    return;
                }
            }
        }
        _buffer.append(_decoder.decode(chunk));
        const QString line = SessionSummary::summarize(stripAnsi(_buffer));
        if (!line.isEmpty()) {
            _summary = line;
        }
        // The buffer is cleared only after it has been summarised, so the summary of the text that
        // passed the limit survives the clear.
        if (_buffer.size() > SessionSummary::bufferLimit) {
            _buffer.clear();
        }
    }
    const std::optional<QString> &summary() const { return _summary; }

private:
    Utf8StreamDecoder _decoder;
    QString _buffer;
    std::optional<QString> _summary;
};

// Turns a summary into text so a mismatch prints either the quoted line or "(none)".
std::string shown(const std::optional<QString> &summary) {
    return summary ? '"' + summary->toStdString() + '"' : std::string("(none)");
}

// Feeds both the chunks and compares the summaries where `readAfter` says
// (the summary made when read must not depend on when it is read).
void expectSameSummaries(const std::vector<QByteArray> &chunks, const std::function<bool(size_t)> &readAfter,
                         const std::string &name) {
    EveryChunkSummary expected;
    SessionSummary summary;
    for (size_t i = 0; i < chunks.size(); ++i) {
        expected.add(chunks[i]);
        summary.add(chunks[i]);
        // The last chunk is always compared, so the read-at-the-end pattern still checks its one
        // result.
        if (readAfter(i) || i + 1 == chunks.size()) {
            ASSERT_EQ(shown(summary.summary()), shown(expected.summary())) << name << ", after chunk " << i;
        }
    }
}

// Three reading patterns: after every chunk, only after the last, and after chunks 1, 4, 7 and so
// on.
void expectSameSummariesAnyReading(const std::vector<QByteArray> &chunks, const std::string &name) {
    expectSameSummaries(chunks, [](size_t) { return true; }, name + " (read after every chunk)");
    expectSameSummaries(chunks, [](size_t) { return false; }, name + " (read at the end)");
    expectSameSummaries(chunks, [](size_t i) { return i % 3 == 1; }, name + " (read now and then)");
}

} // namespace

TEST(SessionSummaryTest, MadeWhenReadItIsTheSummaryOfEveryChunk) {
    // 5000 'x' and a line break, longer than the buffer, so the buffer is cleared within this
    // line.
    const QByteArray longLine = QByteArray(5000, 'x') + "\r\n";
    const QByteArray big = [] {
        QByteArray out;
        while (out.size() < 40000) {
            out += "\x1B[32mbuilding\x1B[0m step\r\n";
        }
        return out;
    }();
    struct Case {
        const char *name;
        std::vector<QByteArray> chunks;
    };
    const Case cases[] = {
        {"title split, then completed", {"\x1B]0;dev@box: ~/src", "\x07"}},
        {"title split, completed, then blanks", {"ok\r\n", "\x1B]0;dev@box: ~", "/src", "\x07", "\r\n", "\x1B[K"}},
        {"device-control string split", {"\x1BPq#0;2;0", "\x1B\\", "  "}},
        {"control sequence split", {"hello \x1B[3", "1mred\x1B[0m", " done"}},
        {"escape alone at the end", {"text\x1B", "[2J", "\x1B[H"}},
        {"character split", {"caf\xC3", "\xA9 ok"}},
        {"four-byte character in single bytes", {"a", "\xF0", "\x9F", "\x98", "\x80", "b"}},
        {"only escapes and blanks", {"\x1B[2J\x1B[H", "\r\n  ", "\x1B]0;t\x07"}},
        {"open title then text", {"\x1B]2;long ", "title with no end ", "and more"}},
        {"line longer than the buffer", {longLine.first(1000), longLine.sliced(1000, 1500), longLine.sliced(2500),
                                          "after the clear"}},
        {"escape cut by the clear", {QByteArray(4094, 'y'), "\x1B]0;ti", "tle\x07", "  "}},
        {"a large chunk", {"before", big, "after"}},
        {"a large chunk without a line feed", {QByteArray(40000, 'z'), "\x1B[K"}},
        {"a large chunk of blanks", {"kept", QByteArray(40000, ' ') + "\n  ", "\x1B]0;t"}},
    };
    for (const Case &c : cases) {
        expectSameSummariesAnyReading(c.chunks, c.name);
    }
}

TEST(SessionSummaryTest, MadeWhenReadItIsTheSummaryOfEveryChunkForRandomOutput) {
    // Output made of pieces that start, end and cut escape sequences and
    // characters, cut into random chunks.
    const QByteArray pieces[] = {"\x1B", "[", "]", "P", "\x07", "\\", "0;", "31m", "K", "a", "bc ", "\r\n", " ",
                                 "\xC3", "\xA9", "\xE2\x82", "\xAC", "\x1B[2J", "\x1B]0;t\x07",
                                 QByteArray(300, 'w')};
    QRandomGenerator random(11);
    for (int round = 0; round < 150; ++round) {
        QByteArray stream;
        // Every tenth round has up to 80 pieces instead of 30, and the stream is cut into chunks
        // of 1 to 12 bytes.
        const int length = 1 + int(random.bounded(round % 10 == 0 ? 80 : 30));
        for (int i = 0; i < length; ++i) {
            stream += pieces[random.bounded(int(std::size(pieces)))];
        }
        std::vector<QByteArray> chunks;
        for (qsizetype at = 0; at < stream.size();) {
            const qsizetype n = std::min<qsizetype>(stream.size() - at, 1 + random.bounded(12));
            chunks.push_back(stream.sliced(at, n));
            at += n;
        }
        expectSameSummariesAnyReading(chunks, "round " + std::to_string(round));
        // The ASSERT inside the helper returns only from the helper, so the loop stops here at the
        // first fatal failure.
        if (testing::Test::HasFatalFailure()) {
            return;
        }
    }
}
