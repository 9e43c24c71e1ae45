#pragma once

// Stands between a run and its host and writes into a RunReport whatever passes to the
// operator: status lines, errors, plain messages and warnings. While a MessageCapture is
// alive, what code without a host shows through the process's message sink (the
// compression's warning, the backup component's errors) is written there too.

#include "cleaning/RunHost.h"
#include "cleaning/RunReport.h"

#include <memory>

class MessageSink;

class ReportingHost final : public RunHost {
public:
    ReportingHost(RunHost& host, RunReport& report) : fHost(host), fReport(report) {}

    RunReport& report() { return fReport; }
    RunHost& inner() { return fHost; }

    void SetStatus(const QString& s) override;
    void InitialiseProgress(int id, qint64 max) override { fHost.InitialiseProgress(id, max); }
    void StepProgress(int id) override { fHost.StepProgress(id); }
    void AdvanceProgress(int id, qint64 steps) override { fHost.AdvanceProgress(id, steps); }
    Answer DlgAsk(const QString& question) override { return fHost.DlgAsk(question); }
    Answer DlgAskOffline(const QString& question) override { return fHost.DlgAskOffline(question); }
    OfflineTerms offlineTerms() const override { return fHost.offlineTerms(); }
    void DlgError(const QString& message) override;
    void DlgWarning(const QString& message) override;
    void ShowMessage(const QString& text) override;
    bool priorToMode() const override { return fHost.priorToMode(); }
    QDateTime cutOffDate() const override { return fHost.cutOffDate(); }
    const CategoryTree& tree() const override { return fHost.tree(); }
    bool stopRequested() const override { return fHost.stopRequested(); }
    QString Backup(const QString& remoteDBPath, const QString& localDBPath,
                   const QString& workCopy) override {
        return fHost.Backup(remoteDBPath, localDBPath, workCopy);
    }
    bool compresses() const override { return fHost.compresses(); }
    bool Sweep(const QString& remoteDBPath, const QString& localDBPath) override {
        return fHost.Sweep(remoteDBPath, localDBPath);
    }

    // From now on every message that names workCopy names "the run's copy of stationFile"
    // instead: the operator gave the station file and has never heard of the temporary one.
    void nameWorkCopy(const QString& workCopy, const QString& stationFile) {
        fWorkCopy = workCopy;
        fStationFile = stationFile;
    }
    QString plain(const QString& text) const;

    // True while a message of the run is on its way to the host: a host that shows it
    // through the message sink must not have it written twice.
    bool forwarding() const { return fForwarding; }

private:
    class Forwarding;

    RunHost& fHost;
    RunReport& fReport;
    bool fForwarding = false;
    QString fWorkCopy;
    QString fStationFile;
};

// For its life, every message shown through the process's message sink is also written
// into the host's report, then passed on to the sink that was current before.
class MessageCapture final {
public:
    explicit MessageCapture(ReportingHost& host);
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

private:
    std::shared_ptr<MessageSink> fPrevious;
};
