/*
 * Hosts modal dialogs and bottom sheets over a page area. OverlayHost covers its parent and keeps
 * a stack of OverlayEntry widgets, hiding itself when the stack empties. open builds an entry
 * around the content, moves focus into it and animates it in; show turns the entry's future into a
 * coroutine task. Each entry paints a scrim and lays out a rounded OverlayFrame that holds the
 * content, sliding or fading with _progress. An entry ends through close, which animates out, and
 * then finish, which resolves its promise once, tells the host to drop it and deletes it later.
 * While an entry is on top, focus that lands in the pages is pulled back into it.
 */
#include "shared/widgets/overlay_host.h"

#include "shared/animations.h"
#include "shared/theme_controller.h"
#include "shared/widgets/themed.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace {

// The dialog card or the sheet: a rounded surface that holds the content.
class OverlayFrame : public QWidget {
public:
    OverlayFrame(OverlayOptions::Kind kind, QWidget *parent) : QWidget(parent), _kind(kind) {
        setObjectName(kind == OverlayOptions::Kind::dialog ? QStringLiteral("overlayDialog")
                                                           : QStringLiteral("overlaySheet"));
        onThemeChange(this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const Theme &t = currentTheme();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const QRectF r = rect();
        if (_kind == OverlayOptions::Kind::dialog) {
            path.addRoundedRect(r, Theme::dialogRadius, Theme::dialogRadius);
            p.fillPath(path, t.dialogBackground());
        } else {
            const double rad = Theme::sheetRadius;
            // QRect::bottom() is one pixel above the real edge, so +1 fills the last row; only the
            // two top corners are rounded, with quadratic curves of radius rad.
            path.moveTo(r.left(), r.bottom() + 1);
            path.lineTo(r.left(), r.top() + rad);
            path.quadTo(r.left(), r.top(), r.left() + rad, r.top());
            path.lineTo(r.right() - rad, r.top());
            path.quadTo(r.right(), r.top(), r.right(), r.top() + rad);
            path.lineTo(r.right(), r.bottom() + 1);
            path.closeSubpath();
            p.fillPath(path, t.sheetBackground());
            // The sheet's grip.
            const QRectF grip(r.center().x() - 16, 10, 32, 4);
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(t.colors.onSurfaceVariant, 0.4));
            p.drawRoundedRect(grip, 2, 2);
        }
    }

private:
    OverlayOptions::Kind _kind;
};

// How often, and how many times, an entry that opened with nothing to focus
// looks for its first control.
constexpr int kFirstControlPollMs = 30;
// Together these allow 30 ms × 200 = 6 seconds of polling before the entry stops looking.
constexpr int kFirstControlPolls = 200;

// No sheet covers more of the host than this.
constexpr double maxSheetFraction = 0.95;
// A sheet that a drag leaves this far (pixels) below its least height closes.
constexpr double dragCloseSlop = 24;

bool isFocusable(QWidget *w) {
    // Widgets with a focus proxy are left out, since focus set on them lands on the proxy.
    return w->isVisibleTo(w->window()) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
           !w->focusProxy();
}

// The focusable widgets inside `root`, in the order Tab visits them.
QList<QWidget *> focusChain(QWidget *root) {
    QList<QWidget *> chain;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (isFocusable(w)) {
            chain.append(w);
        }
    }
    if (chain.isEmpty()) {
        return chain;
    }
    // Follow Qt's focus chain (a ring through the window) from `root` on,
    // restricted to these widgets.
    QList<QWidget *> ordered;
    QWidget *w = root->nextInFocusChain();
    // Stops when the ring returns to root or every widget has been placed; the size bound also
    // ends the walk if the ring never comes back.
    while (w && w != root && ordered.size() < chain.size()) {
        if (chain.contains(w) && !ordered.contains(w)) {
            ordered.append(w);
        }
        w = w->nextInFocusChain();
    }
    // Widgets the ring walk missed go last, in findChildren order.
    for (QWidget *c : chain) {
        if (!ordered.contains(c)) {
            ordered.append(c);
        }
    }
    return ordered;
}

} // namespace

