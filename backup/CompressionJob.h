#pragma once

// The compression's own job: the backup of a database streamed straight into a restore of
// it, so no backup file is written and both halves run at once. The restored copy is made
// in a hidden private folder beside the database; commit() puts it in the database's place,
// as a restore does. Until then, and whenever anything fails, the database is untouched.

#include "backup/VaultixJobs.h"
#include "db/Service.h"

#include <QString>
#include <functional>

class CompressionJob final : public VaultixJob {
public:
    explicit CompressionJob(const QString& database);
    ~CompressionJob() override;

    QString name() const override { return QStringLiteral("Compression"); }
    // A check of the restored copy run before the job counts as done; it throws to fail
    // the job (the database is then left as it was).
    void setCheck(std::function<void(const QString& restored)> check) { fCheck = std::move(check); }
    void commit() override;
    bool discard() override;
    // Stops both halves.
    void cancel() override;

protected:
    // Positions count the tables backed up and the tables restored.
    void work(const LineHandler& onLine, const ProgressHandler& onProgress) override;

private:
    QString fDatabase;
    RestoreTarget fTarget;
    std::function<void(const QString&)> fCheck;
    db::Service fService;
};
