// Where the borderless window goes: on a 1280 x 800 screen at every scale factor from 1 to
// 2, and on 1024 x 768, it lies inside the screen's free area, shrunk where its designed
// 505 x 474 does not fit; never partly off the screen.

#include "app/ScreenFit.h"
#include "AppTestSupport.h"

namespace {

TEST(ScreenFitTest, TheDesignedWindowIsCentredInsideTheFreeAreaAndShrunkWhereItDoesNotFit) {
    const QSize designed(TfmMain::designWidth, TfmMain::designHeight);
    struct Case {
        const char* name;
        QRect available; // logical pixels
        QRect placed;
    };
    const Case cases[] = {
        {"1280x800 at 1", QRect(0, 0, 1280, 800), QRect(387, 163, 505, 474)},
        {"1280x800 at 1.25", QRect(0, 0, 1024, 640), QRect(259, 83, 505, 474)},
        {"1280x800 at 1.5", QRect(0, 0, 853, 533), QRect(174, 30, 505, 474)},
        {"1280x800 at 1.75", QRect(0, 0, 731, 457), QRect(113, 0, 505, 457)},
        // The window of 1010 x 948 device pixels once placed at y = -76.
        {"1280x800 at 2", QRect(0, 0, 640, 400), QRect(67, 0, 505, 400)},
        {"1024x768 at 1", QRect(0, 0, 1024, 768), QRect(259, 147, 505, 474)},
        {"a panel at the top, 1280x800 at 2", QRect(0, 16, 640, 384), QRect(67, 16, 505, 384)},
        {"a second screen to the right", QRect(1280, 0, 640, 400), QRect(1347, 0, 505, 400)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect placed = centredOnScreen(designed, c.available);
        EXPECT_EQ(placed, c.placed);
        EXPECT_TRUE(c.available.contains(placed));
    }
}

TEST(ScreenFitTest, AWindowMovedOrGrownPastTheEdgeIsBroughtBackInside) {
    const QRect available(0, 0, 640, 400);
    struct Case {
        const char* name;
        QRect wanted;
        QRect kept;
    };
    const Case cases[] = {
        {"inside already", QRect(10, 20, 505, 374), QRect(10, 20, 505, 374)},
        {"past the bottom", QRect(67, 100, 505, 374), QRect(67, 26, 505, 374)},
        {"above the top and left", QRect(-40, -76, 505, 374), QRect(0, 0, 505, 374)},
        {"past the right", QRect(300, 0, 505, 374), QRect(135, 0, 505, 374)},
        {"taller than the screen", QRect(67, -76, 505, 474), QRect(67, 0, 505, 400)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keptOnScreen(c.wanted, available), c.kept);
    }
}

} // namespace
