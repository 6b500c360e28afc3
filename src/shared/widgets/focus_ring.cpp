#include "shared/widgets/focus_ring.h"

#include "shared/theme.h"
#include "shared/widgets/focus_keys.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr double kRingWidth = 2.0;
constexpr double kGapWidth = 1.0;
constexpr const char *kReadLast = "quorvaneReadLastInParent";
// Room kept between a control scrolled into view and the edge of the view,
// so its ring and a little of what surrounds it show too.
constexpr int kRevealMargin = 8;

// Moves every widget marked to be read last in its parent right after the
// parent's last other focusable widget in the window's Tab chain. Widgets
// added to the parent later (or moved into it) join the chain after such a
// widget; this puts them back before it.
void placeReadLast(QWidget *window) {
    QList<QWidget *> chain;
    for (QWidget *w = window->nextInFocusChain(); w && w != window && chain.size() < 100000;
         w = w->nextInFocusChain()) {
        chain.append(w);
    }
    for (QWidget *last : chain) {
        if (!last->property(kReadLast).toBool() || !last->parentWidget()) {
            continue;
        }
        QWidget *parent = last->parentWidget();
        QWidget *before = nullptr;
        for (QWidget *w : chain) {
            if (w != last && !last->isAncestorOf(w) && parent->isAncestorOf(w) && w->focusPolicy() != Qt::NoFocus) {
                before = w;
            }
        }
        if (before && before->nextInFocusChain() != last) {
            QWidget::setTabOrder(before, last);
        }
    }
}

// Scrolls every scroll area around `widget` (innermost first) so that the
// widget lies wholly inside it, with a small margin where there is room; one
// taller than the view shows its top.
void revealInScrollAreas(QWidget *widget) {
    for (QWidget *w = widget->parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(w);
        QWidget *content = area ? area->widget() : nullptr;
        if (!content || !content->isAncestorOf(widget)) {
            continue;
        }
        const QRect target(widget->mapTo(content, QPoint(0, 0)), widget->size());
        const QSize view = area->viewport()->size();
        auto reveal = [](QScrollBar *bar, int start, int length, int viewLength) {
            const int shown = bar->value();
            const int margin = std::clamp((viewLength - length) / 2, 0, kRevealMargin);
            if (length + 2 * margin > viewLength || start - margin < shown) {
                bar->setValue(start - margin);
            } else if (start + length + margin > shown + viewLength) {
                bar->setValue(start + length + margin - viewLength);
            }
        };
        reveal(area->verticalScrollBar(), target.top(), target.height(), view.height());
        reveal(area->horizontalScrollBar(), target.left(), target.width(), view.width());
    }
}

bool isTabStop(const QWidget *widget) { return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus; }

void collectTabStops(QWidget *widget, QList<QWidget *> &stops);

// The stops of a layout's items in their order, then those of the widgets
// that are in no layout.
void collectLayoutStops(QLayout *layout, QList<QWidget *> &stops, QList<QWidget *> &seen) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *child = item->widget()) {
            seen.append(child);
            collectTabStops(child, stops);
        } else if (QLayout *inner = item->layout()) {
            collectLayoutStops(inner, stops, seen);
        }
    }
}

void collectTabStops(QWidget *widget, QList<QWidget *> &stops) {
    if (!widget->focusProxy() && isTabStop(widget)) {
        // A stop of its own, with whatever it holds.
        stops.append(widget);
        return;
    }
    QList<QWidget *> seen;
    if (QLayout *layout = widget->layout()) {
        collectLayoutStops(layout, stops, seen);
    }
    for (QObject *object : widget->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (child && !child->isWindow() && !seen.contains(child)) {
            collectTabStops(child, stops);
        }
    }
}

void repaintFocused() {
    if (QWidget *focus = QApplication::focusWidget()) {
        focus->update();
        if (auto *area = qobject_cast<QAbstractScrollArea *>(focus)) {
            area->viewport()->update();
        }
    }
}

void setKeyboardFocusVisible(QWidget *window, bool visible) {
    if (!window || window->testAttribute(Qt::WA_KeyboardFocusChange) == visible) {
        return;
    }
    window->setAttribute(Qt::WA_KeyboardFocusChange, visible);
    repaintFocused();
}

// Controls whose value the wheel changes; they take it only while they hold
// the focus, so a page scrolled past them does not change them.
bool takesWheelOnlyWithFocus(const QObject *object) {
    if (qobject_cast<const QScrollBar *>(object)) {
        return false;
    }
    return qobject_cast<const QAbstractSlider *>(object) || qobject_cast<const QComboBox *>(object) ||
           qobject_cast<const QAbstractSpinBox *>(object);
}

bool isEnterKey(const QKeyEvent *key) {
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier;
}

