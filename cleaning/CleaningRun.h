#pragma once

// The Start sequence, its steps top to bottom in CleaningRun.cpp: takes the plan's
// refusal, locks the dropped database, copies it to a work copy in the temporary folder,
// backs the copy up when asked, switches the table triggers off, runs the rules of the
// ticked categories, switches the triggers on, compresses the work copy and puts it in
// place of the dropped file. The dropped file is only ever replaced whole, at the very end.
// Every error is an exception inside, turned into the run's one report (RunReport) in
// executeGuarded; RunWorker runs it on a thread of its own for both programs.

#include "cleaning/RemovalReport.h"
#include "cleaning/ReportingHost.h"
#include "cleaning/RowArchive.h"
#include "cleaning/RunPlan.h"
#include "cleaning/RunReport.h"
#include "db/Service.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>

class RunHost;
namespace db {
class Connection;
class Query;
} // namespace db

enum class RunOutcome {
    Done,             // the dropped file now holds the cleaned copy
    CopyToTempFailed, // nothing happened
    Failed,           // an error ended the run; the dropped file is unchanged
    CopyBackFailed,   // the cleaning worked but the dropped file could not be replaced
};

// The one way a run ends before it is done: what the operator is told, how, and the
// run's outcome. The steps throw it (any other error becomes a plain message and a failed
// run); executeGuarded tells it and ends the run.
class RunFailure : public std::runtime_error {
public:
    enum class Shown {
        Message,     // a plain message, then the failed status
        ErrorDialog, // an error dialog alone
    };
    explicit RunFailure(const QString& message, RunOutcome outcome = RunOutcome::Failed,
                        Shown shown = Shown::Message);

    QString message() const { return QString::fromUtf8(what()); }
    RunOutcome outcome() const { return fOutcome; }
    Shown shown() const { return fShown; }

private:
    RunOutcome fOutcome;
    Shown fShown;
};

// Ends a run at a safe point when its host asked it to stop; the run's way out removes
// the work files and leaves the dropped file as it was.
class RunStopped final : public RunFailure {
public:
    RunStopped();
};

class CleaningRun final {
public:
    CleaningRun(db::Connection& conx, db::Query& q1, db::Query& q2, RunHost& host);

    // A dry run is the run on a throwaway copy without the backup, the compression and the
    // copy back: what it reports removed is what the run would remove.
    void setDryRun(bool dryRun) { fDryRun = dryRun; }
    bool dryRun() const { return fDryRun; }

    // The run for the file dropped as fGDB, with the host's choices. Status texts, progress,
    // questions and errors go to the host.
    RunOutcome Execute(const QString& fGDB);
    // The run of a plan resolved before, taken as it is (a refused plan ends as the run's
    // refusal).
    RunOutcome Execute(const RunPlan& plan);

    const RemovalReport& removed() const { return fRemoved; }
    // Everything the last Execute told the operator, and its outcome.
    const RunReport& report() const { return fReport; }
    // The work copy's path (deleted by the time Execute returns).
    const QString& workCopy() const { return gdbName; }
    const QStringList& triggers() const { return triggerList; }
    qint64 steps() const { return max; }

    static QString failedStatus();
    // The message of a run stopped because the backup the operator asked for failed.
    static QString backupFailedMessage();
    // The warning of a run whose stop came once the copy back had begun.
    static QString stopTooLateMessage();

private:
    // What the run holds from its copy to its end, given back in reverse order on every
    // way out: the served station, the lock, the private file mode, the work files.
    struct Hold;

    RunOutcome executeGuarded(const RunPlan& plan);
    void executeSteps(const RunPlan& plan);
    // The steps, in the order executeSteps takes them; each throws RunFailure (or any error)
    // to end the run.
    void refuseWhatCannotWork(const RunPlan& plan);
    bool askForBackup();
    void lockStation(Hold& held, const RunPlan& plan, bool backupWanted);
    void copyToWorkCopy(Hold& held);
    void backUpWorkCopy(const RunPlan& plan);
    // Throws NotEnoughSpace when a folder lacks the room for the run.
    void checkRoom(const QString& tempDir, const QString& original, qint64 size,
                   bool backupWanted) const;
    void startArchive(const RunPlan& plan);
    void finishArchive();
    // What the report says of the plan's archive.
    ArchiveReport archiveReport(const RunPlan& plan) const;
    void bringWorkCopyOnline();
    void openWorkCopy();
    void protectedBlock();
    void compressWorkCopy();
    void giveBackShutdownMode();
    void copyBack(Hold& held);
    // Tells the operator how the run ended early; the run's outcome.
    RunOutcome endEarly(const RunFailure& failure);
    // Throws RunStopped when the host asked the run to stop.
    void stopPoint() const;
    // The station was found shut down and goes back so.
    void warnStillShutDown(const RunPlan& plan);
    // The tables the cleaning went through.
    QStringList removedTables() const;

    db::Connection& conx;
    db::Query& q1;
    db::Query& q2;
    // Every call to the host goes through fReporting, so the report holds all it was told.
    RunReport fReport;
    ReportingHost fReporting;
    RunHost& fHost;
    QString fName;
    QString gdbName;
    qint64 max = 0;
    QStringList triggerList;
    RemovalReport fRemoved;
    // The archive of the removed rows while the run writes it.
    std::unique_ptr<RowArchive> fArchive;
    bool fForcedWrites = true;
    bool fDryRun = false;
    db::Service::ShutdownMode fShutdown = db::Service::ShutdownMode::Online;
};
