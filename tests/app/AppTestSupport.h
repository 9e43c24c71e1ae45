#pragma once

// Support for the main window's tests: the real window with the program's start-up
// applied (title, font, the visual style), shown offscreen; every message answered
// through the dialog seams so nothing waits for a person; drops made of real drag-and-drop
// events; a station database in the test's own folder with TMPDIR pointed beside it.

#include "app/AppStartup.h"
#include "app/CategoryTreeView.h"
#include "app/MainWindow.h"
#include "app/PlainMessages.h"
#include "app/ScriptedAnswers.h"
#include "common/ui/CalendarPopup.h"
#include "common/ui/DateField.h"
#include "common/ui/MessageDialogs.h"
#include "common/ui/SystemColours.h"
#include "env/DatabaseLock.h"
#include "support/StationFixture.h"

#include <QApplication>
#include <QDropEvent>
#include <QEventLoop>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}
inline void PrintTo(const QColor& c, std::ostream* os) {
    *os << c.name(QColor::HexArgb).toStdString();
}

namespace app_testing {

// The program's start-up steps that a test process can take: once per process.
inline void applyProgramStartup() {
    static const bool done = [] {
        initialiseApplication(*qApp);
        const QString error = applyVisualStyle(*qApp);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        installPaletteColours();
        return true;
    }();
    (void)done;
}

// A message as the operator saw it.
using SeenMessage = ShownMessage;

// Answers every message while it lives, through the window's scripted answers: questions
// with `answer` (the dialog's numbers: 6 Yes, 7 No), everything else with its OK button.
// `whileShown` runs first, while the message is on screen.
class MessageAnswerer final {
public:
    MessageAnswerer()
        : fAnswers([this] { return answerOf(answer); },
                   [this](const ShownMessage& m) {
                       seen.push_back(m);
                       if (whileShown)
                           whileShown(seen.back());
                   }) {}
    MessageAnswerer(const MessageAnswerer&) = delete;
    MessageAnswerer& operator=(const MessageAnswerer&) = delete;

    QStringList texts() const {
        QStringList t;
        for (const SeenMessage& m : seen)
            t << m.text;
        return t;
    }

    int answer = 7;
    std::function<void(const SeenMessage&)> whileShown;
    std::vector<SeenMessage> seen;

private:
    ScriptedAnswers fAnswers;
};

// What a drag-and-drop onto a target came to.
struct DropAnswer {
    bool taken = false;                            // the target took the drag as it hovered
    Qt::DropAction hoverAction = Qt::IgnoreAction; // the action it answered while hovering
    Qt::DropAction dropAction = Qt::IgnoreAction;  // the action the drop was done with
    bool dropped = false;                          // the drop reached the target and was taken
};

// Drags mime data onto target, offering the actions with `proposed` first, and drops it
// there when the target took the drag, as a file manager or another program would. The
// drop's own handling runs before this returns.
inline DropAnswer dragAndDropWith(QWidget* target, const QMimeData& data, Qt::DropActions offered,
                                  Qt::DropAction proposed) {
    DropAnswer answer;
    const QPointF at = QRectF(target->rect()).center();
    QDragEnterEvent enter(at.toPoint(), offered, &data, Qt::LeftButton, Qt::NoModifier);
    enter.setDropAction(proposed);
    QApplication::sendEvent(target, &enter);
    answer.taken = enter.isAccepted() && enter.dropAction() != Qt::IgnoreAction;
    answer.hoverAction = enter.isAccepted() ? enter.dropAction() : Qt::IgnoreAction;
    if (answer.taken) {
        QDropEvent drop(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
        drop.setDropAction(proposed);
        QApplication::sendEvent(target, &drop);
        answer.dropped = drop.isAccepted();
        answer.dropAction = drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }
    // The window handles a drop once the drag-and-drop operation has returned.
    QCoreApplication::processEvents();
    return answer;
}

// A drop offered as a copy; whether the target took the drag.
inline bool dragAndDrop(QWidget* target, const QMimeData& data) {
    return dragAndDropWith(target, data, Qt::CopyAction, Qt::CopyAction).taken;
}

inline void setFileUrls(QMimeData& data, const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
}

inline bool dropFiles(QWidget* target, const QStringList& paths) {
    QMimeData data;
    setFileUrls(data, paths);
    return dragAndDrop(target, data);
}

// Returns once no program (the test's own engine included) holds the database's lock;
// fails after a minute.
inline void engineLetGo(const QString& path) {
    for (int i = 0; i < 60; ++i) {
        try {
            const DatabaseLock probe(path);
            return;
        } catch (const DatabaseInUse&) {
            // Held for about a second by each try; the next try waits again.
        }
    }
    ADD_FAILURE() << path.toStdString() << " stayed locked for a minute";
}

// The real window, shown, with a station database in the test's folder.
class WindowTest : public testing_support::StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        applyProgramStartup();
        openWindow();
    }
    void TearDown() override {
        if (window)
            window->hide();
        window.reset();
        StationTest::TearDown();
    }

    void openWindow() {
        window = std::make_unique<TfmMain>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    template <class T = QWidget> T* child(const char* name) const {
        T* w = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    TPanel* dropArea() const { return child<TPanel>("Panel1"); }
    QPushButton* startButton() const { return child<QPushButton>("cmOk"); }
    QPushButton* closeButton() const { return child<QPushButton>("cmClose"); }
    QString label(const char* name) const { return child<QLabel>(name)->text(); }

    // Clicks Start and turns the event loop until the run it started, if any, has ended:
    // the run works on its own thread.
    void clickStart() {
        QTest::mouseClick(startButton(), Qt::LeftButton);
        waitForRunEnd();
    }
    void waitForRunEnd() {
        QEventLoop loop;
        QObject::connect(window.get(), &TfmMain::runFinished, &loop, &QEventLoop::quit);
        if (window->runActive())
            loop.exec();
    }

    // Drops the station database and checks that Start came on. A look the test took at
    // the file itself (a Peek) may keep the engine on it a moment after it detached, and a
    // loaded machine makes that moment long: the drop waits until the engine has let go.
    void dropStation() {
        engineLetGo(station);
        dropFiles(dropArea(), {station});
        ASSERT_TRUE(startButton()->isEnabled()) << messages.texts().join(u'|').toStdString();
    }

    // A real click in the middle of a node's row.
    void clickNode(int node) {
        TCategoryTreeView& tv = window->categoryView();
        const QModelIndex index = tv.categories().indexOfNode(node);
        tv.scrollTo(index);
        QTest::mouseClick(tv.viewport(), Qt::LeftButton, Qt::NoModifier,
                          tv.visualRect(index).center());
    }
    void clickCategory(int categoryId) { clickNode(window->tree().indexOfCategory(categoryId)); }

    std::vector<int> tickedIds() const {
        std::vector<int> ids;
        const CategoryTree& t = window->tree();
        for (int i = 0; i < t.count(); ++i) {
            if (t.isTicked(i))
                ids.push_back(t.categoryId(i));
        }
        return ids;
    }

    MessageAnswerer messages;
    std::unique_ptr<TfmMain> window;
};

} // namespace app_testing
