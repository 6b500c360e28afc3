#include "app/sidebar_placeholder.h"

#include "lib/router/router.h"
#include "shared/animations.h"
#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/scaffold_with_nav.h"
#include "shared/widgets/themed.h"

#include <QAbstractButton>
#include <QPainter>
#include <QVBoxLayout>

namespace {

class NavRow : public QAbstractButton {
public:
    NavRow(MaterialIcon icon, QWidget *parent) : QAbstractButton(parent), _icon(icon) {
        setCheckable(true);
        // Exclusivity is not left to Qt: the sidebar sets every row's check state itself from the
        // router's location.
        setAutoExclusive(false);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(44);
        onThemeChange(this, [this] { update(); });
    }

protected:
    void enterEvent(QEnterEvent *) override {
        _hovered = true;
        update();
    }
    void leaveEvent(QEvent *) override {
        _hovered = false;
        update();
    }
    // A checked row is filled with the secondary container colour, and a hovered unchecked row
    // with a 6% tint of onSurface. The icon sits in a 20-pixel square 14 pixels from the left. The
    // label starts at 48 (14 + 20 + 14) and keeps a 12-pixel right margin, so a 240-wide row
    // leaves 180 pixels for the elided text.
    void paintEvent(QPaintEvent *) override {
        const Theme &t = currentTheme();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor fg = isChecked() ? t.colors.onSecondaryContainer : t.colors.onSurfaceVariant;
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(t.colors.secondaryContainer);
            p.drawRoundedRect(QRectF(rect()), 10, 10);
        } else if (_hovered) {
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(t.colors.onSurface, 0.06));
            p.drawRoundedRect(QRectF(rect()), 10, 10);
        }
        p.setFont(materialIconFont(20));
        p.setPen(fg);
        p.drawText(QRectF(14, (height() - 20) / 2.0, 20, 20), Qt::AlignCenter, materialIconText(_icon));
        p.setFont(t.text.labelLarge.font());
        p.drawText(QRect(14 + 20 + 14, 0, width() - 48 - 12, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   p.fontMetrics().elidedText(text(), Qt::ElideRight, width() - 48 - 12));
    }

private:
    MaterialIcon _icon;
    bool _hovered = false;
};

} // namespace

SidebarPlaceholder::SidebarPlaceholder(Router *router, QWidget *parent) : QWidget(parent), _router(router) {
    setObjectName(QStringLiteral("sidebar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 16, 12, 16);
    column->setSpacing(4);
    // The sidebar's destinations carry the long name of current work.
    for (int i = 0; i < 4; ++i) {
        // Row i takes its icon from navTabs()[i], and select() later takes its path from the same
        // entry, so row order is tab order.
        auto *row = new NavRow(navTabs()[i].icon, this);
        row->setObjectName(QStringLiteral("sidebarNav%1").arg(i));
        column->addWidget(row);
        _rows.append(row);
        connect(row, &QAbstractButton::clicked, this, [this, i] { select(i); });
    }
    column->addStretch(1);
    onLocaleChange(this, [this] {
        const AppL10n &t = l10n();
        // The labels are listed in row order; the fourth row uses the settings title.
        const QString labels[] = {t.navCurrentWork(), t.navAgents(), t.navProjects(), t.settingsTitle()};
        for (int i = 0; i < 4; ++i) {
            _rows[i]->setText(labels[i]);
            _rows[i]->update();
        }
    });
    auto follow = [this] {
        // selectedTabIndex maps the location to a row index; with no router it gets an empty
        // location.
        _selected = selectedTabIndex(_router ? _router->location() : QString());
        for (int i = 0; i < 4; ++i) {
            _rows[i]->setChecked(i == _selected);
        }
    };
    if (router) {
        connect(router, &Router::locationChanged, this, follow);
    }
    follow();
    onThemeChange(this, [this] { update(); });
}

void SidebarPlaceholder::select(int index) {
    // A tap never unchecks a row; the router's answer sets the marks.
    for (int i = 0; i < 4; ++i) {
        _rows[i]->setChecked(i == _selected);
    }
    // With no router, a click only restores the previous marks and navigates nowhere.
    if (_router) {
        _router->go(QString::fromLatin1(navTabs()[index].path));
    }
}

void SidebarPlaceholder::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), currentTheme().colors.surfaceContainerLowest);
}
