#pragma once

// Names for the widgets that open pages, so that the focus finds its way
// back to them when the page goes, also into a page built anew: a record
// list's current row (by the list's object name and the record's id), a
// widget that stands for a record (its "focusKey" property, such as
// "jobRow:12"), or else a control by its object name.

class QWidget;

// The property a widget that stands for one record sets to its key.
inline constexpr const char *kFocusKeyProperty = "focusKey";

// Hands the router the kit's focus keys. Called with the kit's input rules;
// calling it again does nothing.
void installFocusKeys();
