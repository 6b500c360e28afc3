/*
 * Builds the placeholder widget: an outer vertical layout with equal stretches above and below
 * centres a column, and MaxWidth caps that column's width. The column holds a painted icon circle,
 * the title, an optional message behind an 8 px gap and an optional action widget. The message
 * label and its gap are always created, so setMessage only swaps their text and visibility and
 * never rebuilds the layout. The circle reads the theme at paint time and repaints when the theme
 * changes.
 */
#include "shared/widgets/empty_state.h"

#include "shared/theme_controller.h"
#include "shared/widgets/max_width.h"
#include "shared/widgets/themed.h"

#include <QPainter>
#include <QVBoxLayout>

namespace {

class IconCircle : public QWidget {
public:
    IconCircle(MaterialIcon icon, bool error, QWidget *parent) : QWidget(parent), _icon(icon), _error(error) {
        // The widget is square, so drawEllipse(rect()) in paintEvent draws a circle and the icon
        // centres in it.
        setFixedSize(88, 88);
        // Colours come from currentTheme() at paint time, so a repaint is all a theme change
        // needs.
        onThemeChange(this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const Theme &t = currentTheme();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The error look fills with the error colour at 10 % opacity; the normal look uses the low
        // surface container colour.
        p.setBrush(_error ? withOpacity(t.colors.error, 0.10) : t.colors.surfaceContainerLow);
        p.drawEllipse(rect());
        p.setFont(materialIconFont(40));
        p.setPen(_error ? t.colors.error : t.colors.onSurfaceVariant);
        p.drawText(rect(), Qt::AlignCenter, materialIconText(_icon));
    }

private:
    MaterialIcon _icon;
    bool _error;
};

} // namespace

EmptyState::EmptyState(MaterialIcon icon, const QString &title, std::optional<QString> message, QWidget *action,
                       bool isError, QWidget *parent)
    : QWidget(parent), _icon(icon), _isError(isError), _action(action) {
    setObjectName(QStringLiteral("emptyState"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    auto *column = new QWidget(this);

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new IconCircle(icon, isError, column), 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    _title = new TextLabel(title, TextRole::titleMedium, ColorRole::onSurface, column);
    _title->setObjectName(QStringLiteral("emptyStateTitle"));
    _title->setAlignment(Qt::AlignHCenter);
    _title->setWordWrap(true);
    layout->addWidget(_title);
    _message = new TextLabel(message.value_or(QString()), TextRole::bodySmall, ColorRole::onSurfaceVariant, column);
    _message->setObjectName(QStringLiteral("emptyStateMessage"));
    _message->setAlignment(Qt::AlignHCenter);
    _message->setWordWrap(true);
    // A widget is used here rather than addSpacing so the gap can hide with the message; a fixed
    // spacing would leave 8 px under the title with no message shown.
    _messageGap = new QWidget(column);
    _messageGap->setFixedHeight(8);
    _messageGap->setVisible(message.has_value());
    _message->setVisible(message.has_value());
    layout->addWidget(_messageGap);
    layout->addWidget(_message);
    // The action is added only when given; addWidget reparents it into the column, centred under
    // the text.
    if (action) {
        layout->addSpacing(20);
        layout->addWidget(action, 0, Qt::AlignHCenter);
    }
    // Any height beyond the content stays below it, not between its parts.
    layout->addStretch(1);
    // The whole width up to 420, so that the message wraps at the column.
    outer->addWidget(new MaxWidth(420, column, this));
    outer->addStretch(1);
}

void EmptyState::setTitle(const QString &title) { _title->setText(title); }

// Label and gap always change visibility together. A nullopt clears the text and hides both, while
// an empty string still counts as a value and shows them.
void EmptyState::setMessage(std::optional<QString> message) {
    _message->setText(message.value_or(QString()));
    _message->setVisible(message.has_value());
    _messageGap->setVisible(message.has_value());
}
