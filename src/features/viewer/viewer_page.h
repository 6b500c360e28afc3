#pragma once

#include <QString>
#include <QStringView>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include <chrono>
#include <memory>
#include <vector>

class QThread;

// Turning a viewer file into a document, with bounded work, and showing it
// without ever loading anything: no images, no style sheets, no files behind
// links, no rich tooltips.

// Bounds of the work a page may cause.
struct ViewerPageLimits {
    std::chrono::milliseconds markdownTimeout{std::chrono::seconds(10)};
    qint64 markdownOutputLimit = 32 * 1024 * 1024;
    int maxOpenElements = 512;
    int maxTableNesting = 6;
    int maxTableCells = 1000; // in one outermost table (5,000 held the UI for seconds)
    // Plain text is shown in lines of at most this many characters: the
    // renderer lays a line out in one piece (a 1 MiB line held the UI for
    // over a minute).
    int maxPlainLineLength = 2000;
    // Text in one block (a paragraph, a cell, ...): the renderer lays a
    // block out in one piece, on the UI thread (a 1 MiB paragraph held it
    // for half a second).
    int maxBlockText = 64 * 1024;
};

// The text as shown in plain: every line longer than the limit broken into
// pieces of at most the limit (never inside a surrogate pair).
QString boundedPlainText(const QString &text, int maxLineLength);

// Runs the Markdown converter program on the text and gives its HTML.
// Blocking; throws Error when the program is missing, fails, runs past the
// time-out (it is killed) or writes more than the limit.
QString convertMarkdown(const QString &markdown, const ViewerPageLimits &limits = {});
// Where the converter program is: beside the application, else in the build.
QString markdownConverterPath();

// Whether the renderer may lay the HTML out in bounded time: not too deeply
// nested, tables neither nested too deeply nor too large.
bool htmlWithinLimits(QStringView html, const ViewerPageLimits &limits = {});

// A document that loads no resource: every image, style sheet and the like
// comes back empty (an empty value; a null one would make the document read
// the file itself).
class LockedTextDocument : public QTextDocument {
    Q_OBJECT
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};

struct ViewerPage {
    std::unique_ptr<LockedTextDocument> document;
    bool plainText = false; // the page was too much for the renderer
    QString html;           // the HTML that was rendered (empty for plain text)
};

// The page for a file's text and path: Markdown converted and put into the
// template, a whole document as it is, anything else in the template, with
// the viewer's style map applied over the page's own styles. A page beyond
// the limits (or Markdown the converter gives up on) shows the file's text
// as plain text. Blocking, for a worker thread; the document is handed over
// to `target`.
ViewerPage buildViewerPage(const QString &text, const QString &path, QThread *target,
                           const ViewerPageLimits &limits = {});

// The page view: a read-only browser which loads nothing; tooltips show the
// title text as plain text. A click on a link does nothing; links are Tab
// stops, and Enter on one asks for it to be opened (linkOpenRequested). The
// page shows the focus ring while it holds the keys, no text caret.
class ViewerBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit ViewerBrowser(QWidget *parent = nullptr);

    // Shows the document (taking it over); the previous one is deleted.
    void showPage(std::unique_ptr<LockedTextDocument> document);
    QVariant loadResource(int type, const QUrl &name) override;

signals:
    void linkOpenRequested(const QUrl &url);

protected:
    bool viewportEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    bool showToolTip(QEvent *event);
    // A link activated while a key is handled (Enter), not by the pointer.
    bool _inKey = false;

    // The page's first- and second-level headings, found once per page:
    // each paint draws their rules without walking the whole page.
    std::vector<QTextBlock> _ruledHeadings;
};
