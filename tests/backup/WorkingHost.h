#pragma once

// A run's host whose backup and compression do the real work, as the command line's do,
// and a listing of everything under a folder: what the run-safety tests share.

#include "backup/BackupOperations.h"
#include "backup/HeadlessBackup.h"
#include "cleaning/CleaningRun.h"
#include "db/Connection.h"
#include "db/Query.h"
#include "support/StationFixture.h"

#include <QDir>
#include <QDirIterator>
#include <functional>
#include <sys/types.h>

namespace backuptest {

// The account and group a station file of another owner belongs to in the tests.
constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

class WorkingHost : public testing_support::RecordingHost {
public:
    bool compress = true;
    // Called at every status and at every data line of the compression.
    std::function<void()> onStep;
    // Compressions that did not succeed (each showed the compression warning).
    int sweepFailures = 0;

    bool compresses() const override { return compress; }
    QString Backup(const QString& remote, const QString& local, const QString& workCopy, Messages&,
                   StopRequest* stop) override {
        ++backupCalls;
        backupSources << workCopy;
        return backupBeforeRun(remote, local, workCopy, nullptr, stop);
    }
    bool Sweep(const QString& remote, const QString& local, Messages& told,
               StopRequest* stop) override {
        ++sweepCalls;
        if (!compress)
            return false;
        CoreBackup backup;
        const StopRequest::Hook cancel(stop, [&backup] { backup.cancel(); });
        backup.setMessages(told);
        backup.setLineHandler([this](const QString& line) {
            if (onStep && line.contains(QStringLiteral("data for table")))
                onStep();
        });
        const bool ok = backup.Sweep(bcQelvaro, remote, local, true);
        if (!ok)
            ++sweepFailures;
        return ok;
    }
    void SetStatus(const QString& s) override {
        RecordingHost::SetStatus(s);
        if (onStep)
            onStep();
    }
};

// The run on the file dropped as `dropped`, with the station's connection parameters.
inline RunOutcome runCleaning(testing_support::RecordingHost& host, const QString& dropped) {
    db::Connection conx;
    testing_support::setStationParams(conx, dropped);
    db::Query q1(conx), q2(conx);
    CleaningRun cleaning(conx, q1, q2, host);
    return cleaning.Execute(dropped);
}

// Every entry under folder, however deep, hidden ones included.
inline QStringList entriesUnder(const QString& folder) {
    QStringList all;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        all << it.next();
    return all;
}

} // namespace backuptest
