/*
 * Builds the application's root widget. The router's page view sits in a page area that also
 * carries an overlay host and a notice host, and the project sidebar layout wraps that area. A
 * second pair of hosts covers the whole window. The constructor starts following the dark-mode and
 * locale providers, installs the scroll behaviour and, if asked, geometry saving, then goes to
 * "/". The first show schedules the device key check for the next turn of the event loop.
 */
#include "app/quorvane_app.h"

#include "app/app_routes.h"
#include "app/app_scroll_behavior.h"
#include "app/window_geometry.h"
#include "core/services/secure_storage_service.h"
#include "features/projects/new_project_dialog.h"
#include "shared/animations.h"
#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/project_sidebar.h"
#include "shared/widgets/project_sidebar_layout.h"

#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The area beside the sidebar: the pages, with their dialogs and notices.
class PageArea : public QWidget {
public:
    explicit PageArea(QWidget *parent = nullptr) : QWidget(parent) { setObjectName(QStringLiteral("pageArea")); }
    // The page view is lowered so that the overlay and notice hosts, made later as children of the
    // same area, stay above it.
    void setPages(QWidget *pages) {
        _pages = pages;
        pages->setParent(this);
        pages->lower();
    }

protected:
    // The area has no layout, so each resize stretches the page view over the whole area by hand.
    void resizeEvent(QResizeEvent *) override {
        if (_pages) {
            _pages->setGeometry(rect());
        }
    }

private:
    QWidget *_pages = nullptr;
};

} // namespace

QuorvaneApp::QuorvaneApp(AppContext &context, QWidget *parent) : QuorvaneApp(context, Options{}, parent) {}

QuorvaneApp::QuorvaneApp(AppContext &context, Options options, QWidget *parent)
    : QWidget(parent), _context(context), _options(std::move(options)) {
    setObjectName(QStringLiteral("quorvaneApp"));
    setRouterTransitionDuration([](int ms) { return animations::duration(ms); });
    // Dark until the setting says otherwise; the system's language until the
    // chosen one has loaded.
    followDarkMode();
    followLocale();
    QGuiApplication::setApplicationDisplayName(l10n().appTitle());

    // The page area starts without a parent; it is handed to the sidebar layout below.
    auto *pageArea = new PageArea();
    _pageArea = pageArea;
    // The route table is filled before the page view is made and before the first go() at the end
    // of the constructor.
    registerAppRoutes(_router, context);
    pageArea->setPages(_router.view(pageArea));
    _overlays = new OverlayHost(pageArea);
    _notices = new NoticeHost(pageArea, _overlays);

    _sidebarLayout = new ProjectSidebarLayout(pageArea, this);
    // The layout calls the factory to make the sidebar. The overlays are captured as a QPointer,
    // which reads null once the host is destroyed, and that pointer is what the new-project dialog
    // gets.
    _sidebarLayout->setSidebarFactory([this] {
        QPointer<OverlayHost> overlays = _overlays;
        return new ProjectSidebar(_context, _router, _overlays,
                                  [this, overlays] { showNewProjectDialog(overlays, _context, _router); });
    });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_sidebarLayout);
    // These hosts are children of the window itself, made after the sidebar layout, so they stack
    // above the sidebar as well as the pages.
    _windowOverlays = new OverlayHost(this);
    _windowNotices = new NoticeHost(this, _windowOverlays);

    _scrollBehavior = new AppScrollBehavior(this);
    if (_options.saveGeometry) {
        _geometryWatcher = new WindowGeometryWatcher(this, [this] {
            QtWindowControl control(this);
            saveWindowGeometry(control, _context.preferences());
        });
    }
    // A credentials file that could not be read is kept aside when the next
    // write replaces it; the user hears of it, with where it is kept.
    connect(&CredentialsFileEvents::instance(), &CredentialsFileEvents::movedAside, this, [this](const QString &keptAs) {
        NoticeOptions options;
        options.durationMs = 12000;  // time to read a path
        _notices->post(l10n().credentialsFileMovedAside(keptAs), options);
    });
    _router.go(QString::fromLatin1(routes::currentWork));
}

// The geometry watcher goes first, so its save callback, which reads this widget and the context,
// cannot run while the window is torn down.
QuorvaneApp::~QuorvaneApp() {
    // The pages go before the context's watches and services they use.
    delete _geometryWatcher;
    _geometryWatcher = nullptr;
    delete _sidebarLayout;
    _sidebarLayout = nullptr;
}

void QuorvaneApp::followDarkMode() {
    auto apply = [this] {
        const AsyncValue<bool> state = _darkMode.state();
        // Any state other than loaded data, such as loading or an error, counts as dark.
        const bool dark = state.status() == AsyncValue<bool>::Status::Data ? state.value() : true;
        ThemeController::instance().setBrightness(dark ? Brightness::dark : Brightness::light);
    };
    // Keeping the returned Watch in a member keeps the subscription alive. apply() also runs once
    // right away, so the theme is set before any change is reported.
    _darkMode = _context.darkModeProvider().watch(apply);
    apply();
}

void QuorvaneApp::followLocale() {
    auto apply = [this] {
        const AsyncValue<std::optional<LocaleTag>> state = _locale.state();
        std::optional<LocaleTag> chosen;
        // A locale that is still loading or has failed leaves chosen empty, and L10nScope gets no
        // choice.
        if (state.status() == AsyncValue<std::optional<LocaleTag>>::Status::Data) {
            chosen = state.value();
        }
        L10nScope::instance().apply(chosen);
    };
    _locale = _context.localeProvider().watch(apply);
    apply();
}

void QuorvaneApp::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Only the first show counts; hiding the window and showing it again does not run the key
    // check again.
    if (!_firstShow) {
        return;
    }
    _firstShow = false;
    // After the first frame: the device keys, without waiting for them.
    QPointer<OverlayHost> host = _overlays;
    DeviceKeyOperations operations = _options.deviceKeys;
    // The task is started but not awaited. Because host is a QPointer, the task finds it null if
    // the overlays are destroyed first.
    QTimer::singleShot(0, this, [host, operations] { ensureDeviceKeys(host, operations); });
}
