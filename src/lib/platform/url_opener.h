#pragma once

#include <QUrl>

#include <functional>

// Opening a link with the desktop's default application. Only web addresses
// (http and https) are handed on: a link may come from imported data, and
// other schemes would start whatever program claims them.
bool isOpenableUrl(const QUrl &url);

// Hands an openable URL to the desktop; false (and one debug line) for any
// other URL or when the desktop refuses it.
bool openUrl(const QUrl &url);

// Replaces the desktop for tests; an empty function restores it.
void setUrlHandlerForTesting(std::function<bool(const QUrl &)> handler);
