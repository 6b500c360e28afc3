#pragma once

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QTimer>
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
    // Sheets with a `sheetHeight`: when both are set, the user drags the sheet
    // between these shares of the host's height (at most 0.95); a dismissible
    // sheet dragged down below its minimum closes without a result.
    std::optional<double> sheetMinHeight;
    std::optional<double> sheetMaxHeight;
    // Dialogs: the tallest the card grows (logical pixels), and the least room
    // kept between the card and the host's edges.
    std::optional<int> maxHeight;
    int margin = 24;
    // The least room above and below the card, when it differs from `margin`.
    std::optional<int> verticalMargin;
    // Padding between the frame and the content.
    int padding = 24;
    // The widget the entry belongs to (a page, a row), alive when the entry
    // opens: when it is destroyed, the entry closes at once without a result.
    // (A plain pointer keeps these options trivially copyable: g++ 12
    // mis-copies by-value coroutine parameters with non-trivial members.)
    QWidget *owner = nullptr;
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
    // The outermost host above `widget`: where a window has a host over all
    // of it besides the one over its pages, that one (a dialog modal for the
    // whole window opens there); else the same as of().
    static OverlayHost *outermost(const QWidget *widget);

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
    // Switches whether a click on the scrim, Escape or dragging the sheet
    // away closes the entry; takes effect at once, also while it is open
    // (a step that must not be interrupted turns it off and on again).
    void setDismissible(bool dismissible);
    bool isDismissible() const { return _options.dismissible; }
    // Draggable sheets: the share of the host's height the sheet has now.
    double sheetFraction() const { return _sheetFraction; }
    // Sheets: new heights while open (a sheet whose content changes, such
    // as a picker followed by a progress view): the share it takes now and
    // the two it may be dragged between; an absent `height` makes it as high
    // as its content wants.
    void setSheetHeights(std::optional<double> height, std::optional<double> minHeight = std::nullopt,
                         std::optional<double> maxHeight = std::nullopt);
    QFuture<QVariant> result() const { return _future; }

    // The entry that holds `widget`, or none.
    static OverlayEntry *of(const QWidget *widget);

signals:
    void closed(const QVariant &result);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class OverlayHost;
    OverlayEntry(OverlayHost *host, QWidget *content, OverlayOptions options);
    void layoutFrame();
    void finish(const QVariant &result);
    bool isDraggableSheet() const;
    bool dragEvent(QEvent *event);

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
    // Opened with nothing to focus: looking for the first control to come.
    QTimer _firstControlWait;
    int _firstControlPolls = 0;
    double _sheetFraction = 0;
    // A drag of the sheet in progress: the pointer's start and the sheet's
    // height then (pixels), and the height it has been dragged to.
    std::optional<double> _dragStartY;
    double _dragStartHeight = 0;
    std::optional<double> _dragHeight;
};

// Closes the dialog or sheet that holds `widget` with `result`; false when
// `widget` is not inside one.
bool closeOverlay(const QWidget *widget, const QVariant &result = QVariant());
