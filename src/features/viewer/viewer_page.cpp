#include "features/viewer/viewer_page.h"

#include "features/viewer/viewer_model.h"
#include "lib/async/errors.h"
#include "shared/theme.h"
#include "shared/theme_controller.h"
#include "shared/widgets/focus_ring.h"
#include "shared/widgets/themed.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QThread>
#include <QToolTip>

#include <algorithm>
#include <utility>
#include <vector>

// ---- Markdown ------------------------------------------------------------------

QString markdownConverterPath() {
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvane-markdown");
    if (QFileInfo(beside).isExecutable()) {
        return beside;
    }
    // Where `cmake --install` puts it, relative to the installed application.
    const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/" QUORVANE_MARKDOWN_INSTALLED);
    if (QFileInfo(installed).isExecutable()) {
        return installed;
    }
#ifdef QUORVANE_MARKDOWN_BUILD_PATH
    return QStringLiteral(QUORVANE_MARKDOWN_BUILD_PATH);
#else
    return beside;
#endif
}

QString convertMarkdown(const QString &markdown, const ViewerPageLimits &limits) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(markdownConverterPath(), {}, QIODevice::ReadWrite);
    if (!process.waitForStarted(int(limits.markdownTimeout.count()))) {
        throw AppError(QStringLiteral("Cannot start the Markdown converter: ") + process.errorString());
    }
    QDeadlineTimer deadline(limits.markdownTimeout);
    process.write(markdown.toUtf8());
    process.closeWriteChannel();
    QByteArray html;
    auto stop = [&process](const QString &why) {
        process.kill();
        process.waitForFinished(5000);
        throw AppError(why);
    };
    while (process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            stop(QStringLiteral("The Markdown converter took too long"));
        }
        process.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 200)));
        html += process.readAllStandardOutput();
        if (html.size() > limits.markdownOutputLimit) {
            stop(QStringLiteral("The Markdown converter's output is too large"));
        }
    }
    html += process.readAllStandardOutput();
    if (html.size() > limits.markdownOutputLimit) {
        throw AppError(QStringLiteral("The Markdown converter's output is too large"));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw AppError(QStringLiteral("The Markdown converter failed"));
    }
    return QString::fromUtf8(html);
}

// ---- limits ------------------------------------------------------------------------

namespace {

bool isVoidElement(QStringView name) {
    static const char *const names[] = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                        "link", "meta", "param", "source", "track", "wbr", "basefont",
                                        "frame", "keygen", "isindex"};
    for (const char *n : names) {
        if (name == QLatin1StringView(n)) {
            return true;
        }
    }
    return false;
}

// Elements that an opening of the same kind closes (HTML's optional end tags).
bool closesItsKind(QStringView name) {
    static const char *const names[] = {"p", "li", "dt", "dd", "option", "tr", "td", "th", "thead", "tbody", "tfoot"};
    for (const char *n : names) {
        if (name == QLatin1StringView(n)) {
            return true;
        }
    }
    return false;
}

bool isCell(QStringView name) { return name == u"td" || name == u"th"; }

