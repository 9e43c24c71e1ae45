#pragma once

// Stands between a run and its host and writes into a RunReport whatever passes to the
// operator: status lines, errors, plain messages and warnings, the backup component's
// included (the run hands it HostMessages over this host). While a run takes a plan, the
// run's choices (mode, cut-off, ticks, compression) are the plan's, whatever the host's.

#include "cleaning/RunHost.h"
#include "cleaning/RunPlan.h"
#include "cleaning/RunReport.h"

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
    bool priorToMode() const override { return fPlan ? fPlan->priorTo : fHost.priorToMode(); }
    QDateTime cutOffDate() const override {
        return fPlan ? fPlan->cutOffValue : fHost.cutOffDate();
    }
    const CategoryTree& tree() const override { return fPlan ? fPlan->tree : fHost.tree(); }
    bool stopRequested() const override { return fHost.stopRequested(); }
    StopRequest* stopRequest() const override { return fHost.stopRequest(); }
    QString Backup(const QString& remoteDBPath, const QString& localDBPath, const QString& workCopy,
                   Messages& told, StopRequest* stop) override;
    bool compresses() const override { return fPlan ? fPlan->compress : fHost.compresses(); }
    bool Sweep(const QString& remoteDBPath, const QString& localDBPath, Messages& told,
               StopRequest* stop) override {
        return fHost.Sweep(remoteDBPath, localDBPath, told, stop);
    }

    // From now on every message that names workCopy names "the run's copy of stationFile"
    // instead: the operator gave the station file and has never heard of the temporary one.
    void nameWorkCopy(const QString& workCopy, const QString& stationFile) {
        fWorkCopy = workCopy;
        fStationFile = stationFile;
    }
    // The text as every front shows it: the work copy named as above, lines broken by "\n"
    // alone.
    QString plain(const QString& text) const;

    // The plan whose choices the run takes from now on; none: the host's.
    void takeChoicesOf(const RunPlan* plan) { fPlan = plan; }

private:
    RunHost& fHost;
    RunReport& fReport;
    const RunPlan* fPlan = nullptr;
    QString fWorkCopy;
    QString fStationFile;
};
