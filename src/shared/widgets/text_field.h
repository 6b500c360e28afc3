#pragma once

#include "shared/icons.h"
#include "shared/theme.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QPlainTextEdit;
class TextLabel;
class IconView;
class IconButton;
class QHBoxLayout;

// A filled text field: a rounded box with a label that sits in the box while
// the field is empty and unfocused and floats above the text otherwise, a
// hint shown while it is empty and focused, an optional leading icon and
// trailing widget, and one line under the box for a helper text or, in its
// place, an error in the error colour.
class TextField : public QWidget {
    Q_OBJECT
public:
    explicit TextField(const QString &label = QString(), QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    void setLabel(const QString &label);
    void setHint(const QString &hint);
    void setHelper(const QString &helper);
    // An error text replaces the helper; absent clears it.
    void setError(std::optional<QString> error);
    std::optional<QString> error() const { return _error; }
    void setLeadingIcon(std::optional<MaterialIcon> icon);
    // A widget at the end of the box (a button, a spinner…); the field owns it.
    void setTrailing(QWidget *widget);
    // Hidden text, with a button at the end that shows it while pressed on.
    void setPassword(bool password, bool withToggle = true);
    // Several lines: grows from minLines to maxLines, then scrolls.
    void setMultiline(int minLines, int maxLines = 0);
    void setMonospace(bool mono);
    // The outlined look: no fill, a thin border in the outline colour that
    // takes the primary (or error) colour while focused.
    void setOutlined(bool outlined);
    bool isOutlined() const;
    void setReadOnly(bool readOnly);
    void setMaxLength(int length);

    // Form validation: the validator returns an error text or none. validate()
    // runs it and shows its answer; true when there is no error.
    void setValidator(std::function<std::optional<QString>(const QString &)> validator);
    bool validate();

    void focusEditor();
    QLineEdit *lineEdit() const { return _line; }
    QPlainTextEdit *plainTextEdit() const { return _plain; }
    QWidget *editor() const;

signals:
    void textChanged(const QString &text);
    // Return in a one-line field.
    void submitted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void updateFloat();
    void updateMultilineHeight();
    bool isFloated() const;
    bool editorHasFocus() const;

    class FieldBox *_box;
    QHBoxLayout *_row;
    IconView *_leading = nullptr;
    QWidget *_trailing = nullptr;
    IconButton *_revealButton = nullptr;
    TextLabel *_floatingLabel;
    QLineEdit *_line = nullptr;
    QPlainTextEdit *_plain = nullptr;
    TextLabel *_supporting;
    QString _label;
    QString _hint;
    QString _helper;
    std::optional<QString> _error;
    std::function<std::optional<QString>(const QString &)> _validator;
    int _minLines = 1;
    int _maxLines = 1;
    bool _mono = false;
};
