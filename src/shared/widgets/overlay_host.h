#pragma once

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QVariant>
#include <QVariantAnimation>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class OverlayEntry;

struct OverlayOptions {
    enum class Kind { dialog, sheet };
    Kind kind = Kind::dialog;
    // A click on the scrim or Escape closes a dismissible entry without a
    // result; an entry that is not dismissible only closes from code.
    bool dismissible = true;
    // Widest the dialog or sheet grows (logical pixels).
    int maxWidth = 560;
    // Sheets: the share of the host's height the sheet takes; absent: as high
    // as its content wants, at most 90 %.
    std::optional<double> sheetHeight;
    // Padding between the frame and the content.
    int padding = 24;
};

// The in-window host of dialogs and sheets over the page area. It covers its
// parent, stays hidden (and lets clicks through) while it holds nothing, and
// stacks its entries: the newest is on top and modal, each with its own scrim.
// Nothing here runs a nested event loop: open() returns at once and the
// result arrives through the entry's future.
class OverlayHost : public QWidget {
    Q_OBJECT
public:
    explicit OverlayHost(QWidget *pageArea);
    ~OverlayHost() override;

    // Shows `content` (the host takes it over) and returns its entry.
    OverlayEntry *open(QWidget *content, OverlayOptions options = {});
    // Shows `content` and resumes with its result once it closes (an empty
    // value when it was dismissed or the host went away). Callers check that
    // they still exist after the wait.
    QCoro::Task<QVariant> show(QWidget *content, OverlayOptions options = {});

    int count() const;
    OverlayEntry *top() const;
    // The host nearest above `widget`, or none.
    static OverlayHost *of(const QWidget *widget);

signals:
    void entriesChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class OverlayEntry;
    void remove(OverlayEntry *entry);
    void onFocusChanged(QWidget *old, QWidget *now);

    QList<QPointer<OverlayEntry>> _entries;
};

// One dialog or sheet: its scrim, its frame and its content.
class OverlayEntry : public QWidget {
    Q_OBJECT
public:
    ~OverlayEntry() override;

    QWidget *content() const { return _content; }
    const OverlayOptions &options() const { return _options; }
    bool isClosing() const { return _closing; }
    // The frame holding the content (the dialog card or the sheet).
    QWidget *frame() const { return _frame; }

    // Closes with `result`: the scrim fades, the entry goes away and the
    // future finishes. A second call does nothing.
    void close(const QVariant &result = QVariant());
    // What a click on the scrim or Escape does: close when dismissible.
    void dismiss();
    QFuture<QVariant> result() const { return _future; }

    // The entry that holds `widget`, or none.
    static OverlayEntry *of(const QWidget *widget);

signals:
    void closed(const QVariant &result);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class OverlayHost;
    OverlayEntry(OverlayHost *host, QWidget *content, OverlayOptions options);
    void layoutFrame();
    void finish(const QVariant &result);

    OverlayHost *_host;
    QWidget *_frame;
    QWidget *_content;
    OverlayOptions _options;
    QPromise<QVariant> _promise;
    QFuture<QVariant> _future;
    QVariantAnimation _animation;
    double _progress = 0;
    bool _closing = false;
    bool _finished = false;
    QVariant _result;
    QPointer<QWidget> _previousFocus;
};

// Closes the dialog or sheet that holds `widget` with `result`; false when
// `widget` is not inside one.
bool closeOverlay(const QWidget *widget, const QVariant &result = QVariant());