OverlayHost::OverlayHost(QWidget *pageArea) : QWidget(pageArea) {
    setObjectName(QStringLiteral("overlayHost"));
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(pageArea->rect());
    hide();
    pageArea->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, &OverlayHost::onFocusChanged);
}

OverlayHost::~OverlayHost() {
    // Focus moves while the widget part is torn down; stop listening first.
    disconnect(qApp, nullptr, this, nullptr);
    // Entries still open end without a result; their waiters resume.
    const QList<QPointer<OverlayEntry>> entries = _entries;
    _entries.clear();
    for (const QPointer<OverlayEntry> &entry : entries) {
        // Only unfinished entries are resolved, with a null QVariant, so a waiter never gets a
        // second result.
        if (entry && !entry->_finished) {
            entry->_finished = true;
            entry->_promise.addResult(QVariant());
            entry->_promise.finish();
        }
    }
}

OverlayEntry *OverlayHost::open(QWidget *content, OverlayOptions options) {
    // Only a sheet whose maxWidth still equals the default gets 640; a caller who passes the
    // default value explicitly gets 640 as well.
    if (options.kind == OverlayOptions::Kind::sheet && options.maxWidth == OverlayOptions{}.maxWidth) {
        options.maxWidth = 640;
    }
    // Taken before the entry shows: once the content is in the window, Qt may
    // already have moved the focus into it, and the focus would be given
    // back to the entry that is closing, which keeps every key.
    QWidget *previousFocus = QApplication::focusWidget();
    // Focus already inside the content counts as no earlier focus.
    if (previousFocus && (previousFocus == content || content->isAncestorOf(previousFocus))) {
        previousFocus = nullptr;
    }
    auto *entry = new OverlayEntry(this, content, options);
    _entries.append(entry);
    if (options.owner) {
        // The entry goes with its owner; its waiter resumes without a result.
        connect(options.owner, &QObject::destroyed, entry, [entry] { entry->finish(QVariant()); });
    }
    entry->setGeometry(rect());
    // The host is raised above the pages, and the new entry above earlier entries, so the newest
    // is on top.
    QWidget::show();
    raise();
    entry->show();
    entry->raise();
    entry->layoutFrame();
    // Focus goes to the first control of the content in Tab order, or the
    // entry itself.
    entry->_previousFocus = previousFocus;
    const QList<QWidget *> chain = focusChain(content);
    QWidget *first = chain.value(0);
    // Content with no focusable children can take focus itself when it is focusable.
    if (!first && isFocusable(content)) {
        first = content;
    }
    if (first) {
        first->setFocus(Qt::OtherFocusReason);
    } else {
        // Nothing to focus yet (rows that come with a list still loading):
        // the entry holds the keys until its first control shows.
        entry->setFocus(Qt::OtherFocusReason);
        entry->_firstControlWait.start();
    }
    // A duration of 0 skips the animation and lays the entry out fully shown at once.
    const int ms = animations::duration(200);
    if (ms > 0) {
        entry->_animation.setDuration(ms);
        entry->_animation.setStartValue(0.0);
        entry->_animation.setEndValue(1.0);
        entry->_animation.start();
    } else {
        entry->_progress = 1.0;
        entry->layoutFrame();
    }
    emit entriesChanged();
    return entry;
}

namespace {
// Resumes with the value the entry's promise was given.
QCoro::Task<QVariant> awaitResult(QFuture<QVariant> future) { co_return co_await future; }
} // namespace

// Not a coroutine itself, so the options are never copied into a frame.
QCoro::Task<QVariant> OverlayHost::show(QWidget *content, OverlayOptions options) {
    return awaitResult(open(content, std::move(options))->result());
}

// Entries that are animating out stay in _entries until finish(), but they are not counted.
int OverlayHost::count() const {
    return static_cast<int>(std::count_if(_entries.begin(), _entries.end(),
                                          [](const QPointer<OverlayEntry> &e) { return e && !e->isClosing(); }));
}

