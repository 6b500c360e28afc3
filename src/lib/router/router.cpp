/*
 * Keeps a stack of entries, each a built page and the widget shown for it: the page itself, or a
 * frame around it. A RouterView shows only the top entry. go() replaces the stack, push() and
 * pushForResult() add to it, and pop() removes the top. Each of these also moves keyboard focus,
 * into the new page or back to the widget that had it when the page was pushed. RouterView fades a
 * picture of the old page over the new one, taken from the window's backing store when it can. It
 * deletes old pages only after the new page's first frame.
 */
#include "lib/router/router.h"

#include "lib/router/banded_paint.h"

#include <QApplication>
#include <QBackingStore>
#include <QDebug>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QTimer>
#include <QVariantAnimation>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cstring>

namespace {
std::function<int(int)> &transitionDuration() {
    // The hook gets the usual duration in milliseconds and returns the one used; a result of 0 or
    // less turns the fade off.
    static std::function<int(int)> hook = [](int ms) { return ms; };
    return hook;
}
} // namespace

void setRouterTransitionDuration(std::function<int(int)> hook) { transitionDuration() = std::move(hook); }

namespace {
RouterFocusKeys &focusKeys() {
    static RouterFocusKeys keys;
    return keys;
}
// How often, and how long, a page built anew is searched for the opener's
// widget: its rows may arrive a few turns after it shows.
constexpr int kFindEveryMs = 20;
// At 250 tries every 20 ms, the search lasts about five seconds.
constexpr int kFindTries = 250;
} // namespace

void setRouterFocusKeys(RouterFocusKeys keys) { focusKeys() = std::move(keys); }

namespace {

// The old page's picture over the new page, fading out while it grows a
// little: the new page seems to come forward through it.
class TransitionOverlay : public QWidget {
public:
    static constexpr int kFrameMs = 16;

