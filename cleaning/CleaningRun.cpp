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

RunStopped::RunStopped()
    : std::runtime_error("The run was stopped before it changed the database; the original "
                         "database is unchanged.") {}

void CleaningRun::stopPoint() const {
    if (fHost.stopRequested())
        throw RunStopped();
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
    // Any error ends the run like any other, never the program.
    try {
        return executeSteps(plan);
    } catch (const std::exception& e) {
        conx.Close();
        fHost.ShowMessage(errorText(e));
        fHost.SetStatus(failedStatus());
        return RunOutcome::Failed;
    }
}

RunOutcome CleaningRun::executeSteps(const RunPlan& plan) {
    fRemoved = RemovalReport();
    triggerList.clear();
    max = 0;
    // The work files of runs that crashed or were killed go first.
    sweepStaleRunFolders();

    // What cannot work was refused by the plan, before anything is asked, copied or
    // created.
    if (plan.refused == RunPlan::Refusal::NoLocalFile) {
        fHost.DlgError(plan.refusal);
        return RunOutcome::CopyToTempFailed;
    }
    if (plan.refused != RunPlan::Refusal::None) {
        fHost.ShowMessage(plan.refusal);
        fHost.SetStatus(failedStatus());
        return RunOutcome::Failed;
    }
    const QString& fGDB = plan.file;
    const QString& local = plan.local;
    // Started before anything is asked or copied: an archive that cannot be made stops the
    // run while nothing has happened.
    fArchive.reset();
    if (!plan.archive.isEmpty() && !fDryRun) {
        try {
            QStringList ticked;
            for (int i = 0; i < plan.tree.count(); ++i) {
                if (plan.tree.isTicked(i))
                    ticked << plan.tree.text(i);
            }
            fArchive = std::make_unique<RowArchive>(
                plan.archive, ArchivedRun{fGDB, plan.priorTo, plan.cutOff, ticked,
                                          currentDateTime(), programVersion()});
        } catch (const std::exception& e) {
            fHost.ShowMessage(errorText(e));
            fHost.SetStatus(failedStatus());
            return RunOutcome::Failed;
        }
    }
    // A symbolic link stays a link: the file it points to is the one replaced.
    const QString original = QFileInfo(local).canonicalFilePath();

    // The backup offer. The backup itself is made from the work copy once it is taken, so
    // the station file is only ever read.
    fName.clear();
    const bool backupWanted =
        !fDryRun &&
        fHost.DlgAsk(QStringLiteral("Do you wish to do a backup beforehand?")) == Answer::Yes;

    stopPoint();
    fHost.SetStatus(QStringLiteral("Copying GDB to temp folder"));
    conx.Close();

    // A station its server serves may be taken offline for the run; it comes back online
    // after the lock has gone, however the run ends.
    std::optional<ServedStationRun> served;
    // From the copy until the copy back has replaced it, the original is locked as the
    // engine locks an open database: no program can open it meanwhile, and a program
    // that has it open now makes the run stop here.
    std::optional<DatabaseLock> lock;
    // A station's sales and invoices: nothing the run writes from here on (the engine's
    // restored copy included) is readable by other accounts.
    const PrivateFileMode privateFiles;
    std::optional<RunFolder> workFolder;
    FileIdentity copied;
    try {
        try {
            lock.emplace(original);
        } catch (const DatabaseInUse&) {
            served.emplace(fHost, fReport, fGDB, original);
            if (!served->Offer(QFileInfo(original).size()))
                throw;
            // Still in use after the shutdown: something other than the server holds it.
            lock.emplace(original);
        }
        // Only a run holding this lock writes replacements beside the file, so what is
        // left there now belongs to runs that were killed.
        removeStaleReplacements(original);
        const QString tempDir = uu_getTempDir(true);
        // Every check that can refuse the run comes before anything is created.
        copied = lock->identity();
        checkFreeSpace(tempDir, QFileInfo(original).absolutePath(), qint64(copied.size),
                       fHost.compresses(), backupWanted);
        workFolder.emplace(tempDir);
        gdbName =
            uu_getUniqueFileName(workFolder->path() + QLatin1Char('/'), QStringLiteral(".gdb"));
        fReporting.nameWorkCopy(gdbName, fGDB);
    } catch (const std::exception& e) {
        fHost.ShowMessage(errorText(e));
        fHost.SetStatus(failedStatus());
        return RunOutcome::Failed;
    }
    faultPoint("before-copy");
    try {
        // Read through the locked descriptor: the copy is the locked file, whatever the
        // path names by now.
        copyToNewFile(lock->fd(), original, gdbName);
        lock->checkUnchanged(original, copied);
    } catch (const FileCopyError& e) {
        fHost.DlgError(QStringLiteral("Could not copy GDB to temp folder: ") + errorText(e));
        return RunOutcome::CopyToTempFailed;
    } catch (const DatabaseReplaced& e) {
        QFile::remove(gdbName);
        fHost.ShowMessage(errorText(e));
        fHost.SetStatus(failedStatus());
        return RunOutcome::Failed;
    }
    // From here on the work copy goes on every way out of the run.
    FileRemover workCopyRemover(gdbName);
    faultPoint("after-copy");

    // The backup holds exactly what was copied under the lock. A backup the operator asked
    // for that does not complete stops the run before anything changes.
    if (backupWanted) {
        try {
            HostMessages told(fHost);
            fName = fHost.Backup(fGDB, local, gdbName, told);
        } catch (const std::exception& e) {
            fHost.ShowMessage(errorText(e));
            fHost.SetStatus(failedStatus());
            return RunOutcome::Failed;
        }
        if (fName.isEmpty()) {
            fHost.ShowMessage(backupFailedMessage());
            fHost.SetStatus(failedStatus());
            return RunOutcome::Failed;
        }
    }
    // A dry run never copies back: the station's programs need not wait for its cleaning.
    if (fDryRun) {
        lock.reset();
        if (served)
            served->BringOnline();
    }

    try {
        // A database its administrator shut down: the run's private copy is brought online
        // to be cleaned, and given the same mode again before it goes back.
        const auto state = readHeaderState(gdbName);
        fShutdown = state ? state->shutdown : db::Service::ShutdownMode::Online;
        if (fShutdown != db::Service::ShutdownMode::Online)
            db::ConnectionFactory().services().SetShutdownMode(gdbName,
                                                               db::Service::ShutdownMode::Online);
        conx.setParam(QStringLiteral("database"), gdbName);
        // The work copy need not write its pages through one by one: a crash discards
        // it anyway, and this makes the per-row deletes several times faster. The
        // station's own setting is put back before the copy is compressed and copied.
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
    } catch (const std::exception& e) {
        conx.Close();
        fHost.ShowMessage(errorText(e));
        fHost.SetStatus(failedStatus());
        return RunOutcome::Failed;
    }

    try {
        protectedBlock(fGDB);
    } catch (const std::exception& e) {
        // The copy back has not happened: the dropped file is untouched.
        conx.Close();
        fHost.ShowMessage(errorText(e));
        fHost.SetStatus(failedStatus());
        return RunOutcome::Failed;
    }

    // The dry run's copy is thrown away: its counts are what the run removes.
    if (fDryRun) {
        fHost.SetStatus(QStringLiteral("Done"));
        return RunOutcome::Done;
    }

    // Every removed row is in the archive, checked and on the disk under its final name,
    // before the station file loses one.
    if (fArchive) {
        try {
            fHost.SetStatus(QStringLiteral("Writing the archive of removed rows"));
            fArchive->finish(fRemoved);
        } catch (const std::exception& e) {
            fHost.ShowMessage(errorText(e));
            fHost.SetStatus(failedStatus());
            return RunOutcome::Failed;
        }
    }

    // The last point where the run can still end without touching the dropped file.
    stopPoint();

    if (served) {
        try {
            served->Expect(conx, removedTables());
        } catch (const std::exception& e) {
            conx.Close();
            fHost.ShowMessage(errorText(e));
            fHost.SetStatus(failedStatus());
            return RunOutcome::Failed;
        }
    }

    if (fShutdown != db::Service::ShutdownMode::Online) {
        try {
            db::ConnectionFactory().services().SetShutdownMode(gdbName, fShutdown);
        } catch (const std::exception& e) {
            fHost.ShowMessage(errorText(e));
            fHost.SetStatus(failedStatus());
            return RunOutcome::Failed;
        }
    }

    fHost.SetStatus(QStringLiteral("Copying file to original location"));
    fHost.StepProgress(overall);
    try {
        // The last look before the rename: a file another program put at the path, or
        // wrote to, is left as it is.
        replaceFileSafely(gdbName, original, [&] { lock->checkUnchanged(original, copied); });
    } catch (const DatabaseReplaced& e) {
        fHost.ShowMessage(errorText(e));
        fHost.SetStatus(failedStatus());
        return RunOutcome::Failed;
    } catch (const FileCopyError& e) {
        fHost.DlgError(QStringLiteral("Could not copy GDB back to original: ") + errorText(e));
        return RunOutcome::CopyBackFailed;
    }
    if (fArchive)
        fArchive->keep();
    lock.reset();
    if (served)
        served->BringOnline();
    fHost.SetStatus(QStringLiteral("Done"));
    return RunOutcome::Done;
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

QStringList CleaningRun::removedTables() const {
    QStringList tables;
    for (const auto& [table, rows] : fRemoved.rows())
        tables << table;
    return tables;
}

void CleaningRun::protectedBlock(const QString& fGDB) {
    Q_UNUSED(fGDB);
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

    if (fDryRun)
        return;
    stopPoint();
    fHost.SetStatus(QStringLiteral("Compressing Data"));
    fHost.StepProgress(overall);
    HostMessages told(fHost);
    fHost.Sweep(gdbName, gdbName, told);
}