// The newest entry that is not closing; while the top entry animates out, the one below already
// counts as top.
OverlayEntry *OverlayHost::top() const {
    for (auto it = _entries.rbegin(); it != _entries.rend(); ++it) {
        if (*it && !(*it)->isClosing()) {
            return *it;
        }
    }
    return nullptr;
}

OverlayHost *OverlayHost::of(const QWidget *widget) {
    // The nearest level wins: a widget that is itself a host, or a host among its parent's
    // children. Content inside an entry therefore resolves to that entry's host before any host
    // further out.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        // A widget inside an entry belongs to that entry's host.
        if (auto *host = qobject_cast<OverlayHost *>(const_cast<QWidget *>(w))) {
            return host;
        }
        if (w->parentWidget()) {
            for (QObject *sibling : w->parentWidget()->children()) {
                if (auto *host = qobject_cast<OverlayHost *>(sibling); host && host->parentWidget() == w->parentWidget()) {
                    return host;
                }
            }
        }
    }
    return nullptr;
}

OverlayHost *OverlayHost::outermost(const QWidget *widget) {
    OverlayHost *host = of(widget);
    // Climbs from the host's parent each time and stops when no other host is found, so nested
    // hosts resolve to the one over the outermost page area.
    while (host && host->parentWidget()) {
        OverlayHost *outer = of(host->parentWidget());
        if (!outer || outer == host) {
            break;
        }
        host = outer;
    }
    return host;
}

bool OverlayHost::eventFilter(QObject *watched, QEvent *event) {
    // The host, and every entry in it, keeps covering the whole page area.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        for (const QPointer<OverlayEntry> &entry : std::as_const(_entries)) {
            if (entry) {
                entry->setGeometry(rect());
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void OverlayHost::remove(OverlayEntry *entry) {
    _entries.removeAll(entry);
    // Also prunes entries that were already deleted, whose QPointers are now null.
    _entries.removeAll(nullptr);
    if (_entries.isEmpty()) {
        hide();
    }
    emit entriesChanged();
}

void OverlayHost::onFocusChanged(QWidget *, QWidget *now) {
    OverlayEntry *entry = top();
    // Focus moving within the top entry, to nothing, or to widgets outside the page area is left
    // alone.
    if (!entry || !now || !parentWidget() || entry->isAncestorOf(now) || now == entry) {
        return;
    }
    // Keep keyboard focus inside the modal entry while it covers the pages.
    if (parentWidget()->isAncestorOf(now)) {
        // With the focus outside it, focusNextPrevChild(true) moves it to the entry's first
        // control, or to the entry when it has none.
        entry->focusNextPrevChild(true);
    }
}

OverlayEntry::OverlayEntry(OverlayHost *host, QWidget *content, OverlayOptions options)
    : QWidget(host), _host(host), _content(content), _options(options) {
    setObjectName(QStringLiteral("overlayEntry"));
    // Strong focus lets the entry itself hold focus, and so the keys, while its content has no
    // control yet.
    setFocusPolicy(Qt::StrongFocus);
    _future = _promise.future();
    // Started, the future stays unfinished until finish() or a destructor adds a result.
    _promise.start();
    if (options.sheetHeight) {
        _sheetFraction = std::clamp(*options.sheetHeight, 0.0, maxSheetFraction);
        if (isDraggableSheet()) {
            // Example: 0.5 with min 0.3 and max 0.8 stays 0.5; 0.99 becomes 0.95 at first and then
            // 0.8.
            _sheetFraction = std::clamp(_sheetFraction, std::min(*options.sheetMinHeight, maxSheetFraction),
                                        std::min(*options.sheetMaxHeight, maxSheetFraction));
        }
    }
    _frame = new OverlayFrame(options.kind, this);
    auto *layout = new QVBoxLayout(_frame);
    // The sheet gets 8 more at the top, room for the grip painted at y 10–14.
    const int top = options.kind == OverlayOptions::Kind::sheet ? options.padding + 8 : options.padding;
    layout->setContentsMargins(options.padding, top, options.padding, options.padding);
    layout->addWidget(content);
    // The filter on the frame catches its layout requests and the mouse events that drive
    // dragging.
    _frame->installEventFilter(this);
    _firstControlWait.setInterval(kFirstControlPollMs);
    connect(&_firstControlWait, &QTimer::timeout, this, [this] {
        // Polling also stops once focus is no longer on the entry itself, for example after the
        // user or other code focused something.
        if (_closing || _finished || QApplication::focusWidget() != this || ++_firstControlPolls > kFirstControlPolls) {
            _firstControlWait.stop();
            return;
        }
        if (QWidget *first = focusChain(_content).value(0)) {
            _firstControlWait.stop();
            first->setFocus(Qt::OtherFocusReason);
        }
    });
    // Each animation step moves the frame and repaints the scrim.
    connect(&_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _progress = v.toDouble();
        layoutFrame();
        update();
    });
    // At the end of a close animation the entry finishes with the stored result; at the end of an
    // open animation it drops the opacity effect.
    connect(&_animation, &QVariantAnimation::finished, this, [this] {
        if (_closing) {
            finish(_result);
        } else {
            _frame->setGraphicsEffect(nullptr);
        }
    });
    onThemeChange(this, [this] { update(); });
}

OverlayEntry::~OverlayEntry() {
    // An entry deleted without finish() still resumes its waiter, with a null result.
    if (!_finished) {
        _finished = true;
        _promise.addResult(QVariant());
        _promise.finish();
    }
}

OverlayEntry *OverlayEntry::of(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *entry = qobject_cast<OverlayEntry *>(const_cast<QWidget *>(w))) {
            return entry;
        }
    }
    return nullptr;
}