// Elements that begin or end a block of text in the renderer.
bool breaksBlock(QStringView name) {
    static const char *const names[] = {"p",  "div", "br", "li", "tr", "td", "th", "h1", "h2", "h3", "h4",
                                        "h5", "h6",  "pre", "blockquote", "table", "ul", "ol", "dl", "dt",
                                        "dd", "hr",  "body", "html", "center", "section", "article",
                                        "header", "footer", "nav", "aside", "main", "figure", "caption"};
    for (const char *n : names) {
        if (name == QLatin1StringView(n)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool htmlWithinLimits(QStringView html, const ViewerPageLimits &limits) {
    std::vector<QString> open;
    int tables = 0;
    int cells = 0;
    qsizetype blockText = 0; // characters of text since the last block began or ended
    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype lt = html.indexOf(QLatin1Char('<'), i);
        blockText += (lt < 0 ? n : lt) - i;
        if (blockText > limits.maxBlockText) {
            return false;
        }
        if (lt < 0 || lt + 1 >= n) {
            break;
        }
        i = lt + 1;
        if (html.sliced(i).startsWith(QLatin1StringView("!--"))) {
            const qsizetype close = html.indexOf(QLatin1StringView("-->"), i + 3);
            i = close < 0 ? n : close + 3;
            continue;
        }
        const bool closing = html[i] == QLatin1Char('/');
        if (closing) {
            ++i;
        }
        qsizetype nameEnd = i;
        while (nameEnd < n && (html[nameEnd].isLetterOrNumber() || html[nameEnd] == QLatin1Char('-'))) {
            ++nameEnd;
        }
        if (nameEnd == i || !html[i].isLetter()) {
            continue; // "<" as text, "<!DOCTYPE", "<?..."
        }
        const QString name = html.sliced(i, nameEnd - i).toString().toLower();
        if (breaksBlock(name)) {
            blockText = 0;
        }
        // The end of the tag, skipping quoted attribute values.
        qsizetype end = nameEnd;
        QChar quote;
        while (end < n) {
            const QChar c = html[end];
            if (!quote.isNull()) {
                if (c == quote) {
                    quote = QChar();
                }
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char('>')) {
                break;
            }
            ++end;
        }
        const bool selfClosing = end > nameEnd && html[end - 1] == QLatin1Char('/');
        i = end + 1;
        if (closing) {
            for (auto it = open.rbegin(); it != open.rend(); ++it) {
                if (*it == name) {
                    const auto keep = std::next(it).base();
                    for (auto j = keep; j != open.end(); ++j) {
                        if (*j == u"table") {
                            --tables;
                        }
                    }
                    open.erase(keep, open.end());
                    break;
                }
            }
            continue;
        }
        if (name == u"script" || name == u"style" || name == u"textarea" || name == u"title") {
            const qsizetype close = html.indexOf(QStringLiteral("</") + name, i, Qt::CaseInsensitive);
            i = close < 0 ? n : close;
            continue;
        }
        if (isVoidElement(name) || selfClosing) {
            continue;
        }
        if (closesItsKind(name) && !open.empty() &&
            (open.back() == name || (isCell(name) && isCell(open.back())))) {
            open.pop_back();
        }
        if (name == u"table") {
            if (tables == 0) {
                cells = 0;
            }
            if (++tables > limits.maxTableNesting) {
                return false;
            }
        } else if (isCell(name) && tables > 0 && ++cells > limits.maxTableCells) {
            return false;
        }
        open.push_back(name);
        if (int(open.size()) > limits.maxOpenElements) {
            return false;
        }
    }
    return true;
}

// ---- plain text ------------------------------------------------------------------

QString boundedPlainText(const QString &text, int maxLineLength) {
    const qsizetype limit = std::max(2, maxLineLength);
    QString result;
    result.reserve(text.size() + text.size() / limit + 1);
    qsizetype lineLength = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator) {
            lineLength = 0;
        } else {
            const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
            if (lineLength + (pair ? 2 : 1) > limit) {
                result += QLatin1Char('\n');
                lineLength = 0;
            }
            if (pair) {
                result += c;
                ++i;
                ++lineLength;
            }
            ++lineLength;
            result += text[i];
            continue;
        }
        result += c;
    }
    return result;
}

// ---- the document ---------------------------------------------------------------------

