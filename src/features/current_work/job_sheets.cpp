/*
 * Builds three widgets shown around the terminal: a warning strip, a dark input sheet and a list
 * of port forwards. The strip sizes its own label on every locale, theme or size change, so the
 * text stays centred between two stretches and is cut only when the strip is too narrow. The input
 * sheet passes its field's text to a callback on Enter or on the button, and closes its overlay
 * only when the callback reports success; after that, a flag blocks any further send. The forward
 * sheet builds one row per forward, once, from the statuses it was given.
 */
#include "features/current_work/job_sheets.h"

#include "features/current_work/job_detail_model.h"
#include "shared/format.h"
#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/forward_status_chip.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/themed.h"

#include <QBoxLayout>
#include <QResizeEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <algorithm>

// ---- SessionLoggedBanner --------------------------------------------------------

SessionLoggedBanner::SessionLoggedBanner(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sessionLoggedBanner"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    row->addStretch(1);
    const ThemeColor warning([](const Theme &t) { return t.status.warning; });
    row->addWidget(new IconView(MaterialIcon::warning, 16, warning, this), 0, Qt::AlignVCenter);
    _text = new TextLabel(QString(), TextRole::labelMedium, warning, this);
    _text->setObjectName(QStringLiteral("terminalSessionLogged"));
    _text->setStyleFunction([](const Theme &t) { return t.text.labelMedium.withWeight(600).withColor(t.status.warning); });
    _text->setElided(true);
    // An elided label takes no width of its own between the two stretches;
    // fitText gives it its text's width.
    _text->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(_text, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // New text has a new width, so the text and tooltip are set first and the label is refitted
    // after them.
    onLocaleChange(this, [this] {
        _text->setText(l10n().terminalSessionLogged());
        setToolTip(plainToolTip(l10n().terminalSessionLoggedTooltip()));
        fitText();
    });
    // A theme change can change the label's font and so its width. Refit, then repaint so the
    // strip picks up the new warning colour.
    onThemeChange(this, [this] {
        fitText();
        update();
    });
}

void SessionLoggedBanner::fitText() {
    const QMargins margins = layout()->contentsMargins();
    // Room for the text is the width less the side margins, the 16-pixel icon and one spacing. At
    // width 300 that is 300 − 24 − 16 − 8 = 252.
    const int available = width() - margins.left() - margins.right() - 16 - layout()->spacing();
    // The text's full advance plus two pixels. The smaller of this and the room becomes a fixed
    // width. With wanted 180 and room 252 the label gets 180; at width 150 the room is 102, so the
    // label gets 102 and elides. The clamp at zero covers a strip narrower than its margins and
    // icon.
    const int wanted = _text->fontMetrics().horizontalAdvance(_text->fullText()) + 2;
    _text->setFixedWidth(std::max(0, std::min(wanted, available)));
}

void SessionLoggedBanner::resizeEvent(QResizeEvent *event) {
    // The base handler runs first; the new width() is then used to fit the label.
    QWidget::resizeEvent(event);
    fitText();
}

void SessionLoggedBanner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // The fill colour is read from the current theme on each paint, so a theme change needs only
    // update().
    p.fillRect(rect(), withOpacity(currentTheme().status.warning, 0.15));
}

// ---- VoiceInputSheet ------------------------------------------------------------

VoiceInputSheet::VoiceInputSheet(std::function<bool(const QString &)> send, QWidget *parent)
    : QWidget(parent), _callback(std::move(send)) {
    setObjectName(QStringLiteral("voiceInputSheet"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(8);
    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("terminalSpeakOrType"));
    _field->setPlaceholderText(l10n().terminalSpeakOrType());
    _field->setFont(currentTheme().text.bodyLarge.font());
    _field->setFrame(false);
    _field->setMinimumHeight(44);
    _field->setStyleSheet(QStringLiteral("QLineEdit { color: white; background: rgba(255,255,255,0.08);"
                                         " border-radius: 10px; padding: 0 12px; }"));
    QPalette palette = _field->palette();
    palette.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 140));
    _field->setPalette(palette);
    row->addWidget(_field, 1);
    _send = new IconButton(MaterialIcon::send, l10n().terminalSendToTerminal(), this);
    _send->setObjectName(QStringLiteral("terminalSendToTerminal"));
    _send->setVariant(IconButtonVariant::filled);
    row->addWidget(_send, 0, Qt::AlignVCenter);
    connect(_field, &QLineEdit::returnPressed, this, &VoiceInputSheet::send);
    connect(_send, &QToolButton::clicked, this, &VoiceInputSheet::send);
}

