#include "cleaning/RunWorker.h"

#include "common/Format.h"

#include <QEventLoop>
#include <QMetaObject>
#include <exception>
#include <type_traits>

// The run's host on the run's thread. Everything it is told goes to the front's host on
// the front's thread through the worker (an object of that thread), by queued calls:
// one queue, so the front sees it all in the order it was said.
class RunWorker::ThreadHost final : public RunHost {
public:
    ThreadHost(RunWorker& worker, RunHost& front, const RunPlan& plan)
        : fWorker(worker), fFront(front), fPlan(plan), fOfflineTerms(front.offlineTerms()) {}

    void SetStatus(const QString& s) override {
        flush();
        post([this, s] { fFront.SetStatus(s); });
    }
    void InitialiseProgress(int id, qint64 max) override {
        flush();
        Channel& c = channel(id);
        c = Channel{0, max, 0, 0};
        post([this, id, max] { fFront.InitialiseProgress(id, max); });
    }
    void StepProgress(int id) override { AdvanceProgress(id, 1); }
    void AdvanceProgress(int id, qint64 steps) override {
        Channel& c = channel(id);
        const qint64 room = c.max - c.position;
        const qint64 taken = std::clamp<qint64>(steps, 0, std::max<qint64>(room, 0));
        c.position += taken;
        c.pending += taken;
        if (progressPercent(c.position, c.max) != c.postedPercent)
            flushChannel(id);
    }

    Answer DlgAsk(const QString& question) override {
        return onFront([&] { return fFront.DlgAsk(question); });
    }
    Answer DlgAskOffline(const QString& question) override {
        return onFront([&] { return fFront.DlgAskOffline(question); });
    }
    OfflineTerms offlineTerms() const override { return fOfflineTerms; }
    void DlgError(const QString& message) override {
        onFront([&] { fFront.DlgError(message); });
    }
    void DlgWarning(const QString& message) override {
        onFront([&] { fFront.DlgWarning(message); });
    }
    void ShowMessage(const QString& text) override {
        onFront([&] { fFront.ShowMessage(text); });
    }
    // The run's choices are its plan's, never the front's widgets read from this thread.
    bool priorToMode() const override { return fPlan.priorTo; }
    QDateTime cutOffDate() const override { return fPlan.cutOffValue; }
    const CategoryTree& tree() const override { return fPlan.tree; }
    bool stopRequested() const override { return fWorker.fStop.requested(); }
    StopRequest* stopRequest() const override { return &fWorker.fStop; }
    // The front runs the backup component and keeps its event loop turning meanwhile: a
    // stop it receives then cancels the job through stop.
    QString Backup(const QString& remoteDBPath, const QString& localDBPath, const QString& workCopy,
                   Messages& told, StopRequest* stop) override {
        return onFront(
            [&] { return fFront.Backup(remoteDBPath, localDBPath, workCopy, told, stop); });
    }
    bool compresses() const override { return fPlan.compress; }
    bool Sweep(const QString& remoteDBPath, const QString& localDBPath, Messages& told,
               StopRequest* stop) override {
        return onFront([&] { return fFront.Sweep(remoteDBPath, localDBPath, told, stop); });
    }

    // Passes on the steps not shown yet: before anything else reaches the front, and at
    // the end, so the counters end exact.
    void flush() {
        for (int id : {1, 2})
            flushChannel(id);
    }

private:
    struct Channel {
        qint64 position = 0;
        qint64 max = 0;
        qint64 pending = 0;
        int postedPercent = 0;
    };
    Channel& channel(int id) { return fChannels[id == 1 ? 0 : 1]; }

    void flushChannel(int id) {
        Channel& c = channel(id);
        if (c.pending == 0)
            return;
        const qint64 steps = c.pending;
        c.pending = 0;
        c.postedPercent = progressPercent(c.position, c.max);
        post([this, id, steps] { fFront.AdvanceProgress(id, steps); });
    }

