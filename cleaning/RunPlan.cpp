/*
 * Builds the plan a run follows and the text that shows it. resolveRunPlan reads the host's mode,
 * cut-off, ticks and compression once, then checks in a fixed order: a future cut-off, then the
 * settings and the database list, then that a local file is known, then the file itself. The first
 * refusal found returns at once with refused and refusal set; fields filled after that point keep
 * their defaults. lines() renders the finished plan, and archiveFileIn, removingCategories and
 * modeText supply its parts.
 */
#include "cleaning/RunPlan.h"

#include "cleaning/CategoryRules.h"
#include "cleaning/DatabaseFileCheck.h"
#include "cleaning/RunArguments.h"
#include "cleaning/RunHost.h"
#include "common/Clock.h"
#include "env/Locations.h"
#include "env/ToolSettings.h"

#include <QFileInfo>

#include <exception>

namespace {

QString yesNo(bool value, const QString& yes) {
    return value ? yes : QStringLiteral("no");
}

} // namespace

QString archiveFileIn(const QString& folder, const QString& file) {
    // completeBaseName drops the folder and only the last extension. A name with no slash keeps
    // its server prefix here: "srv:SHOP.GDB" gives "srv:SHOP", and the colon step below cuts it to
    // "SHOP".
    QString name = QFileInfo(file).completeBaseName();
    // A server form ("srv:/data/SHOP.GDB") names the station after its last part too.
    if (const qsizetype colon = name.lastIndexOf(QLatin1Char(':')); colon >= 0)
        name = name.mid(colon + 1);
    // A name left empty, as from "srv:" or ".gdb", falls back to STATION so the archive name never
    // starts with the dash.
    if (name.isEmpty())
        name = QStringLiteral("STATION");
    QString base = folder;
    // Trailing slashes are dropped so exactly one separator is added, so "/arch//" gives
    // "/arch/SHOP-…". The size guard keeps a lone "/".
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1Char('/') + name + QLatin1Char('-') +
           currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
           QStringLiteral(".sqlite");
}

QStringList removingCategories(const CategoryTree& tree) {
    QStringList names;
    for (int i = 0; i < tree.count(); ++i) {
        const int id = tree.categoryId(i);
        // Only these three ids remove rows. Names follow tree index order, so the list matches the
        // tree.
        if (tree.isTicked(i) &&
            (id == categorySales || id == categoryPurchases || id == categoryPricing))
            names << tree.text(i);
    }
    return names;
}

QString modeText(bool priorTo, const QDate& cutOff) {
    if (!priorTo)
        return QStringLiteral("Remove All Selected Data");
    // An invalid cut-off prints "no date" rather than an empty date.
    return QStringLiteral("Remove Data Prior To: ") +
           (cutOff.isValid() ? cutOff.toString(QStringLiteral("dd/MM/yyyy"))
                             : QStringLiteral("no date"));
}

QStringList RunPlan::lines() const {
    QStringList out;
    out << (dryRun ? QStringLiteral("Dry run of ") : QStringLiteral("Cleaning ")) + file;
    QString mode = modeText(priorTo, cutOff);
    if (priorTo && cutOff.isValid())
        mode += QStringLiteral(" (rows dated before this day)");
    else if (!priorTo)
        mode += QStringLiteral(" (every row of the categories below)");
    out << QStringLiteral("Mode: ") + mode;
    out << QStringLiteral("Removes: ") +
               (removing.isEmpty() ? QStringLiteral("nothing (no ticked category removes data)")
                                   : removing.join(QStringLiteral(", ")));
    // A dry run reports no backup and no compression whatever backup and compress hold.
    if (dryRun) {
        out << QStringLiteral("Backup: no (a dry run changes nothing)");
        out << QStringLiteral("Compression: no (a dry run changes nothing)");
    } else {
        out << QStringLiteral("Backup: ") +
                   yesNo(backup, QStringLiteral("yes, before anything is removed"));
        out << QStringLiteral("Compression: ") + yesNo(compress, QStringLiteral("yes"));
    }
    if (!archive.isEmpty())
        out << QStringLiteral("Archive: ") + archive +
                   (dryRun ? QStringLiteral(" (a dry run writes none)")
                           : QStringLiteral(" (every removed row, written before the copy back)"));
    return out;
}

RunPlan resolveRunPlan(const QString& file, const RunHost& host, bool dryRun) {
    RunPlan plan;
    plan.file = file;
    plan.dryRun = dryRun;
    plan.priorTo = host.priorToMode();
    plan.cutOffValue = host.cutOffDate();
    plan.cutOff = plan.cutOffValue.date();
    // The tree is copied into the plan, so the run reads its ticks from the plan and never from
    // the front.
    plan.tree = host.tree();
    plan.removing = removingCategories(plan.tree);
    plan.compress = host.compresses();
    // A cut-off after today would take rows the operator means to keep (a year typed "79"
    // is 2079): refused before anything is looked at.
    if (plan.priorTo) {
        if (QString refusal = futureCutOffRefusal(plan.cutOff); !refusal.isEmpty()) {
            plan.refused = RunPlan::Refusal::CutOff;
            plan.refusal = refusal;
            return plan;
        }
    }
    // Reading the archive setting or mapping the file may throw; its what() text becomes a File
    // refusal.
    try {
        if (const QString folder = archiveFolderSetting(); !folder.isEmpty())
            plan.archive = archiveFileIn(folder, file);
        plan.local = LocalGDBFromRemoteGDB(file);
    } catch (const std::exception& e) {
        plan.refused = RunPlan::Refusal::File;
        plan.refusal = QString::fromUtf8(e.what());
        return plan;
    }
    if (plan.local.isEmpty()) {
        plan.refused = RunPlan::Refusal::NoLocalFile;
        plan.refusal = QStringLiteral("Could not copy GDB to temp folder: ") + file +
                       QStringLiteral(": no local file is known for it");
        return plan;
    }
    // An empty refusal text means the local file passed the check.
    if (QString refusal = databaseFileRefusal(plan.local); !refusal.isEmpty()) {
        plan.refused = RunPlan::Refusal::File;
        plan.refusal = refusal;
    }
    return plan;
}
