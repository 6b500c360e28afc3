/*
 * Turns a port forward and its optional live status into a look, a text plus an optional colour,
 * then sizes and paints a pill for that look. The free functions are shared by the chip widget and
 * by rows that paint the pill themselves, so both use the same padding and font. The chip stores
 * only the forward and status and recomputes the look on every sizeHint, paint or text call. That
 * is why a theme, locale or status change only needs refresh().
 */
#include "shared/widgets/forward_status_chip.h"

#include "shared/format.h"
#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/record_list.h"
#include "shared/widgets/themed.h"

#include <QPainter>

QColor forwardStateColor(const Theme &theme, ForwardState state) {
    switch (state) {
    case ForwardState::active:
        return theme.status.running;
    case ForwardState::failed:
        return theme.status.error;
    case ForwardState::conflict:
        return theme.status.warning;
    }
    // Reached only for a value outside the listed cases, which falls back to the error colour.
    return theme.status.error;
}

ForwardChipLook forwardChipLook(const AppL10n &l10n, const Theme &theme, const PortForward &forward,
                                const std::optional<ForwardStatus> &status) {
    // Without a status there is no colour, so the pill takes the outlined look and its text
    // depends only on whether the forward is enabled.
    if (!status) {
        return {forward.enabled() ? l10n.forwardStatusIdle() : l10n.forwardStatusDisabled(), std::nullopt};
    }
    switch (status->state) {
    case ForwardState::active:
        return {l10n.forwardStatusActive(), forwardStateColor(theme, status->state)};
    case ForwardState::failed:
        return {l10n.forwardStatusFailed(), forwardStateColor(theme, status->state)};
    case ForwardState::conflict:
        // A missing holder name becomes an empty string, and control characters are stripped
        // before it enters the localized text.
        return {l10n.forwardStatusInUse(stripControlChars(status->conflictWith.value_or(QString()))),
                forwardStateColor(theme, status->state)};
    }
    return {l10n.forwardStatusFailed(), theme.status.error};
}

QSize forwardChipSize(const ForwardChipLook &look, const Theme &theme) {
    const QFontMetrics fm(cachedFont(theme.text.labelSmall.withWeight(600)));
    // The width is the text advance plus 10 px of padding on each side plus 1 px of slack. For
    // example, an advance of 50 gives 71 px, and the height is the font height plus 5 px above and
    // below.
    return {fm.horizontalAdvance(look.text) + 2 * 10 + 1, fm.height() + 2 * 5};
}

void paintForwardChip(QPainter &p, const QRect &rect, const ForwardChipLook &look, const Theme &t) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts a 1 px outline on pixel centres, so it stays crisp and inside the
    // rect.
    const QRectF r = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (look.color) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(*look.color, 0.14));
    } else {
        p.setPen(QPen(t.colors.outlineVariant, 1));
        p.setBrush(Qt::NoBrush);
    }
    // A radius of half the height rounds the ends into a pill.
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setFont(cachedFont(t.text.labelSmall.withWeight(600)));
    p.setPen(look.color ? *look.color : t.colors.onSurfaceVariant);
    // The text box leaves 10 px on the left and 9 px on the right, so it keeps the extra pixel the
    // size added. With the 71 px example, the text gets 52 px for a 50 px advance.
    p.drawText(rect.adjusted(10, 0, -10 + 1, 0), Qt::AlignCenter, look.text);
    p.restore();
}

ForwardStatusChip::ForwardStatusChip(PortForward forward, std::optional<ForwardStatus> status, QWidget *parent)
    : QWidget(parent), _forward(std::move(forward)), _status(std::move(status)) {
    setObjectName(QStringLiteral("forwardStatusChip"));
    // A fixed policy makes layouts give the chip exactly its size hint, which minimumSizeHint also
    // returns.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    onThemeChange(this, [this] { refresh(); });
    onLocaleChange(this, [this] { refresh(); });
}

void ForwardStatusChip::setStatus(std::optional<ForwardStatus> status) {
    _status = std::move(status);
    refresh();
}

QString ForwardStatusChip::text() const { return forwardChipLook(l10n(), currentTheme(), _forward, _status).text; }

void ForwardStatusChip::refresh() {
    // A new status or locale can change the text width, so the geometry is invalidated as well as
    // repainted.
    updateGeometry();
    update();
}

QSize ForwardStatusChip::sizeHint() const {
    const Theme &t = currentTheme();
    return forwardChipSize(forwardChipLook(l10n(), t, _forward, _status), t);
}

void ForwardStatusChip::paintEvent(QPaintEvent *) {
    const Theme &t = currentTheme();
    QPainter p(this);
    paintForwardChip(p, rect(), forwardChipLook(l10n(), t, _forward, _status), t);
}
