#pragma once

// Runs a cleaning run (or a dry run) on a thread of its own, for either front. The front's
// thread keeps turning its event loop: what the run tells its host reaches the front's
// host there, in the order the run said it. Status lines and the start of a progress
// channel are passed on one by one; steps are gathered and passed on only when a channel's
// percentage moves, so a million-row table costs a hundred redraws, not a million.
// Questions, messages, the backup and the compression wait for the front's answer. The
// run's choices come from its plan (mode, cut-off, ticked categories, compression), resolved
// by the front before the start, and the front's offline terms, taken at the start: the
// front may change its fields meanwhile.

#include "cleaning/CleaningRun.h"
#include "cleaning/RunHost.h"
#include "cleaning/RunPlan.h"
#include "cleaning/RunReport.h"
#include "common/StopRequest.h"

#include <QObject>
#include <QThread>
#include <QTimer>
#include <memory>

class RunWorker final : public QObject {
    Q_OBJECT
public:
    // front is called on the thread that makes the worker; conx, q1 and q2 are the run's
    // alone until it has finished.
    RunWorker(db::Connection& conx, db::Query& q1, db::Query& q2, RunHost& front,
              QObject* parent = nullptr);
    // A worker still running is asked to stop and waited for.
    ~RunWorker() override;

    // Starts the run of plan and returns at once; finished follows.
    void start(const RunPlan& plan);
    // Starts the run and turns a local event loop until it has finished.
    RunOutcome runAndWait(const RunPlan& plan);

    // From start until finished has been emitted.
    bool running() const { return fRunning; }
    // The run stops before the dropped file is replaced: what it is blocked in (an engine
    // statement, the copy, the backup component's job) is cancelled at once, and again
    // every quarter of a second until the run has ended. On the front's thread.
    void requestStop();

    // Valid once finished.
    RunOutcome outcome() const { return fOutcome; }
    const RunReport& report() const { return fReport; }
    const RemovalReport& removed() const { return fRemoved; }

signals:
    // On the front's thread, after everything the run told its host has reached it.
    void finished(RunOutcome outcome);

private:
    class ThreadHost;
    void work(const RunPlan& plan);
    void done();

    db::Connection& fConx;
    db::Query& fQ1;
    db::Query& fQ2;
    RunHost& fFront;
    bool fRunning = false;
    StopRequest fStop;
    QTimer fStopAgain;
    std::unique_ptr<ThreadHost> fHost;
    std::unique_ptr<QThread> fThread;
    RunOutcome fOutcome = RunOutcome::Failed;
    RunReport fReport;
    RemovalReport fRemoved;
};
