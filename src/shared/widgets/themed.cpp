/*
 * Provides themed building blocks. ThemeColor wraps a function from a theme to a colour, so a
 * widget keeps how its colour is chosen and resolves it against the current theme when it paints
 * or restyles. onThemeChange runs an update at once and again on each theme change while its
 * context lives, and every widget here registers through it in its constructor. TextLabel keeps
 * its full text apart from the shown, possibly elided text, and styles itself through
 * applyTextStyle, which hands out fonts from a small cache. IconView, Divider and Card only paint,
 * resolving their colours on each paint.
 */
#include "shared/widgets/themed.h"

#include "shared/paint_cache.h"
#include "shared/theme_controller.h"
#include "shared/widgets/focus_ring.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QStyle>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

// The role is captured by value and looked up in whichever theme resolve is given.
ThemeColor::ThemeColor(ColorRole role) : _pick([role](const Theme &t) { return t.colors.role(role); }) {}

ThemeColor::ThemeColor(const QColor &fixed) : _pick([fixed](const Theme &) { return fixed; }) {}

ThemeColor::ThemeColor(std::function<QColor(const Theme &)> pick) : _pick(std::move(pick)) {}

QColor ThemeColor::resolve() const { return _pick(currentTheme()); }

ThemeColor ThemeColor::withOpacity(double opacity) const {
    // The picker is copied into the new colour, which keeps working on its own; opacity applies to
    // the resolved colour, so a role at 0.12 still follows theme changes.
    auto pick = _pick;
    return ThemeColor([pick, opacity](const Theme &t) { return ::withOpacity(pick(t), opacity); });
}

// `update` runs once before connecting, so a widget is styled before its first show; Qt drops the
// connection when `context` is destroyed.
void onThemeChange(QObject *context, std::function<void()> update) {
    installKitInputRules();
    update();
    QObject::connect(&ThemeController::instance(), &ThemeController::themeChanged, context, std::move(update));
}

QString plainToolTip(const QString &text) {
    // A text Qt would not take for rich text is returned as is. Otherwise it is escaped, newlines
    // become <br> so breaks survive, and <qt> makes Qt render it as rich text showing the escaped
    // characters literally: "a<b>c" becomes "<qt>a&lt;b&gt;c</qt>".
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<qt>") + escaped + QStringLiteral("</qt>");
}

namespace {

// The fonts widgets are styled with, each held with its engine loaded. The
// font cache lets go of engines no font holds after a while, and every page
// built after that (a tab's page is made anew at each visit) looked its
// fonts up through fontconfig again, a good part of a millisecond each.
QFont heldFont(const TextStyle &style) {
    static QHash<QString, QFont> held;
    static bool fontsChanged = false;
    static const QMetaObject::Connection forget =
        QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, [] { fontsChanged = true; });
    Q_UNUSED(forget);
    QFont font = style.font();
    // The cache is emptied whole on reaching 128 entries, so it never grows past 128.
    if (fontsChanged || held.size() >= 128) {
        fontsChanged = false;
        held.clear();
    }
    // The font's own key names its first family only; the fallbacks count.
    const QString key = font.key() + u'\n' + font.families().join(u',');
    if (const auto known = held.constFind(key); known != held.cend()) {
        return *known;
    }
    // Measuring loads the font's engine before the font is stored, so the held copy keeps it
    // loaded.
    QFontMetricsF(font).height();
    held.insert(key, font);
    return font;
}

} // namespace

void applyTextStyle(QWidget *widget, const TextStyle &style) {
    widget->setFont(heldFont(style));
    // Without a style colour the palette is left as it is. Disabled text keeps 38% of the alpha:
    // 255 becomes about 97.
    if (style.color) {
        QPalette p = widget->palette();
        p.setColor(QPalette::WindowText, *style.color);
        p.setColor(QPalette::Text, *style.color);
        QColor disabled = *style.color;
        disabled.setAlphaF(disabled.alphaF() * 0.38f);
        p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
        p.setColor(QPalette::Disabled, QPalette::Text, disabled);
        widget->setPalette(p);
    }
}

TextLabel::TextLabel(const QString &text, TextRole role, ThemeColor color, QWidget *parent)
    : QLabel(parent), _role(role), _color(std::move(color)), _fullText(text) {
    // Plain text, so markup in names or errors is never interpreted.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    QLabel::setText(text);
    onThemeChange(this, [this] { restyle(); });
}

void TextLabel::setRole(TextRole role) {
    _role = role;
    restyle();
}

void TextLabel::setColor(ThemeColor color) {
    _color = std::move(color);
    restyle();
}

void TextLabel::setStyleFunction(std::function<TextStyle(const Theme &)> style) {
    _style = std::move(style);
    restyle();
}

void TextLabel::setElided(bool elided) {
    _elided = elided;
    setWordWrap(false);
    if (elided) {
        // The Ignored horizontal policy lets a layout squeeze the label below its text width.
        setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
    }
    updateElision();
}

void TextLabel::setText(const QString &text) {
    _fullText = text;
    // Elided, the shown text is recomputed from the full text, and the layout is asked again
    // because sizeHint measures the full text.
    if (_elided) {
        updateElision();
        updateGeometry();
    } else {
        QLabel::setText(text);
    }
}

QSize TextLabel::sizeHint() const {
    const QSize hint = QLabel::sizeHint();
    if (!_elided) {
        return hint;
    }
    // The hint of the shown text would keep a label once cut from growing
    // back; measure the whole text instead, rounded up so that it fits.
    const QMargins margins = contentsMargins();
    const int textWidth = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(_fullText)));
    // Example: a full text 73.2 wide gives 74, plus the content margins and twice the margin.
    return QSize(textWidth + margins.left() + margins.right() + 2 * std::max(0, margin()), hint.height());
}

