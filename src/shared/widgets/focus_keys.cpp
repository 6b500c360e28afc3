/*
 * Turns the focused widget into a string key and resolves such a key back into a widget inside a
 * page, so the router can return the focus after a page closes or is rebuilt. keyOf walks up from
 * the focus and tries three forms in order: an enclosing RecordListView gives "list:name#id", an
 * ancestor with the focus-key property gives "record:key", and otherwise the focus widget's own
 * object name gives "name:". find strips the prefix and searches the page's children for a
 * matching widget that Tab can reach. installFocusKeys hands this pair to the router once.
 */
#include "shared/widgets/focus_keys.h"

#include "lib/router/router.h"
#include "shared/widgets/record_list.h"

#include <QString>
#include <QVariant>
#include <QWidget>

namespace {

const QString listPrefix = QStringLiteral("list:");
const QString recordPrefix = QStringLiteral("record:");
const QString namePrefix = QStringLiteral("name:");

bool takesTab(const QWidget *w) {
    // A bit test, so StrongFocus and WheelFocus also pass, since both include TabFocus.
    return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus);
}

// The widget itself, or the first control inside it that Tab reaches (a card
// that no longer takes the focus itself, but holds buttons and rows now).
QWidget *focusableIn(QWidget *widget) {
    // The proxy is followed only one step.
    if (QWidget *proxy = widget->focusProxy()) {
        widget = proxy;
    }
    if (takesTab(widget)) {
        return widget;
    }
    // Walks the focus chain once round, back to the widget, and keeps only its own descendants
    // that have no proxy of their own.
    for (QWidget *w = widget->nextInFocusChain(); w && w != widget; w = w->nextInFocusChain()) {
        if (widget->isAncestorOf(w) && takesTab(w) && !w->focusProxy()) {
            return w;
        }
    }
    return nullptr;
}

QString keyOf(QWidget *focus) {
    // The window itself is never checked. At each level a list wins over a record property, and
    // the nearest ancestor wins overall.
    for (QWidget *w = focus; w && !w->isWindow(); w = w->parentWidget()) {
        if (auto *list = qobject_cast<RecordListView *>(w)) {
            // An unnamed list ends the search with an empty key instead of falling through to an
            // outer record or a name.
            if (list->objectName().isEmpty()) {
                return {};
            }
            // For example, a list named "jobs" with current id 12 gives "list:jobs#12".
            return listPrefix + list->objectName() + QLatin1Char('#') + QString::number(list->currentId());
        }
        const QString record = w->property(kFocusKeyProperty).toString();
        if (!record.isEmpty()) {
            return recordPrefix + record;
        }
    }
    return focus->objectName().isEmpty() ? QString() : namePrefix + focus->objectName();
}

QWidget *find(QWidget *page, const QString &key) {
    if (key.startsWith(listPrefix)) {
        const QString rest = key.mid(listPrefix.size());
        // Splitting at the last '#' keeps a name that itself holds '#' intact: "a#b#7" gives name
        // "a#b" and id 7.
        const qsizetype hash = rest.lastIndexOf(QLatin1Char('#'));
        const QString name = rest.left(hash);
        const qint64 id = rest.mid(hash + 1).toLongLong();
        for (RecordListView *list : page->findChildren<RecordListView *>(name)) {
            RecordListModelBase *model = list->recordModel();
            // A list is skipped when it is hidden, disabled, has no model, or lacks the record. An
            // id below zero skips the row check and leaves the current row unchanged.
            if (!takesTab(list) || !model || (id >= 0 && model->rowOfId(id) < 0)) {
                continue;
            }
            if (id >= 0) {
                list->setCurrentId(id);
            }
            return list;
        }
        return nullptr;
    }
    if (key.startsWith(recordPrefix)) {
        const QString record = key.mid(recordPrefix.size());
        for (QWidget *w : page->findChildren<QWidget *>()) {
            if (w->isVisible() && w->property(kFocusKeyProperty).toString() == record) {
                if (QWidget *target = focusableIn(w)) {
                    return target;
                }
            }
        }
        // Out of view in a container that makes only what is in view.
        for (QWidget *w : page->findChildren<QWidget *>()) {
            // dynamic_cast is needed because FocusKeyHost is not a QObject, so qobject_cast cannot
            // find it.
            auto *host = dynamic_cast<FocusKeyHost *>(w);
            if (!host || !w->isVisible()) {
                continue;
            }
            if (QWidget *made = host->widgetForFocusKey(record)) {
                // The widget the host makes must already be visible before anything inside it is
                // offered.
                if (QWidget *target = made->isVisible() ? focusableIn(made) : nullptr) {
                    return target;
                }
            }
        }
        return nullptr;
    }
    if (key.startsWith(namePrefix)) {
        // The first named widget that Tab reaches wins; when none does, the key resolves to null.
        for (QWidget *w : page->findChildren<QWidget *>(key.mid(namePrefix.size()))) {
            if (takesTab(w)) {
                return w;
            }
        }
    }
    return nullptr;
}

} // namespace

void installFocusKeys() {
    // A function-local flag, so repeated calls register the pair only once.
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    setRouterFocusKeys({keyOf, find});
}
