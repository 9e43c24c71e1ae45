#pragma once

// The application's X11 windows drawn with the screen's default colormap.
//
// Qt gives its X11 windows a colormap of their own. The screen shows them right, but a
// screenshot tool that reads the window tree colormap by colormap (xwd, the usual one on a
// plain X session) puts the black of a window manager's frame over a dialog that overlaps
// another window of the same program: a support screenshot of a question or a refusal
// shows a black rectangle. The screen's own colormap is the same colours for the root
// visual, so the windows look the same and every screenshot shows them.

#include <QObject>

class QWindow;

// Gives a window that has its native window the screen's default colormap; nothing on a
// platform other than X11 or for a window whose visual is not the screen's.
void useScreenColormap(QWindow& window);

// Applies useScreenColormap to every window of the application as its native window is
// made and as it is exposed.
class ScreenColormap final : public QObject {
public:
    ScreenColormap();
    ~ScreenColormap() override;
    ScreenColormap(const ScreenColormap&) = delete;
    ScreenColormap& operator=(const ScreenColormap&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