namespace {

// An image stands in for every picture: given no image, the renderer would
// read the named file itself.
QVariant emptyResource(int type) {
    if (type == QTextDocument::ImageResource) {
        QImage blank(1, 1, QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        return blank;
    }
    return QVariant(QByteArray());
}

} // namespace

QVariant LockedTextDocument::loadResource(int type, const QUrl &) { return emptyResource(type); }

namespace {

QString withStyleOverrides(const QString &html) {
    // Of two rules that match alike, the renderer applies the one that comes
    // first: the viewer's styles go before every style of the page.
    static const QRegularExpression head(QStringLiteral("<head(\\s[^>]*)?>"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = head.match(html);
    QString result = html;
    if (match.hasMatch()) {
        result.insert(match.capturedEnd(), viewerStyleOverrides());
    } else {
        result.prepend(viewerStyleOverrides());
    }
    return result;
}

// What the renderer does not know, in forms it knows: <del> (GitHub's
// strikethrough) as <s>, check boxes (its task lists) as box characters.
QString withRendererForms(QString html) {
    static const QRegularExpression del(QStringLiteral("<(/?)del\\b"), QRegularExpression::CaseInsensitiveOption);
    html.replace(del, QStringLiteral("<\\1s"));
    static const QRegularExpression box(QStringLiteral("<input\\b[^>]*\\btype=\"?checkbox\\b[^>]*>"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression checked(QStringLiteral("\\bchecked\\b"), QRegularExpression::CaseInsensitiveOption);
    QString result;
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = box.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(html).sliced(at, match.capturedStart() - at);
        result += checked.match(match.capturedView()).hasMatch() ? QStringLiteral("\u2611") : QStringLiteral("\u2610");
        at = match.capturedEnd();
    }
    if (at == 0) {
        return html;
    }
    result += QStringView(html).sliced(at);
    return result;
}

// Pictures are never loaded: each one shows its alternative text in its
// place (else the file it names), so the reader knows something was there.
QString withImagesAsText(QString html) {
    static const QRegularExpression img(QStringLiteral("<img\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression attribute(
        QStringLiteral("\\b(alt|src)\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"),
        QRegularExpression::CaseInsensitiveOption);
    QString result;
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = img.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QString alt;
        QString src;
        bool hasAlt = false;
        for (QRegularExpressionMatchIterator a = attribute.globalMatch(match.capturedView()); a.hasNext();) {
            const QRegularExpressionMatch m = a.next();
            const QString value = m.captured(2) + m.captured(3) + m.captured(4);
            if (m.captured(1).compare(QLatin1StringView("alt"), Qt::CaseInsensitive) == 0) {
                alt = value;
                hasAlt = true;
            } else {
                src = value;
            }
        }
        QString shown = alt.trimmed();
        if (!hasAlt || shown.isEmpty()) {
            // The file's name; an inline picture by its kind ("image/png").
            shown = src.startsWith(QLatin1StringView("data:"), Qt::CaseInsensitive)
                        ? src.mid(5).section(QLatin1Char(';'), 0, 0).section(QLatin1Char(','), 0, 0)
                        : src.section(QLatin1Char('/'), -1).section(QLatin1Char('?'), 0, 0);
        }
        shown.replace(QLatin1Char('<'), QLatin1StringView("&lt;")).replace(QLatin1Char('>'), QLatin1StringView("&gt;"));
        result += QStringView(html).sliced(at, match.capturedStart() - at);
        if (!shown.isEmpty()) {
            result += QStringLiteral("<span style=\"color: #9e9e9e; font-style: italic;\">[") + shown +
                      QStringLiteral("]</span>");
        }
        at = match.capturedEnd();
    }
    if (at == 0) {
        return html;
    }
    result += QStringView(html).sliced(at);
    return result;
}

// Whether a text format asks for monospaced text: fixed pitch, or a family
// list that names a monospaced family or the generic one.
bool wantsMonospace(const QTextCharFormat &format) {
    if (format.fontFixedPitch()) {
        return true;
    }
    static const char *const known[] = {"monospace", "menlo", "consolas", "monaco", "courier", "courier new",
                                        "ui-monospace", "sfmono-regular", "liberation mono", "dejavu sans mono"};
    for (const QString &family : format.fontFamilies().toStringList()) {
        const QString name = family.trimmed().toLower();
        if (name.contains(QLatin1StringView("mono"))) {
            return true;
        }
        for (const char *k : known) {
            if (name == QLatin1StringView(k)) {
                return true;
            }
        }
    }
    return false;
}

// Code in the application's mono family (the page's own families name fonts
// a desktop rarely has), drawn as written, without ligatures.
void useApplicationMono(QTextDocument &document) {
    const QFont mono = monoStyle(13).font();
    QTextCharFormat change;
    change.setFontFamilies(mono.families());
    change.setFontFixedPitch(true);
    change.setFontStyleStrategy(mono.styleStrategy());
    std::vector<std::pair<int, int>> ranges; // gathered first: a change merges fragments
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (wantsMonospace(fragment.charFormat())) {
                ranges.emplace_back(fragment.position(), fragment.position() + fragment.length());
            }
        }
    }
    QTextCursor cursor(&document);
    for (const auto &[from, to] : ranges) {
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(change);
    }
}

// A preformatted block reaches the renderer as one block per line, each with
// its own background, and one empty line for the closing line break. It is
// put into one frame of the block's background and padding instead, without
// that empty line.
void joinPreformattedBlocks(QTextDocument &document) {
    struct Run {
        int first;
        int last;
    };
    std::vector<Run> runs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!block.blockFormat().nonBreakableLines()) {
            continue;
        }
        QTextBlock last = block;
        while (last.next().isValid() && last.next().blockFormat().nonBreakableLines() &&
               document.frameAt(last.next().position()) == document.frameAt(block.position()) &&
               last.next().blockFormat().topMargin() == 0) {
            last = last.next();
        }
        runs.push_back({block.blockNumber(), last.blockNumber()});
        block = last;
    }
    // From the end, so that the block numbers of the runs not yet done hold.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        QTextBlock first = document.findBlockByNumber(run->first);
        QTextBlock last = document.findBlockByNumber(run->last);
        const QBrush background = first.blockFormat().background();
        const qreal bottom = last.blockFormat().bottomMargin();
        if (last != first && last.length() <= 1) {
            QTextCursor strip(last);
            strip.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
            strip.removeSelectedText();
            last = document.findBlockByNumber(run->last - 1);
        }
        if (background.style() == Qt::NoBrush) {
            continue; // text kept as written (white-space: pre), not a code block
        }
        QTextCursor cursor(first);
        cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
        QTextBlockFormat plain;
        plain.setTopMargin(0);
        plain.setBottomMargin(0);
        // Every line of the box at the code's own height: the last one
        // would keep the page's line height from the line end removed above
        // and leave a strip under the code.
        plain.setLineHeight(100, QTextBlockFormat::SingleHeight);
        plain.clearBackground();
        cursor.mergeBlockFormat(plain);
        QTextFrameFormat box;
        box.setBackground(background);
        box.setPadding(12);
        box.setBorder(0);
        box.setTopMargin(0); // the block before keeps its own space
        box.setBottomMargin(bottom);
        QTextFrame *frame = cursor.insertFrame(box);
        // The frame's edges are empty blocks of their own: they take no room.
        for (const int position : {frame->firstPosition() - 1, frame->lastPosition() + 1}) {
            QTextBlock edge = document.findBlock(position);
            if (edge.isValid() && edge.length() <= 1) {
                QTextBlockFormat none = edge.blockFormat();
                none.setTopMargin(0);
                none.setBottomMargin(0);
                none.setLineHeight(0, QTextBlockFormat::FixedHeight);
                // A line of no height still sits on its font's baseline: in
                // the text's own font it pulled the box a line's ascent up,
                // over the paragraph before it. A pixel font pulls nothing.
                QTextCharFormat tiny;
                tiny.setProperty(QTextFormat::FontPixelSize, 1);
                QTextCursor at(edge);
                at.setBlockFormat(none);
                at.setBlockCharFormat(tiny);
            }
        }
    }
}

} // namespace

