/*
 * Tests for buildViewerPage and ViewerBrowser. Each test builds a page from a text and a path,
 * usually shows its document in a ViewerBrowser window, and then checks the result through the
 * document's text and formats, the widget's tool tips and keys, or the pixels of a grab. The
 * anonymous-namespace helpers supply the shared pieces: a build call on the current thread, a FIFO
 * probe that tells whether anything opened a path, a red-pixel scan and a fixed-size window setup.
 * Some tests set dark brightness on the process-wide ThemeController first, and the pixel checks
 * compare against fixed greys. boundedPlainText and convertMarkdown are also tested directly with
 * small inputs and limits.
 */
#include "features/viewer/viewer_page.h"

#include "lib/async/errors.h"
#include "shared/theme.h"
#include "shared/theme_controller.h"
#include "shared/widgets/focus_ring.h"
#include "shared/widgets/themed.h"
#include "support/event_loop.h"
#include "support/user_input.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextTable>
#include <QThread>
#include <QToolTip>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every test builds through here, passing the thread the test runs on, the same thread that later
// shows and inspects the page. The limits default to a default-constructed ViewerPageLimits.
ViewerPage build(const QString &text, const QString &path, const ViewerPageLimits &limits = {}) {
    return buildViewerPage(text, path, QThread::currentThread(), limits);
}

// Nobody has the FIFO open for reading: a writer that does not wait is
// refused with ENXIO.
bool fifoUnopened(const QString &fifo) {
    // O_NONBLOCK makes the open return at once. It succeeds only when a reader already holds the
    // FIFO and otherwise fails with ENXIO, so the probe itself never blocks the test.
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    // A successful open means some reader has the FIFO open, so it has been touched. The probe's
    // own descriptor is closed before reporting that.
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    // Any other errno, for example ENOENT if the FIFO were gone, does not count as proof that the
    // FIFO stayed unopened.
    return errno == ENXIO;
}

// Looks at every pixel for a strong red: red above 200, green and blue both below 60. This is the
// colour of the Qt::red test image if any reference to it were loaded and drawn.
bool hasRedPixel(const QImage &image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60) {
                return true;
            }
        }
    }
    return false;
}

// Shows `document` in `browser` as a window of 600 by 500 and lets it paint.
[[nodiscard]] bool showInWindow(ViewerBrowser &browser, std::unique_ptr<LockedTextDocument> document) {
    // The fixed 600 by 500 size gives every pixel test the same viewport to measure in.
    browser.resize(600, 500);
    browser.showPage(std::move(document));
    // The result of showing the window is kept for the caller to assert on. processEvents then
    // lets pending layout and paint events run before anything grabs the window.
    const bool shown = user::showWindow(&browser);
    QCoreApplication::processEvents();
    return shown;
}

QString repeated(const QString &piece, int times) {
    QString text;
    text.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

} // namespace

