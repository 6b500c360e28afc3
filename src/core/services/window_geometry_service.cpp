#include "core/services/window_geometry_service.h"

#include "core/services/preferences_store.h"
#include "lib/async/errors.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

QRectF screenAreaFor(const std::optional<DisplayInfo> &display, const std::optional<ViewMetrics> &view) {
    if (display) {
        const QSizeF size = display->visibleSize.value_or(display->size);
        const QPointF origin = display->visiblePosition.value_or(QPointF(0, 0));
        return QRectF(origin, size);
    }
    if (view && view->devicePixelRatio > 0) {
        return QRectF(QPointF(0, 0), view->physicalSize / view->devicePixelRatio);
    }
    return QRectF(QPointF(0, 0), kDefaultWindowSize);
}

WindowPlacement decideWindowPlacement(const std::optional<QRectF> &stored, const QRectF &screen) {
    const WindowPlacement byDefault{kDefaultWindowSize, std::nullopt};
    if (!stored) {
        return byDefault;
    }
    if (screen.width() < kSmallestRestoredSize.width() || screen.height() < kSmallestRestoredSize.height()) {
        return {QSizeF(std::min(kDefaultWindowSize.width(), std::max(screen.width(), 0.0)),
                       std::min(kDefaultWindowSize.height(), std::max(screen.height(), 0.0))),
                std::nullopt};
    }
    const double width = std::clamp(stored->width(), kSmallestRestoredSize.width(), screen.width());
    const double height = std::clamp(stored->height(), kSmallestRestoredSize.height(), screen.height());
    const bool clamped = std::abs(width - stored->width()) > 1 || std::abs(height - stored->height()) > 1;

    const QRectF window(stored->topLeft(), QSizeF(width, height));
    const QRectF visible = window.intersected(screen);
    const bool visibleEnough = !visible.isEmpty() && visible.width() >= kSmallestVisiblePart.width() &&
                               visible.height() >= kSmallestVisiblePart.height();
    if (visibleEnough && !clamped) {
        return {QSizeF(width, height), stored->topLeft()};
    }
    return byDefault;
}

std::optional<QRectF> storedWindowGeometry(const PreferencesStore &store) {
    const auto x = store.getReal(u"win_x");
    const auto y = store.getReal(u"win_y");
    const auto w = store.getReal(u"win_w");
    const auto h = store.getReal(u"win_h");
    if (!x || !y || !w || !h) {
        return std::nullopt;
    }
    return QRectF(*x, *y, *w, *h);
}

void restoreWindowGeometry(WindowControl &window, const PreferencesStore &store) {
    const std::optional<QRectF> stored = storedWindowGeometry(store);
    QRectF screen;
    if (stored) {
        screen = screenAreaFor(window.primaryDisplay(), window.view());
    }
    const WindowPlacement placement = decideWindowPlacement(stored, screen);
    window.setSize(placement.size);
    if (placement.position) {
        window.setPosition(*placement.position);
    } else {
        window.center();
    }
    if (store.getBool(u"win_maximized").value_or(false)) {
        window.setMaximized();
    }
}

void saveWindowGeometry(const WindowControl &window, PreferencesStore &store) {
    try {
        if (window.isMaximized()) {
            store.setBool(QStringLiteral("win_maximized"), true);
            return;
        }
        const QSizeF size = window.size();
        const QPointF position = window.position();
        store.setReal(QStringLiteral("win_x"), position.x());
        store.setReal(QStringLiteral("win_y"), position.y());
        store.setReal(QStringLiteral("win_w"), size.width());
        store.setReal(QStringLiteral("win_h"), size.height());
        store.setBool(QStringLiteral("win_maximized"), false);
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("saveWindowGeometry error: ") + errorText(error);
    }
}