    template <class F> void post(F call) {
        QMetaObject::invokeMethod(&fWorker, std::move(call), Qt::QueuedConnection);
    }

    // Runs call on the front's thread and waits for it; what it throws is thrown here.
    // The backup component's messages come back here from the front's thread while the run
    // waits for its Backup or Sweep: those are made at once.
    template <class F> auto onFront(F call) -> decltype(call()) {
        using Result = decltype(call());
        if (QThread::currentThread() == fWorker.thread())
            return call();
        flush();
        std::conditional_t<std::is_void_v<Result>, bool, Result> result{};
        std::exception_ptr error;
        QMetaObject::invokeMethod(
            &fWorker,
            [&] {
                try {
                    if constexpr (std::is_void_v<Result>)
                        call();
                    else
                        result = call();
                } catch (...) {
                    error = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (error)
            std::rethrow_exception(error);
        if constexpr (!std::is_void_v<Result>)
            return result;
    }

    RunWorker& fWorker;
    RunHost& fFront;
    const RunPlan fPlan;
    const OfflineTerms fOfflineTerms;
    Channel fChannels[2];
};

RunWorker::RunWorker(db::Connection& conx, db::Query& q1, db::Query& q2, RunHost& front,
                     QObject* parent)
    : QObject(parent), fConx(conx), fQ1(q1), fQ2(q2), fFront(front) {
    // A cancel that reached the engine between two of its calls took nothing: it is made
    // again until the run has ended.
    fStopAgain.setInterval(250);
    connect(&fStopAgain, &QTimer::timeout, this, [this] { fStop.request(); });
}

void RunWorker::requestStop() {
    if (!fRunning)
        return;
    fStop.request();
    fStopAgain.start();
}

RunWorker::~RunWorker() {
    if (!fRunning)
        return;
    // The run still asks the front things until it has stopped: the loop answers them.
    requestStop();
    QEventLoop loop;
    connect(this, &RunWorker::finished, &loop, &QEventLoop::quit);
    if (fRunning)
        loop.exec();
}

void RunWorker::start(const RunPlan& plan) {
    if (fRunning)
        return;
    fRunning = true;
    fStop.reset();
    fOutcome = RunOutcome::Failed;
    fReport = RunReport();
    fRemoved = RemovalReport();
    fHost = std::make_unique<ThreadHost>(*this, fFront, plan);
    fThread.reset(QThread::create([this, plan] { work(plan); }));
    fThread->start();
}

RunOutcome RunWorker::runAndWait(const RunPlan& plan) {
    QEventLoop loop;
    connect(this, &RunWorker::finished, &loop, &QEventLoop::quit);
    start(plan);
    if (fRunning)
        loop.exec();
    return fOutcome;
}

void RunWorker::work(const RunPlan& plan) {
    RunOutcome outcome = RunOutcome::Failed;
    RunReport report;
    RemovalReport removed;
    // Execute turns the run's errors into its report; whatever else is thrown still ends
    // the run as failed, never the thread.
    try {
        CleaningRun run(fConx, fQ1, fQ2, *fHost);
        outcome = run.Execute(plan);
        report = run.report();
        removed = run.removed();
    } catch (const std::exception& e) {
        report.addMessage(QString::fromUtf8(e.what()));
        report.finish(false);
        try {
            fHost->ShowMessage(QString::fromUtf8(e.what()));
        } catch (const std::exception&) {
            // The message stays in the report.
        }
    }
    fHost->flush();
    // Queued behind everything the run told the front.
    QMetaObject::invokeMethod(
        this,
        [this, outcome, report, removed] {
            fOutcome = outcome;
            fReport = report;
            fRemoved = removed;
            done();
        },
        Qt::QueuedConnection);
}

void RunWorker::done() {
    fStopAgain.stop();
    fThread->wait();
    fThread.reset();
    fHost.reset();
    fRunning = false;
    emit finished(fOutcome);
}
