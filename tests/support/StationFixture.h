#pragma once

// Test support around generated station databases: one template per test executable,
// copied into each test's own temporary folder; a host that records what the run tells
// it; and small helpers to look into a database file.

#include "cleaning/RunHost.h"
#include "db/Connection.h"
#include "db/ConnectionFactory.h"
#include "db/DbError.h"
#include "db/Query.h"
#include "support/FaultHold.h"
#include "support/TempDir.h"
#include "tools/StationDb.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <vector>

namespace testing_support {

inline void setStationParams(db::Connection& conx, const QString& path) {
    db::ConnectionFactory().prepare(conx, path);
}

// A generated database made once per executable (per seed and size) and copied on demand.
inline QString templateDatabase(std::int64_t salesRows = 2000, std::uint64_t seed = 7) {
    static QTemporaryDir dir;
    const QString path =
        dir.filePath(QStringLiteral("TEMPLATE_%1_%2.GDB").arg(salesRows).arg(seed));
    if (!QFile::exists(path)) {
        StationDbOptions options;
        options.salesRows = salesRows;
        options.seed = seed;
        createStationDatabase(path, options);
    }
    return path;
}

using ::fileBytes;
using ::FileState;
using ::fileState;

// Every file below a folder, hidden ones too.
inline QStringList filesUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

struct ProgramRun {
    int exitCode = -1; // -1 when it crashed or did not finish
    bool crashed = false;
    QString out;
    QString err;
};

// A short-lived attachment for looking at a database from the test.
class Peek {
public:
    explicit Peek(const QString& path) : fQuery(fConx) {
        setStationParams(fConx, path);
        fConx.Open();
    }
    qint64 scalar(const QString& sql, const std::vector<db::DbValue>& params = {}) {
        fQuery.Close();
        fQuery.SetSQL(sql);
        for (size_t i = 0; i < params.size(); ++i)
            fQuery.SetParam(int(i), params[i]);
        const db::ResultSet rs = fQuery.Open();
        fQuery.Close();
        return rs.asInt64(0, 0);
    }
    qint64 count(const QString& table) {
        return scalar(QStringLiteral("select count(*) from ") + table);
    }
    void execute(const QString& sql) {
        fQuery.Close();
        fQuery.SetSQL(sql);
        fQuery.ExecSQL();
        fQuery.Close();
    }
    void commit() { fConx.Commit(); }
    db::Query& query() { return fQuery; }

private:
    db::Connection fConx;
    db::Query fQuery;
};

// Puts a table in place of TBL_AUDIT_RECORDS whose EDITED_DATE holds numbers: the prior-to
// selection of the Pricing rule cannot bind a date to it, so the rule fails.
inline void breakAuditTable(const QString& station) {
    Peek peek(station);
    peek.execute(QStringLiteral("drop table TBL_AUDIT_RECORDS"));
    peek.commit();
    peek.execute(QStringLiteral("create table TBL_AUDIT_RECORDS (AUDIT_ID integer not null "
                                "primary key, EDITED_DATE integer)"));
    peek.commit();
    peek.execute(QStringLiteral("insert into TBL_AUDIT_RECORDS values (1, 2)"));
    peek.commit();
}

// Records everything the run tells its host; choices are set by the test.
class RecordingHost : public RunHost {
public:
    struct ProgressEvent {
        char kind; // 'I' initialise, 'S' step
        int id;
        qint64 value;
    };

    CategoryTree treeState;
    bool priorTo = true;
    QDateTime cutOff = QDateTime(QDate(2023, 1, 1), QTime(0, 0));
    Answer askAnswer = Answer::No;

    QStringList statuses;
    QStringList questions;
    QStringList errors;
    QStringList warnings;
    QStringList messages;
    std::vector<ProgressEvent> progress;
    qint64 position[3] = {0, 0, 0};
    qint64 maximum[3] = {0, 0, 0};
    int backupCalls = 0;
    int sweepCalls = 0;
    QStringList sweepPaths;
    std::function<void(const QString&)> onStatus;

    void tick(int categoryId) { treeState.toggle(treeState.indexOfCategory(categoryId)); }