    // Covers the parent and ignores the mouse, so clicks reach the new page beneath it while it
    // fades. The animation's end deletes the overlay.
    TransitionOverlay(QImage snapshot, bool forward, int duration, QWidget *parent)
        : QWidget(parent), _snapshot(std::move(snapshot)), _forward(forward) {
        setObjectName(QStringLiteral("routerTransition"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(parent->rect());
        _animation.setDuration(duration);
        _animation.setStartValue(0.0);
        _animation.setEndValue(1.0);
        _animation.setEasingCurve(QEasingCurve::OutCubic);
        QObject::connect(&_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            _t = v.toDouble();
            update();
        });
        QObject::connect(&_animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
        show();
        raise();
        _animation.start();
        // The first frame already shows the change: it starts one frame
        // into the fade, not on the old picture unchanged.
        _animation.setCurrentTime(std::min(kFrameMs, duration));
    }

    // Pages that went when this began, deleted once the first frame of the
    // new page is out (or when the fade ends without one).
    void disposeAfterFirstFrame(QWidget *page) { _leaving.append(page); }

    ~TransitionOverlay() override { disposeLeaving(); }

protected:
    void paintEvent(QPaintEvent *event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // _t runs from 0 to 1 along an OutCubic curve. At _t 0.5 the picture is half transparent
        // and scaled about its centre by 1.025 going forward, or 0.975 going back.
        p.setOpacity(1.0 - _t);
        const double scale = _forward ? 1.0 + 0.05 * _t : 1.0 - 0.05 * _t;
        QTransform zoom;
        zoom.translate(width() / 2.0, height() / 2.0);
        zoom.scale(scale, scale);
        zoom.translate(-width() / 2.0, -height() / 2.0);
        drawImageInBands(p, event->rect(), zoom, _snapshot);
        if (!_leaving.isEmpty()) {
            // Deleted in a later turn, after this frame is shown.
            QTimer::singleShot(0, this, [this] { disposeLeaving(); });
        }
    }

private:
    void disposeLeaving() {
        // std::exchange empties the list first, so a later call from the timer or the destructor
        // finds nothing. The QPointer skips pages already deleted.
        for (const QPointer<QWidget> &page : std::exchange(_leaving, {})) {
            if (page) {
                page->deleteLater();
            }
        }
    }

    QImage _snapshot;
    QList<QPointer<QWidget>> _leaving;
    bool _forward;
    double _t = 0;
    QVariantAnimation _animation;
};

// Whether a widget shown above `widget` (a later sibling of it or of one of
// its ancestors: a dialog, a notice, a crossfade still running) covers part
// of it in its window.
bool coveredFromAbove(const QWidget *widget) {
    // Each level is checked from the widget up to its window. Children later in a parent's list
    // stack above, so any visible non-window one overlapping the widget's window rectangle counts
    // as covering it.
    const QWidget *window = widget->window();
    const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget *w = widget; w && w != window; w = w->parentWidget()) {
        const QWidget *parent = w->parentWidget();
        if (!parent) {
            break;
        }
        const QObjectList &siblings = parent->children();
        for (qsizetype i = siblings.indexOf(const_cast<QWidget *>(w)) + 1; i < siblings.size(); ++i) {
            const auto *above = qobject_cast<const QWidget *>(siblings.at(i));
            if (above && !above->isWindow() && above->isVisible() &&
                QRect(above->mapTo(window, QPoint(0, 0)), above->size()).intersects(area)) {
                return true;
            }
        }
    }
    return false;
}

// Where the window's backing store holds the picture of `widget` now: the
// store's image and the widget's pixels in it; no image when the window
// keeps no picture of its own or something else shows over the widget there.
struct StoredPicture {
    const QImage *image = nullptr;
    QRect pixels;
};

StoredPicture storedPicture(QWidget *widget) {
    if (coveredFromAbove(widget)) {
        return {};
    }
    QBackingStore *store = widget->backingStore();
    // Only a backing store that paints into a QImage gives a picture. Anything else returns none,
    // and showOnly() grabs the page instead.
    auto *image = store ? dynamic_cast<QImage *>(store->paintDevice()) : nullptr;
    if (!image || image->isNull()) {
        return {};
    }
    const qreal ratio = image->devicePixelRatio();
    const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
    // A widget at (10, 20), 100×50 in size, at ratio 1.5 covers 150×75 pixels starting at (15,
    // 30).
    const QRect pixels(QPoint(qRound(at.x() * ratio), qRound(at.y() * ratio)),
                       QSize(qRound(widget->width() * ratio), qRound(widget->height() * ratio)));
    // A widget reaching outside the stored image gives no picture, so the copy never reads past
    // it.
    if (!image->rect().contains(pixels)) {
        return {};
    }
    return {image, pixels};
}

// How often the view asks for the picture's memory to be made ready while
// its size changes: once after the last change of a burst.
constexpr int kPrepareAfterMs = 200;

} // namespace

Router::Router(QObject *parent) : QObject(parent) {}

// Any pushForResult() still waiting gets an empty result before its page is deleted.
Router::~Router() {
    stopFindingOpener();
    for (Entry &entry : _stack) {
        finish(entry, QVariant());
        delete entry.widget.data();
    }
    _stack.clear();
}

namespace {
// A builder that makes its page on its own: the router moves it in.
Router::PlacedPageBuilder unplaced(Router::PageBuilder build) {
    // The parent given to a placed builder is ignored; the page is moved into the view through
    // RouterView::adopt().
    return [build = std::move(build)](const RouteState &state, QWidget *) { return build(state); };
}
} // namespace

void Router::addRoute(const QString &pattern, PageBuilder build) { addRoute(pattern, unplaced(std::move(build))); }

void Router::addRoute(const QString &pattern, PlacedPageBuilder build) {
    _routes.push_back({pattern, std::move(build), false});
}

void Router::addShellRoute(const QString &pattern, PageBuilder build) {
    addShellRoute(pattern, unplaced(std::move(build)));
}

void Router::addShellRoute(const QString &pattern, PlacedPageBuilder build) {
    _routes.push_back({pattern, std::move(build), true});
}

void Router::setShellBuilder(ShellBuilder build, ShellPlacer place) {
    _shell = std::move(build);
    _placeInShell = std::move(place);
}

void Router::setUnknownBuilder(PageBuilder build) { setUnknownBuilder(unplaced(std::move(build))); }

void Router::setUnknownBuilder(PlacedPageBuilder build) { _unknown = std::move(build); }

RouteState Router::match(const QString &location) const {
    RouteState state = parseLocation(location);
    // Routes are tried in the order added, and the first match wins. With none, pattern and params
    // stay empty.
    for (const Route &route : _routes) {
        if (matchRoutePattern(route.pattern, state.path, &state.params)) {
            state.pattern = route.pattern;
            return state;
        }
    }
    return state;
}

bool Router::isShellRoute(const RouteState &state) const {
    return std::any_of(_routes.begin(), _routes.end(),
                       [&](const Route &r) { return r.inShell && r.pattern == state.pattern; });
}

Router::Entry Router::makeEntry(const QString &location) {
    Entry entry;
    entry.state = match(location);
    const Route *route = nullptr;
    for (const Route &r : _routes) {
        // The matched route is looked up again by its pattern. An unmatched location, with an
        // empty pattern, gets the unknown builder or none.
        if (r.pattern == entry.state.pattern && !entry.state.pattern.isEmpty()) {
            route = &r;
            break;
        }
    }
    const PlacedPageBuilder *build = route ? &route->build : (_unknown ? &_unknown : nullptr);
    const bool framed = route && route->inShell && _shell;
    // The page is made where it stays: in its frame, or in the view.
    QWidget *frame = framed && _placeInShell ? _shell(entry.state, nullptr, view()) : nullptr;
    QWidget *parent = frame ? frame : view();
    QWidget *page = build ? (*build)(entry.state, parent) : nullptr;
    // A null page, or no builder at all, leaves an empty widget as the page.
    if (!page) {
        page = new QWidget(parent);
    }
    entry.page = page;
    QWidget *widget = page;
    if (frame) {
        _placeInShell(frame, page);
        widget = frame;
    } else if (framed) {
        widget = _shell(entry.state, page, view());
    }
    entry.widget = widget;
    // Every new widget waits in the view, hidden and sized to it, until showTop() shows it.
    view()->adopt(widget);
    return entry;
}

void Router::finish(Entry &entry, const QVariant &result) {
    if (entry.result) {
        // Completing the promise resumes whoever awaits it. The reset makes a second finish() on
        // the same entry do nothing.
        entry.result->addResult(result);
        entry.result->finish();
        entry.result.reset();
    }
}

void Router::go(const QString &location) {
    stopFindingOpener();
    // Back to the location a page was pushed over (the job screen's back):
    // that page is built anew, and its opener is looked for in it.
    QString openerKey;
    // Every entry below the top is searched. If the location occurs more than once, the last
    // match's successor gives the key. Only the key is used, because the page is rebuilt.
    for (size_t i = 0; i + 1 < _stack.size(); ++i) {
        if (_stack[i].state.location == location) {
            openerKey = _stack[i + 1].openerKey;
        }
    }
    // Asked before the stack changes, while the old top can still be checked for holding the
    // focus.
    const bool returnFocus = !openerKey.isEmpty() && releaseFocusFromTop();
    Entry entry = makeEntry(location);
    // The new top is shown before the old entries are disposed, so the fade's picture is taken
    // while the old page still shows.
    std::vector<Entry> old = std::move(_stack);
    _stack.clear();
    _stack.push_back(std::move(entry));
    showTop(true);
    for (Entry &e : old) {
        finish(e, QVariant());
        view()->dispose(e.widget);
    }
    if (returnFocus) {
        giveFocusBack(nullptr, openerKey);
    }
    emit locationChanged(location);
}

void Router::rememberOpener(Entry &entry) {
    // Only focus in this router's window is remembered. A key is kept too when keyOf is set, for
    // when the widget itself is gone.
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !_view || focus->window() != _view->window()) {
        return;
    }
    entry.opener = focus;
    if (focusKeys().keyOf) {
        entry.openerKey = focusKeys().keyOf(focus);
    }
}

