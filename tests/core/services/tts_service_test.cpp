#include "core/services/tts_service.h"

#include "support/event_loop.h"

#include <gtest/gtest.h>


using namespace std::chrono_literals;

namespace {

// A short flush delay keeps the tests quick; the behaviour is the same.
class TtsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        QObject::connect(&tts, &TtsService::speakRequested, [this](const QString &text) { spoken.append(text); });
    }

    QStringList waitForSpeech() {
        runUntil([&] { return !tts.isFlushPending(); }, 2s);
        return spoken;
    }

    TtsService tts{60ms};
    QStringList spoken;
};

} // namespace

TEST_F(TtsServiceTest, ChunksWithinTheDelayAreSpokenOnce) {
    tts.init();
    tts.setLanguage(QStringLiteral("en-US"));
    tts.addText(QStringLiteral("a"));
    tts.addText(QStringLiteral("b"));
    // Each chunk is gathered after a blank; the spoken line keeps it.
    EXPECT_EQ(waitForSpeech(), QStringList{QStringLiteral(" a b")});
    EXPECT_TRUE(tts.bufferedText().isEmpty());
}

TEST_F(TtsServiceTest, EscapesAndBlanksAloneChangeNothing) {
    tts.addText(QStringLiteral("\x1B[31m \x1B]0;title\x07  \r\n"));
    EXPECT_FALSE(tts.isFlushPending());
    EXPECT_TRUE(tts.bufferedText().isEmpty());
    // Colours go; a character-set selection is not this service's business.
    tts.addText(QStringLiteral("\x1B[1;32mgreen\x1B[0m \x1B(Bplain"));
    EXPECT_EQ(waitForSpeech(), QStringList{QStringLiteral(" green \x1B(Bplain")});
}

TEST_F(TtsServiceTest, LastEightNonBlankLines) {
    QString text;
    for (int i = 1; i <= 12; ++i) {
        text += QStringLiteral("line %1\n\n   \n").arg(i);
    }
    tts.addText(text);
    EXPECT_EQ(waitForSpeech(), QStringList{QStringLiteral("line 5 line 6 line 7 line 8 line 9 line 10 line 11 line 12")});
}

TEST_F(TtsServiceTest, StopCancelsThePendingFlush) {
    tts.addText(QStringLiteral("never spoken"));
    tts.stop();
    EXPECT_FALSE(tts.isFlushPending());
    runUntil([] { return false; }, 150ms);
    EXPECT_TRUE(spoken.isEmpty());
}

TEST_F(TtsServiceTest, BufferStaysBoundedWhileOutputNeverPauses) {
    // Output that keeps arriving: nothing is flushed, but only what the next
    // flush can use is kept, and that flush speaks exactly what it would
    // have spoken from everything.
    QString everything;
    for (int i = 0; i < 20000; ++i) {
        const QString chunk = QStringLiteral("build step %1\r\n\r\n  warning %1\r\nstatus %1").arg(i);
        tts.addText(chunk);
        everything += QLatin1Char(' ') + chunk.trimmed();
        ASSERT_LT(tts.bufferedText().size(), 40 * 1024);
    }
    QStringList lines;
    for (const QString &line : everything.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty()) {
            lines.append(line);
        }
    }
    const QString expected = lines.mid(lines.size() - 8).join(QLatin1Char(' '));
    EXPECT_EQ(waitForSpeech(), QStringList{expected});
}

TEST_F(TtsServiceTest, ALineThatNeverEndsKeepsItsEnd) {
    for (int i = 0; i < 20000; ++i) {
        tts.addText(QStringLiteral("progress %1").arg(i));
    }
    // Pruned once the text doubles, so never more than twice the cap.
    EXPECT_LE(tts.bufferedText().size(), 2 * TtsService::maxLineLength + 64);
    const QStringList texts = waitForSpeech();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts.front().endsWith(QStringLiteral("progress 19998 progress 19999")));
    EXPECT_LE(texts.front().size(), 2 * TtsService::maxLineLength + 64);
}