void polishFocusPolicy(QWidget *widget) {
    if (takesWheelOnlyWithFocus(widget) && widget->focusPolicy() == Qt::WheelFocus) {
        // A combo box or spin box would take the focus from the wheel itself
        // and then the wheel's value; it takes it from a click or Tab.
        widget->setFocusPolicy(Qt::StrongFocus);
    } else if (qobject_cast<QScrollArea *>(widget) && widget->focusPolicy() == Qt::StrongFocus) {
        // A scrolled page is no stop of its own for Tab (nothing would show
        // where the focus is); a click still gives it the keys that scroll it.
        widget->setFocusPolicy(Qt::ClickFocus);
    }
}

class KitInputRules : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
            return keyPress(watched, static_cast<QKeyEvent *>(event));
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (auto *widget = qobject_cast<QWidget *>(watched); widget && event->spontaneous()) {
                setKeyboardFocusVisible(widget->window(), false);
            }
            break;
        case QEvent::Wheel:
            if (takesWheelOnlyWithFocus(watched) && !static_cast<QWidget *>(watched)->hasFocus()) {
                // Not taken here: the event travels on to the page around.
                event->ignore();
                return true;
            }
            break;
        case QEvent::FocusIn:
            if (const auto reason = static_cast<QFocusEvent *>(event)->reason();
                reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
                if (auto *widget = qobject_cast<QWidget *>(watched); widget && !widget->isWindow()) {
                    revealInScrollAreas(widget);
                    // Again once the layouts the move changed have settled
                    // (a field that lost the focus may grow a line above).
                    QMetaObject::invokeMethod(
                        widget,
                        [guard = QPointer<QWidget>(widget)] {
                            if (guard && guard->hasFocus()) {
                                revealInScrollAreas(guard);
                            }
                        },
                        Qt::QueuedConnection);
                }
            }
            break;
        case QEvent::Polish:
            if (auto *widget = qobject_cast<QWidget *>(watched)) {
                polishFocusPolicy(widget);
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool keyPress(QObject *watched, QKeyEvent *key) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || !key->spontaneous()) {
            return false;
        }
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            // Set before the focus moves, so the widget that gets it paints
            // its ring at once.
            setKeyboardFocusVisible(widget->window(), true);
            placeReadLast(widget->window());
            return false;
        }
        if (isEnterKey(key) && !key->isAutoRepeat() && widget == QApplication::focusWidget()) {
            auto *button = qobject_cast<QAbstractButton *>(widget);
            if (button && button->isEnabled() && button->isVisible()) {
                setKeyboardFocusVisible(widget->window(), true);
                button->click();
                return true;
            }
        }
        return false;
    }
};

} // namespace

bool keyboardFocusVisible(const QWidget *widget) {
    return widget && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

bool showsFocusRing(const QWidget *widget) {
    return widget && widget->hasFocus() && widget->isEnabled() && keyboardFocusVisible(widget);
}

void paintFocusRing(QPainter &p, const QPainterPath &shape, const Theme &theme) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(shape, Qt::IntersectClip);
    p.setBrush(Qt::NoBrush);
    // Strokes are centred on the outline and the clip keeps their inner half:
    // the gap's hairline first, the ring over its outer part.
    p.setPen(QPen(theme.colors.surface, 2 * (kRingWidth + kGapWidth)));
    p.drawPath(shape);
    p.setPen(QPen(theme.colors.primary, 2 * kRingWidth));
    p.drawPath(shape);
    p.restore();
}

void paintFocusRing(QPainter &p, const QRectF &rect, double radius, const Theme &theme) {
    QPainterPath shape;
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    shape.addRoundedRect(rect, r, r);
    paintFocusRing(p, shape, theme);
}

void setReadLastInParent(QWidget *widget) { widget->setProperty(kReadLast, true); }

QList<QWidget *> followLayoutInTabChain(QWidget *container) {
    QList<QWidget *> stops;
    collectTabStops(container, stops);
    stops.removeAll(container);
    if (stops.isEmpty()) {
        return stops;
    }
    // The last stop before the container: found from the first of its own
    // widgets in the chain, which stands where the container was built.
    QWidget *window = container->window();
    QWidget *first = nullptr;
    for (QWidget *w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
        if (w == container || container->isAncestorOf(w)) {
            first = w;
            break;
        }
    }
    QWidget *anchor = nullptr;
    for (QWidget *w = first ? first->previousInFocusChain() : nullptr; w && w != window;
         w = w->previousInFocusChain()) {
        if (!container->isAncestorOf(w) && isTabStop(w) && !w->focusProxy()) {
            anchor = w;
            break;
        }
    }
    QWidget *previous = anchor;
    for (QWidget *stop : std::as_const(stops)) {
        if (previous) {
            QWidget::setTabOrder(previous, stop);
        }
        previous = stop;
    }
    return stops;
}

void installKitInputRules() {
    static QPointer<KitInputRules> rules;
    if (rules || !qApp) {
        return;
    }
    rules = new KitInputRules(qApp);
    qApp->installEventFilter(rules);
    installFocusKeys();
}