void Router::push(const QString &location) {
    stopFindingOpener();
    Entry opened;
    rememberOpener(opened);
    Entry entry = makeEntry(location);
    entry.opener = opened.opener;
    entry.openerKey = opened.openerKey;
    const bool moveFocus = releaseFocusFromTop();
    _stack.push_back(std::move(entry));
    showTop(true);
    if (moveFocus) {
        focusFirstControlOfTop();
    }
    emit locationChanged(location);
}

QCoro::Task<QVariant> Router::pushForResult(const QString &location) {
    stopFindingOpener();
    // The entry keeps a reference to the promise for finish(). pop() fills it with its result;
    // go() and the destructor fill it with an empty QVariant.
    auto promise = std::make_shared<QPromise<QVariant>>();
    promise->start();
    QFuture<QVariant> future = promise->future();
    Entry opened;
    rememberOpener(opened);
    Entry entry = makeEntry(location);
    entry.opener = opened.opener;
    entry.openerKey = opened.openerKey;
    entry.result = promise;
    const bool moveFocus = releaseFocusFromTop();
    _stack.push_back(std::move(entry));
    showTop(true);
    if (moveFocus) {
        focusFirstControlOfTop();
    }
    emit locationChanged(location);
    co_return co_await future;
}

void Router::pop(const QVariant &result) {
    if (_stack.size() <= 1) {
        qDebug() << "Router: nothing to pop below" << location();
        return;
    }
    stopFindingOpener();
    const bool returnFocus = releaseFocusFromTop();
    Entry top = std::move(_stack.back());
    _stack.pop_back();
    // false plays the fade backwards: the old picture shrinks instead of growing.
    showTop(false);
    finish(top, result);
    view()->dispose(top.widget);
    if (returnFocus) {
        giveFocusBack(top.opener, top.openerKey);
    }
    emit locationChanged(location());
}

