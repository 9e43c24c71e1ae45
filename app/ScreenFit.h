#pragma once

// Where the borderless window goes on its screen. It cannot be moved or resized by a
// frame, so a window partly off the screen (a small screen, a large scale factor) would
// leave controls nobody can reach: it is shrunk to the screen's free area where its
// designed size does not fit, and moved inside it.

#include <QRect>
#include <QSize>

// The designed size centred in the available area, shrunk to that area where it is larger.
QRect centredOnScreen(const QSize& designed, const QRect& available);

// The wanted geometry shrunk to the available area where it is larger, then moved the least
// that brings it inside.
QRect keptOnScreen(const QRect& wanted, const QRect& available);
