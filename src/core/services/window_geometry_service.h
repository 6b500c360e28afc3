#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

class PreferencesStore;

// The window reopens where and as large as it was left, as long as that still
// fits the screen; otherwise at 1280 by 720 in the centre. The geometry lives
// in the preferences as the reals win_x, win_y, win_w and win_h (logical
// pixels), which always hold the normal geometry, and win_maximized, whether
// the window was left maximised over it.

inline constexpr QSizeF kDefaultWindowSize{1280, 720};
inline constexpr QSizeF kSmallestRestoredSize{400, 300};
inline constexpr QSizeF kSmallestVisiblePart{100, 50};

// The primary display as the platform reports it.
struct DisplayInfo {
    QSizeF size;                            // the whole display
    std::optional<QSizeF> visibleSize;      // without panels, when known
    std::optional<QPointF> visiblePosition; // top left of the visible area, when known
};

// The application view, for when the display cannot be queried.
struct ViewMetrics {
    QSizeF physicalSize;
    double devicePixelRatio = 1;
};

// Where the window goes: its size, and its top left or (nothing) the centre.
struct WindowPlacement {
    QSizeF size;
    std::optional<QPointF> position;
    bool operator==(const WindowPlacement &) const = default;
};

// The area a restored window must fit: the display's visible area, else the
// whole display at (0, 0); without a display the view's size in logical
// pixels, or 1280 by 720 without a view.
QRectF screenAreaFor(const std::optional<DisplayInfo> &display, const std::optional<ViewMetrics> &view);

// The decision for a stored geometry (nothing when any key is missing) on a
// screen area. A screen smaller than 400 by 300 cannot hold the smallest
// restored size, so the window then gets the default size cut to the screen.
WindowPlacement decideWindowPlacement(const std::optional<QRectF> &stored, const QRectF &screen);

// What the window manager offers for this. Implemented over the real window
// by the application, and by fakes in tests.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual QSizeF size() const = 0;
    virtual QPointF position() const = 0;
    virtual void setSize(const QSizeF &size) = 0;
    virtual void setPosition(const QPointF &position) = 0;
    virtual void center() = 0;
    // Maximised by the window manager; the normal geometry stays beneath.
    virtual bool isMaximized() const = 0;
    // Shows the window maximised over the size and position set before.
    virtual void setMaximized() = 0;
    // Nothing when the display query fails.
    virtual std::optional<DisplayInfo> primaryDisplay() const = 0;
    // Nothing when there is no view.
    virtual std::optional<ViewMetrics> view() const = 0;
};

// The stored geometry, or nothing when any of the four keys is missing.
// Throws when a key holds something other than a number.
std::optional<QRectF> storedWindowGeometry(const PreferencesStore &store);

// Sizes and places the window from the stored geometry, and maximises it
// over that when it was left maximised. A failure to read the preferences is
// passed on.
void restoreWindowGeometry(WindowControl &window, const PreferencesStore &store);

// Stores the window's geometry; of a maximised window only that it is
// maximised, so the keys keep its normal geometry. Never fails: a failure is
// written to the debug output and the keys stored before it stay.
void saveWindowGeometry(const WindowControl &window, PreferencesStore &store);
