#pragma once

// What the cleaning run needs from whoever runs it (the window or the command line):
// the operator's choices, the progress display, the questions and messages, and the
// backup component. Nothing here is a widget.

#include "cleaning/CategoryTree.h"
#include "common/Messages.h"
#include "common/StopRequest.h"

#include <QDateTime>
#include <QString>

class RunHost {
public:
    virtual ~RunHost() = default;

    // The status line.
    virtual void SetStatus(const QString& s) = 0;
    // Channel 1 counts the overall steps of a run, channel 2 the steps of the current phase.
    virtual void InitialiseProgress(int id, qint64 max) = 0;
    virtual void StepProgress(int id) = 0;
    // Several steps at once, for work that reports in batches.
    virtual void AdvanceProgress(int id, qint64 steps) {
        for (qint64 i = 0; i < steps; ++i)
            StepProgress(id);
    }

    virtual Answer DlgAsk(const QString& question) = 0;
    // Whether the run may take the station's database offline through the server that
    // serves it. A window asks it as any other question.
    virtual Answer DlgAskOffline(const QString& question) { return DlgAsk(question); }

    // How a served station is taken offline once the operator agreed: the seconds the server
    // gives open back-office transactions to end, and whether they are rolled back after that
    // instead of the run giving up.
    struct OfflineTerms {
        int waitSeconds = 60;
        bool force = false;
    };
    virtual OfflineTerms offlineTerms() const { return {}; }
    virtual void DlgError(const QString& message) = 0;
    // Something the operator asked for or expects did not happen, and the run goes on.
    virtual void DlgWarning(const QString& message) { ShowMessage(message); }
    // The plain message box of the run's own error path.
    virtual void ShowMessage(const QString& text) = 0;

    // "Remove Data Prior To:" checked.
    virtual bool priorToMode() const = 0;
    // The date picker's value, bound unchanged.
    virtual QDateTime cutOffDate() const = 0;
    virtual const CategoryTree& tree() const = 0;

    // True once the run is asked to end early (the window is being closed by the system):
    // the run stops at its next safe point, before the dropped file is replaced.
    virtual bool stopRequested() const { return false; }
    // Where the run's blocking work (an engine statement, a copy, the backup component's
    // jobs) registers what ends it at once when the stop is asked; none when this host
    // never stops a run early.
    virtual StopRequest* stopRequest() const { return nullptr; }

    // The backup before a run: a backup of workCopy (the run's copy of the station file,
    // taken under the lock) filed as a backup of the station at localDBPath. The name of
    // the backup file made, or empty when it failed. What the backup component tells the
    // operator meanwhile goes to told, which writes it into the run's report too. A stop
    // asked of stop (when there is one) cancels the backup: it then fails.
    virtual QString Backup(const QString& remoteDBPath, const QString& localDBPath,
                           const QString& workCopy, Messages& told, StopRequest* stop) {
        (void)remoteDBPath;
        (void)localDBPath;
        (void)workCopy;
        (void)told;
        (void)stop;
        return QString();
    }
    // Whether Sweep compresses (the run makes room for the compression's files only then).
    virtual bool compresses() const { return true; }
    // The compression of a database through a backup and a restore, auto-started; its
    // messages (the warning when it fails) go to told. A stop asked of stop cancels it
    // without a warning: the database stays as it was.
    virtual bool Sweep(const QString& remoteDBPath, const QString& localDBPath, Messages& told,
                       StopRequest* stop) {
        (void)remoteDBPath;
        (void)localDBPath;
        (void)told;
        (void)stop;
        return false;
    }
};

// Work that reports a position out of a maximum (the compression: tables backed up and
// restored) shown on a host's phase ring: a new maximum starts the ring again, each move
// advances it.
class PhaseProgress final {
public:
    explicit PhaseProgress(RunHost& host) : fHost(&host) {}
    void operator()(qint64 position, qint64 maximum) {
        if (maximum != fMaximum) {
            fMaximum = maximum;
            fPosition = 0;
            fHost->InitialiseProgress(2, maximum);
        }
        if (position > fPosition) {
            fHost->AdvanceProgress(2, position - fPosition);
            fPosition = position;
        }
    }

private:
    RunHost* fHost;
    qint64 fMaximum = -1;
    qint64 fPosition = 0;
};

// What the backup component tells the operator during a run, told through the run's host
// (and so written into its report): errors as errors, warnings as warnings, questions as
// the run's questions.
class HostMessages final : public Messages {
public:
    explicit HostMessages(RunHost& host) : fHost(host) {}
    void error(const QString& message, const QString& = QString()) override {
        fHost.DlgError(message);
    }
    void warning(const QString& message, const QString& = QString()) override {
        fHost.DlgWarning(message);
    }
    void info(const QString& message, const QString& = QString()) override {
        fHost.ShowMessage(message);
    }
    Answer ask(const QString& question, const QString& = QString()) override {
        return fHost.DlgAsk(question);
    }

private:
    RunHost& fHost;
};
