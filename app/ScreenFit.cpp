/*
 * Placement first shrinks the rectangle to the available size, then clamps its left and top edges
 * so that it lies wholly inside; centredOnScreen centres the rectangle first and then applies the
 * same clamp.
 */
#include "app/ScreenFit.h"

#include <algorithm>

QRect centredOnScreen(const QSize& designed, const QRect& available) {
    QRect placed(QPoint(0, 0), designed.boundedTo(available.size()));
    placed.moveCenter(available.center());
    return keptOnScreen(placed, available);
}

QRect keptOnScreen(const QRect& wanted, const QRect& available) {
    QRect placed(wanted.topLeft(), wanted.size().boundedTo(available.size()));
    placed.moveLeft(std::clamp(placed.left(), available.left(),
                               available.left() + available.width() - placed.width()));
    placed.moveTop(std::clamp(placed.top(), available.top(),
                              available.top() + available.height() - placed.height()));
    return placed;
}
