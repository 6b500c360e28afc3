/*
 * Shows queued notices one at a time, as a rounded bar floating near the bottom of its parent page
 * area. post appends to a queue and starts the next notice when none is on screen. next builds the
 * label and the button on first use, fills them in, places and shows the bar, and arms a
 * single-shot timer whose timeout runs hideCurrent, which in turn starts the next queued notice.
 * An event filter on the page area places the bar again on resize, and when an overlay host is
 * given, the bar is raised whenever that host's entries change.
 */
#include "shared/widgets/notice_host.h"

#include "shared/theme_controller.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/themed.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

NoticeHost::NoticeHost(QWidget *pageArea, OverlayHost *overlays) : QWidget(pageArea), _overlays(overlays) {
    setObjectName(QStringLiteral("noticeHost"));
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &NoticeHost::hideCurrent);
    pageArea->installEventFilter(this);
    if (overlays) {
        // Raises only a visible bar; a hidden one stays hidden until next() shows and raises it.
        connect(overlays, &OverlayHost::entriesChanged, this, [this] {
            if (isVisible()) {
                raise();
            }
        });
    }
    // Starts hidden; it shows only while a notice is current.
    QWidget::hide();
}

void NoticeHost::build() {
    // Made with the first notice: most runs of the application show none, and
    // the label, the button and the button's style sheet would otherwise be
    // made and polished before the first frame, once for every area.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 6, 8, 6);
    layout->setSpacing(8);
    _label = new TextLabel(QString(), TextRole::bodyMedium,
                           ThemeColor([](const Theme &t) { return t.noticeForeground(); }), this);
    _label->setObjectName(QStringLiteral("noticeText"));
    _label->setWordWrap(true);
    _label->setMinimumHeight(36);
    layout->addWidget(_label, 1);
    _action = new Button(QString(), ButtonVariant::text, std::nullopt, this);
    _action->setObjectName(QStringLiteral("noticeAction"));
    _action->setCompact(true);
    _action->hide();
    layout->addWidget(_action);
    connect(_action, &QPushButton::clicked, this, [this] {
        // The action is copied first because hideCurrent resets _current and may move the next
        // notice into it; the copy still runs the pressed notice's action.
        if (_current && _current->options.action) {
            auto action = _current->options.action;
            hideCurrent();
            action();
        } else {
            hideCurrent();
        }
    });
    onThemeChange(this, [this] {
        // The action on the inverse surface takes the inverse primary colour.
        _action->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(currentTheme().colors.inversePrimary.name()));
        update();
    });
}

void NoticeHost::post(const QString &text, NoticeOptions options) {
    _queue.push_back(Notice{text, std::move(options)});
    // While a notice is on screen, posting only queues; the timer or the action button moves the
    // queue on.
    if (!_current) {
        next();
    }
}

void NoticeHost::hideCurrent() {
    _timer.stop();
    _current.reset();
    QWidget::hide();
    next();
}

// Unlike hideCurrent, this does not call next(), so nothing follows.
void NoticeHost::clear() {
    _queue.clear();
    _timer.stop();
    _current.reset();
    QWidget::hide();
}

QString NoticeHost::currentText() const { return _current ? _current->text : QString(); }

NoticeHost *NoticeHost::of(const QWidget *widget) {
    // Inside a dialog or sheet, the notices of the area that holds it.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        // At each level it checks the children of the parent, so a host that is a sibling of any
        // ancestor is found. The first host met in children() order wins.
        if (const QWidget *parent = w->parentWidget()) {
            for (QObject *child : parent->children()) {
                if (auto *host = qobject_cast<NoticeHost *>(child)) {
                    return host;
                }
            }
        }
    }
    return nullptr;
}

void NoticeHost::next() {
    if (_queue.empty()) {
        return;
    }
    _current = std::move(_queue.front());
    _queue.pop_front();
    // _label and _action exist only after this first build; place() and the button code rely on
    // them.
    if (!_label) {
        build();
    }
    _label->setText(_current->text);
    _action->setVisible(!_current->options.actionLabel.isEmpty());
    _action->setText(_current->options.actionLabel);
    place();
    QWidget::show();
    raise();
    // The duration is clamped to at least 1 ms, so a zero or negative value still ends with a
    // timeout that moves the queue on.
    _timer.start(std::max(1, _current->options.durationMs));
    emit noticeShown(_current->text);
}

void NoticeHost::place() {
    QWidget *area = parentWidget();
    if (!area) {
        return;
    }
    const int margin = 16;
    // Example: an area 400 wide allows 368; an area 1000 wide allows the full 560.
    const int maxWidth = std::min(560, area->width() - 2 * margin);
    // As wide as the text on one line (with the action), within the limits.
    const QMargins m = layout()->contentsMargins();
    int natural = m.left() + m.right() + _label->fontMetrics().horizontalAdvance(_label->fullText()) + 4;
    if (_action->isVisibleTo(this)) {
        natural += layout()->spacing() + _action->sizeHint().width();
    }
    // natural is clamped into [240, maxWidth] and then to at least 0: an area 200 wide gives 168
    // even for longer text, and an area 20 wide gives 0.
    const int width = std::max(std::min(maxWidth, std::max(natural, 240)), 0);
    // Uses height-for-width, so wrapped text makes the bar taller; when that gives nothing, the
    // size hint is used.
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    // Centred horizontally, with its bottom 16 above the bottom of the area.
    setGeometry((area->width() - width) / 2, area->height() - height - margin, width, height);
}

bool NoticeHost::eventFilter(QObject *watched, QEvent *event) {
    // Only while a notice is current: before build() there is no layout or label for place() to
    // measure.
    if (watched == parentWidget() && event->type() == QEvent::Resize && _current) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void NoticeHost::paintEvent(QPaintEvent *) {
    const Theme &t = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), Theme::noticeRadius, Theme::noticeRadius);
    p.fillPath(path, t.noticeBackground());
}

void showNotice(const QWidget *context, const QString &text, NoticeOptions options) {
    if (NoticeHost *host = NoticeHost::of(context)) {
        host->post(text, std::move(options));
    }
}