void OverlayEntry::close(const QVariant &result) {
    // A second close is ignored, so the first result stands.
    if (_closing || _finished) {
        return;
    }
    _closing = true;
    _result = result;
    // Give focus back to where it was before the entry opened (the page, or
    // the entry below).
    OverlayEntry *below = _host->top();
    // The earlier focus is used only if it is still visible and either no entry is below or it
    // lies inside that entry; otherwise the entry below gets its first control. With no entry
    // below and no usable earlier focus, focus is left where it is.
    if (_previousFocus && _previousFocus->isVisible() && (!below || below->isAncestorOf(_previousFocus))) {
        _previousFocus->setFocus(Qt::OtherFocusReason);
    } else if (below) {
        below->focusNextPrevChild(true);
    }
    const int ms = animations::duration(150);
    if (ms == 0) {
        finish(result);
        return;
    }
    // Runs from the current progress, so closing mid-opening reverses without a jump.
    _animation.stop();
    _animation.setDuration(ms);
    _animation.setStartValue(_progress);
    _animation.setEndValue(0.0);
    _animation.start();
}

void OverlayEntry::dismiss() {
    // Escape, scrim clicks and drags go through here; close() called directly ignores dismissible.
    if (_options.dismissible) {
        close();
    }
}

void OverlayEntry::setDismissible(bool dismissible) {
    _options.dismissible = dismissible;
}

void OverlayEntry::setSheetHeights(std::optional<double> height, std::optional<double> minHeight,
                                   std::optional<double> maxHeight) {
    _options.sheetHeight = height;
    _options.sheetMinHeight = minHeight;
    _options.sheetMaxHeight = maxHeight;
    // Drag state is reset, so a drag in progress stops affecting the height.
    _dragStartY.reset();
    _dragHeight.reset();
    _sheetFraction = 0;
    if (height) {
        _sheetFraction = std::clamp(*height, 0.0, maxSheetFraction);
        if (isDraggableSheet()) {
            // The upper bound is at least the minimum: height 0.7 with min 0.4 and max 0.3 gives
            // the range [0.4, 0.4] and so 0.4.
            _sheetFraction = std::clamp(_sheetFraction, std::min(*minHeight, maxSheetFraction),
                                        std::min(std::max(*minHeight, *maxHeight), maxSheetFraction));
        }
    }
    layoutFrame();
}

