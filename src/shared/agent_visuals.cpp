/*
 * Picks an icon and a colour for an agent type and paints the round avatar made of them, either
 * into a caller's painter or as the AgentAvatar widget. AgentVisuals::of looks the type up in a
 * fixed table. paintAgentAvatar draws a translucent circle and the glyph on it. The widget's
 * paintEvent calls paintAgentAvatar at its own centre, so painted rows and widgets look the same.
 */
#include "shared/agent_visuals.h"

#include "shared/paint_cache.h"

#include <QPainter>

#include <cmath>

// A linear scan over six rows with an exact, case-sensitive match: "Aider" or "claude_code" fall
// through to the default.
AgentVisuals AgentVisuals::of(QStringView agentType) {
    struct Row {
        QStringView type;
        MaterialIcon icon;
        QRgb color;
    };
    static const Row rows[] = {
        {u"claude-code", MaterialIcon::auto_awesome, 0xFFD97757},
        {u"aider", MaterialIcon::terminal, 0xFF3FB950},
        {u"openai-codex", MaterialIcon::code, 0xFF10A37F},
        {u"opencode", MaterialIcon::data_object, 0xFFBC8CFF},
        {u"pi", MaterialIcon::functions, 0xFF58A6FF},
        {u"cline", MaterialIcon::integration_instructions, 0xFF00B0B9},
    };
    for (const Row &row : rows) {
        if (row.type == agentType) {
            return AgentVisuals{row.icon, QColor::fromRgba(row.color)};
        }
    }
    // The font has only the filled robot face; it stands for the outlined one.
    return AgentVisuals{MaterialIcon::smart_toy, QColor::fromRgba(0xFF9DB4C9)};
}

AgentAvatar::AgentAvatar(const QString &agentType, double size, QWidget *parent)
    : QWidget(parent), _agentType(agentType), _size(size) {
    // The size is fixed once, from the radius given here; setAgentType only repaints. Mouse events
    // pass through to the widget underneath.
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AgentAvatar::setAgentType(const QString &agentType) {
    _agentType = agentType;
    update();
}

QSize AgentAvatar::sizeHint() const {
    // Twice the radius, rounded up: a size of 20 gives 40 × 40, and 10.3 gives 21 × 21.
    const int d = static_cast<int>(std::ceil(_size * 2));
    return {d, d};
}

TextStyle agentNameStyle(const Theme &theme) { return theme.text.titleSmall.withColor(theme.colors.onSurface); }

TextStyle agentDestinationStyle(const Theme &theme, double size) {
    return monoStyle(size, theme.colors.onSurfaceVariant);
}

void paintAgentAvatar(QPainter &p, const QPointF &c, double size, QStringView agentType) {
    const AgentVisuals visuals = AgentVisuals::of(agentType);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = visuals.color;
    // The circle takes the type's colour at 16 % opacity; the glyph keeps it opaque.
    fill.setAlphaF(0.16f);
    paint_cache::drawCircle(p, c, size, fill);
    // The glyph's pixel size is the radius rounded, drawn centred in a square of side `size`
    // around the centre.
    const int glyph = static_cast<int>(std::lround(size));
    p.setFont(materialIconFont(glyph));
    p.setPen(visuals.color);
    paint_cache::drawLine(p, QRectF(c.x() - size / 2, c.y() - size / 2, size, size), Qt::AlignCenter,
                          materialIconText(visuals.icon));
    p.restore();
}

void AgentAvatar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paintAgentAvatar(p, QPointF(width() / 2.0, height() / 2.0), _size, _agentType);
}
