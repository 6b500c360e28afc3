#pragma once

// A window for widget tests of screens: a page area with the overlay host
// for dialogs and sheets and the notice host, as the application has, and a
// router. By default the router's pages are recorded instead of built (every
// location opens an empty page), so a test sees where a screen navigates;
// with Pages::routed the page area shows the router's own view and the test
// adds the routes that build its screens.

#include "lib/router/router.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/overlay_host.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QStringList>
#include <QWidget>

class ScreenHost : public QWidget {
public:
    enum class Pages { recorded, routed };

    explicit ScreenHost(Pages pages = Pages::recorded) {
        resize(1000, 760);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        pageArea = new QWidget(this);
        layout->addWidget(pageArea);
        auto *pageLayout = new QVBoxLayout(pageArea);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        if (pages == Pages::routed) {
            pageLayout->addWidget(router.view(pageArea));
        } else {
            for (const char *pattern : {"/", "/agents", "/agents/:id", "/projects", "/projects/:id", "/settings",
                                        "/forwards", "/logs", "/logs/:agentId", "/jobs/:id", "/viewer/:agentId"}) {
                router.addRoute(QString::fromLatin1(pattern), [this](const RouteState &state) {
                    visited.append(state.location);
                    return new QWidget();
                });
            }
            // The router's own view stays out of sight: pages are only recorded.
            router.view(this)->hide();
        }
        overlays = new OverlayHost(pageArea);
        notices = new NoticeHost(pageArea, overlays);
    }

    // Puts the screen into the page area.
    void setScreen(QWidget *screen) {
        screen->setParent(pageArea);
        pageArea->layout()->addWidget(screen);
        overlays->raise();
        notices->raise();
    }

    Router router;
    QWidget *pageArea;
    OverlayHost *overlays;
    NoticeHost *notices;
    QStringList visited;
};

// Deletes what closed pages, dialogs and sheets left for later (a test's own
// loop never gets to it), with the events that deleting posts.
inline void drainDeferredDeletes(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// The button of the overlay on top whose text is `text`, if any.
inline QAbstractButton *overlayButton(OverlayHost *overlays, const QString &text) {
    OverlayEntry *entry = overlays ? overlays->top() : nullptr;
    if (!entry) {
        return nullptr;
    }
    for (auto *button : entry->findChildren<QAbstractButton *>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}