// Every kind of outside reference points at either a red PNG or a FIFO: a stylesheet link,
// background images, img sources (absolute, relative, file URL and data URL), a table background,
// and a link with a title. The test checks that nothing red is drawn and that no reader ever opens
// the FIFO.
TEST(ViewerPage, LoadsNothingAndOpensNothing) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    // Any open of this FIFO by the page code would make fifoUnopened report false, so the FIFO
    // shows whether a reference was followed at all.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QImage red(64, 64, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString png = dir.filePath(QStringLiteral("red.png"));
    ASSERT_TRUE(red.save(png));
    // The current directory becomes the temporary one so that the relative src "red.png" would
    // resolve to the red image if relative references were followed.
    QDir::setCurrent(dir.path());
    QByteArray pngBytes;
    {
        QFile f(png);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        pngBytes = f.readAll();
    }
    // %1 is the FIFO, %2 the PNG's absolute path and %3 the PNG's bytes in base64. Each reference
    // form therefore has something real behind it that would show red or touch the FIFO.
    const QString html =
        QStringLiteral("<html><head><link rel=stylesheet href=\"%1\"></head>"
                       "<body style=\"background-image: url('%2')\">"
                       "<p><img src=\"%1\"> <img src=\"%2\"> <img src=\"red.png\"> <img src=\"file://%2\"> "
                       "<img src=\"data:image/png;base64,%3\"></p>"
                       "<table background=\"%2\"><tr><td style=\"background-image:url(%1)\">cell</td></tr></table>"
                       "<p><a href=\"%1\" title=\"&lt;img src=%1&gt;\">a link with a title</a></p>"
                       "<p><span title=\"&lt;b&gt;bold&lt;/b&gt;\">titled</span></p></body></html>")
            .arg(fifo, png, QString::fromLatin1(pngBytes.toBase64()));
    // plainText false shows the page was built as rich text, so the references really went through
    // the HTML path rather than the plain-text fallback.
    ViewerPage page = build(html, QStringLiteral("/h/v.html"));
    ASSERT_FALSE(page.plainText);
    ViewerBrowser browser;
    ASSERT_TRUE(showInWindow(browser, std::move(page.document)));
    const QImage shot = browser.grab().toImage();
    // Both are checked right after the first paint, before any user input.
    EXPECT_FALSE(hasRedPixel(shot));
    EXPECT_TRUE(fifoUnopened(fifo));

    // A link click and a hover over the titles: nothing opened, nothing loaded.
    const QTextDocument *document = browser.document();
    // For each needle, the loop clicks two characters into it and then sends a ToolTip help event
    // at the same point, as a hover would.
    for (const QString &needle : {QStringLiteral("a link with a title"), QStringLiteral("titled")}) {
        const QTextCursor found = document->find(needle);
        ASSERT_FALSE(found.isNull());
        QTextCursor at(found);
        // Adding 2 puts the cursor inside the word, so the centre of its rect lies on the text
        // itself and not on the boundary with the text before it.
        at.setPosition(found.selectionStart() + 2);
        const QPoint pos = browser.cursorRect(at).center();
        user::click(browser.viewport(), pos);
        QHelpEvent hover(QEvent::ToolTip, pos, browser.viewport()->mapToGlobal(pos));
        QApplication::sendEvent(browser.viewport(), &hover);
        QCoreApplication::processEvents();
        if (needle == QStringLiteral("titled")) {
            // The title's markup arrives as text: the tip equals plainToolTip applied to the
            // literal "<b>bold</b>" that the &lt; and &gt; entities decode to.
            EXPECT_EQ(QToolTip::text(), plainToolTip(QStringLiteral("<b>bold</b>")));
        }
    }
    // The same document object and an empty source show that neither the click nor the hover
    // replaced the page or navigated anywhere.
    EXPECT_EQ(browser.document(), document);
    EXPECT_TRUE(browser.source().isEmpty());
    // The same checks are repeated after the interaction, since a click or a tool tip could have
    // triggered a load that the first paint did not.
    EXPECT_TRUE(fifoUnopened(fifo));
    EXPECT_FALSE(hasRedPixel(browser.grab().toImage()));
}

// Checks which texts become Markdown, which HTML is wrapped in the viewer's template and which is
// kept as given, and that the style colours win over a page's own.
TEST(ViewerPage, KindsAndStyleMap) {
    // Markdown by its ending in any case, with the GitHub extensions.
    ViewerPage md = build(QStringLiteral("# Title\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~ https://x.example\n\n- [x] done\n"),
                          QStringLiteral("/h/NOTES.MD"));
    ASSERT_FALSE(md.plainText);
    // The generated HTML shows the heading, the pipe table and the bare URL turned into a link.
    EXPECT_TRUE(md.html.contains(QStringLiteral("<h1>Title</h1>")));
    EXPECT_TRUE(md.html.contains(QStringLiteral("<table>")));
    EXPECT_TRUE(md.html.contains(QStringLiteral("<a href=\"https://x.example\">")));
    // Strikethrough and task lists in forms the renderer shows.
    const QString shownText = md.document->toPlainText();
    EXPECT_TRUE(shownText.contains(QStringLiteral("\u2611 done"))) << shownText.toStdString();
    bool struck = false;
    // The loop walks every fragment of every block. The fragment whose text is exactly "gone" must
    // carry strike-out, which shows the ~~ markup reached the document's formats and not only the
    // HTML.
    for (QTextBlock block = md.document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().text() == QStringLiteral("gone")) {
                struck = it.fragment().charFormat().fontStrikeOut();
            }
        }
    }
    EXPECT_TRUE(struck);
    ViewerPage boxes = build(QStringLiteral("<p><input type=\"checkbox\"> a <INPUT TYPE=checkbox CHECKED> b</p>"),
                             QStringLiteral("/h/v.html"));
    EXPECT_EQ(boxes.document->toPlainText().trimmed(), QStringLiteral("\u2610 a \u2611 b"));

    // A document after blank lines is kept as it is; <HTML> goes into the template.
    ViewerPage doc = build(QStringLiteral("\n\n<!DOCTYPE html><html><body><p>own</p></body></html>"),
                           QStringLiteral("/h/v.html"));
    // Leading blank lines do not hide the doctype, so the template's marker style "line-height:
    // 1.65" is absent.
    EXPECT_FALSE(doc.html.contains(QStringLiteral("line-height: 1.65")));
    ViewerPage upper = build(QStringLiteral("<HTML><body><p>x</p></body></HTML>"), QStringLiteral("/h/v.html"));
    // An uppercase <HTML> without a doctype is wrapped in the template, so the marker style
    // appears.
    EXPECT_TRUE(upper.html.contains(QStringLiteral("line-height: 1.65")));
    // "<b" in plain text is read as a tag.
    ViewerPage fragment = build(QStringLiteral("a <b>bold</b> word"), QStringLiteral("/h/v.txt"));
    // A .txt text containing "<b" is rendered as markup, so only the words remain in the shown
    // text.
    EXPECT_EQ(fragment.document->toPlainText().trimmed(), QStringLiteral("a bold word"));

    // The style map wins over a white page's own styles.
    ViewerPage white = build(QStringLiteral("<!DOCTYPE html><html><head><style>body { background: #ffffff; color: #000000 }"
                                            " h1 { color: #000000 }</style></head><body><h1>Head</h1><p>text</p></body></html>"),
                             QStringLiteral("/h/v.html"));
    // The page asks for a white background and black text. The root frame still takes 0x1e1e1e,
    // the h1 becomes white and the paragraph becomes 0xe0e0e0.
    QTextDocument *document = white.document.get();
    EXPECT_EQ(document->rootFrame()->frameFormat().background().color(), QColor(0x1e, 0x1e, 0x1e));
    const QTextBlock heading = document->begin();
    EXPECT_EQ(heading.text(), QStringLiteral("Head"));
    EXPECT_EQ(heading.begin().fragment().charFormat().foreground().color(), QColor(Qt::white));
    EXPECT_EQ(heading.next().begin().fragment().charFormat().foreground().color(), QColor(0xe0, 0xe0, 0xe0));
}

