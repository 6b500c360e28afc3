#pragma once

// Names for the widgets that open pages, so that the focus finds its way
// back to them when the page goes, also into a page built anew: a record
// list's current row (by the list's object name and the record's id), a
// widget that stands for a record (its "focusKey" property, such as
// "jobRow:12"), or else a control by its object name.

class QString;
class QWidget;

// The property a widget that stands for one record sets to its key.
inline constexpr const char *kFocusKeyProperty = "focusKey";

// A container that makes the widgets of its records only while they are in
// view (a long column of cards) has none for a record out of view. It brings
// the record of `key` into view and gives back the widget that now stands for
// it, or null when it does not hold that record.
class FocusKeyHost {
public:
    virtual QWidget *widgetForFocusKey(const QString &key) = 0;

protected:
    ~FocusKeyHost() = default;
};

// Hands the router the kit's focus keys. Called with the kit's input rules;
// calling it again does nothing.
void installFocusKeys();
