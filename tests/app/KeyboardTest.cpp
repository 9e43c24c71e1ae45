// The window driven from the keyboard: Space on the current tree node ticks it with the
// same spreading as a click on it; Tab into the mode row lands on the mode in force; Return
// presses the focused button.

#include "AppTestSupport.h"

#include "cleaning/FreeSpaceCheck.h"

#include <QLineEdit>
#include <QToolButton>

using namespace app_testing;

namespace {

using KeyboardTest = WindowTest;

TEST_F(KeyboardTest, SpaceTicksTheCurrentNodeWithTheSpreadingOfAClick) {
    struct Case {
        const char* name;
        std::vector<int> nodes;  // absolute node indexes, toggled in this order
        std::vector<int> ticked; // category ids, in tree order
    };
    const Case cases[] = {
        {"Suppliers ticks its six descendants", {0}, {1, 2, 3, 4, 9, 5, 11}},
        {"unticking Sales unticks its ancestors", {0, 2}, {4, 9, 5, 11}},
        {"Debtors, then Balances", {8, 10}, {71}},
        {"Live Stock twice", {1, 1}, {}},
        {"the four children of Setup leave Setup unticked", {12, 13, 14, 15}, {81, 82, 83, 84}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // By keyboard: Home, Down to the node, Space.
        openWindow();
        TCategoryTreeView& tv = window->categoryView();
        tv.setFocus(Qt::TabFocusReason);
        for (int node : c.nodes) {
            QTest::keyClick(&tv, Qt::Key_Home);
            for (int i = 0; i < node; ++i)
                QTest::keyClick(&tv, Qt::Key_Down);
            ASSERT_EQ(tv.selectedNode(), node);
            QTest::keyClick(&tv, Qt::Key_Space);
        }
        const std::vector<int> byKeyboard = tickedIds();
        EXPECT_EQ(byKeyboard, c.ticked);

        // The same nodes clicked give the same ticks.
        openWindow();
        for (int node : c.nodes)
            clickNode(node);
        EXPECT_EQ(tickedIds(), byKeyboard);
    }
}

TEST_F(KeyboardTest, TabReachesTheTreeTheModeRowAndTheDateButton) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* field = child<TQelCalendar>("QelCalendar1");
    QStringList reached;
    QWidget* start = &window->categoryView();
    start->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 8; ++i) {
        QWidget* w = QApplication::focusWidget();
        reached << (w ? w->objectName() : QStringLiteral("<none>"));
        QTest::keyClick(w ? w : window.get(), Qt::Key_Tab);
    }
    EXPECT_TRUE(reached.contains(QStringLiteral("tv"))) << reached.join(u' ').toStdString();
    EXPECT_TRUE(reached.contains(QStringLiteral("QelCalendar1_edit")))
        << reached.join(u' ').toStdString();
    EXPECT_TRUE(reached.contains(QStringLiteral("QelCalendar1_button")))
        << reached.join(u' ').toStdString();
    // The button opens the calendar from the keyboard.
    field->button()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(field->button(), Qt::Key_Space);
    ASSERT_NE(field->popup(), nullptr);
    EXPECT_TRUE(field->popup()->isVisible());
    field->popup()->close();
}

TEST_F(KeyboardTest, TabIntoTheModeRowLandsOnTheModeInForce) {
    // One Space on a mode Tab lands on must never switch the run to another mode.
    struct Case {
        const char* checked;
    };
    const Case cases[] = {{"RadioButton2"}, {"RadioButton1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.checked);
        openWindow();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QTest::mouseClick(child<QRadioButton>(c.checked), Qt::LeftButton, Qt::NoModifier,
                          QPoint(8, 8));
        const bool priorTo = window->priorToMode();
        window->categoryView().setFocus(Qt::TabFocusReason);
        QTest::keyClick(&window->categoryView(), Qt::Key_Tab);
        QWidget* w = QApplication::focusWidget();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->objectName(), QLatin1String(c.checked));
        QTest::keyClick(w, Qt::Key_Space);
        EXPECT_EQ(window->priorToMode(), priorTo);
        // Back from the date field, Shift+Tab lands on it again.
        child<TQelCalendar>("QelCalendar1")->edit()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QLatin1String(c.checked));
    }
}

TEST_F(KeyboardTest, ReturnAndEnterPressTheFocusedButton) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(int(key));
        openWindow();
        ASSERT_NO_FATAL_FAILURE(dropStation());
        messages.seen.clear();
        // Start with no room for the run: pressed, it checks the file and says so.
        setFreeSpaceSource([](const QString&) { return qint64(0); });
        startButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(startButton(), key);
        setFreeSpaceSource({});
        ASSERT_EQ(messages.seen.size(), 1u);
        EXPECT_TRUE(messages.seen.front().text.startsWith(QLatin1String("Not enough free space")))
            << messages.seen.front().text.toStdString();
        closeButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(closeButton(), key);
        EXPECT_FALSE(window->isVisible());
    }
}

} // namespace
