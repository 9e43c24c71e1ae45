/*
 * Counts what a run would remove for the ticked categories without deleting anything. The dropped
 * file is checked as a run checks it, then copied under the database lock into a private run
 * folder. The shared connection is attached read-only to that snapshot, and each category's rules
 * become count queries summed per table in a RemovalReport. Purchases in prior-to mode count
 * detail rows once per collected order id. The connection is closed and made writable again on
 * every way out.
 */
#include "cleaning/DryRun.h"

#include "cleaning/CategoryRules.h"
#include "cleaning/DatabaseFileCheck.h"
#include "cleaning/RunHost.h"
#include "cleaning/TableCleaner.h"
#include "cleaning/WorkFiles.h"
#include "db/Connection.h"
#include "db/DbError.h"
#include "db/Query.h"
#include "env/DatabaseLock.h"
#include "env/Locations.h"
#include "env/RunFolder.h"

#include <QFileInfo>

#include <set>
#include <stdexcept>

namespace {

QString q(const char* text) {
    return QString::fromLatin1(text);
}

} // namespace

DryRun::DryRun(db::Connection& conx, db::Query& q1, db::Query& q2, RunHost& host)
    : fConx(conx), fQ1(q1), fQ2(q2), fHost(host) {}

RemovalReport DryRun::count(const QString& fGDB) {
    sweepStaleRunFolders();
    const QString local = LocalGDBFromRemoteGDB(fGDB);
    // A refused file ends the count before anything is copied, with the same message a run would
    // give.
    if (const QString refusal = databaseFileRefusal(local); !refusal.isEmpty())
        throw std::runtime_error(refusal.toStdString());
    // The snapshot lives in a private run folder like a run's work copy.
    const RunFolder folder;
    const QString snapshot =
        uu_getUniqueFileName(folder.path() + QLatin1Char('/'), QStringLiteral(".gdb"));
    {
        // Taken as the run takes it, for as long as the copy lasts: a file another program
        // has open may be half-written, and its counts would mean nothing.
        fConx.Close();
        // The canonical path makes the lock and the copy reach the file a symbolic link points at.
        const QString original = QFileInfo(local).canonicalFilePath();
        const DatabaseLock lock(original);
        const FileIdentity before = lock.identity();
        try {
            copyToNewFile(lock.fd(), original, snapshot);
            // The file is compared with the identity taken when it was locked, once the copy is
            // done. Errors other than FileCopyError pass through unchanged.
            lock.checkUnchanged(original, before);
        } catch (const FileCopyError& e) {
            throw std::runtime_error("Could not copy GDB to temp folder: " + std::string(e.what()));
        }
    }

    // Its destructor runs on any exit from here on, including a throwing count, so the connection
    // never stays attached to the snapshot or left read-only.
    struct Detach {
        db::Connection& c;
        ~Detach() {
            c.Close();
            c.setReadOnly(false);
        }
    } detach{fConx};
    fConx.Close();
    fConx.setParam(QStringLiteral("database"), snapshot);
    fConx.setReadOnly(true);
    fConx.Open();

    TableCleaner cleaner(fConx, fQ1, fQ2, fHost);
    CategoryRules rules(cleaner, fQ1);
    RemovalReport report;

    // With a key, the key is bound as the only parameter; without one, the cleaner binds its own
    // cut-off values. The result is the first column of the first row.
    auto countRows = [&](const QString& sql, const db::DbValue* key) -> quint64 {
        fQ1.Close();
        fQ1.SetSQL(sql);
        if (key)
            fQ1.SetParam(0, *key);
        else
            cleaner.bindCutOff();
        const db::ResultSet rs = fQ1.Open();
        const quint64 n = quint64(rs.asInt64(0, 0));
        fQ1.Close();
        return n;
    };
    // The rows the select form would find.
    auto countSelect = [&](const SelectRule& r) {
        fHost.SetStatus(QStringLiteral("Counting: ") + q(r.table));
        QString sql = cleaner.GenerateSQLQuery(q(r.table), q(r.dates));
        // Relies on the generated text starting with "select *": "select * from T where …" becomes
        // "select count(*) from T where …", so the count keeps the rule's own condition.
        sql.replace(0, int(qstrlen("select *")), QStringLiteral("select count(*)"));
        report.add(report.table(q(r.table)), countRows(sql, nullptr));
    };

    const CategoryTree& tv = fHost.tree();
    for (int i = 0; i < tv.count(); ++i) {
        if (!tv.isTicked(i))
            continue;
        switch (tv.categoryId(i)) {
        case categorySales:
            for (const SelectRule& r : salesRules())
                countSelect(r);
            break;
        case categoryPricing:
            for (const SelectRule& r : pricingRules())
                countSelect(r);
            break;
        case categoryPurchases: {
            // A set, so an order id collected twice is counted once, and ids are taken in
            // ascending order.
            std::set<qint32> ids;
            const bool prior = cleaner.priorToMode();
            if (prior) {
                const auto collected = rules.collectOrderIds();
                ids.insert(collected.begin(), collected.end());
            }
            for (const IdListRule& r : orderDetailRules()) {
                fHost.SetStatus(QStringLiteral("Counting: ") + q(r.table));
                const int entry = report.table(q(r.table));
                // One count per order id, added up under the table's single report entry; other
                // detail rules count every row of their table.
                if (prior && r.takesIdList) {
                    const QString sql = QStringLiteral("select count(*) from ") + q(r.table) +
                                        QStringLiteral(" where ") + q(r.keyField) +
                                        QStringLiteral(" = :V1");
                    for (const qint32 id : ids) {
                        const db::DbValue key = db::DbValue::int32(id);
                        report.add(entry, countRows(sql, &key));
                    }
                } else {
                    report.add(
                        entry,
                        countRows(QStringLiteral("select count(*) from ") + q(r.table), nullptr));
                }
            }
            // The order header rule is counted after its detail tables, through the same select
            // form as the other categories.
            countSelect(orderHeaderRule());
            break;
        }
        default:
            break;
        }
    }
    return report;
}
