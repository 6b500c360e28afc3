#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class TextLabel;
class IconButton;
class FloatingActionButton;
class QHBoxLayout;
class QVBoxLayout;

// The bar at the top of a page: a back button when the page lies above
// another one, the title (left-aligned, cut with an ellipsis) and actions at
// the end.
class AppBar : public QWidget {
    Q_OBJECT
public:
    explicit AppBar(const QString &title = QString(), QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    TextLabel *titleLabel() const { return _title; }
    // A widget right after the title text, 8 apart, on the title's baseline
    // (the application version beside a screen's name); none removes it.
    void setTitleSuffix(TextLabel *suffix);
    TextLabel *titleSuffix() const { return _suffix; }
    // Adds a widget (usually an IconButton) at the end of the bar.
    void addAction(QWidget *action);
    // A leading widget in place of the automatic back button.
    void setLeading(QWidget *widget);
    // Off: never a back button.
    void setAutomaticBack(bool on);
    IconButton *backButton() const { return _back; }

signals:
    // The back button was pressed; the default pops the router.
    void backRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void updateBack();
    QHBoxLayout *_row;
    IconButton *_back;
    QPointer<QWidget> _leading;
    TextLabel *_title;
    TextLabel *_suffix = nullptr;
    class QSpacerItem *_suffixStretch = nullptr;
    bool _automaticBack = true;
    bool _backConnected = false;
};

// A page: app bar, body, and an optional floating action button in the
// bottom-right corner and an optional bar under the body.
class PageScaffold : public QWidget {
    Q_OBJECT
public:
    explicit PageScaffold(const QString &title = QString(), QWidget *parent = nullptr);

    AppBar *appBar() const { return _appBar; }
    void setBody(QWidget *body);
    QWidget *body() const { return _body; }
    void setFloatingActionButton(FloatingActionButton *button);
    void setBottomBar(QWidget *bar);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *_column;
    AppBar *_appBar;
    QPointer<QWidget> _body;
    QPointer<QWidget> _bottom;
    QWidget *_bodyHost;
};