// True when nothing has the focus, or when the top page held it, which is then cleared. False when
// the focus is elsewhere, such as in a dialog; callers then leave it alone.
bool Router::releaseFocusFromTop() {
    QWidget *focus = QApplication::focusWidget();
    if (!focus) {
        return true;
    }
    QWidget *top = _stack.empty() ? nullptr : _stack.back().widget.data();
    if (!top || !top->isAncestorOf(focus)) {
        return false;
    }
    focus->clearFocus();
    return true;
}

void Router::focusFirstControlOfTop() {
    QWidget *top = _stack.empty() ? nullptr : _stack.back().widget.data();
    if (!top || !top->isVisible()) {
        return;
    }
    QWidget *focus = QApplication::focusWidget();
    if (focus && top->isAncestorOf(focus)) {
        return; // the page chose for itself
    }
    // Walks the focus chain from the top widget. It takes the first visible, enabled descendant
    // that has no focus proxy and takes Tab focus; coming back round to top ends the walk.
    for (QWidget *w = top->nextInFocusChain(); w && w != top; w = w->nextInFocusChain()) {
        if (top->isAncestorOf(w) && w->isVisible() && w->isEnabled() && !w->focusProxy() &&
            (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void Router::giveFocusBack(QPointer<QWidget> opener, const QString &key) {
    // The remembered widget is preferred while it is still shown and enabled in this window.
    // Otherwise its key is searched for in the new top page.
    if (opener && opener->isVisible() && opener->isEnabled() && _view && opener->window() == _view->window()) {
        opener->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (key.isEmpty() || !focusKeys().find || _stack.empty() || !_stack.back().widget) {
        return;
    }
    _pendingKey = key;
    _pendingPage = _stack.back().widget;
    _pendingTries = 0;
    // Someone else giving the focus to something ends the search.
    _pendingFocusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now) {
            stopFindingOpener();
        }
    });
    findOpenerAgain();
}

void Router::findOpenerAgain() {
    // A page deleted meanwhile reads null through the QPointer and ends the search.
    if (!_pendingPage || _pendingKey.isEmpty()) {
        stopFindingOpener();
        return;
    }
    if (QWidget *found = focusKeys().find(_pendingPage, _pendingKey)) {
        stopFindingOpener();
        found->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The first call counts as try 1, so the finder runs at most 251 times.
    if (++_pendingTries > kFindTries) {
        stopFindingOpener();
        return;
    }
    if (!_pendingTimer) {
        _pendingTimer = new QTimer(this);
        _pendingTimer->setSingleShot(true);
        connect(_pendingTimer, &QTimer::timeout, this, &Router::findOpenerAgain);
    }
    _pendingTimer->start(kFindEveryMs);
}

// Every call that changes the stack begins here, so an old search never moves the focus into a
// newer page.
void Router::stopFindingOpener() {
    _pendingKey.clear();
    _pendingPage = nullptr;
    if (_pendingTimer) {
        _pendingTimer->stop();
    }
    if (_pendingFocusWatch) {
        disconnect(_pendingFocusWatch);
        _pendingFocusWatch = {};
    }
}

QString Router::location() const { return _stack.empty() ? QString() : _stack.back().state.location; }

const RouteState *Router::current() const { return _stack.empty() ? nullptr : &_stack.back().state; }

QWidget *Router::currentPage() const { return _stack.empty() ? nullptr : _stack.back().page.data(); }

QWidget *Router::pageAt(int index) const {
    if (index < 0 || index >= depth()) {
        return nullptr;
    }
    return _stack[static_cast<size_t>(index)].page.data();
}

// Made on first call. A later call with another parent reparents it, while a null parent leaves it
// where it is.
RouterView *Router::view(QWidget *parent) {
    if (!_view) {
        _view = new RouterView(this, parent);
    } else if (parent && _view->parentWidget() != parent) {
        _view->setParent(parent);
    }
    return _view;
}

// At each level up, the widget itself and then its direct children are checked. A widget beside a
// RouterView, not inside it, finds that router too.
Router *Router::of(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *view = qobject_cast<const RouterView *>(w)) {
            return view->router();
        }
        for (QObject *child : w->children()) {
            if (auto *view = qobject_cast<RouterView *>(child)) {
                return view->router();
            }
        }
    }
    return nullptr;
}

void Router::showTop(bool forward) {
    if (_stack.empty() || !_stack.back().widget) {
        return;
    }
    view()->showOnly(_stack.back().widget, true, forward);
}

RouterView::RouterView(Router *router, QWidget *parent) : QWidget(parent), _router(router) {
    setObjectName(QStringLiteral("routerView"));
}

// A worker may still be writing into _picture's memory, so destruction waits for it.
RouterView::~RouterView() { _pictureTouched.waitForFinished(); }

QImage RouterView::shownPicture() {
    const StoredPicture stored = storedPicture(_shown);
    if (!stored.image) {
        return {};
    }
    const QImage &from = *stored.image;
    // The kept memory, unless a worker is still touching it, it has another
    // size or format, or a crossfade still running shows it.
    const bool reuse = _pictureTouched.isFinished() && !_picture.isNull() && _picture.isDetached() &&
                       _picture.size() == stored.pixels.size() && _picture.format() == from.format();
    // A fresh copy is returned, and a kept picture of the size and format now needed is asked for.
    if (!reuse) {
        QImage picture = from.copy(stored.pixels);
        picture.setDevicePixelRatio(from.devicePixelRatio());
        preparePicture();
        return picture;
    }
    // Rows are copied one at a time because the strides differ. At depth 32, a 300-pixel row is
    // 1200 bytes, and a left edge at pixel 10 starts 40 bytes in.
    const qsizetype rowBytes = qsizetype(stored.pixels.width()) * from.depth() / 8;
    const qsizetype left = qsizetype(stored.pixels.left()) * from.depth() / 8;
    uchar *to = _picture.bits();
    for (int y = 0; y < stored.pixels.height(); ++y) {
        std::memcpy(to + y * _picture.bytesPerLine(), from.constScanLine(stored.pixels.top() + y) + left,
                    size_t(rowBytes));
    }
    _picture.setDevicePixelRatio(from.devicePixelRatio());
    // The returned image shares _picture's data. While the overlay holds it, isDetached() is false
    // and the next call makes a fresh copy.
    return _picture;
}

void RouterView::preparePicture() {
    if (!_preparePicture) {
        _preparePicture = new QTimer(this);
        _preparePicture->setSingleShot(true);
        connect(_preparePicture, &QTimer::timeout, this, [this] {
            // Skipped while the worker runs, while hidden, or at empty size; a later show or
            // resize asks again.
            if (!_pictureTouched.isFinished() || !isVisible() || size().isEmpty()) {
                return;
            }
            // The pages have the view's size; their pictures the store's format.
            QBackingStore *store = backingStore();
            auto *image = store ? dynamic_cast<QImage *>(store->paintDevice()) : nullptr;
            if (!image || image->isNull()) {
                return;
            }
            const qreal ratio = image->devicePixelRatio();
            const QSize pixels(qRound(width() * ratio), qRound(height() * ratio));
            // A kept picture that already fits is left alone.
            if (_picture.size() == pixels && _picture.format() == image->format()) {
                return;
            }
            _picture = QImage(pixels, image->format());
            if (_picture.isNull()) {
                return;
            }
            // A byte in each page of memory is enough to have the page made.
            uchar *bits = _picture.bits();
            const qsizetype bytes = _picture.sizeInBytes();
            // Writing one byte every 4096 has the system supply each page of memory on a worker
            // thread, not during the first copy in shownPicture().
            _pictureTouched = QtConcurrent::run([bits, bytes] {
                for (qsizetype i = 0; i < bytes; i += 4096) {
                    bits[i] = 0;
                }
            });
        });
    }
    _preparePicture->start(kPrepareAfterMs);
}

void RouterView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    preparePicture();
}