bool OverlayEntry::isDraggableSheet() const {
    return _options.kind == OverlayOptions::Kind::sheet && _options.sheetHeight && _options.sheetMinHeight &&
           _options.sheetMaxHeight;
}

bool OverlayEntry::dragEvent(QEvent *event) {
    // eventFilter passes only press, move and release events here.
    auto *mouse = static_cast<QMouseEvent *>(event);
    const double areaHeight = std::max(1, height());
    // Global coordinates stay comparable while the frame moves under the pointer.
    const double y = mouse->globalPosition().y();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (mouse->button() != Qt::LeftButton || _closing) {
            return false;
        }
        _dragStartY = y;
        // The drag starts from the sheet's current height in pixels.
        _dragStartHeight = _sheetFraction * areaHeight;
        return true;
    case QEvent::MouseMove:
        if (!_dragStartY) {
            return false;
        }
        {
            const double top = std::min(*_options.sheetMaxHeight, maxSheetFraction) * areaHeight;
            // Moving up grows the sheet. Example: area 800 at fraction 0.5 starts at 400; 100 up
            // gives 500; with max 0.8 the height stops at 640.
            _dragHeight = std::clamp(_dragStartHeight - (y - *_dragStartY), 0.0, top);
        }
        layoutFrame();
        return true;
    case QEvent::MouseButtonRelease: {
        if (!_dragStartY || mouse->button() != Qt::LeftButton) {
            return false;
        }
        // A press and release with no move leaves dragged empty, and the height is unchanged.
        const std::optional<double> dragged = _dragHeight;
        _dragStartY.reset();
        _dragHeight.reset();
        if (dragged) {
            const double least = std::min(*_options.sheetMinHeight, maxSheetFraction) * areaHeight;
            const double most = std::min(*_options.sheetMaxHeight, maxSheetFraction) * areaHeight;
            // Example: area 800 with min 0.3 gives least 240, so a release below 216 closes a
            // dismissible sheet; otherwise the height snaps into [least, most].
            if (*dragged < least - dragCloseSlop && _options.dismissible) {
                close();
                return true;
            }
            // Stored as a fraction, so later resizes of the area keep the proportion.
            _sheetFraction = std::clamp(*dragged, least, most) / areaHeight;
        }
        layoutFrame();
        return true;
    }
    default:
        return false;
    }
}

void OverlayEntry::finish(const QVariant &result) {
    if (_finished) {
        return;
    }
    _finished = true;
    _closing = true;
    hide();
    // The waiter is resolved and closed is emitted before the host drops the entry, and deletion
    // is deferred, so handlers still reach a live entry.
    _promise.addResult(result);
    _promise.finish();
    emit closed(result);
    _host->remove(this);
    deleteLater();
}

bool OverlayEntry::eventFilter(QObject *watched, QEvent *event) {
    // A change in the content's size lays the frame out again.
    if (watched == _frame && event->type() == QEvent::LayoutRequest && !_finished) {
        layoutFrame();
    }
    if (watched == _frame && isDraggableSheet() && !_finished &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove ||
         event->type() == QEvent::MouseButtonRelease)) {
        // Presses that no control of the sheet took (its header, its grip, the
        // gaps of a list) drag the sheet.
        if (dragEvent(event)) {
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void OverlayEntry::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // The scrim fades in and out with progress, to half the scrim colour's strength.
    p.fillRect(rect(), withOpacity(currentTheme().colors.scrim, 0.5 * _progress));
}

void OverlayEntry::mousePressEvent(QMouseEvent *event) {
    event->accept();
    // Every press is accepted, so nothing below gets it; only presses outside the frame dismiss.
    if (!_frame->geometry().contains(event->position().toPoint())) {
        dismiss();
    }
}

void OverlayEntry::mouseDoubleClickEvent(QMouseEvent *event) {
    // The second press of a double click: either the first one opened this
    // entry (a double click on its opener) and this one is no request to
    // close it, or the first one already did.
    event->accept();
}

void OverlayEntry::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        dismiss();
        return;
    }
    // Nothing below a modal entry sees its keys.
    event->accept();
}

