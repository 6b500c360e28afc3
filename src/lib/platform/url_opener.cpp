/*
 * Every link passes isOpenableUrl() before it goes to the desktop, or to the handler a test
 * installed through setUrlHandlerForTesting().
 */
#include "lib/platform/url_opener.h"

#include <QDebug>
#include <QDesktopServices>

namespace {
std::function<bool(const QUrl &)> &testHandler() {
    static std::function<bool(const QUrl &)> handler;
    return handler;
}
} // namespace

bool isOpenableUrl(const QUrl &url) {
    // A URL without a host, such as "https:foo", is refused even with a web scheme.
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

bool openUrl(const QUrl &url) {
    if (!isOpenableUrl(url)) {
        qDebug() << "openUrl: not opening" << url.toDisplayString() << "(only http and https links are opened)";
        return false;
    }
    if (testHandler()) {
        return testHandler()(url);
    }
    return QDesktopServices::openUrl(url);
}

void setUrlHandlerForTesting(std::function<bool(const QUrl &)> handler) { testHandler() = std::move(handler); }