void RouterView::adopt(QWidget *widget) {
    if (widget->parentWidget() != this) {
        widget->setParent(this);
    }
    widget->setGeometry(rect());
    widget->hide();
}

void RouterView::showOnly(QWidget *widget, bool animate, bool forward) {
    if (_shown == widget) {
        return;
    }
    const int duration = transitionDuration()(220);
    QImage snapshot;
    // A picture is taken only when an old page is really on screen; otherwise the switch happens
    // without a fade.
    if (animate && duration > 0 && _shown && _shown->isVisible() && isVisible() && !size().isEmpty()) {
        snapshot = shownPicture();
        if (snapshot.isNull()) {
            // Falls back to painting the page anew when the store gives no picture, for instance
            // when something covers it.
            snapshot = _shown->grab().toImage();
        }
    }
    widget->setGeometry(rect());
    widget->show();
    widget->raise();
    for (QObject *child : children()) {
        // Overlays stay, so a fade started just before keeps playing over this switch.
        if (auto *w = qobject_cast<QWidget *>(child); w && w != widget && w->objectName() != QLatin1String("routerTransition")) {
            w->hide();
        }
    }
    _shown = widget;
    if (!snapshot.isNull()) {
        _transition = new TransitionOverlay(std::move(snapshot), forward, duration, this);
    }
}

void RouterView::dispose(QWidget *page) {
    if (!page) {
        return;
    }
    page->hide();
    // Deleting a page takes a while; while a change of page fades, the
    // first frame of the new page goes out first.
    if (auto *transition = static_cast<TransitionOverlay *>(_transition.data()); transition && transition->isVisible()) {
        transition->disposeAfterFirstFrame(page);
    } else {
        page->deleteLater();
    }
}

void RouterView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (isVisible()) {
        preparePicture();
    }
    // Every child, overlays included, is kept at the view's full size.
    for (QObject *child : children()) {
        if (auto *w = qobject_cast<QWidget *>(child)) {
            w->setGeometry(rect());
        }
    }
}