VoiceInputSheet::~VoiceInputSheet() { _field->clear(); }

void VoiceInputSheet::send() {
    const QString text = _field->text();
    // Empty text sends nothing. Once a send has succeeded, a second Enter or click reaching this
    // point before the overlay is gone does nothing.
    if (text.isEmpty() || _sent) {
        return;
    }
    // With no callback, or when it returns false, the text stays in the field and the sheet stays
    // open.
    if (_callback && _callback(text)) {
        _sent = true;
        closeOverlay(this);
    }
}

void VoiceInputSheet::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r = rect();
    // The rounded rectangle reaches 16 pixels below the widget. Its bottom corners are clipped
    // away, so only the top corners show as rounded. The fill colour is fixed and does not follow
    // the theme.
    path.addRoundedRect(r.adjusted(0, 0, 0, 16), 16, 16);
    p.fillPath(path, QColor(0xFF2D2D2D));
}

bool VoiceInputSheet::event(QEvent *event) {
    // The sheet is dark from its top edge, in either theme: the frame it is
    // placed in keeps no margin of its own colour around it.
    if (event->type() == QEvent::ParentChange && parentWidget() && parentWidget()->layout()) {
        parentWidget()->layout()->setContentsMargins(0, 0, 0, 0);
    }
    return QWidget::event(event);
}

void VoiceInputSheet::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Focus is set now and again once control returns to the event loop, so the field ends up
    // focused even if other handling of this show moves focus away. The QPointer lets the deferred
    // call skip a field that no longer exists.
    QPointer<QLineEdit> field = _field;
    _field->setFocus(Qt::OtherFocusReason);
    QTimer::singleShot(0, this, [field] {
        if (field) {
            field->setFocus(Qt::OtherFocusReason);
        }
    });
}

// ---- ForwardSheet ---------------------------------------------------------------

ForwardSheet::ForwardSheet(const QList<PortForward> &forwards, const QList<ForwardStatus> &statuses, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("forwardSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *title = new TextLabel(l10n().forwardsTooltip(), TextRole::titleMedium, ColorRole::onSurface, this);
    title->setObjectName(QStringLiteral("forwardsTooltip"));
    column->addWidget(title);
    // One row per forward, in the given order. Each status is looked up once here, so the sheet
    // keeps the statuses it opened with.
    for (const PortForward &forward : forwards) {
        auto *line = new QWidget(this);
        line->setObjectName(QStringLiteral("forwardSheetRow"));
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        // Local forwards get the south-west arrow; every other direction gets the north-east
        // arrow.
        row->addWidget(new IconView(forward.direction() == PortForwardDirection::local ? MaterialIcon::south_west
                                                                                        : MaterialIcon::north_east,
                                    18, ColorRole::onSurfaceVariant, line),
                       0, Qt::AlignVCenter);
        // The description has its control characters stripped and is drawn in a monospace style.
        // The Ignored horizontal policy with stretch 1 lets a long description elide instead of
        // widening the sheet.
        auto *text = new TextLabel(stripControlChars(forward.describe()), TextRole::bodyMedium, ColorRole::onSurface, line);
        text->setStyleFunction([](const Theme &t) { return monoStyle(13, t.colors.onSurface); });
        text->setElided(true);
        text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(text, 1);
        row->addWidget(new ForwardStatusChip(forward, statusOfForward(statuses, forward), line), 0, Qt::AlignVCenter);
        column->addWidget(line);
    }
}
