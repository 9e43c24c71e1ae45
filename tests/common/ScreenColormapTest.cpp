// The application's windows on a real X server (an Xvfb of the test's own): each shown
// top-level window, the message dialogs over the window included, has the screen's default
// colormap, so screenshot tools that read the window tree colormap by colormap show them.

#include "common/ui/ScreenColormap.h"
#include "common/ui/MessageDialogs.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <xcb/xcb.h>

namespace {

// The X server of the tests: Xvfb on a display it picks itself, stopped at the end.
class XvfbServer final {
public:
    XvfbServer() {
        fProcess.setProgram(QStringLiteral("Xvfb"));
        fProcess.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                               QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                               QStringLiteral("-screen"), QStringLiteral("0"),
                               QStringLiteral("1280x800x24")});
        fProcess.start();
        if (!fProcess.waitForStarted(10000))
            return;
        while (!fProcess.canReadLine() && fProcess.waitForReadyRead(10000)) {
        }
        const QByteArray line = fProcess.readLine().trimmed();
        if (!line.isEmpty())
            fDisplay = QByteArray(":") + line;
    }
    ~XvfbServer() {
        fProcess.terminate();
        if (!fProcess.waitForFinished(5000))
            fProcess.kill();
        fProcess.waitForFinished(5000);
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    const QByteArray& display() const { return fDisplay; }

private:
    QProcess fProcess;
    QByteArray fDisplay;
};

std::unique_ptr<XvfbServer>& server() {
    static std::unique_ptr<XvfbServer> instance;
    return instance;
}

xcb_connection_t* connection() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The colormap of a window's native window and the screen's default one.
struct Colormaps {
    xcb_colormap_t window = 0;
    xcb_colormap_t screenDefault = 0;
};

std::optional<Colormaps> colormapsOf(QWidget& window) {
    xcb_connection_t* c = connection();
    if (!c)
        return std::nullopt;
    if (!window.windowHandle())
        return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window.windowHandle()->winId());
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr), &std::free);
    if (!attributes)
        return std::nullopt;
    return Colormaps{attributes->colormap,
                     xcb_setup_roots_iterator(xcb_get_setup(c)).data->default_colormap};
}

// Shows a plain window at geometry and waits until the server has it on the screen.
void showWindow(QWidget& window, const QRect& geometry) {
    window.setGeometry(geometry);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

class ScreenColormapTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!connection())
            GTEST_SKIP() << "no X server: Xvfb could not be started";
    }
};

TEST_F(ScreenColormapTest, QtAloneGivesItsWindowsAColormapOfTheirOwn) {
    // What the filter mends: without it a window does not use the screen's colormap. Should
    // Qt one day do so by itself, this test says the filter is no longer needed.
    QWidget window;
    showWindow(window, QRect(100, 100, 300, 200));
    const auto maps = colormapsOf(window);
    ASSERT_TRUE(maps);
    EXPECT_NE(maps->window, maps->screenDefault);
}

TEST_F(ScreenColormapTest, EveryShownWindowUsesTheScreensColormap) {
    ScreenColormap filter;
    QWidget window;
    showWindow(window, QRect(100, 100, 500, 400));
    auto maps = colormapsOf(window);
    ASSERT_TRUE(maps);
    EXPECT_EQ(maps->window, maps->screenDefault);

    // A change of flags on a shown window makes a new native window.
    const WId before = window.windowHandle()->winId();
    window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    window.show();
    // The new native window is exposed after the old one's state is gone: waited for, not
    // slept for.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const auto now = colormapsOf(window);
        return now && now->window == now->screenDefault;
    }));
    maps = colormapsOf(window);
    ASSERT_TRUE(maps);
    EXPECT_NE(window.windowHandle()->winId(), before) << "the flags made no new window";
    EXPECT_EQ(maps->window, maps->screenDefault);
}

TEST_F(ScreenColormapTest, AQuestionOverTheWindowUsesTheScreensColormap) {
    ScreenColormap filter;
    QWidget window;
    showWindow(window, QRect(300, 200, 500, 400));

    std::optional<Colormaps> seen;
    setMessageDialogHook([&seen](TMessageForm& form) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
        seen = colormapsOf(form);
        form.done(mrCancel);
    });
    DlgAsk(QStringLiteral("Do you wish to do a backup beforehand?"), QString(), QString(),
           QString(), idYes);
    setMessageDialogHook({});
    ASSERT_TRUE(seen) << "the dialog was not shown";
    EXPECT_EQ(seen->window, seen->screenDefault);
}

} // namespace

int main(int argc, char** argv) {
    // Listing the tests needs no X server.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || QByteArray(argv[i]).startsWith("--gtest_list_tests");
    if (listing) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        server() = std::make_unique<XvfbServer>();
        if (!server()->display().isEmpty()) {
            qputenv("DISPLAY", server()->display());
            qputenv("QT_QPA_PLATFORM", "xcb");
        } else {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    server().reset();
    return result;
}
