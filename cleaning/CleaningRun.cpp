#include "cleaning/CleaningRun.h"

#include "cleaning/CategoryRules.h"
#include "cleaning/DatabaseFileCheck.h"
#include "cleaning/FreeSpaceCheck.h"
#include "cleaning/RunArguments.h"
#include "cleaning/RunHost.h"
#include "cleaning/ServedStationRun.h"
#include "cleaning/TableCleaner.h"
#include "cleaning/TriggerSwitch.h"
#include "cleaning/WorkFiles.h"
#include "common/Clock.h"
#include "common/FaultPoint.h"
#include "db/Connection.h"
#include "db/ConnectionFactory.h"
#include "db/Query.h"
#include "env/DatabaseLock.h"
#include "env/FileSafety.h"
#include "env/Locations.h"
#include "env/RunFolder.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <optional>

namespace {

constexpr int overall = 1;
constexpr int phase = 2;

QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

} // namespace

CleaningRun::CleaningRun(db::Connection& conx, db::Query& q1, db::Query& q2, RunHost& host)
    : conx(conx), q1(q1), q2(q2), fReporting(host, fReport), fHost(fReporting) {}

QString CleaningRun::backupFailedMessage() {
    return QStringLiteral("The backup before the run could not be made, so the run was stopped. "
                          "The database is unchanged.");
}

RunFailure::RunFailure(const QString& message, RunOutcome outcome, Shown shown)
    : std::runtime_error(message.toStdString()), fOutcome(outcome), fShown(shown) {}

RunStopped::RunStopped()
    : RunFailure(QStringLiteral("The run was stopped before it changed the database; the "
                                "original database is unchanged.")) {}

void CleaningRun::stopPoint() const {
    if (fHost.stopRequested())
        throw RunStopped();
}

QString CleaningRun::stopTooLateMessage() {
    return QStringLiteral("The stop came after the cleaned copy had begun to replace the "
                          "database, too late to keep the file as it was: it holds the "
                          "cleaned data.");
}

QString CleaningRun::failedStatus() {
    return QStringLiteral("Failed - original database unchanged");
}

RunOutcome CleaningRun::Execute(const QString& fGDB) {
    return Execute(resolveRunPlan(fGDB, fHost, fDryRun));
}

RunOutcome CleaningRun::Execute(const RunPlan& plan) {
    fReport = RunReport();
    fReporting.nameWorkCopy(QString(), QString());
    fDryRun = plan.dryRun;
    fReporting.takeChoicesOf(&plan);
    const RunOutcome outcome = executeGuarded(plan);
    fReport.setArchive(archiveReport(plan));
    // An archive whose station file kept its rows is withdrawn.
    fArchive.reset();
    fReporting.takeChoicesOf(nullptr);
    fReport.setRemoved(fRemoved);
    fReport.finish(outcome == RunOutcome::Done);
    return outcome;
}

RunOutcome CleaningRun::executeGuarded(const RunPlan& plan) {
    // Any error ends the run like any other, never the program. What the run held is given
    // back by then: a station is not kept offline while the operator reads why.
    try {
        executeSteps(plan);
        return RunOutcome::Done;
    } catch (const RunFailure& failure) {
        return endEarly(failure);
    } catch (const std::exception& e) {
        // What a stop cancelled (a statement, the copy) fails as cancelled work does: the
        // run ends as stopped.
        if (fHost.stopRequested())
            return endEarly(RunStopped());
        return endEarly(RunFailure(errorText(e)));
    }
}

RunOutcome CleaningRun::endEarly(const RunFailure& failure) {
    conx.Close();
    switch (failure.shown()) {
    case RunFailure::Shown::Message:
        fHost.ShowMessage(failure.message());
        fHost.SetStatus(failedStatus());
        break;
    case RunFailure::Shown::ErrorDialog:
        fHost.DlgError(failure.message());
        break;
    }
    return failure.outcome();
}

struct CleaningRun::Hold {
    QString original;
    // A station its server serves may be taken offline for the run; it comes back online
    // after the lock has gone, however the run ends.
    std::optional<ServedStationRun> served;
    // From the copy until the copy back has replaced it, the original is locked as the
    // engine locks an open database: no program can open it meanwhile, and a program
    // that has it open now makes the run stop here.
    std::optional<DatabaseLock> lock;
    std::optional<RunFolder> workFolder;
    FileIdentity copied;
    // From the copy on, the work copy goes on every way out of the run.
    std::optional<FileRemover> workCopyRemover;
};