// Each row is built with default limits. Rows marked plain must fall back to plain text, have no
// line longer than maxPlainLineLength, keep every character, and still show and repaint. The other
// rows only need to produce a document.
TEST(ViewerPage, HostilePagesEndAsPageOrPlainText) {
    struct Row {
        const char *what;
        QString text;
        QString path;
        bool plain;
    };
    // Rows pair a size that must be refused with a close one that must pass. Examples are 25
    // nested tables against 6, 20000 open divs against 20000 closed ones, and one paragraph of
    // 14000 words against ten paragraphs of 10000 words each.
    const QList<Row> rows{
        {"tables nested 25 deep", repeated(QStringLiteral("<table><tr><td>"), 25) + QStringLiteral("x"),
         QStringLiteral("/h/v.html"), true},
        {"tables nested 3000 deep", repeated(QStringLiteral("<table><tr><td>"), 3000), QStringLiteral("/h/v.html"), true},
        {"10000 by 10 table",
         QStringLiteral("<table>") + repeated(QStringLiteral("<tr>") + repeated(QStringLiteral("<td>c</td>"), 10) +
                                                  QStringLiteral("</tr>"),
                                              10000) +
             QStringLiteral("</table>"),
         QStringLiteral("/h/v.html"), true},
        {"20000 nested divs", repeated(QStringLiteral("<div>"), 20000), QStringLiteral("/h/v.html"), true},
        {"six nested tables are fine", repeated(QStringLiteral("<table><tr><td>"), 6) + QStringLiteral("x"),
         QStringLiteral("/h/v.html"), false},
        {"closed divs are flat", repeated(QStringLiteral("<div>x</div>"), 20000), QStringLiteral("/h/v.html"), false},
        {"unclosed paragraphs and items are flat",
         repeated(QStringLiteral("<p>x"), 2000) + QStringLiteral("<ul>") + repeated(QStringLiteral("<li>y"), 2000),
         QStringLiteral("/h/v.html"), false},
        {"Markdown nesting 20000 quotes deep", repeated(QStringLiteral(">"), 20000) + QStringLiteral(" x"),
         QStringLiteral("/h/deep.md"), true},
        {"cmark autolink input at 1 MiB", repeated(QStringLiteral("www.a_"), (1 << 20) / 6), QStringLiteral("/h/a.md"),
         false}, // a page, or plain text once the converter runs out of time
        {"cmark table rows at 1 MiB", QStringLiteral("|a|\n|-|\n") + repeated(QStringLiteral("|\n"), (1 << 20) / 2),
         QStringLiteral("/h/t.md"), true}, // one paragraph of 1 MiB
        {"a paragraph past the block text limit",
         QStringLiteral("<p>a</p><p>") + repeated(QStringLiteral("word "), 14000) + QStringLiteral("</p>"),
         QStringLiteral("/h/v.html"), true},
        {"paragraphs each within the limit",
         repeated(QStringLiteral("<p>") + repeated(QStringLiteral("word "), 10000) + QStringLiteral("</p>"), 10),
         QStringLiteral("/h/v.html"), false},
        {"1 MiB on one line past the nesting limit",
         repeated(QStringLiteral("<div>"), 600) + repeated(QStringLiteral("x\U0001F600"), (1 << 20) / 3),
         QStringLiteral("/h/v.html"), true},
    };
    // Read only for its default maxPlainLineLength, which matches the defaults that build uses.
    const ViewerPageLimits limits;
    for (const Row &row : rows) {
        ViewerPage page = build(row.text, row.path);
        if (row.plain) {
            EXPECT_TRUE(page.plainText) << row.what;
            // Long lines come in pieces the renderer lays out quickly; the
            // text itself is all there.
            int longest = 0;
            // block.length() includes the block separator, hence the minus one. The result is the
            // longest line the fallback produced.
            for (QTextBlock block = page.document->begin(); block.isValid(); block = block.next()) {
                longest = std::max(longest, block.length() - 1);
            }
            EXPECT_LE(longest, limits.maxPlainLineLength) << row.what;
            // Newlines are removed on both sides because the fallback inserts breaks into long
            // lines. What remains must match the input character for character.
            EXPECT_EQ(page.document->toPlainText().remove(QLatin1Char('\n')), QString(row.text).remove(QLatin1Char('\n')))
                << row.what;
            // Showing, loading and repainting the plain document synchronously checks that the
            // fallback can be laid out and drawn in a real window.
            ViewerBrowser browser;
            browser.resize(600, 400);
            browser.show();
            browser.showPage(std::move(page.document));
            browser.repaint();
        } else {
            ASSERT_NE(page.document, nullptr) << row.what;
        }
    }
}

