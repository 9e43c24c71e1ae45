/*
 * Acts as the run host on a terminal stream. Status texts, warnings and errors become lines of
 * output. Two progress channels feed one bar, which is redrawn in place only when the stream is a
 * terminal. Questions are answered from preset options. Each SetStatus opens a timed step, which
 * the next status, a backup or finish closes. Backup and compression run on a worker thread while
 * the calling thread turns an event loop.
 */
#include "cli/CliHost.h"

#include "backup/HeadlessBackup.h"
#include "cleaning/RunArguments.h"
#include "common/Format.h"
#include "common/Messages.h"

#include <QEventLoop>
#include <QThread>
#include <algorithm>
#include <exception>
#include <unistd.h>

namespace {

// Runs work on a thread of its own and turns this thread's event loop until it has ended;
// what it throws is thrown here.
void runWhileTurning(const std::function<void()>& work) {
    std::exception_ptr error;
    QEventLoop loop;
    // The lambda holds error and work by reference; both outlive the thread because wait() joins
    // it before this function returns.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
    }));
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    // The loop is entered only while the thread still runs; wait() then joins it in either case
    // before any error is rethrown.
    if (!thread->isFinished())
        loop.exec();
    thread->wait();
    if (error)
        std::rethrow_exception(error);
}

} // namespace

CliHost::CliHost(std::FILE* out) : fOut(out), fInteractive(::isatty(fileno(out)) != 0) {
    fCutOff = QDateTime(defaultCutOffDate(), QTime(0, 0));
    fSinceDraw.start();
}

int CliHost::percent(const Channel& c) {
    return progressPercent(c.position, c.max);
}

void CliHost::line(const QString& text) {
    if (fBarShown) {
        // A carriage return and an erase-line clear the bar, so the text starts at column zero;
        // the next draw puts the bar back below it.
        std::fputs("\r\033[K", fOut);
        fBarShown = false;
    }
    std::fprintf(fOut, "%s\n", qPrintable(text));
    std::fflush(fOut);
}

void CliHost::draw(bool force) {
    if (!fInteractive)
        return;
    const int p1 = percent(fChannels[0]);
    const int p2 = percent(fChannels[1]);
    // Redraw only when a percentage moves (and not more often than every 30 ms), so a
    // million-row table does not print a million lines.
    if (!force && p1 == fChannels[0].shownPercent && p2 == fChannels[1].shownPercent)
        return;
    if (!force && fSinceDraw.elapsed() < 30)
        return;
    fChannels[0].shownPercent = p1;
    fChannels[1].shownPercent = p2;
    constexpr int width = 30;
    // Only channel 2's percentage fills the bar, while channel 1 shows as "Step x of y". For
    // example, p2 = 45 gives 45*30/100 = 13 hashes and 17 dashes.
    const int filled = p2 * width / 100;
    const QString bar = QString(filled, u'#') + QString(width - filled, u'-');
    std::fprintf(fOut, "\r\033[KStep %lld of %lld [%s] %3d%%",
                 static_cast<long long>(fChannels[0].position),
                 static_cast<long long>(fChannels[0].max), qPrintable(bar), p2);
    std::fflush(fOut);
    fBarShown = true;
    fSinceDraw.restart();
}

void CliHost::beginStep(const QString& status) {
    endStep();
    fSteps.push_back({status, 0});
    fStepOpen = true;
    fStepTime.start();
}

void CliHost::endStep() {
    if (fStepOpen)
        fSteps.back().milliseconds = fStepTime.elapsed();
    fStepOpen = false;
}

void CliHost::SetStatus(const QString& s) {
    beginStep(s);
    fStatus = s;
    line(s);
    draw(true);
}

void CliHost::InitialiseProgress(int id, qint64 max) {
    if (id < 1 || id > 2)
        return;
    // Ids other than 1 and 2 are ignored. A shownPercent of -1 matches no real percentage, so the
    // next draw counts as changed.
    fChannels[id - 1] = Channel{0, max, -1};
    draw(true);
}

void CliHost::StepProgress(int id) {
    AdvanceProgress(id, 1);
}

void CliHost::AdvanceProgress(int id, qint64 steps) {
    if (id < 1 || id > 2)
        return;
    Channel& c = fChannels[id - 1];
    // Negative steps count as zero and the position is capped at max: 98 + 5 with max 100 gives
    // 100.
    c.position = std::min(c.max, c.position + std::max<qint64>(steps, 0));
    draw(false);
}

Answer CliHost::DlgAsk(const QString& question) {
    // The answer is fixed by the backup option; the question is echoed with the answer, so the
    // output shows what was decided.
    line(question + (fBackup ? QStringLiteral(" Yes") : QStringLiteral(" No")));
    return fBackup ? Answer::Yes : Answer::No;
}

Answer CliHost::DlgAskOffline(const QString& question) {
    line(question + (fOffline ? QStringLiteral(" Yes") : QStringLiteral(" No (--take-offline)")));
    return fOffline ? Answer::Yes : Answer::No;
}

void CliHost::DlgError(const QString& message) {
    // Errors and messages are kept in order for messages(); warnings are only printed.
    fMessages << message;
    line(QStringLiteral("Error: ") + message);
}

void CliHost::DlgWarning(const QString& message) {
    line(QStringLiteral("Warning: ") + message);
}

void CliHost::ShowMessage(const QString& text) {
    fMessages << text;
    line(text);
}

void CliHost::finish() {
    endStep();
    if (fBarShown) {
        // A newline keeps the last bar on screen and moves later output below it.
        std::fputs("\n", fOut);
        std::fflush(fOut);
        fBarShown = false;
    }
}

QString CliHost::Backup(const QString& remoteDBPath, const QString& localDBPath,
                        const QString& workCopy, Messages& told, StopRequest* stop) {
    QString error;
    QString file;
    beginStep(QStringLiteral("Backup"));
    runWhileTurning(
        [&] { file = backupBeforeRun(remoteDBPath, localDBPath, workCopy, &error, stop); });
    endStep();
    // A failure is an error shown to the operator (and so in the run's report), not a line.
    if (file.isEmpty())
        told.error(QStringLiteral("Backup failed: ") + error);
    else
        line(QStringLiteral("Backup written to ") + file);
    return file;
}

bool CliHost::Sweep(const QString& remoteDBPath, const QString& localDBPath, Messages& told,
                    StopRequest* stop) {
    // With compression off, no step is timed and false is returned without touching the database.
    if (!fCompress)
        return false;
    bool ok = false;
    runWhileTurning([&] {
        ok = compressDatabase(remoteDBPath, localDBPath, told, stop, PhaseProgress(*this));
    });
    return ok;
}
