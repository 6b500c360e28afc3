/*
 * Builds a page from a fixed 64-pixel app bar over a body area that takes the spare height, with
 * an optional bar appended under the body. The app bar is one horizontal row: a leading widget or
 * the automatic back button, the title taking the spare width, an optional suffix after it, then
 * any actions added at the end. The back button shows only while automatic back is on, no leading
 * widget is set and the nearest router can pop; this is checked again on every show and whenever
 * those settings change.
 */
#include "shared/widgets/page_scaffold.h"

#include "lib/router/router.h"
#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/themed.h"

#include <QBoxLayout>
#include <QPainter>

AppBar::AppBar(const QString &title, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appBar"));
    setFixedHeight(64);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(16, 8, 12, 8);
    _row->setSpacing(4);
    // Starts hidden; updateBack() decides whether it shows once the bar knows its router.
    _back = new IconButton(MaterialIcon::arrow_back, QString(), this);
    _back->setObjectName(QStringLiteral("backButton"));
    _back->setColor(ColorRole::onSurface);
    _back->hide();
    _row->addWidget(_back);
    _title = new TextLabel(title, TextRole::titleLarge, ColorRole::onSurface, this);
    _title->setObjectName(QStringLiteral("appBarTitle"));
    _title->setStyleFunction([](const Theme &t) { return t.appBarTitleStyle(); });
    _title->setElided(true);
    // An Ignored horizontal policy lets the title shrink below its text width, so a long title is
    // elided instead of widening the bar.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _row->addWidget(_title, 1);
    connect(_back, &QToolButton::clicked, this, &AppBar::backRequested);
    // The bar's own connection pops the router found at press time; another slot on backRequested
    // runs alongside the pop, not in its place.
    connect(this, &AppBar::backRequested, this, [this] {
        if (Router *router = Router::of(this)) {
            router->pop();
        }
    });
    onThemeChange(this, [this] { update(); });
}

void AppBar::setTitle(const QString &title) { _title->setText(title); }

QString AppBar::title() const { return _title->fullText(); }

// The previous suffix and its spacer go first, so repeated calls leave at most one of each in the
// row.
void AppBar::setTitleSuffix(TextLabel *suffix) {
    delete _suffix;
    if (_suffixStretch) {
        _row->removeItem(_suffixStretch);
        delete _suffixStretch;
        _suffixStretch = nullptr;
    }
    _suffix = suffix;
    const int index = _row->indexOf(_title);
    // With no suffix the title goes back to the constructor's layout: width ignored, stretch 1.
    if (!suffix) {
        _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        _row->setStretch(index, 1);
        return;
    }
    // The title keeps its text's width (cut when the bar is too narrow) and
    // the suffix follows it; what is left stays empty.
    suffix->setParent(this);
    _title->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    _row->setStretch(index, 0);
    _row->insertWidget(index + 1, suffix, 0, Qt::AlignBaseline);
    _suffixStretch = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    _row->insertItem(index + 2, _suffixStretch);
    // The margin nets out the row's spacing: with spacing 4 the margin is 4, so the suffix starts
    // 4 + 4 = 8 pixels after the title.
    suffix->setContentsMargins(8 - _row->spacing(), 0, 0, 0);
}

void AppBar::addAction(QWidget *action) {
    action->setParent(this);
    _row->addWidget(action);
}

void AppBar::setLeading(QWidget *widget) {
    // The previous leading widget is deleted; the new one goes in at index 0, ahead of the hidden
    // back button.
    delete _leading;
    _leading = widget;
    if (widget) {
        widget->setParent(this);
        _row->insertWidget(0, widget);
    }
    updateBack();
}

void AppBar::setAutomaticBack(bool on) {
    _automaticBack = on;
    updateBack();
}

// The router's stack may have changed since the bar was built, so visibility is rechecked on each
// show.
void AppBar::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    updateBack();
}

void AppBar::updateBack() {
    Router *router = Router::of(this);
    const bool show = _automaticBack && !_leading && router && router->canPop();
    _back->setVisible(show);
    _back->setToolTip(QString());
    // With a back button or leading widget at the start the left margin drops from 16 to 4.
    _row->setContentsMargins(show || _leading ? 4 : 16, 8, 12, 8);
}

void AppBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), currentTheme().appBarBackground());
}

PageScaffold::PageScaffold(const QString &title, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pageScaffold"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    _appBar = new AppBar(title, this);
    _column->addWidget(_appBar);
    _bodyHost = new QWidget(this);
    auto *hostLayout = new QVBoxLayout(_bodyHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    _column->addWidget(_bodyHost, 1);
    onThemeChange(this, [this] { update(); });
}

void PageScaffold::setBody(QWidget *body) {
    // The old body is deleted; the guarded pointer reads null if it was already destroyed
    // elsewhere, so it is never deleted twice.
    delete _body;
    _body = body;
    if (body) {
        _bodyHost->layout()->addWidget(body);
    }
}

// The button goes onto the body area under the app bar, not onto the whole scaffold.
void PageScaffold::setFloatingActionButton(FloatingActionButton *button) { button->attachTo(_bodyHost); }

void PageScaffold::setBottomBar(QWidget *bar) {
    // Like the body, a previous bottom bar is deleted; the new one is appended after the body with
    // no stretch.
    delete _bottom;
    _bottom = bar;
    if (bar) {
        _column->addWidget(bar);
    }
}

void PageScaffold::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), currentTheme().pageBackground());
}
