#pragma once

#include "app/device_keys.h"
#include "core/providers/app_context.h"
#include "lib/router/router.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class OverlayHost;
class NoticeHost;
class ProjectSidebarLayout;
class WindowGeometryWatcher;
class AppScrollBehavior;

// The root view and the application's window: it follows the dark-mode and
// language settings, holds the router and shows the router's pages in the
// page area, with the dialogs and notices of that area above them, inside
// the project sidebar layout. After its first frame it makes sure the
// device's key pairs exist.
class QuorvaneApp : public QWidget {
    Q_OBJECT
public:
    struct Options {
        DeviceKeyOperations deviceKeys = DeviceKeyOperations::service();
        // Save the window geometry as the window moves, resizes and closes.
        bool saveGeometry = true;
    };

    explicit QuorvaneApp(AppContext &context, QWidget *parent = nullptr);
    QuorvaneApp(AppContext &context, Options options, QWidget *parent = nullptr);
    ~QuorvaneApp() override;

    AppContext &context() { return _context; }
    Router &router() { return _router; }
    // The host of dialogs and sheets over the pages (the root navigator's).
    OverlayHost *overlays() const { return _overlays; }
    NoticeHost *notices() const { return _notices; }
    // The host of dialogs that are modal for the whole window, sidebar
    // included (the first start's), with its own notices above its scrim.
    OverlayHost *windowOverlays() const { return _windowOverlays; }
    NoticeHost *windowNotices() const { return _windowNotices; }
    ProjectSidebarLayout *sidebarLayout() const { return _sidebarLayout; }
    QWidget *pageArea() const { return _pageArea; }

    QSize sizeHint() const override { return {1280, 720}; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void followDarkMode();
    void followLocale();

    AppContext &_context;
    Options _options;
    Router _router;
    QWidget *_pageArea;
    OverlayHost *_overlays;
    NoticeHost *_notices;
    OverlayHost *_windowOverlays;
    NoticeHost *_windowNotices;
    ProjectSidebarLayout *_sidebarLayout;
    AppScrollBehavior *_scrollBehavior;
    WindowGeometryWatcher *_geometryWatcher = nullptr;
    Watch<bool> _darkMode;
    Watch<std::optional<LocaleTag>> _locale;
    bool _firstShow = true;
};