TEST(ViewerPage, CodeIsMonospacedInOneBoxPicturesAndLinksSayWhatTheyAre) {
    const QString markdown = QStringLiteral(
        "Some `inline => code` text\n\n"
        "```\nline1 ==> x\nline2 != y\n```\n\n"
        "after the block\n\n"
        "![Diagram of the flow](flow.png) ![](pics/arch.svg?v=2) [docs](https://example.test/docs)\n");
    ViewerPage page = build(markdown, QStringLiteral("/h/NOTES.md"));
    ASSERT_FALSE(page.plainText);
    ViewerBrowser browser;
    ASSERT_TRUE(showInWindow(browser, std::move(page.document)));
    QTextDocument *document = browser.document();

    // Code, inline and in blocks, in the application's mono family, drawn
    // without ligatures; the prose stays in its own family.
    auto formatOf = [&](const QString &needle) {
        const QTextCursor found = document->find(needle);
        EXPECT_FALSE(found.isNull()) << needle.toStdString();
        QTextCursor at(document);
        at.setPosition(found.selectionStart() + 1);
        return at.charFormat();
    };
    for (const QString &code : {QStringLiteral("inline => code"), QStringLiteral("line1 ==> x"), QStringLiteral("line2 != y")}) {
        const QFont font = formatOf(code).font();
        // QFontInfo reports the family actually resolved. PreferNoShaping is the strategy flag
        // that keeps => and != from being drawn as ligatures.
        EXPECT_EQ(QFontInfo(font).family(), monoFamily()) << code.toStdString();
        EXPECT_TRUE(font.styleStrategy() & QFont::PreferNoShaping) << code.toStdString();
    }
    EXPECT_NE(QFontInfo(formatOf(QStringLiteral("after the block")).font()).family(), monoFamily());

    // The block's lines sit in one box of one colour, with nothing after
    // the last line.
    const QTextCursor line1 = document->find(QStringLiteral("line1 ==> x"));
    // frameAt returns the innermost frame at the position. Anything other than the root frame
    // means the code block sits in a box of its own.
    QTextFrame *box = document->frameAt(line1.selectionStart());
    ASSERT_NE(box, document->rootFrame());
    QStringList lines;
    // Iterating the frame lists exactly its blocks. Getting just the two lines means the closing
    // fence left no empty block behind.
    for (auto it = box->begin(); !it.atEnd(); ++it) {
        lines.append(it.currentBlock().text());
    }
    EXPECT_EQ(lines, (QStringList{QStringLiteral("line1 ==> x"), QStringLiteral("line2 != y")}));
    auto lineRect = [&](const QString &needle, bool end) {
        const QTextCursor found = document->find(needle);
        QTextCursor at(document);
        at.setPosition(end ? found.selectionEnd() : found.selectionStart());
        return browser.cursorRect(at);
    };
    const QRect first = lineRect(QStringLiteral("line1 ==> x"), false);
    const QRect last = lineRect(QStringLiteral("line2 != y"), true);
    const QImage shot = browser.viewport()->grab().toImage();
    const QColor code(0x2d, 0x2d, 0x2d);
    // Six pixels left of the first line's caret lies in the box's padding and clear of any glyph,
    // so that column shows only the box colour.
    const int x = first.left() - 6; // in the box's padding, left of the text
    // Every row from 6 above the first line to 6 below the last must be the code colour. That
    // proves the two lines share one unbroken box.
    for (int y = first.top() - 6; y <= last.bottom() + 6; ++y) {
        ASSERT_EQ(shot.pixelColor(x, y), code) << "y " << y << " between " << first.top() << " and " << last.bottom();
    }
    // Below the last line only the box's padding, no empty line.
    int below = last.bottom();
    while (below < shot.height() - 1 && shot.pixelColor(x, below + 1) == code) {
        ++below;
    }
    int above = first.top();
    while (above > 0 && shot.pixelColor(x, above - 1) == code) {
        --above;
    }
    // As much room under the last line as over the first (the padding and
    // the line's own leading), not another line.
    EXPECT_LE(below - last.bottom(), first.top() - above + last.height() / 2)
        << "an empty strip under the code: " << below - last.bottom() << " px under, " << first.top() - above
        << " px over";
    // Two pixels past the box's lower end the page's own 0x1e1e1e must be back.
    EXPECT_EQ(shot.pixelColor(x, below + 2), QColor(0x1e, 0x1e, 0x1e));

    // A picture that is never loaded shows what it was; a link where it leads.
    const QString shown = document->toPlainText();
    // Images are never loaded. The alt text shows in brackets, and with an empty alt the file name
    // shows, taken from the path without its ?v=2 query.
    EXPECT_TRUE(shown.contains(QStringLiteral("[Diagram of the flow]"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("[arch.svg]"))) << shown.toStdString();
    const QTextCursor link = document->find(QStringLiteral("docs"));
    ASSERT_FALSE(link.isNull());
    QTextCursor inLink(document);
    inLink.setPosition(link.selectionStart() + 2);
    const QPoint pos = browser.cursorRect(inLink).center();
    QHelpEvent hover(QEvent::ToolTip, pos, browser.viewport()->mapToGlobal(pos));
    QApplication::sendEvent(browser.viewport(), &hover);
    // Hovering over the link must give its target URL as the tip.
    EXPECT_EQ(QToolTip::text(), QStringLiteral("https://example.test/docs"));
}

// A tool's own HTML page: its pre block holds just its lines, and the box
// starts below the paragraph before it rather than over its last line.
TEST(ViewerPage, AnHtmlCodeBlockStartsWithItsFirstLineBelowTheParagraphBefore) {
    const QString html = QStringLiteral(
        "<html><body><h1>Build notes</h1>\n<p>The tool printed <code>==&gt; done</code> while it ran.</p>\n"
        "<pre><code>make -j3 ==&gt; ok\nif (a != b) return a =&gt; b;\n</code></pre>\n"
        "<p>Text after the code block.</p></body></html>\n");
    // Dark brightness is set on the shared ThemeController so that the code and page greys below
    // apply. The setting stays in place for the tests that run after this one.
    ThemeController::instance().setBrightness(Brightness::dark);
    ViewerPage page = build(html, QStringLiteral("/h/.quorvane/box.html"));
    ASSERT_FALSE(page.plainText);
    ViewerBrowser browser;
    ASSERT_TRUE(showInWindow(browser, std::move(page.document)));
    QTextDocument *document = browser.document();
    // The &gt; entities are decoded, so the document holds "==>" and "=>".
    const QTextCursor first = document->find(QStringLiteral("make -j3 ==> ok"));
    ASSERT_FALSE(first.isNull());
    QTextFrame *box = document->frameAt(first.selectionStart());
    ASSERT_NE(box, document->rootFrame());
    QStringList lines;
    for (auto it = box->begin(); !it.atEnd(); ++it) {
        lines.append(it.currentBlock().text());
    }
    EXPECT_EQ(lines, (QStringList{QStringLiteral("make -j3 ==> ok"), QStringLiteral("if (a != b) return a => b;")}));

    // In the window's pixels: under the paragraph's line (its descenders
    // included) the page's own colour, then the box with as much of its
    // colour over the first line as under the last.
    auto caret = [&](const QString &needle, bool end) {
        const QTextCursor found = document->find(needle);
        QTextCursor at(document);
        at.setPosition(end ? found.selectionEnd() : found.selectionStart());
        return browser.cursorRect(at);
    };
    const QRect paragraph = caret(QStringLiteral("while it ran."), true);
    const QRect firstLine = caret(QStringLiteral("make -j3 ==> ok"), false);
    const QRect lastLine = caret(QStringLiteral("if (a != b) return a => b;"), true);
    const QImage shot = browser.viewport()->grab().toImage();
    const QColor code(0x2d, 0x2d, 0x2d);
    const QColor pageColour(0x1e, 0x1e, 0x1e);
    const int x = firstLine.left() - 6;
    // On the bottom row of the paragraph's caret, the box colour would mean the box reaches up
    // over that line. The page colour there shows the box starts below it.
    EXPECT_EQ(shot.pixelColor(x, paragraph.bottom()), pageColour) << "the box covers the line above it";
    int above = firstLine.top();
    while (above > 0 && shot.pixelColor(x, above - 1) == code) {
        --above;
    }
    int below = lastLine.bottom();
    while (below < shot.height() - 1 && shot.pixelColor(x, below + 1) == code) {
        ++below;
    }
    // This mirrors the check in the Markdown test the other way round: the room over the first
    // line may be at most the room under the last plus half a line.
    EXPECT_LE(firstLine.top() - above, below - lastLine.bottom() + firstLine.height() / 2)
        << "an empty strip over the code: " << firstLine.top() - above << " px over, " << below - lastLine.bottom()
        << " px under";
}

TEST(ViewerPage, PlainTextLinesAreBroken) {
    const QString face = QStringLiteral("\U0001F600");
    struct Row {
        const char *what;
        QString text;
        int limit;
        QString expected;
    };
    const QList<Row> rows{
        {"short lines stay", QStringLiteral("ab\ncd\n"), 4, QStringLiteral("ab\ncd\n")},
        {"a long line in pieces", QStringLiteral("abcdefghij\nxy"), 4, QStringLiteral("abcd\nefgh\nij\nxy")},
        {"exactly the limit", QStringLiteral("abcd\nabcd"), 4, QStringLiteral("abcd\nabcd")},
        {"a pair is never split", QStringLiteral("abc") + face, 4, QStringLiteral("abc\n") + face},
        {"empty", QString(), 4, QString()},
    };
    for (const Row &row : rows) {
        // With limit 4, lines at or under the limit are untouched and a 10-character line becomes
        // pieces of 4, 4 and 2. A surrogate pair that would straddle the limit moves whole to the
        // next line, giving "abc" and then the face.
        EXPECT_EQ(boundedPlainText(row.text, row.limit), row.expected) << row.what;
    }
}

TEST(ViewerPage, ConverterLimits) {
    ViewerPageLimits limits;
    limits.markdownOutputLimit = 100;
    // 100 repeats of "word " is 500 characters of input. The converted output runs past
    // markdownOutputLimit 100, so convertMarkdown throws Error.
    EXPECT_THROW(convertMarkdown(repeated(QStringLiteral("word "), 100), limits), Error);
    // Past the output limit the page is the Markdown source as plain text.
    ViewerPage page = build(repeated(QStringLiteral("word "), 100), QStringLiteral("/h/x.md"), limits);
    EXPECT_TRUE(page.plainText);
    // With default limits a short input converts normally to a paragraph with emphasis.
    EXPECT_EQ(convertMarkdown(QStringLiteral("*x*")).trimmed(), QStringLiteral("<p><em>x</em></p>"));
    // Raw HTML stays; the tag filter defuses the dangerous tags.
    const QString raw = convertMarkdown(QStringLiteral("<b>x</b>\n\n<script>y</script>\n"));
    EXPECT_TRUE(raw.contains(QStringLiteral("<b>x</b>")));
    // <b> passes through untouched. The filter escapes only the opening bracket of <script>, so it
    // is shown as text.
    EXPECT_TRUE(raw.contains(QStringLiteral("&lt;script>")));
}

// The first two heading levels have a rule under them, below the text and
// above what follows, in the page's own greys.
TEST(ViewerPage, HeadingsOfTheFirstTwoLevelsHaveARuleUnderThem) {
    const struct {
        QString source;
        QString path;
    } pages[] = {
        {QStringLiteral("# Build notes\n\nFirst paragraph.\n\n## Steps\n\nSecond paragraph.\n"),
         QStringLiteral("/h/.quorvane/notes.md")},
        {QStringLiteral("<html><body><h1>Build notes</h1><p>First paragraph.</p><h2>Steps</h2>"
                        "<p>Second paragraph.</p></body></html>"),
         QStringLiteral("/h/.quorvane/notes.html")},
    };
    // Dark brightness again, so that the two rule greys below apply.
    ThemeController::instance().setBrightness(Brightness::dark);
    for (const auto &source : pages) {
        SCOPED_TRACE(source.path.toStdString());
        ViewerPage page = build(source.source, source.path);
        ASSERT_FALSE(page.plainText);
        ViewerBrowser browser;
        ASSERT_TRUE(showInWindow(browser, std::move(page.document)));
        QTextDocument *document = browser.document();
        const QImage shot = browser.viewport()->grab().toImage();
        auto lineBox = [&](const QString &needle) {
            const QTextCursor found = document->find(needle);
            EXPECT_FALSE(found.isNull()) << needle.toStdString();
            QTextCursor at(document);
            at.setPosition(found.selectionStart());
            return browser.cursorRect(at);
        };
        // The h1 rule is expected in 0x444444 and the h2 rule in the lighter-valued 0x333333.
        const struct {
            QString heading;
            QString next;
            QColor rule;
        } cases[] = {
            {QStringLiteral("Build notes"), QStringLiteral("First paragraph."), QColor(0x44, 0x44, 0x44)},
            {QStringLiteral("Steps"), QStringLiteral("Second paragraph."), QColor(0x33, 0x33, 0x33)},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.heading.toStdString());
            const QRect heading = lineBox(c.heading);
            const QRect next = lineBox(c.next);
            int found = -1;
            // Scans the middle column between the heading caret's bottom and the next line's top
            // for the first pixel of the rule colour.
            for (int y = heading.bottom() + 1; y < next.top(); ++y) {
                if (shot.pixelColor(shot.width() / 2, y) == c.rule) {
                    found = y;
                    break;
                }
            }
            // found stays -1 when no row matches, which fails this comparison.
            EXPECT_GT(found, heading.bottom()) << "no rule between the heading and what follows";
        }
        // A plain paragraph has none.
        const QRect first = lineBox(QStringLiteral("First paragraph."));
        const QRect second = lineBox(QStringLiteral("Steps"));
        // Between the first paragraph and the Steps heading, no row in the centre column may have
        // the h1 rule's colour.
        for (int y = first.bottom() + 1; y < second.top(); ++y) {
            EXPECT_NE(shot.pixelColor(shot.width() / 2, y), QColor(0x44, 0x44, 0x44)) << y;
        }
    }
}