ViewerPage buildViewerPage(const QString &text, const QString &path, QThread *target, const ViewerPageLimits &limits) {
    ViewerPage page;
    page.document = std::make_unique<LockedTextDocument>();
    page.document->setUndoRedoEnabled(false);
    QString html;
    bool fits = false;
    switch (viewerPageKind(text, path)) {
    case ViewerPageKind::markdown:
        try {
            html = viewerPageTemplate(convertMarkdown(text, limits));
            fits = htmlWithinLimits(html, limits);
        } catch (const Error &) {
            fits = false;
        }
        break;
    case ViewerPageKind::document:
        html = text;
        fits = htmlWithinLimits(html, limits);
        break;
    case ViewerPageKind::fragment:
        html = viewerPageTemplate(text);
        fits = htmlWithinLimits(html, limits);
        break;
    }
    if (fits) {
        page.html = withStyleOverrides(withImagesAsText(withRendererForms(html)));
        page.document->setHtml(page.html);
        useApplicationMono(*page.document);
        joinPreformattedBlocks(*page.document);
    } else {
        page.plainText = true;
        page.document->setPlainText(boundedPlainText(text, limits.maxPlainLineLength));
    }
    // The page's background is the viewer's, whatever the page says, up to
    // the view's edges (a margin would show the view's own colour).
    QTextFrameFormat root = page.document->rootFrame()->frameFormat();
    root.setBackground(QColor(0x1e, 0x1e, 0x1e));
    root.setMargin(0);
    root.setPadding(16);
    page.document->rootFrame()->setFrameFormat(root);
    page.document->moveToThread(target);
    return page;
}

// ---- the view -----------------------------------------------------------------------------

