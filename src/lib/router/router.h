#pragma once

#include "lib/router/location.h"

#include <QFuture>
#include <QObject>
#include <QImage>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

class RouterView;

// How long a change of page animates, given the usual duration in ms (0: no
// animation). The interface hands in its global animation switch.
void setRouterTransitionDuration(std::function<int(int)> hook);

// How the router finds the widget that opened a page again once the page
// below was built anew: `keyOf` names the focused widget ("" for none worth
// keeping: then only that very widget gets the focus back), `find` looks for
// the widget of that name in a page (none while it is not there yet).
struct RouterFocusKeys {
    std::function<QString(QWidget *focus)> keyOf;
    std::function<QWidget *(QWidget *page, const QString &key)> find;
};
void setRouterFocusKeys(RouterFocusKeys keys);

// A declarative router: a table of path patterns with the page each builds,
// a shell that frames the pages of its routes (the tab frame), and a stack
// of pages changed by go (replace the stack), push (lay a page on top) and
// pop (close the top page). Pages are widgets made when their location is
// opened and deleted when they leave the stack.
//
// The keys go back where they were: a push remembers the widget that held
// the focus (the row, card or button that opened the page), and when the
// page goes, by pop or by a go to the location it was pushed over, that
// widget (or, in a page built anew, the one with its focus key, as soon as
// it shows) gets the focus again, unless something else took it meanwhile.
class Router : public QObject {
    Q_OBJECT
public:
    using PageBuilder = std::function<QWidget *(const RouteState &)>;
    // Makes the page as a child of `parent` (its frame, or the view) from the
    // start: under the application's style sheet a widget tree moved into
    // another is polished again, widget by widget, at every move.
    using PlacedPageBuilder = std::function<QWidget *(const RouteState &, QWidget *parent)>;
    // Frames a page of a shell route; `page` becomes the frame's child. The
    // frame is made a child of `parent` (the view) from the start, for the
    // same reason. With a placer (below) the frame is asked for first, with
    // no page, and the page, made inside it, is handed to the placer.
    using ShellBuilder = std::function<QWidget *(const RouteState &, QWidget *page, QWidget *parent)>;
    using ShellPlacer = std::function<void(QWidget *frame, QWidget *page)>;

    explicit Router(QObject *parent = nullptr);
    ~Router() override;

    // Routes are tried in the order they were added.
    void addRoute(const QString &pattern, PageBuilder build);
    void addRoute(const QString &pattern, PlacedPageBuilder build);
    // A route whose page the shell frames.
    void addShellRoute(const QString &pattern, PageBuilder build);
    void addShellRoute(const QString &pattern, PlacedPageBuilder build);
    void setShellBuilder(ShellBuilder build, ShellPlacer place = {});
    // The page of a location that no route matches.
    void setUnknownBuilder(PageBuilder build);
    void setUnknownBuilder(PlacedPageBuilder build);

    // The route a location matches (pattern and parameters filled in), or
    // the parsed location with an empty pattern.
    RouteState match(const QString &location) const;
    bool isShellRoute(const RouteState &state) const;

    void go(const QString &location);
    void push(const QString &location);
    // Pushes and resumes with the value the page is popped with (empty when
    // it leaves the stack any other way).
    QCoro::Task<QVariant> pushForResult(const QString &location);
    // Closes the top page; nothing happens when it is the only one.
    void pop(const QVariant &result = QVariant());
    bool canPop() const { return _stack.size() > 1; }

    // The location of the top page ("" before the first go).
    QString location() const;
    const RouteState *current() const;
    int depth() const { return static_cast<int>(_stack.size()); }
    // The page (not its frame) at the top, and at a depth.
    QWidget *currentPage() const;
    QWidget *pageAt(int index) const;

    // The view that shows the pages; made on first use, owned by `parent`.
    RouterView *view(QWidget *parent = nullptr);

    // The router whose view holds `widget`, or whose view stands beside one of
    // its ancestors (dialogs and sheets over the page area).
    static Router *of(const QWidget *widget);

signals:
    void locationChanged(const QString &location);

private:
    struct Route {
        QString pattern;
        PlacedPageBuilder build;
        bool inShell;
    };
    struct Entry {
        RouteState state;
        QPointer<QWidget> page;
        QPointer<QWidget> widget; // the page, or its shell frame
        std::shared_ptr<QPromise<QVariant>> result;
        // What held the focus when this page was pushed, and its key.
        QPointer<QWidget> opener;
        QString openerKey;
    };
    void rememberOpener(Entry &entry);
    // Whether the focus is inside the top page (or nowhere): then it goes
    // back to the opener; the focus leaves the page first, so hiding the
    // page does not hand it to the next widget in the window's chain.
    bool releaseFocusFromTop();
    // The keys of a page that went under go to the first control of the page
    // pushed over it (unless it took them itself), not to whatever follows
    // the hidden control in the window's Tab chain.
    void focusFirstControlOfTop();
    void giveFocusBack(QPointer<QWidget> opener, const QString &key);
    void findOpenerAgain();
    void stopFindingOpener();
    Entry makeEntry(const QString &location);
    void finish(Entry &entry, const QVariant &result);
    void showTop(bool forward);

    std::vector<Route> _routes;
    ShellBuilder _shell;
    ShellPlacer _placeInShell;
    PlacedPageBuilder _unknown;
    std::vector<Entry> _stack;
    QPointer<RouterView> _view;
    // A widget of a new page that is still being looked for.
    QString _pendingKey;
    QPointer<QWidget> _pendingPage;
    int _pendingTries = 0;
    QTimer *_pendingTimer = nullptr;
    QMetaObject::Connection _pendingFocusWatch;
};

// Shows the router's top page; the pages below stay alive but hidden. A
// change of page crossfades with a slight zoom unless animations are off.
class RouterView : public QWidget {
    Q_OBJECT
public:
    Router *router() const { return _router; }

    ~RouterView() override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    friend class Router;
    RouterView(Router *router, QWidget *parent);
    void adopt(QWidget *widget);
    // The picture of the shown page as the window shows it now, for the
    // crossfade; null when the window keeps none that can be copied.
    QImage shownPicture();
    // Makes the picture's memory ready for the next change of page, soon
    // after the view shows or changes size.
    void preparePicture();
    void showOnly(QWidget *widget, bool animate, bool forward);
    // Hides a page that left the stack and deletes it.
    void dispose(QWidget *page);

    QPointer<Router> _router;
    QPointer<QWidget> _shown;
    // The change of page fading now, if any.
    QPointer<QWidget> _transition;
    // Memory for the picture of the page that goes, kept from one change of
    // page to the next: fresh memory of a page's size costs a fault per few
    // kilobytes when it is first written, several milliseconds in all, on
    // the way to the new page's first frame. A worker touches it first.
    QImage _picture;
    QFuture<void> _pictureTouched;
    QTimer *_preparePicture = nullptr;
};
