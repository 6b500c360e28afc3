#pragma once

class QStackedWidget;

// Shows page `index` of `stack`, the old page fading out over the new one in
// 200 ms (at once while animations are off).
void crossFadeTo(QStackedWidget *stack, int index);