ViewerBrowser::ViewerBrowser(QWidget *parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setUndoRedoEnabled(false);
    // Without keyboard selection there is no caret: the keys scroll the page
    // and Tab walks its links.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        if (_inKey) {
            emit linkOpenRequested(url);
        }
    });
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    pal.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    pal.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
    pal.setColor(QPalette::Link, QColor(0x4f, 0xc3, 0xf7));
    setPalette(pal);
    setAutoFillBackground(true);
    viewport()->setAutoFillBackground(true);
    // Not the look of a text field (the application's style sheet gives text
    // editors a fill, a border and padding): the page reaches the edges.
    setStyleSheet(QStringLiteral("QTextBrowser { background-color: #1e1e1e; color: #e0e0e0; border: none; "
                                 "border-radius: 0; padding: 0; }"));
    // The widget's own document is replaced before anything is shown in it.
    auto *blank = new LockedTextDocument(this);
    setDocument(blank);
}

void ViewerBrowser::showPage(std::unique_ptr<LockedTextDocument> document) {
    QTextDocument *old = this->document();
    LockedTextDocument *page = document.release();
    page->setParent(this);
    const int scroll = verticalScrollBar()->value();
    setDocument(page);
    _ruledHeadings.clear();
    for (QTextBlock block = page->begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().headingLevel();
        if (level == 1 || level == 2) {
            _ruledHeadings.push_back(block);
        }
    }
    verticalScrollBar()->setValue(scroll);
    if (old && old != page) {
        old->deleteLater();
    }
}

QVariant ViewerBrowser::loadResource(int type, const QUrl &) { return emptyResource(type); }

bool ViewerBrowser::showToolTip(QEvent *event) {
    auto *help = static_cast<QHelpEvent *>(event);
    const QTextCursor cursor = cursorForPosition(help->pos());
    const QTextCharFormat format = cursor.charFormat();
    // A link without a title of its own shows where it leads.
    const QString tip = !format.toolTip().isEmpty() ? format.toolTip()
                        : format.isAnchor()         ? format.anchorHref()
                                                    : QString();
    if (tip.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(help->globalPos(), plainToolTip(tip), viewport());
    }
    return true;
}

bool ViewerBrowser::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        return showToolTip(event);
    }
    return QTextBrowser::viewportEvent(event);
}

void ViewerBrowser::paintEvent(QPaintEvent *event) {
    QTextBrowser::paintEvent(event);
    // The page's style rules a line under the first two heading levels
    // (h1 6 px under its text in #444, h2 4 px under in #333), which the
    // renderer does not draw itself.
    QTextDocument *page = document();
    QAbstractTextDocumentLayout *layout = page->documentLayout();
    QPainter painter(viewport());
    painter.setClipRegion(event->region());
    const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QRect visible = viewport()->rect().translated(scroll);
    for (const QTextBlock &block : _ruledHeadings) {
        const int level = block.blockFormat().headingLevel();
        if (!block.layout() || block.layout()->lineCount() == 0) {
            continue;
        }
        const QRectF box = layout->blockBoundingRect(block);
        const QTextLine last = block.layout()->lineAt(block.layout()->lineCount() - 1);
        const qreal textBottom = box.top() + last.y() + last.height();
        const int y = qRound(textBottom + (level == 1 ? 6 : 4));
        if (y < visible.top() || y > visible.bottom()) {
            continue;
        }
        const QTextFrame *frame = page->frameAt(block.position());
        const qreal left = frame == page->rootFrame() ? page->documentMargin() : box.left();
        const qreal right = frame == page->rootFrame() ? page->size().width() - page->documentMargin() : box.right();
        painter.fillRect(QRectF(left, y, right - left, 1).translated(-scroll), level == 1 ? QColor(0x44, 0x44, 0x44)
                                                                                           : QColor(0x33, 0x33, 0x33));
    }
    if (showsFocusRing(this)) {
        painter.setClipping(false);
        paintFocusRing(painter, QRectF(viewport()->rect()), 0, currentTheme());
    }
}

void ViewerBrowser::keyPressEvent(QKeyEvent *event) {
    _inKey = true;
    QTextBrowser::keyPressEvent(event);
    _inKey = false;
}

void ViewerBrowser::scrollContentsBy(int dx, int dy) {
    QTextBrowser::scrollContentsBy(dx, dy);
    if (showsFocusRing(this)) {
        viewport()->update(); // the ring stays at the edges
    }
}

void ViewerBrowser::focusInEvent(QFocusEvent *event) {
    QTextBrowser::focusInEvent(event);
    viewport()->update();
}

void ViewerBrowser::focusOutEvent(QFocusEvent *event) {
    QTextBrowser::focusOutEvent(event);
    viewport()->update();
}

bool ViewerBrowser::event(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        return showToolTip(event);
    }
    return QTextBrowser::event(event);
}