void OverlayEntry::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutFrame();
}

bool OverlayEntry::focusNextPrevChild(bool next) {
    const QList<QWidget *> ordered = focusChain(_frame);
    if (ordered.isEmpty()) {
        setFocus(Qt::TabFocusReason);
        return true;
    }
    // Tab cycles inside the frame. With 3 controls and focus on the last, next gives (2 + 1 + 3) %
    // 3 = 0. Focus outside the chain goes to the first control on next, or the last on previous.
    const int current = static_cast<int>(ordered.indexOf(QApplication::focusWidget()));
    int index;
    if (current < 0) {
        index = next ? 0 : static_cast<int>(ordered.size()) - 1;
    } else {
        index = (current + (next ? 1 : -1) + static_cast<int>(ordered.size())) % static_cast<int>(ordered.size());
    }
    ordered[index]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void OverlayEntry::layoutFrame() {
    const QSize area = size();
    // Nothing is laid out before the entry has a size.
    if (area.isEmpty()) {
        return;
    }
    QLayout *layout = _frame->layout();
    if (_options.kind == OverlayOptions::Kind::sheet) {
        const int width = std::min(area.width(), _options.maxWidth);
        int height;
        // A content-sized sheet stops at 0.9 of the area; an explicit or dragged height may reach
        // 0.95.
        double cap = 0.9;
        if (_dragHeight) {
            height = static_cast<int>(*_dragHeight);
            cap = maxSheetFraction;
        } else if (_options.sheetHeight) {
            height = static_cast<int>(area.height() * _sheetFraction);
            cap = maxSheetFraction;
        } else {
            height = layout->hasHeightForWidth() ? layout->heightForWidth(width) : layout->sizeHint().height();
            height = std::max(height, layout->minimumSize().height());
        }
        height = std::min(height, static_cast<int>(area.height() * cap));
        const int x = (area.width() - width) / 2;
        // Slides up from below: at progress 0 the top is at the area's bottom. Example: height 300
        // in an area 800 at progress 0.5 gives y = 500 + 150 = 650.
        const int y = area.height() - height + static_cast<int>((1.0 - _progress) * height);
        _frame->setGeometry(x, y, width, height);
    } else {
        const int margin = std::max(0, _options.margin);
        const int width =
            std::max(std::min(_options.maxWidth, area.width() - 2 * margin), std::min(280, area.width()));
        int height = layout->hasHeightForWidth() ? layout->heightForWidth(width) : layout->sizeHint().height();
        height = std::max(height, layout->minimumSize().height());
        if (_options.maxHeight) {
            height = std::min(height, *_options.maxHeight);
        }
        // The vertical margin defaults to the side margin.
        const int vertical = std::max(0, _options.verticalMargin.value_or(margin));
        height = std::max(0, std::min(height, area.height() - 2 * vertical));
        const int x = (area.width() - width) / 2;
        // The dialog starts 16 below centre and rises into place as it fades in.
        const int y = (area.height() - height) / 2 + static_cast<int>((1.0 - _progress) * 16);
        _frame->setGeometry(x, y, width, height);
        // The opacity effect exists only while the dialog is partly shown, and is removed at full
        // progress.
        if (_progress < 1.0) {
            auto *effect = qobject_cast<QGraphicsOpacityEffect *>(_frame->graphicsEffect());
            if (!effect) {
                effect = new QGraphicsOpacityEffect(_frame);
                _frame->setGraphicsEffect(effect);
            }
            effect->setOpacity(_progress);
        } else if (_frame->graphicsEffect()) {
            _frame->setGraphicsEffect(nullptr);
        }
    }
}

bool closeOverlay(const QWidget *widget, const QVariant &result) {
    OverlayEntry *entry = OverlayEntry::of(widget);
    // Returns false when the widget is in no entry.
    if (!entry) {
        return false;
    }
    entry->close(result);
    return true;
}