void CleaningRun::executeSteps(const RunPlan& plan) {
    // A stop ends the engine's statement at once, whichever the run is in.
    conx.clearCancel();
    const StopRequest::Hook cancelStatement(fHost.stopRequest(),
                                            [this] { conx.cancelOperation(); });
    fRemoved = RemovalReport();
    triggerList.clear();
    max = 0;
    // The work files of runs that crashed or were killed go first.
    sweepStaleRunFolders();

    refuseWhatCannotWork(plan);
    startArchive(plan);
    // A symbolic link stays a link: the file it points to is the one replaced.
    const QString original = QFileInfo(plan.local).canonicalFilePath();
    const bool backupWanted = askForBackup();

    stopPoint();
    conx.Close();
    Hold held;
    held.original = original;
    lockStation(held, plan, backupWanted);
    faultPoint("before-copy");
    copyToWorkCopy(held);
    faultPoint("after-copy");

    bringWorkCopyOnline();
    if (backupWanted)
        backUpWorkCopy(plan);
    // A dry run never copies back: the station's programs need not wait for its cleaning.
    if (fDryRun) {
        held.lock.reset();
        if (held.served)
            held.served->BringOnline();
    }

    openWorkCopy();
    protectedBlock();
    // The dry run's copy is thrown away: its counts are what the run removes.
    if (fDryRun) {
        fHost.SetStatus(QStringLiteral("Done"));
        return;
    }
    compressWorkCopy();
    finishArchive();

    // A stop that came during the compression ends the run before the copy back starts;
    // the copy back looks again between its chunks and right before its rename.
    stopPoint();
    if (held.served)
        held.served->Expect(conx, removedTables());
    giveBackShutdownMode();
    copyBack(held);
    if (fArchive)
        fArchive->keep();
    // A stop that came once the rename was under way finds the file replaced: the rename
    // is not undone.
    if (fHost.stopRequested())
        fHost.DlgWarning(stopTooLateMessage());

    held.lock.reset();
    if (held.served)
        held.served->BringOnline();
    else if (fShutdown != db::Service::ShutdownMode::Online)
        warnStillShutDown(plan);
    fHost.SetStatus(QStringLiteral("Done"));
}

void CleaningRun::refuseWhatCannotWork(const RunPlan& plan) {
    // What cannot work was refused by the plan, before anything is asked, copied or
    // created.
    if (plan.refused == RunPlan::Refusal::NoLocalFile)
        throw RunFailure(plan.refusal, RunOutcome::CopyToTempFailed,
                         RunFailure::Shown::ErrorDialog);
    if (plan.refused != RunPlan::Refusal::None)
        throw RunFailure(plan.refusal);
}

void CleaningRun::startArchive(const RunPlan& plan) {
    // Started before anything is asked or copied: an archive that cannot be made stops the
    // run while nothing has happened.
    fArchive.reset();
    if (plan.archive.isEmpty() || fDryRun)
        return;
    QStringList ticked;
    for (int i = 0; i < plan.tree.count(); ++i) {
        if (plan.tree.isTicked(i))
            ticked << plan.tree.text(i);
    }
    fArchive = std::make_unique<RowArchive>(
        plan.archive, ArchivedRun{plan.file, plan.priorTo, plan.cutOff, ticked, currentDateTime(),
                                  programVersion()});
}

void CleaningRun::finishArchive() {
    // Every removed row is in the archive, checked and on the disk under its final name,
    // before the station file loses one.
    if (!fArchive)
        return;
    fHost.SetStatus(QStringLiteral("Writing the archive of removed rows"));
    fArchive->finish(fRemoved);
}

ArchiveReport CleaningRun::archiveReport(const RunPlan& plan) const {
    ArchiveReport archive;
    archive.path = plan.archive;
    if (fArchive && fArchive->kept()) {
        archive.written = true;
        archive.size = fArchive->size();
        archive.rows = fArchive->rows();
    } else if (fDryRun && !plan.archive.isEmpty()) {
        archive.rows = fRemoved.rows();
    }
    return archive;
}

