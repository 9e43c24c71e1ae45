// dolvane: the window program. Start-up runs its steps in a fixed order and the end
// undoes them in reverse: the debug log object, the program folder, the application with
// its icon, title and visual style, then the main window and the message loop.

#include "app/AppDriver.h"
#include "app/AppOptions.h"
#include "app/AppStartup.h"
#include "app/MainWindow.h"
#include "cleaning/RunArguments.h"
#include "cleaning/ServedStation.h"
#include "common/Messages.h"
#include "common/PathBytes.h"
#include "common/TerminationSignals.h"
#include "common/ui/MessageDialogs.h"
#include "common/ui/ScreenColormap.h"
#include "common/ui/SystemColours.h"
#include "db/Connection.h"

#include <QApplication>
#include <QUrl>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    // The arguments are read before the application object exists, so that --help,
    // --version and bad usage need no display.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << pathFromBytes(QByteArray(argv[i]));
    QString usageError;
    const auto options = parseAppArguments(arguments, &usageError);
    if (!options) {
        std::fprintf(stderr, "dolvane: %s\n%s", qPrintable(usageError), qPrintable(appUsage()));
        return 2;
    }
    if (options->help || options->version) {
        std::fputs(qPrintable(options->help ? appUsage()
                                            : QStringLiteral("dolvane ") + programVersion() +
                                                  QLatin1Char('\n')),
                   stdout);
        return 0;
    }

    // Before the application object and the database engine start their threads.
    TerminationSignals endSignals;

    StartupUnits units;

    QApplication app(argc, argv);
    // Dialogs over the window show in screenshots of the screen, not as black rectangles.
    ScreenColormap screenColormap;
    // The embedded database engine stops after the window has let go of its database.
    db::ClientGuard client;

    initialiseApplication(app);

    setUpVisualStyle(app);
    installPaletteColours();

    TfmMain fmMain;
    // A logout, a service manager or Ctrl+C ends the window as Close does.
    endSignals.watch(&fmMain, [&fmMain](int) { fmMain.EndRequested(); });
    fmMain.show();
    // `dolvane FILE`: the drop area takes the file as if it had been dropped on it, once
    // the window shows.
    if (!options->open.isEmpty()) {
        if (auto* dropArea = fmMain.findChild<TPanel*>(QStringLiteral("Panel1"))) {
            QMetaObject::invokeMethod(
                dropArea,
                [dropArea, file = options->open] { dropArea->WMDropFiles({fileUrlOfPath(file)}); },
                Qt::QueuedConnection);
        }
    }

    // A station that a run which ended early (killed, crashed) left shut down is brought
    // online at once, and the operator hears of it once the window shows.
    // One that cannot be brought online is named, with why.
    if (const QList<RecoveredStation> recovered = recoverOfflineStations(); !recovered.isEmpty()) {
        QStringList lines = recoveryLines(recovered);
        if (const QStringList offline = stationsStillOffline(recovered); !offline.isEmpty())
            lines << QStringLiteral("Still shut down: %1").arg(offline.join(QStringLiteral(", ")));
        QMetaObject::invokeMethod(
            &fmMain, [lines] { DlgWarning(lines.join(QLatin1Char('\n'))); }, Qt::QueuedConnection);
    }

    std::unique_ptr<AppDriver> driver;
    if (!options->drop.isEmpty() || !options->screenshot.isEmpty() || !options->ticks.empty() ||
        options->priorTo || options->answer || !options->compress) {
        driver = std::make_unique<AppDriver>(fmMain, *options);
        driver->start();
    }
    return app.exec();
}
