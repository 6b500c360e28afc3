/*
 * Wraps a scroll area so that pulling down at the top of its list triggers a refresh. The
 * constructor puts the area in a layout, builds an indicator disc holding a progress ring, and
 * filters events both on the viewport and application-wide. eventFilter turns a left-button drag
 * that starts at the top, or upward wheel scrolling at the top, into a pull distance through
 * setDistance, which fills the ring and moves the disc. A release past triggerDistance, or the
 * wheel reaching it, calls startRefresh. That spins the ring, emits refreshRequested and runs the
 * handler coroutine; when the handler's task ends, _runRefresh clears the refreshing flag and
 * hides the disc.
 */
#include "shared/widgets/pull_to_refresh.h"

#include "lib/async/errors.h"
#include "shared/theme_controller.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/themed.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDebug>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace {

// The disc is 40 px square; the 24 px ring sits (40 - 24) / 2 = 8 px in from each side.
constexpr int kIndicatorSize = 40;
// A drag moves the indicator half as far as the pointer.
constexpr double kResistance = 0.5;
// How far the pointer moves down before a press becomes a pull.
constexpr int kSlop = 8;
// A wheel notch (120 units) pulls this far.
constexpr double kWheelStep = 24;
// After 250 ms with no wheel event, a wheel pull that has not reached the trigger snaps back (see
// the timer's slot in the constructor).
constexpr int kWheelIdleMs = 250;

// A plain round surface behind the ring. It ignores the mouse, so a press over it still reaches
// the list rows beneath.
class IndicatorDisc : public QWidget {
public:
    explicit IndicatorDisc(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("pullToRefreshIndicator"));
        setFixedSize(kIndicatorSize, kIndicatorSize);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Painting reads currentTheme(), so a theme change only needs a repaint.
        onThemeChange(this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const Theme &t = currentTheme();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(t.colors.outlineVariant, 1));
        p.setBrush(t.colors.surfaceContainerHigh);
        // Inset by half a pixel so the 1 px outline falls inside the widget instead of being
        // clipped at its edges.
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

} // namespace