    void SetStatus(const QString& s) override {
        statuses << s;
        if (onStatus)
            onStatus(s);
    }
    void InitialiseProgress(int id, qint64 max) override {
        progress.push_back({'I', id, max});
        position[id] = 0;
        maximum[id] = max;
    }
    void StepProgress(int id) override {
        progress.push_back({'S', id, 0});
        if (position[id] < maximum[id])
            ++position[id];
    }
    Answer DlgAsk(const QString& question) override {
        questions << question;
        return askAnswer;
    }
    void DlgError(const QString& message) override { errors << message; }
    void DlgWarning(const QString& message) override { warnings << message; }
    void ShowMessage(const QString& text) override { messages << text; }
    bool priorToMode() const override { return priorTo; }
    QDateTime cutOffDate() const override { return cutOff; }
    const CategoryTree& tree() const override { return treeState; }
    // What the recorded backup answers (empty: the backup failed), and the work copies it
    // was asked to back up.
    QString backupResult = QStringLiteral("recorded-backup.fbk");
    QStringList backupSources;
    QString Backup(const QString&, const QString&, const QString& workCopy, Messages&,
                   StopRequest*) override {
        ++backupCalls;
        backupSources << workCopy;
        return backupResult;
    }
    bool Sweep(const QString& remote, const QString& local, Messages&, StopRequest*) override {
        ++sweepCalls;
        sweepPaths << remote << local;
        return true;
    }
};

// A station database copied into the test's own folder, with TMPDIR pointed at a folder
// of the test so the run's work copies can be watched.
class StationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The shared template lives outside any one test's folder.
        const QString source = templateDatabase();
        ASSERT_TRUE(fDir.isValid());
        QDir(fDir.path()).mkpath(QStringLiteral("tmp"));
        QDir(fDir.path()).mkpath(QStringLiteral("station"));
        fOldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tempFolder().toLocal8Bit());
        station = fDir.filePath(QStringLiteral("station/STATION.GDB"));
        ASSERT_TRUE(QFile::copy(source, station));
    }
    void TearDown() override {
        if (fOldTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", fOldTmp);
    }
    QString tempFolder() const { return fDir.filePath(QStringLiteral("tmp")); }
    // Every file in the temporary folder, however deep (work copies and anything else a
    // run left there), and the run folders that held them.
    QStringList workFilesLeft() const {
        QStringList left;
        QDirIterator it(tempFolder(), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            left.append(it.next());
        for (const QString& name :
             QDir(tempFolder()).entryList({QStringLiteral("dolvane-run-*")}, QDir::Dirs))
            left.append(name);
        return left;
    }
    // The work copies in the temporary folder (inside their run folders).
    QStringList workCopies() const {
        QStringList copies;
        QDirIterator it(tempFolder(), {QStringLiteral("*.gdb")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            copies.append(it.next());
        return copies;
    }
    QString folder() const { return fDir.path(); }
    // Runs one of the project's programs with TMPDIR pointed at the test's folder, killed
    // at the fault point faultAt when one is named.
    ProgramRun runProgram(const QString& program, const QStringList& args,
                          const QString& workingFolder = QString(),
                          const QString& faultAt = QString()) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tempFolder());
        if (!faultAt.isEmpty())
            env.insert(QStringLiteral("DOLVANE_FAULT_AT"), faultAt);
        p.setProcessEnvironment(env);
        if (!workingFolder.isEmpty())
            p.setWorkingDirectory(workingFolder);
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(300000));
        ProgramRun r;
        r.crashed = p.exitStatus() != QProcess::NormalExit;
        r.exitCode = r.crashed ? -1 : p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // Starts one of the project's programs as runProgram does (with extra set in its
    // environment too), to stand at hold's point until the test releases it. Whether it got
    // there; the process is then the test's to signal, release and wait for.
    bool startHeld(QProcess& p, const QString& program, const QStringList& args,
                   const FaultHold& hold,
                   const QProcessEnvironment& extra = QProcessEnvironment()) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tempFolder());
        env.insert(extra);
        hold.addTo(env);
        p.setProcessEnvironment(env);
        p.start(program, args);
        return p.waitForStarted() && hold.waitUntilHeld();
    }

    // Sends signal to a program standing at hold's point, lets it go on and waits for its
    // end; one that has not ended after timeoutMs is killed. Whether it ended by itself.
    static bool signalAndFinish(QProcess& p, const FaultHold& hold, int signal,
                                int timeoutMs = 120000) {
        ::kill(pid_t(p.processId()), signal);
        hold.release();
        if (p.waitForFinished(timeoutMs))
            return true;
        abandon(p);
        return false;
    }

    // Ends a started program the test gives up on (one that never reached its hold).
    static void abandon(QProcess& p) {
        p.kill();
        p.waitForFinished();
    }

    QString station;

private:
    QTemporaryDir fDir;
    QByteArray fOldTmp;
};

} // namespace testing_support