bool CleaningRun::askForBackup() {
    // The backup offer. The backup itself is made from the work copy once it is taken, so
    // the station file is only ever read.
    fName.clear();
    return !fDryRun &&
           fHost.DlgAsk(QStringLiteral("Do you wish to do a backup beforehand?")) == Answer::Yes;
}

void CleaningRun::lockStation(Hold& held, const RunPlan& plan, bool backupWanted) {
    const QString& original = held.original;
    const QString tempDir = uu_getTempDir(true);
    try {
        held.lock.emplace(original);
    } catch (const DatabaseInUse&) {
        held.served.emplace(fHost, fReport, plan.file, original);
        // What can refuse the run is asked before the back office loses its database.
        const qint64 size = QFileInfo(original).size();
        if (!held.served->Offer(size, [&] { checkRoom(tempDir, original, size, backupWanted); }))
            throw;
        // Still in use after the shutdown: something other than the server holds it.
        held.lock.emplace(original);
    }
    fHost.SetStatus(QStringLiteral("Copying GDB to temp folder"));
    // Only a run holding this lock writes replacements beside the file, so what is left
    // there now belongs to runs that were killed.
    removeStaleReplacements(original);
    // Every check that can refuse the run comes before anything is created.
    held.copied = held.lock->identity();
    checkRoom(tempDir, original, qint64(held.copied.size), backupWanted);
    held.workFolder.emplace(tempDir);
    gdbName =
        uu_getUniqueFileName(held.workFolder->path() + QLatin1Char('/'), QStringLiteral(".gdb"));
    fReporting.nameWorkCopy(gdbName, plan.file);
}

void CleaningRun::checkRoom(const QString& tempDir, const QString& original, qint64 size,
                            bool backupWanted) const {
    // The dry run only copies.
    if (fDryRun)
        checkCopySpace(tempDir, size);
    else
        checkFreeSpace(tempDir, QFileInfo(original).absolutePath(), size, fHost.compresses(),
                       backupWanted);
}

void CleaningRun::copyToWorkCopy(Hold& held) {
    held.workCopyRemover.emplace(gdbName);
    try {
        // Read through the locked descriptor: the copy is the locked file, whatever the
        // path names by now.
        copyToNewFile(held.lock->fd(), held.original, gdbName,
                      [this] { return fHost.stopRequested(); });
        held.lock->checkUnchanged(held.original, held.copied);
    } catch (const FileCopyError& e) {
        throw RunFailure(QStringLiteral("Could not copy GDB to temp folder: ") + errorText(e),
                         RunOutcome::CopyToTempFailed, RunFailure::Shown::ErrorDialog);
    }
}

void CleaningRun::backUpWorkCopy(const RunPlan& plan) {
    // The backup holds exactly what was copied under the lock. A backup the operator asked
    // for that does not complete stops the run before anything changes.
    HostMessages told(fHost);
    fName = fHost.Backup(plan.file, plan.local, gdbName, told, fHost.stopRequest());
    // A backup the stop cancelled is no failed backup: the run stops.
    stopPoint();
    if (fName.isEmpty())
        throw RunFailure(backupFailedMessage());
}

void CleaningRun::bringWorkCopyOnline() {
    // A database shut down (by the run, through its server, or by its administrator): the
    // run's private copy is brought online to be backed up and cleaned, and given the same
    // mode again before it goes back.
    const auto state = readHeaderState(gdbName);
    fShutdown = state ? state->shutdown : db::Service::ShutdownMode::Online;
    if (fShutdown != db::Service::ShutdownMode::Online)
        db::ConnectionFactory().services().SetShutdownMode(gdbName,
                                                           db::Service::ShutdownMode::Online);
}

void CleaningRun::warnStillShutDown(const RunPlan& plan) {
    // Nobody here shut it down, so nobody here may bring it online: its administrator, or
    // a run whose marker is lost, did. Put back as it was, it must not pass unnoticed.
    fHost.DlgWarning(
        QStringLiteral("The database %1 was shut down before the run (by its administrator, or "
                       "by a run of this tool whose offline marker is lost) and stays shut "
                       "down: the back office cannot reach it until it is brought online, for "
                       "example with: gfix -online %2")
            .arg(plan.file, plan.local));
}