QSize TextLabel::minimumSizeHint() const {
    if (_elided) {
        // Width 0 lets the label be squeezed away entirely.
        return QSize(0, QLabel::minimumSizeHint().height());
    }
    return QLabel::minimumSizeHint();
}

void TextLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    if (_elided) {
        updateElision();
    }
}

void TextLabel::paintEvent(QPaintEvent *event) {
    const QString shown = text();
    // The cached path handles only one left-to-right line with no wrap, frame, indent or buddy.
    // Disabled labels go to QLabel, which draws the disabled colours.
    if (wordWrap() || frameWidth() > 0 || indent() > 0 || buddy() || !isEnabled() || shown.isRightToLeft() ||
        shown.contains(QLatin1Char('\n'))) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QRect area = contentsRect();
    const int m = margin();
    area.adjust(m, m, -m, -m);
    painter.setPen(QPen(palette().brush(foregroundRole()), painter.pen().widthF()));
    // Leading and trailing alignment resolve as left to right, which matches the forced direction
    // since right-to-left text was sent to QLabel.
    const int flags = int(QStyle::visualAlignment(Qt::LeftToRight, alignment())) | Qt::TextForceLeftToRight;
    paint_cache::drawLine(painter, area, flags, shown);
}

void TextLabel::restyle() {
    const Theme &theme = currentTheme();
    TextStyle style = _style ? _style(theme) : theme.textStyle(_role);
    // A style function's colour is kept only when it sets one; otherwise the label's own colour
    // applies.
    if (!_style || !style.color) {
        style.color = _color.resolve(theme);
    }
    applyTextStyle(this, style);
    // A new font changes widths, so the text is elided again.
    if (_elided) {
        updateElision();
    }
}

void TextLabel::updateElision() {
    if (!_elided) {
        return;
    }
    // Whole whenever the whole text fits: the integer metrics round a width
    // and may cut a text that the fractional width says fits.
    const int room = std::max(0, contentsRect().width() - 2 * std::max(0, margin()));
    const bool fits = QFontMetricsF(font()).horizontalAdvance(_fullText) <= room;
    const QString shown = fits ? _fullText : fontMetrics().elidedText(_fullText, Qt::ElideRight, room);
    // The text is set only when it changed, so QLabel does not lay out again for nothing.
    if (shown != text()) {
        QLabel::setText(shown);
    }
}

IconView::IconView(MaterialIcon icon, int size, ThemeColor color, QWidget *parent)
    : QWidget(parent), _icon(icon), _size(size), _color(std::move(color)) {
    setFixedSize(size, size);
    // Clicks pass through to the widget below, such as a text field's box, which then focuses its
    // editor.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    onThemeChange(this, [this] { update(); });
}

void IconView::setIcon(MaterialIcon icon) {
    _icon = icon;
    update();
}

void IconView::setColor(ThemeColor color) {
    _color = std::move(color);
    update();
}

void IconView::setIconSize(int size) {
    _size = size;
    setFixedSize(size, size);
    update();
}

void IconView::setOpacity(double opacity) {
    _opacity = opacity;
    update();
}

void IconView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Disabled draws at 38% of the set opacity.
    painter.setOpacity(_opacity * (isEnabled() ? 1.0 : 0.38));
    painter.setFont(materialIconFont(_size));
    painter.setPen(_color.resolve());
    painter.drawText(rect(), Qt::AlignCenter, materialIconText(_icon));
}

Divider::Divider(Qt::Orientation orientation, QWidget *parent) : QWidget(parent), _orientation(orientation) {
    if (orientation == Qt::Horizontal) {
        setFixedHeight(Theme::dividerThickness);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(Theme::dividerThickness);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
    onThemeChange(this, [this] { update(); });
}

void Divider::setColor(ThemeColor color) {
    _color = std::move(color);
    update();
}

void Divider::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), _color.resolve());
}

Card::Card(QWidget *parent) : QFrame(parent) {
    setFrameShape(QFrame::NoFrame);
    onThemeChange(this, [this] { update(); });
}

void Card::setColor(ThemeColor color) {
    _color = std::move(color);
    update();
}

void Card::setBorder(std::optional<ThemeColor> color) {
    _border = std::move(color);
    update();
}

void Card::setRadius(double radius) {
    _radius = radius;
    update();
}

QPainterPath Card::withinCard(const QWidget *inside, const QPainterPath &shape) {
    // Walks up the parents, stopping before the window; the nearest Card wins, and with none the
    // shape comes back unchanged.
    for (const QWidget *w = inside->parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
        if (const auto *card = qobject_cast<const Card *>(w)) {
            QPainterPath outline;
            // The card's rect moves into `inside`'s coordinates: for a row at (0, 40) in the card,
            // the outline starts at (0, -40).
            outline.addRoundedRect(QRectF(card->rect()).translated(-inside->mapTo(card, QPoint(0, 0))), card->radius(),
                                   card->radius());
            return shape.intersected(outline);
        }
    }
    return shape;
}

void Card::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts a 1 px border on pixel centres, so it draws crisp and inside the
    // widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    paint_cache::drawRoundedRect(painter, r, _radius, _color.resolve(),
                                 _border ? QPen(_border->resolve(), 1) : QPen(Qt::NoPen));
    // The focus ring is drawn over the card's own fill and border.
    if (showsFocusRing(this)) {
        paintFocusRing(painter, QRectF(rect()), _radius, currentTheme());
    }
}