PullToRefresh::PullToRefresh(QAbstractScrollArea *area, QWidget *parent) : QWidget(parent), _area(area) {
    setObjectName(QStringLiteral("pullToRefresh"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area);
    // The disc is a child of this widget but is not in the layout, so it floats over the area;
    // placeIndicator positions it.
    _indicator = new IndicatorDisc(this);
    _ring = new ProgressRing(24, 2.5, _indicator);
    _ring->move((kIndicatorSize - 24) / 2, (kIndicatorSize - 24) / 2);
    _ring->setValue(0.0);
    _indicator->hide();
    _wheelIdle = new QTimer(this);
    _wheelIdle->setSingleShot(true);
    _wheelIdle->setInterval(kWheelIdleMs);
    // Only a pull that is neither refreshing nor being dragged by the pointer is dropped; during a
    // refresh the disc stays parked.
    connect(_wheelIdle, &QTimer::timeout, this, [this] {
        if (!_refreshing && !_pulling) {
            setDistance(0);
        }
    });
    // Wheel events are handled only when they are aimed at the viewport (checked in eventFilter).
    area->viewport()->installEventFilter(this);
    // Presses land on the rows inside the list, which take them; only the
    // application sees each of them first.
    qApp->installEventFilter(this);
}

PullToRefresh::~PullToRefresh() { qApp->removeEventFilter(this); }

void PullToRefresh::setOnRefresh(std::function<QCoro::Task<void>()> handler) { _handler = std::move(handler); }

// Turning refresh off mid-pull drops the gesture and hides the disc. A refresh already running is
// left to finish, and its end hides the disc.
void PullToRefresh::setRefreshEnabled(bool enabled) {
    _refreshEnabled = enabled;
    if (!enabled && !_refreshing) {
        _pressed = false;
        _pulling = false;
        setDistance(0);
    }
}

// A list too short to scroll has value == minimum, so it always counts as at the top.
bool PullToRefresh::atTop() const {
    const QScrollBar *bar = _area->verticalScrollBar();
    return bar->value() <= bar->minimum();
}

// The application-wide filter sees every widget's events; only those aimed at the viewport or a
// widget inside it count.
bool PullToRefresh::isOverList(QObject *watched) const {
    auto *widget = qobject_cast<QWidget *>(watched);
    QWidget *viewport = _area->viewport();
    return widget && (widget == viewport || viewport->isAncestorOf(widget));
}

bool PullToRefresh::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    // A press only records where it started and is never consumed, so the row under it still gets
    // it. A press while the list is scrolled down starts nothing.
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // An event that travels up from a row that ignored it is seen again.
        if (_pressed || _refreshing || !_refreshEnabled || mouse->button() != Qt::LeftButton || !isVisible() ||
            !isOverList(watched)) {
            break;
        }
        if (atTop()) {
            _pressed = true;
            _pulling = false;
            _pressY = mouse->globalPosition().y();
            // _pressTarget is a QPointer: if the row is destroyed before the release, no ending
            // release is sent to it.
            _pressTarget = watched;
        }
        break;
    }
    case QEvent::MouseMove: {
        if (!_pressed) {
            break;
        }
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A move with the button up means the release was never seen; the pull is cancelled.
        if (!(mouse->buttons() & Qt::LeftButton)) {
            _pressed = false;
            _pulling = false;
            setDistance(0);
            break;
        }
        const double dy = mouse->globalPosition().y() - _pressY;
        if (!_pulling) {
            // Past the slop, the start point moves down by kSlop, so the pull grows from 0 instead
            // of jumping by 8 × 0.5 = 4 px.
            if (dy > kSlop && atTop()) {
                _pulling = true;
                _pressY += kSlop;
            } else if (dy < -kSlop) {
                _pressed = false; // a drag upwards is none of ours
                break;
            } else {
                break;
            }
        }
        // Example: 108 px below the press gives (108 - 8) × 0.5 = 50 px, short of 64; 208 px gives
        // 100, clamped to 96. Returning true keeps the list from also handling the move.
        setDistance(std::clamp((mouse->globalPosition().y() - _pressY) * kResistance, 0.0, double(maxDistance)));
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!_pressed || mouse->button() != Qt::LeftButton) {
            break;
        }
        // The flags are cleared before the synthetic release below. That release passes through
        // this filter again and, with _pressed already false, is let through to the row.
        const bool pulled = _pulling;
        _pressed = false;
        _pulling = false;
        if (!pulled) {
            break;
        }
        // The row under the pointer still thinks it is pressed: it gets a
        // release far outside itself, which ends the press without a click.
        if (QObject *target = _pressTarget) {
            const QPointF away(-100000, -100000);
            QMouseEvent outside(QEvent::MouseButtonRelease, away, away, away, Qt::LeftButton, Qt::NoButton,
                                mouse->modifiers());
            QCoreApplication::sendEvent(target, &outside);
        }
        // A release that was only a tap, with no pull, is left to the rows as an ordinary click.
        release();
        return true;
    }
    case QEvent::Wheel: {
        if (watched != _area->viewport() || !_refreshEnabled) {
            break;
        }
        auto *wheel = static_cast<QWheelEvent *>(event);
        // Touchpad pixel deltas are used as they are. A wheel notch of 120 units gives 24 px with
        // no resistance, so three notches (72 px) pass the 64 px trigger.
        const double delta = !wheel->pixelDelta().isNull() ? wheel->pixelDelta().y()
                                                            : wheel->angleDelta().y() / 120.0 * kWheelStep;
        if (_refreshing) {
            // The notches that follow a refresh are spent on it.
            _wheelIdle->start();
            return delta > 0 && atTop();
        }
        // A positive delta scrolls up. At the top, each notch adds to the pull, and reaching the
        // trigger refreshes at once without waiting for a release.
        if (delta > 0 && atTop()) {
            _wheelIdle->start();
            setDistance(std::min(_distance + delta, double(maxDistance)));
            if (_distance >= triggerDistance) {
                startRefresh();
            }
            return true;
        }
        // Scrolling down while a pull shows takes the pull back first; the list itself scrolls
        // only once the distance is 0.
        if (delta < 0 && _distance > 0) {
            _wheelIdle->start();
            setDistance(std::max(0.0, _distance + delta));
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void PullToRefresh::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placeIndicator();
}

void PullToRefresh::setDistance(double distance) {
    _distance = distance;
    if (!_refreshing) {
        // While refreshing, the ring stays indeterminate. Otherwise it fills in proportion, e.g. a
        // distance of 32 gives 32 / 64 = 0.5.
        _ring->setValue(std::clamp(distance / triggerDistance, 0.0, 1.0));
    }
    _indicator->setVisible(distance > 0);
    placeIndicator();
}

void PullToRefresh::placeIndicator() {
    // The disc's top edge is at distance - 40: at 64 it shows 24 px into the list. raise() keeps
    // it above the scroll area, which is also a child.
    _indicator->move((width() - kIndicatorSize) / 2, static_cast<int>(_distance) - kIndicatorSize);
    _indicator->raise();
}

void PullToRefresh::release() {
    if (_distance >= triggerDistance) {
        startRefresh();
    } else {
        setDistance(0);
    }
}

void PullToRefresh::startRefresh() {
    // Guards against a second trigger, such as more wheel notches after the first refresh has
    // started.
    if (_refreshing) {
        return;
    }
    _refreshing = true;
    _ring->setValue(std::nullopt);
    // The disc stays parked at the trigger distance while the ring spins.
    setDistance(triggerDistance);
    // A slot connected to refreshRequested may delete this widget; the QPointer lets the refresh
    // be skipped when that happens.
    QPointer<PullToRefresh> self(this);
    emit refreshRequested();
    if (self) {
        _runRefresh();
    }
}

QCoro::Task<void> PullToRefresh::_runRefresh() {
    QPointer<PullToRefresh> self(this);
    // A local copy, so a setOnRefresh during the await does not destroy the callable whose task is
    // still running.
    std::function<QCoro::Task<void>()> handler = _handler;
    if (handler) {
        // Failures are only logged, and the code below still runs, so the ring does not keep
        // spinning after an error.
        try {
            QCoro::Task<void> task = handler();
            co_await std::move(task);
        } catch (const std::exception &error) {
            qDebug() << "Refresh failed:" << errorText(error);
        } catch (...) {
            qDebug() << "Refresh failed";
        }
    }
    // The widget may be gone by the time the handler's task ends.
    if (!self) {
        co_return;
    }
    _refreshing = false;
    setDistance(0);
}