// The keys on a page: Tab goes from link to link, Enter on one asks for it
// to be opened (a click on it still opens nothing), and the focused page
// shows the focus ring and no text caret.
TEST(ViewerPage, LinksAreTabStopsEnterOpensTheFocusedOneAndThePageShowsTheRing) {
    installKitInputRules();
    ViewerPage page = build(QStringLiteral("<p>Intro text.</p><p><a href=\"https://127.0.0.1/first\">first</a> and "
                                           "<a href=\"https://127.0.0.1/second\">second</a></p><p>Outro.</p>"),
                            QStringLiteral("/h/v.html"));
    ViewerBrowser browser;
    QList<QUrl> requested;
    // Collects every URL the browser asks to open, so the test can count requests from both keys
    // and clicks.
    QObject::connect(&browser, &ViewerBrowser::linkOpenRequested, [&](const QUrl &url) { requested.append(url); });
    ASSERT_TRUE(showInWindow(browser, std::move(page.document)));
    browser.setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(browser.hasFocus());

    // The keys: no caret to move, Tab to the first link, again to the second.
    EXPECT_FALSE(browser.textInteractionFlags() & Qt::TextSelectableByKeyboard);
    user::key(&browser, Qt::Key_Tab);
    EXPECT_EQ(browser.textCursor().selectedText(), QStringLiteral("first"));
    user::key(&browser, Qt::Key_Tab);
    EXPECT_EQ(browser.textCursor().selectedText(), QStringLiteral("second"));
    EXPECT_TRUE(browser.hasFocus());
    // Return with the second link selected emits linkOpenRequested exactly once, with that link's
    // URL.
    user::key(&browser, Qt::Key_Return);
    ASSERT_EQ(requested.size(), 1);
    EXPECT_EQ(requested.first(), QUrl(QStringLiteral("https://127.0.0.1/second")));
    // Back to the first with Shift+Tab.
    user::key(&browser, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(browser.textCursor().selectedText(), QStringLiteral("first"));

    // A click on a link opens nothing.
    const QTextCursor found = browser.document()->find(QStringLiteral("second"));
    ASSERT_FALSE(found.isNull());
    QTextCursor inside(found);
    inside.setPosition(found.selectionStart() + 2);
    // A click inside the link must leave the request count unchanged.
    user::click(browser.viewport(), browser.cursorRect(inside).center());
    EXPECT_EQ(requested.size(), 1);
    // Tab again after it, for the ring below.
    user::key(&browser, Qt::Key_Tab);

    // The ring along the page's edges while the keys are there.
    QCoreApplication::processEvents();
    const QImage shot = browser.grab().toImage();
    // The ring is drawn in the theme's primary colour. near allows a summed RGB difference of up
    // to 40 for blending at the ring's edge.
    const QColor primary = currentTheme().colors.primary;
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= 40;
    };
    // x=1 halfway down and y=1 halfway across lie on the left and top edges, where the ring runs.
    EXPECT_TRUE(near(shot.pixelColor(1, shot.height() / 2), primary));
    EXPECT_TRUE(near(shot.pixelColor(shot.width() / 2, 1), primary));
}

