/*
 * Drives the real window from the parsed options once the event loop runs. start queues perform,
 * which installs scripted answers, sends a drag-enter and a drop to the drop band, and lets the
 * queued drop handler run. It then clicks the ticked categories, sets the mode and compression,
 * and either presses Start or saves a screenshot and exits. During a run the window's signals
 * print status lines to stderr and may take a half-way picture. finishRun reports the run, saves
 * the end picture if none was taken, and exits 0 only for Done.
 */
#include "app/AppDriver.h"

#include "app/CategoryTreeView.h"
#include "app/MainWindow.h"
#include "app/PlainMessages.h"
#include "app/ScriptedAnswers.h"
#include "common/DateTime.h"
#include "common/ui/CalendarPopup.h"
#include "common/ui/DateField.h"
#include "common/ui/MessageDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <cstdio>

namespace {

// Flushed at once, so each line is out before a following QCoreApplication::exit ends the program.
void printLine(const QString& text) {
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
}

} // namespace

AppDriver::AppDriver(TfmMain& window, AppOptions options)
    : fWindow(window), fOptions(std::move(options)) {}

AppDriver::~AppDriver() = default;

void AppDriver::start() {
    // Queued, so perform runs inside the event loop after the window exists, not from the caller's
    // stack.
    QMetaObject::invokeMethod(
        this, [this] { perform(); }, Qt::QueuedConnection);
}

void AppDriver::perform() {
    // Installed before the drop, so any message the drop's checks or the run show meets them
    // already in place.
    if (fOptions.answer)
        answerMessages();
    if (!fOptions.drop.isEmpty())
        dropFile();
    // The drop is handled once the drop event has returned.
    QCoreApplication::processEvents();
    clickTicks();
    chooseMode();
    fWindow.setCompress(fOptions.compress);

    // With a run, finishRun decides the exit; without a run or a screenshot the program stays open
    // for a person.
    if (fOptions.run) {
        pressStart();
        return;
    }
    // Exit status 1 when the PNG could not be written.
    if (!fOptions.screenshot.isEmpty())
        QCoreApplication::exit(saveScreenshot() ? 0 : 1);
}

void AppDriver::answerMessages() {
    // Every message gets this same answer, and its text is printed.
    const Answer answer = *fOptions.answer;
    fAnswers = std::make_unique<ScriptedAnswers>(
        [answer] { return answer; },
        [](const ShownMessage& m) { printLine(QStringLiteral("Message: ") + m.text); });
}

void AppDriver::dropFile() {
    // Without the drop band nothing is dropped and no error is printed; Start then stays off.
    QWidget* target = fWindow.findChild<QWidget*>(QStringLiteral("Panel1"));
    if (!target)
        return;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(fOptions.drop)});
    const QPoint at = target->rect().center();
    // Enter comes before the drop as in a real drag; CopyAction is offered because the panel
    // refuses a drop offering neither copy nor link.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

void AppDriver::clickTicks() {
    TCategoryTreeView& tv = fWindow.categoryView();
    for (const int id : fOptions.ticks) {
        tv.selectNode(fWindow.tree().indexOfCategory(id));
        tv.tvClick();
    }
    // The selection ends on the first ticked category, not on the last one clicked.
    if (!fOptions.ticks.empty())
        tv.selectNode(fWindow.tree().indexOfCategory(fOptions.ticks.front()));
}

void AppDriver::chooseMode() {
    if (!fOptions.priorTo)
        return;
    // true picks "Remove Data Prior To", false "Remove All Selected Data".
    const char* button = *fOptions.priorTo ? "RadioButton2" : "RadioButton1";
    if (auto* radio = fWindow.findChild<QRadioButton*>(QLatin1String(button)))
        radio->setChecked(true);
    if (*fOptions.priorTo) {
        if (auto* calendar = fWindow.findChild<TQelCalendar*>(QStringLiteral("QelCalendar1")))
            calendar->SetDate(valueFromDate(fOptions.cutOff));
    }
}

void AppDriver::pressStart() {
    auto* start = fWindow.findChild<QPushButton*>(QStringLiteral("cmOk"));
    // Start is enabled only for a dropped file that passed the window's checks, so a missing or
    // disabled button means the drop failed.
    if (!start || !start->isEnabled()) {
        printLine(QStringLiteral("Start is not enabled: ") + fOptions.drop +
                  QStringLiteral(" did not open as a database."));
        QCoreApplication::exit(1);
        return;
    }
    if (!fOptions.screenshot.isEmpty())
        connect(&fWindow, &TfmMain::ringRedrawn, this, &AppDriver::onRingRedrawn);
    connect(&fWindow, &TfmMain::statusChanged, this, [](const QString& s) { printLine(s); });
    connect(&fWindow, &TfmMain::runFinished, this, &AppDriver::finishRun);
    // Timed from the click up to finishRun.
    fRunTime.start();
    // The run works on its own thread; the window reports its end.
    start->click();
}

void AppDriver::onRingRedrawn(int id) {
    // Only the first redraw of ring 2 while the status reads "Cleaning: " can take the picture.
    if (fScreenshotTaken || id != 2 ||
        !fWindow.statusText().startsWith(QLatin1String("Cleaning: ")))
        return;
    // Half-way means a maximum of at least 2 and current*2 >= maximum: with maximum 10, current 4
    // gives 8 and waits, current 5 gives 10 and shoots. A maximum of 1 never qualifies, which
    // leaves the picture to finishRun.
    if (fWindow.progressMaximum(2) < 2 ||
        fWindow.progressCurrent(2) * 2 < fWindow.progressMaximum(2))
        return;
    fScreenshotTaken = true;
    // Brings both rings and labels up to date before the grab.
    fWindow.showProgressNow();
    saveScreenshot();
}

void AppDriver::finishRun() {
    const qint64 ms = fRunTime.elapsed();
    printLine(QStringLiteral("Status: ") + fWindow.statusText());
    printLine(QStringLiteral("Rows removed: %1").arg(fWindow.lastRemoved().total()));
    printLine(QStringLiteral("Run time: %1 ms").arg(ms));
    // No cleaning phase reached half-way, so the picture shows the end of the run instead.
    if (!fOptions.screenshot.isEmpty() && !fScreenshotTaken) {
        printLine(QStringLiteral("No table was cleaned: the picture shows the end of the run."));
        saveScreenshot();
    }
    QCoreApplication::exit(fWindow.lastOutcome() == RunOutcome::Done ? 0 : 1);
}

bool AppDriver::saveScreenshot() {
    // Renders the window into a pixmap and writes it as PNG; success or failure is printed.
    const bool saved = fWindow.grab().save(fOptions.screenshot, "PNG");
    printLine((saved ? QStringLiteral("Saved ") : QStringLiteral("Could not save ")) +
              fOptions.screenshot);
    return saved;
}