void CleaningRun::openWorkCopy() {
    conx.setParam(QStringLiteral("database"), gdbName);
    // The work copy need not write its pages through one by one: a crash discards it
    // anyway, and this makes the per-row deletes several times faster. The station's own
    // setting is put back before the copy is compressed and copied.
    conx.Open();
    fForcedWrites = conx.ForcedWrites();
    conx.Close();
    if (fForcedWrites)
        conx.SetForcedWrites(false);
    conx.Open();

    const CategoryTree& tv = fHost.tree();
    max = 4 + tv.tickedCount();
    fHost.InitialiseProgress(overall, max);
    fHost.SetStatus(QStringLiteral("Disabling Triggers"));
    fHost.StepProgress(overall);
}

void CleaningRun::giveBackShutdownMode() {
    if (fShutdown != db::Service::ShutdownMode::Online)
        db::ConnectionFactory().services().SetShutdownMode(gdbName, fShutdown);
}

void CleaningRun::copyBack(Hold& held) {
    fHost.SetStatus(QStringLiteral("Copying file to original location"));
    fHost.StepProgress(overall);
    try {
        // Until the rename a stop still leaves the station file as it was: the copy beside
        // it is dropped. The last look before the rename: a file another program put at the
        // path, or wrote to, is left as it is.
        replaceFileSafely(
            gdbName, held.original,
            [&] {
                stopPoint();
                held.lock->checkUnchanged(held.original, held.copied);
            },
            [this] { return fHost.stopRequested(); });
    } catch (const FileCopyError& e) {
        throw RunFailure(QStringLiteral("Could not copy GDB back to original: ") + errorText(e),
                         RunOutcome::CopyBackFailed, RunFailure::Shown::ErrorDialog);
    }
}

QStringList CleaningRun::removedTables() const {
    QStringList tables;
    for (const auto& [table, rows] : fRemoved.rows())
        tables << table;
    return tables;
}

void CleaningRun::protectedBlock() {
    TriggerSwitch triggers(q1);
    // A trigger the station switched off itself stays off after the run.
    QStringList inactiveBefore;
    for (const ListedTrigger& t : triggers.listTriggers()) {
        triggerList.append(t.name);
        if (!t.active)
            inactiveBefore.append(t.name);
    }
    std::sort(triggerList.begin(), triggerList.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    fHost.InitialiseProgress(phase, triggerList.size());
    for (const QString& name : std::as_const(triggerList)) {
        fHost.StepProgress(phase);
        triggers.SetTriggerStatus(name, false);
    }

    // The switched-off triggers take effect for attachments made after the commit.
    conx.Commit();
    conx.Close();
    conx.Open();

    TableCleaner cleaner(conx, q1, q2, fHost);
    cleaner.setArchive(fArchive.get());
    CategoryRules rules(cleaner, q1);
    const CategoryTree& tv = fHost.tree();
    for (int i = 0; i < tv.count(); ++i) {
        if (!tv.isTicked(i))
            continue;
        stopPoint();
        fHost.StepProgress(overall);
        rules.runRule(tv.categoryId(i));
        fRemoved = cleaner.report();
    }
    fRemoved = cleaner.report();

    stopPoint();
    fHost.SetStatus(QStringLiteral("Enabling Triggers"));
    fHost.StepProgress(overall);
    fHost.InitialiseProgress(phase, triggerList.size());
    for (const QString& name : std::as_const(triggerList)) {
        fHost.StepProgress(phase);
        if (!inactiveBefore.contains(name))
            triggers.SetTriggerStatus(name, true);
    }
    conx.Commit();
    // The engine lets go of the work copy before it is compressed and copied.
    conx.Close();
    if (fForcedWrites)
        conx.SetForcedWrites(true);
}

void CleaningRun::compressWorkCopy() {
    stopPoint();
    fHost.SetStatus(QStringLiteral("Compressing Data"));
    fHost.StepProgress(overall);
    HostMessages told(fHost);
    fHost.Sweep(gdbName, gdbName, told, fHost.stopRequest());
}