// Table cells keep the padding the page's style sets (8 above and below, 12
// on either side) between their border and their text.
TEST(ViewerPage, TableCellsArePaddedAsThePageSets) {
    const struct {
        QString source;
        QString path;
    } pages[] = {
        {QStringLiteral("Ports:\n\n| Name | Port |\n|---|---|\n| web | 8080 |\n| db | 5432 |\n"),
         QStringLiteral("/h/.quorvane/ports.md")},
        {QStringLiteral("<html><head><style>table { border-collapse: collapse; } th, td { border: 1px solid #444; "
                        "padding: 8px 12px; }</style></head><body><p>Ports:</p><table><tr><th>Name</th><th>Port</th>"
                        "</tr><tr><td>web</td><td>8080</td></tr><tr><td>db</td><td>5432</td></tr></table>"
                        "</body></html>"),
         QStringLiteral("/h/.quorvane/ports.html")},
    };
    for (const auto &source : pages) {
        SCOPED_TRACE(source.path.toStdString());
        ViewerPage page = build(source.source, source.path);
        ASSERT_FALSE(page.plainText);
        ViewerBrowser browser;
        ASSERT_TRUE(showInWindow(browser, std::move(page.document)));
        QTextDocument *document = browser.document();
        const QImage shot = browser.viewport()->grab().toImage();
        // 0x444444 is the border colour that both the HTML page's style and the Markdown table are
        // expected to draw.
        const QColor border(0x44, 0x44, 0x44);
        // The text's box in the view, and the nearest border line to its
        // left and above it.
        auto textBox = [&](const QString &needle) {
            const QTextCursor found = document->find(needle);
            EXPECT_FALSE(found.isNull()) << needle.toStdString();
            QTextCursor at(document);
            at.setPosition(found.selectionStart());
            return browser.cursorRect(at);
        };
        // Walks left along the text's middle row to the first border-coloured pixel, returning -1
        // if none is found.
        auto borderLeftOf = [&](const QRect &text) {
            for (int x = text.left() - 1; x >= 0; --x) {
                if (shot.pixelColor(x, text.center().y()) == border) {
                    return x;
                }
            }
            return -1;
        };
        // Walks up a column 2 px right of the text's left edge, inside the cell and off its
        // vertical border, to the first border-coloured row. Returns -1 if none is found.
        auto borderAbove = [&](const QRect &text) {
            for (int y = text.top() - 1; y >= 0; --y) {
                if (shot.pixelColor(text.left() + 2, y) == border) {
                    return y;
                }
            }
            return -1;
        };
        for (const QString &cell : {QStringLiteral("Name"), QStringLiteral("web"), QStringLiteral("5432")}) {
            SCOPED_TRACE(cell.toStdString());
            const QRect text = textBox(cell);
            const int left = borderLeftOf(text);
            const int above = borderAbove(text);
            ASSERT_GE(left, 0);
            ASSERT_GE(above, 0);
            // The distances are measured from the caret rect to the border line. A left border at
            // x=100 needs the text at 112 or further right, and a top border at y=50 needs the
            // text at 58 or lower.
            EXPECT_GE(text.left() - left, 12) << text.left() << " " << left;
            EXPECT_GE(text.top() - above, 8) << text.top() << " " << above;
        }
    }
}
