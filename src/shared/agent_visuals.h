#pragma once

#include "shared/icons.h"
#include "shared/theme.h"

#include <QColor>
#include <QStringView>
#include <QWidget>

// The icon and colour of an agent type.
struct AgentVisuals {
    MaterialIcon icon;
    QColor color;

    // The row of the type; any type not listed ("custom", "", a type from a
    // newer version) gets the robot face in 0xFF9DB4C9.
    static AgentVisuals of(QStringView agentType);
};

class QPainter;

// How an agent reads wherever it is listed (the agents list, the forwards
// overview, the start-job dialog): its name in the small title style, and
// its destination (user@host, after the type where one is shown) in the
// mono font in the muted colour.
TextStyle agentNameStyle(const Theme &theme);
TextStyle agentDestinationStyle(const Theme &theme, double size = 11.5);

// Paints the round icon of an agent type centred at `centre` (a painted row
// shows the same avatar as the widget below).
void paintAgentAvatar(QPainter &painter, const QPointF &centre, double size, QStringView agentType);

// The round icon of an agent type: a circle of radius `size` in the type's
// colour at 16 % holding the type's icon at `size` in the type's colour.
class AgentAvatar : public QWidget {
    Q_OBJECT
public:
    explicit AgentAvatar(const QString &agentType, double size = 20, QWidget *parent = nullptr);

    void setAgentType(const QString &agentType);
    const QString &agentType() const { return _agentType; }
    double avatarSize() const { return _size; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _agentType;
    double _size;
};
