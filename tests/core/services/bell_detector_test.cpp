// Where the output of a session rings the bell: BEL bytes outside string
// sequences ring, a BEL that ends a title (or another string) does not, and
// no cut between chunks changes that.
#include "core/services/bell_detector.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <vector>

namespace {

struct Case {
    const char *name;
    QByteArray bytes;
    std::vector<qsizetype> ringing; // offsets of the BEL bytes that ring
};

// What Debian's and Ubuntu's default bash prompt writes: the title, then the
// visible prompt.
const QByteArray kPrompt = QByteArrayLiteral("\x1b]0;dev@box: ~/src\x07" "dev@box:~/src$ ");

std::vector<Case> cases() {
    return {
        {"prompt", kPrompt, {}},
        {"prompt after prompt", kPrompt + "ls\r\n" + kPrompt, {}},
        {"bell", QByteArrayLiteral("done\x07"), {4}},
        {"bell between prompts", kPrompt + QByteArrayLiteral("\r\n\x07") + kPrompt, {kPrompt.size() + 2}},
        {"title ended by ST, then a bell", QByteArrayLiteral("\x1b]2;t\x1b\\\x07"), {7}},
        {"bell inside a control sequence", QByteArrayLiteral("\x1b[1\x07m"), {3}},
        {"bell right after ESC", QByteArrayLiteral("\x1b\x07"), {1}},
        {"device-control string", QByteArrayLiteral("\x1bPq#0\x07"), {}},
        {"application string", QByteArrayLiteral("\x1b_x\x07" "a\x07"), {5}},
        {"title inside tmux's passthrough",
         QByteArrayLiteral("\x1bPtmux;\x1b\x1b]0;t\x07\x1b\\\x07"), {16}},
        {"cancelled title", QByteArrayLiteral("\x1b]0;t\x18\x07"), {6}},
        {"escape escape title", QByteArrayLiteral("\x1b\x1b]0;t\x07"), {}},
        {"charset designation then bell", QByteArrayLiteral("\x1b(B\x07"), {3}},
        {"two-part title", QByteArrayLiteral("\x1b]0;a\x1b]0;b\x07\x07"), {11}},
    };
}

bool ringsIn(const Case &c, qsizetype from, qsizetype to) {
    for (qsizetype at : c.ringing) {
        if (at >= from && at < to) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(BellDetector, RingsForBellsOutsideStringSequencesWhereverTheChunksAreCut) {
    for (const Case &c : cases()) {
        for (qsizetype at : c.ringing) {
            ASSERT_EQ(c.bytes.at(at), '\x07') << c.name;
        }
        {
            BellDetector whole;
            EXPECT_EQ(whole.feed(c.bytes), !c.ringing.empty()) << c.name;
        }
        // Every cut into two chunks, and one byte at a time.
        for (qsizetype cut = 0; cut <= c.bytes.size(); ++cut) {
            BellDetector split;
            EXPECT_EQ(split.feed(QByteArrayView(c.bytes).first(cut)), ringsIn(c, 0, cut)) << c.name << " cut " << cut;
            EXPECT_EQ(split.feed(QByteArrayView(c.bytes).sliced(cut)), ringsIn(c, cut, c.bytes.size()))
                << c.name << " cut " << cut;
        }
        BellDetector bytes;
        for (qsizetype i = 0; i < c.bytes.size(); ++i) {
            EXPECT_EQ(bytes.feed(QByteArrayView(c.bytes).sliced(i, 1)), ringsIn(c, i, i + 1)) << c.name << " byte " << i;
        }
    }
}

TEST(BellDetector, StateCarriesOverFromChunkToChunk) {
    BellDetector detector;
    EXPECT_FALSE(detector.feed(QByteArrayLiteral("\x1b]0;a long ti")));
    EXPECT_FALSE(detector.feed(QByteArrayLiteral("tle that goes on")));
    EXPECT_FALSE(detector.feed(QByteArrayLiteral("\x07prompt$ ")));
    EXPECT_TRUE(detector.feed(QByteArrayLiteral("\x07")));
}
