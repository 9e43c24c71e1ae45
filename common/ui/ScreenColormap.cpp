#include "common/ui/ScreenColormap.h"

#include <QApplication>
#include <QEvent>
#include <QPlatformSurfaceEvent>
#include <QVariant>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#if QT_CONFIG(xcb)
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>
#endif

namespace {

#if QT_CONFIG(xcb)
// An xcb reply, freed however the call ends.
template <typename Reply> using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> XcbReply<Reply> xcbReply(Reply* reply) {
    return XcbReply<Reply>(reply, &std::free);
}

const xcb_screen_t* screenOfRoot(xcb_connection_t* connection, xcb_window_t root) {
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem;
         xcb_screen_next(&it)) {
        if (it.data->root == root)
            return it.data;
    }
    return nullptr;
}
#endif

} // namespace

void useScreenColormap(QWindow& window) {
#if QT_CONFIG(xcb)
    // Other platforms may answer as X11 without a connection (offscreen does).
    if (!qApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    // Asking a window for its id would create a native window it does not have yet.
    if (!connection || !window.handle())
        return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const auto geometry =
        xcbReply(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr));
    const auto attributes = xcbReply(xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, id), nullptr));
    if (!geometry || !attributes)
        return;
    const xcb_screen_t* screen = screenOfRoot(connection, geometry->root);
    // A colormap must be of the window's visual: a translucent (32-bit) window keeps its own.
    if (!screen || attributes->visual != screen->root_visual ||
        attributes->colormap == screen->default_colormap)
        return;
    const uint32_t colormap = screen->default_colormap;
    xcb_change_window_attributes(connection, id, XCB_CW_COLORMAP, &colormap);
    xcb_flush(connection);
#else
    Q_UNUSED(window);
#endif
}

namespace {
// The native window a window last had its colormap set for.
constexpr char kDone[] = "dolvaneScreenColormapWindow";
} // namespace

ScreenColormap::ScreenColormap() {
    qApp->installEventFilter(this);
}

ScreenColormap::~ScreenColormap() {
    if (qApp)
        qApp->removeEventFilter(this);
}

bool ScreenColormap::eventFilter(QObject* watched, QEvent* event) {
    // As the native window is made, and at each exposure: a change of flags can make a new
    // native window under the same window object without telling it again.
    if (watched->isWindowType()) {
        const bool created = event->type() == QEvent::PlatformSurface &&
                             static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                                 QPlatformSurfaceEvent::SurfaceCreated;
        auto* window = static_cast<QWindow*>(watched);
        // Two round trips to the X server: once per native window, not at every exposure.
        if ((created || event->type() == QEvent::Expose) && window->handle() &&
            window->property(kDone).value<WId>() != window->winId()) {
            useScreenColormap(*window);
            window->setProperty(kDone, QVariant::fromValue(window->winId()));
        }
    }
    return QObject::eventFilter(watched, event);
}
