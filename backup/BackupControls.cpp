/*
 * Implements four Qt widgets that run backup, restore, backup-listing and file-transfer jobs, plus
 * a factory that picks one by class name. The shared base maps each subclass's table of numbered
 * properties onto Qt dynamic properties, converts every value to the property's kind and journals
 * writes that come from outside. ModalResult is mirrored into fModalResult, which gates Start and
 * Cancel. Start asks the subclass for a job through makeJob, and runJob moves it onto a QThread.
 * The worker posts lines, progress and its result back to the widget thread through queued calls,
 * where jobFinished commits or drops the result and either hands it to a one-off handler or sets
 * ModalResult.
 */
#include "backup/BackupControls.h"

#include "backup/BackupTargets.h"
#include "backup/VaultixLog.h"
#include "common/Messages.h"

#include <QDateTime>
#include <QDirIterator>
#include <QDynamicPropertyChangeEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The natural size of every control: the host window's design size.
constexpr int naturalWidth = 410;
constexpr int naturalHeight = 251;

// Lines kept in the control's view; the log has them all.
constexpr int keptLines = 400;

} // namespace

TVaultixControl::TVaultixControl(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);

    fTitle = new QLabel(title, this);
    QFont titleFont = fTitle->font();
    titleFont.setBold(true);
    fTitle->setFont(titleFont);
    layout->addWidget(fTitle);

    fStatus = new QLabel(this);
    fStatus->setObjectName(QStringLiteral("status"));
    fStatus->setMinimumWidth(1);
    layout->addWidget(fStatus);

    fBar = new QProgressBar(this);
    // The bar works in tenths of a percent; runJob's progress scaling and jobFinished's final
    // value use the same 0..1000 scale.
    fBar->setRange(0, 1000);
    fBar->setValue(0);
    fBar->setTextVisible(false);
    layout->addWidget(fBar);

    fLines = new QPlainTextEdit(this);
    fLines->setReadOnly(true);
    // Older blocks are dropped past keptLines, so lines() returns at most the last 400 lines.
    fLines->setMaximumBlockCount(keptLines);
    fLines->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(fLines, 1);

    fButtons = new QWidget(this);
    auto* buttons = new QHBoxLayout(fButtons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch(1);
    fStart = new QPushButton(tr("&Start"), fButtons);
    fStart->setObjectName(QStringLiteral("start"));
    fCancel = new QPushButton(tr("&Cancel"), fButtons);
    fCancel->setObjectName(QStringLiteral("cancel"));
    buttons->addWidget(fStart);
    buttons->addWidget(fCancel);
    layout->addWidget(fButtons);
    // They stay hidden until prepareForOperator, so a control that starts itself never shows them.
    fStart->hide();
    fCancel->hide();
    connect(fStart, &QPushButton::clicked, this, &TVaultixControl::Start);
    connect(fCancel, &QPushButton::clicked, this, &TVaultixControl::Cancel);

    resize(naturalWidth, naturalHeight);
}

TVaultixControl::~TVaultixControl() {
    // The worker lambda captures this and posts queued calls to it, so the job is asked to stop
    // and the widget blocks until the thread has returned before it goes away.
    if (fThread) {
        if (fJob)
            fJob->cancel();
        fThread->wait();
    }
}

const TVaultixControl::DispProperty* TVaultixControl::find(int dispId) const {
    // This is a linear search of the subclass's static table. The first match wins, and the
    // pointer stays valid because the table lives for the whole program.
    for (const DispProperty& p : properties())
        if (p.dispId == dispId)
            return &p;
    return nullptr;
}

const TVaultixControl::DispProperty* TVaultixControl::find(const QByteArray& name) const {
    for (const DispProperty& p : properties())
        if (name == p.name)
            return &p;
    return nullptr;
}

QVariant TVaultixControl::convert(Kind kind, const QVariant& v) {
    // Int8 keeps only the low byte as a signed value: 300 becomes 44 and 200 becomes -56. Int32
    // goes through a 64-bit read, so 4294967297 becomes 1. Text converts with toString.
    switch (kind) {
    case Kind::Int8:
        return int(qint8(v.toInt()));
    case Kind::Int32:
        return int(qint32(v.toLongLong()));
    case Kind::Text:
        return v.toString();
    }
    // This is reached only for a Kind outside the three named values, which is returned
    // unconverted.
    return v;
}

int TVaultixControl::modalResultId() const {
    const DispProperty* p = find(QByteArrayLiteral("ModalResult"));
    // The result is -1 for a control whose table has no ModalResult entry.
    return p ? p->dispId : -1;
}

bool TVaultixControl::SetDispProperty(int dispId, const QVariant& value) {
    // Identifiers are per class: 232 is RemoteDBPath's on the backup control but ModalResult's on
    // restore and the manager.
    const DispProperty* p = find(dispId);
    if (!p)
        return false;
    // Journaled here: writing a value a property already has sends no change event.
    fWrites.append(dispId);
    const QVariant converted = convert(p->kind, value);
    if (qstrcmp(p->name, "ModalResult") == 0)
        fModalResult = converted.toInt();
    // This is an own write, so event() does not journal it a second time.
    setOwnProperty(p->name, converted);
    return true;
}

QVariant TVaultixControl::GetDispProperty(int dispId) const {
    const DispProperty* p = find(dispId);
    // The stored value was already converted to the property's kind by event(), so it is returned
    // as it stands.
    return p ? property(p->name) : QVariant();
}

void TVaultixControl::setOwnProperty(const char* name, const QVariant& v) {
    // setProperty sends the change event synchronously, so the flag is seen by event(). The
    // previous value is restored rather than false, so a nested own write inside event() keeps an
    // outer one marked.
    const bool previous = std::exchange(fOwnWrite, true);
    setProperty(name, v);
    fOwnWrite = previous;
}

bool TVaultixControl::event(QEvent* e) {
    if (e->type() == QEvent::DynamicPropertyChange) {
        const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName();
        if (const DispProperty* p = find(name)) {
            // Only names found in the table are handled; other dynamic properties, such as
            // SkipGarbageCollection, pass through untouched.
            const QVariant current = property(name);
            const QVariant converted = convert(p->kind, current);
            if (!fOwnWrite)
                fWrites.append(p->dispId);
            // Values take the property's own kind, whoever wrote them and how.
            if (converted != current || converted.metaType() != current.metaType())
                setOwnProperty(p->name, converted);
            // Own writes have already set fModalResult themselves, in SetDispProperty or
            // setModalResult.
            if (name == "ModalResult" && !fOwnWrite)
                fModalResult = converted.toInt();
        }
    }
    return QWidget::event(e);
}

void TVaultixControl::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Once Start has run or a result is set, later shows do nothing. Until then, each show of a
    // control the operator drives prepares the buttons again.
    if (fStarted || fModalResult != mrWorking)
        return;
    if (autoStart()) {
        // Started once the host window is on screen and its modal loop runs.
        QTimer::singleShot(0, this, &TVaultixControl::Start);
    } else {
        prepareForOperator();
    }
}

void TVaultixControl::prepareForOperator() {
    fStart->show();
    fCancel->show();
    fStart->setEnabled(true);
    fCancel->setEnabled(true);
    // The status line tells the operator what Start will do.
    showStatus(description());
}

void TVaultixControl::showStatus(const QString& text) {
    // Paths are long; the middle goes, the whole text stays in the tool tip.
    const int room = qMax(40, width() - 24);
    fStatus->setText(fStatus->fontMetrics().elidedText(text, Qt::ElideMiddle, room));
    fStatus->setToolTip(text);
}

QStringList TVaultixControl::lines() const {
    // Blank lines are skipped, and only lines still kept by the block limit are returned.
    return fLines->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TVaultixControl::addLine(const QString& line) {
    // This always runs on the widget thread; lines from the worker arrive through queued calls.
    fLines->appendPlainText(line);
    showStatus(line);
    emit lineAdded(line);
}

void TVaultixControl::setWorking(bool working) {
    // Start is enabled only when idle and never started, so each control runs at most one Start
    // job.
    fStart->setEnabled(!working && !fStarted);
    if (working)
        fBar->setRange(0, 0);
}

void TVaultixControl::setModalResult(int result) {
    fModalResult = result;
    // This is written as an own write, so it is not journaled. finished is emitted on each call
    // with a result other than mrWorking.
    setOwnProperty("ModalResult", result);
    if (result != mrWorking)
        emit finished(result);
}

void TVaultixControl::Start() {
    // busy is also checked, so Start does nothing while the manager's own restore runs.
    if (fStarted || fModalResult != mrWorking || fThread)
        return;
    // This is set before makeJob, so a job that fails to build still blocks a retry.
    fStarted = true;
    fStart->setEnabled(false);
    std::unique_ptr<VaultixJob> job;
    try {
        job = makeJob();
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        vaultixLog(QString::fromLatin1(className()), QStringLiteral("Failed: ") + message);
        addLine(message);
        // A dialog is shown only when the operator drives the control; an automatic run reports
        // through the log, the lines and ModalResult.
        if (!autoStart())
            messages().error(message);
        setModalResult(mrFailed);
        return;
    }
    if (job)
        runJob(std::move(job));
}

void TVaultixControl::Cancel() {
    // A control that already has a result ignores Cancel.
    if (fModalResult != mrWorking)
        return;
    if (fThread) {
        // The worker stops soon; until the result is in, a finished job is dropped.
        fCancelRequested = true;
        fCancel->setEnabled(false);
        addLine(tr("Cancelling..."));
        if (fJob)
            fJob->cancel();
        return;
    }
    // With no thread running, the control ends at once with mrCancelled, even before Start.
    vaultixLog(QString::fromLatin1(className()), QStringLiteral("Cancelled before it started"));
    setModalResult(mrCancelled);
}

void TVaultixControl::runJob(std::unique_ptr<VaultixJob> job, DoneHandler onDone) {
    // While a thread exists, another call returns at once, and the job passed in is destroyed
    // unrun.
    if (fThread)
        return;
    // The job is shared, so the worker keeps it alive while jobFinished moves the control's
    // reference out.
    fJob = std::shared_ptr<VaultixJob>(std::move(job));
    fJob->setLineObserver(fObserver);
    fOnDone = std::move(onDone);
    fCancelRequested = false;
    // Worker-side code never touches widgets; every update is posted with this as the context and
    // runs queued on the widget thread, in the order posted.
    setWorking(true);

    const std::shared_ptr<VaultixJob> worker = fJob;
    fThread.reset(QThread::create([this, worker] {
        int result = mrSuccess;
        QString message;
        try {
            worker->run(
                [this](const QString& line) {
                    QMetaObject::invokeMethod(
                        this, [this, line] { addLine(line); }, Qt::QueuedConnection);
                },
                [this](qint64 position, qint64 maximum) {
                    QMetaObject::invokeMethod(
                        this,
                        [this, position, maximum] {
                            // A non-positive maximum means progress is unknown, so the busy
                            // indicator is shown.
                            if (maximum <= 0) {
                                fBar->setRange(0, 0);
                                return;
                            }
                            fBar->setRange(0, 1000);
                            // The result is scaled to per-mille and clamped: position 3 of 8 gives
                            // 375, and a position past the maximum gives 1000.
                            fBar->setValue(
                                int(std::clamp<qint64>(position * 1000 / maximum, 0, 1000)));
                        },
                        Qt::QueuedConnection);
                });
        } catch (const JobCancelled&) {
            // This handler comes before the std::exception one, so a cancellation is never counted
            // as a failure, even if JobCancelled derives from std::exception.
            result = mrCancelled;
        } catch (const std::exception& e) {
            result = mrFailed;
            message = QString::fromUtf8(e.what());
        }
        // This is queued after every line and progress call the worker posted, so those appear
        // before the final line.
        QMetaObject::invokeMethod(
            this, [this, result, message] { jobFinished(result, message); }, Qt::QueuedConnection);
    }));
    fThread->start();
}

void TVaultixControl::jobFinished(int result, const QString& failure) {
    // The worker has posted its last call and is returning, so wait() ends promptly. Resetting the
    // thread makes busy() false before any handler runs.
    fThread->wait();
    fThread.reset();
    const std::shared_ptr<VaultixJob> job = std::move(fJob);
    QString message = failure;
    // A cancel that came while the job was finishing still counts, as long as the job's
    // result can be dropped.
    if (result == mrSuccess && fCancelRequested && job->discard()) {
        result = mrCancelled;
        vaultixLog(job->name(), QStringLiteral("Cancelled; the result was dropped"));
    } else if (result == mrSuccess) {
        try {
            // commit and jobDone can each throw, which turns a success into mrFailed.
            job->commit();
            jobDone(*job);
        } catch (const std::exception& e) {
            result = mrFailed;
            message = QString::fromUtf8(e.what());
            vaultixLog(job->name(), QStringLiteral("Failed: ") + message);
        }
    }
    fCancelRequested = false;
    fBar->setRange(0, 1000);
    // The bar ends full only on success; a cancel or a failure leaves it empty.
    fBar->setValue(result == mrSuccess ? 1000 : 0);
    fCancel->setEnabled(true);
    addLine(result == mrSuccess     ? tr("Finished.")
            : result == mrCancelled ? tr("Cancelled.")
                                    : tr("Failed: %1").arg(message));
    setWorking(false);

    if (fOnDone) {
        // The handler is taken out and cleared before it is called, so a handler that starts
        // another runJob keeps its new handler. With a handler, ModalResult is left as it was.
        const DoneHandler done = std::move(fOnDone);
        fOnDone = {};
        done(result, message);
        return;
    }
    // Nobody watches an automatic run; the caller reports a failure its own way.
    if (result == mrFailed && !autoStart())
        messages().error(message);
    setModalResult(result);
}

// ---------------------------------------------------------------------------------------

TFmBackupBackup::TFmBackupBackup(QWidget* parent) : TVaultixControl(tr("Backup"), parent) {
    for (const DispProperty& p : properties())
        setOwnProperty(p.name, p.kind == Kind::Text ? QVariant(QString()) : QVariant(0));
    // SkipGarbageCollection is not in the table, so it is never converted or journaled and has no
    // dispatch identifier.
    setOwnProperty("SkipGarbageCollection", false);
}

const std::vector<TVaultixControl::DispProperty>& TFmBackupBackup::properties() const {
    // The table is built once, and its entries never move. The same names have other numbers in
    // the other controls: LocalDBPath is 233 here, 231 on restore and 230 on the manager.
    static const std::vector<DispProperty> table = {
        {229, "ModalResult", Kind::Int32},
        {230, "BackupClient", Kind::Int8},
        {231, "BackupMode", Kind::Int8},
        {232, "RemoteDBPath", Kind::Text},
        {233, "LocalDBPath", Kind::Text},
        {234, "BackupFileName", Kind::Text},
        {235, "AllowClearLiveSales", Kind::Int8},
        {236, "AutoStart", Kind::Int8},
        {237, "ExternalBackupMethod", Kind::Int32},
        {238, "ExternalBackupCommand", Kind::Text},
    };
    return table;
}

std::unique_ptr<VaultixJob> TFmBackupBackup::makeJob() {
    // The file name is checked before the database. Either message reaches Start, which turns it
    // into mrFailed.
    const QString target = text("BackupFileName");
    if (target.isEmpty())
        throw std::runtime_error("No backup file name was given");
    const QString database = text("LocalDBPath");
    if (database.isEmpty())
        throw std::runtime_error("No database was given");
    return std::make_unique<BackupJob>(database, target,
                                       property("SkipGarbageCollection").toBool());
}

QString TFmBackupBackup::description() const {
    // The ".fbk" is added only to the text shown to the operator.
    return tr("Back up %1 to %2.fbk").arg(text("LocalDBPath"), text("BackupFileName"));
}

void TFmBackupBackup::jobDone(VaultixJob& job) {
    // The cast holds because makeJob here always builds a BackupJob. The name written is an own
    // write, so it is not journaled, but GetDispProperty reads it.
    setOwnProperty("BackupFileName", static_cast<BackupJob&>(job).fileName());
}

// ---------------------------------------------------------------------------------------

TFmBackupRestore::TFmBackupRestore(QWidget* parent) : TVaultixControl(tr("Restore"), parent) {
    fChoose = new QPushButton(tr("C&hoose backup..."), fButtons);
    fChoose->setObjectName(QStringLiteral("choose"));
    // Inserted at index 0, before the stretch, the choose button sits at the left of the row. It
    // stays hidden until FormShow.
    static_cast<QHBoxLayout*>(fButtons->layout())->insertWidget(0, fChoose);
    fChoose->hide();
    connect(fChoose, &QPushButton::clicked, this, &TFmBackupRestore::chooseFile);
    for (const DispProperty& p : properties())
        setOwnProperty(p.name, p.kind == Kind::Text ? QVariant(QString()) : QVariant(0));
}

const std::vector<TVaultixControl::DispProperty>& TFmBackupRestore::properties() const {
    static const std::vector<DispProperty> table = {
        {230, "AutoStart", Kind::Int8},      {231, "LocalDBPath", Kind::Text},
        {232, "ModalResult", Kind::Int32},   {233, "BackupClient", Kind::Int8},
        {234, "BackupFileName", Kind::Text},
    };
    return table;
}

void TFmBackupRestore::FormShow() {
    // It must be shown before prepareForOperator, whose override gates Start only while the choose
    // button is visible.
    fChoose->show();
    prepareForOperator();
}

QString TFmBackupRestore::description() const {
    return text("BackupFileName").isEmpty()
               ? tr("Choose the backup to restore over %1").arg(text("LocalDBPath"))
               : tr("Restore %1 over %2").arg(text("BackupFileName"), text("LocalDBPath"));
}

void TFmBackupRestore::prepareForOperator() {
    // When the choose button is hidden, as when showEvent prepares the control before FormShow,
    // Start is not gated.
    TVaultixControl::prepareForOperator();
    // Start waits until there is a file to restore.
    if (!fChoose->isHidden())
        fStart->setEnabled(!text("BackupFileName").isEmpty());
}

bool TFmBackupRestore::event(QEvent* e) {
    // The base runs first, so the value read below has already been converted to text.
    const bool handled = TVaultixControl::event(e);
    if (e->type() == QEvent::DynamicPropertyChange && !fChoose->isHidden() &&
        static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName() == "BackupFileName" &&
        !busy()) {
        // This applies only while the operator chooses and no job runs, so Start follows the
        // chosen file.
        fStart->setEnabled(!text("BackupFileName").isEmpty());
        showStatus(description());
    }
    return handled;
}

void TFmBackupRestore::chooseFile() {
    const QString folder = backupsFolder(text("LocalDBPath"));
    // The dialog opens in the backups folder only when it exists as a directory. A cancelled
    // dialog returns an empty name and changes nothing.
    const QString file = QFileDialog::getOpenFileName(
        this, tr("Choose a backup"), QFileInfo(folder).isDir() ? folder : QString(),
        tr("Backups (*.fbk);;All files (*)"), nullptr, QFileDialog::DontUseNativeDialog);
    if (!file.isEmpty())
        setOwnProperty("BackupFileName", file);
}

std::unique_ptr<VaultixJob> TFmBackupRestore::makeJob() {
    // This locks the choice of file once Start has committed to a job. The check passed on to the
    // job may be empty.
    fChoose->setEnabled(false);
    auto job = std::make_unique<RestoreJob>(text("BackupFileName"), text("LocalDBPath"));
    job->setCheck(fCheck);
    return job;
}

// ---------------------------------------------------------------------------------------

TFmBackupManager::TFmBackupManager(QWidget* parent)
    : TVaultixControl(tr("Backup Manager"), parent) {
    for (const DispProperty& p : properties())
        setOwnProperty(p.name, p.kind == Kind::Text ? QVariant(QString()) : QVariant(0));
    // The list is inserted after the status label and before the bar, and it takes twice the
    // stretch of the shrunken log.
    fLines->setMaximumHeight(60);
    fList = new QListWidget(this);
    fList->setObjectName(QStringLiteral("backups"));
    static_cast<QVBoxLayout*>(layout())->insertWidget(2, fList, 2);

    auto* buttons = static_cast<QHBoxLayout*>(fButtons->layout());
    fRestore = new QPushButton(tr("&Restore"), fButtons);
    fDelete = new QPushButton(tr("&Delete"), fButtons);
    fClose = new QPushButton(tr("C&lose"), fButtons);
    buttons->insertWidget(0, fRestore);
    buttons->insertWidget(1, fDelete);
    // Restore and Delete sit left of the stretch; Close comes after Start and Cancel.
    buttons->addWidget(fClose);
    connect(fRestore, &QPushButton::clicked, this, &TFmBackupManager::restoreSelected);
    connect(fDelete, &QPushButton::clicked, this, &TFmBackupManager::deleteSelected);
    connect(fClose, &QPushButton::clicked, this, [this] {
        // Close ends the manager with success only while no restore runs.
        if (!busy())
            setModalResult(mrSuccess);
    });
    connect(fList, &QListWidget::currentRowChanged, this, &TFmBackupManager::updateButtons);
    updateButtons();
}

const std::vector<TVaultixControl::DispProperty>& TFmBackupManager::properties() const {
    static const std::vector<DispProperty> table = {
        {229, "BackupClient", Kind::Int8},
        {230, "LocalDBPath", Kind::Text},
        {231, "RemoteDBPath", Kind::Text},
        {232, "ModalResult", Kind::Int32},
    };
    return table;
}

std::unique_ptr<VaultixJob> TFmBackupManager::makeJob() {
    // The manager works through its own buttons.
    return nullptr;
}

void TFmBackupManager::prepareForOperator() {
    // The base is not called, so Start never appears and no description is shown. updateButtons
    // later shows Cancel while a restore runs.
    fStart->hide();
    fCancel->hide();
}

void TFmBackupManager::showEvent(QShowEvent* e) {
    TVaultixControl::showEvent(e);
    refresh();
}

void TFmBackupManager::refresh() {
    const QString folder = backupsFolder(text("LocalDBPath"));
    QFileInfoList found;
    // The search recurses into subfolders and lists only regular files ending in .fbk.
    QDirIterator it(folder, {QStringLiteral("*.fbk")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        found.append(it.fileInfo());
    }
    // Newest files come first; files with the same time are ordered by path, in descending order.
    std::sort(found.begin(), found.end(), [](const QFileInfo& a, const QFileInfo& b) {
        if (a.lastModified() != b.lastModified())
            return a.lastModified() > b.lastModified();
        return a.filePath() > b.filePath();
    });
    fFiles.clear();
    fList->clear();
    const QLocale locale;
    for (const QFileInfo& info : std::as_const(found)) {
        // fFiles and the list rows are kept parallel, so selected() maps a row to its full path.
        fFiles.append(info.filePath());
        // The shown text drops the folder prefix from each path.
        const QString shown = info.filePath().mid(folder.size());
        fList->addItem(
            QStringLiteral("%1    %2    %3 MB")
                .arg(shown,
                     locale.toString(info.lastModified(), QStringLiteral("dd/MM/yyyy HH:mm")),
                     locale.toString(double(info.size()) / 1048576.0, 'f', 2)));
    }
    showStatus(found.isEmpty() ? tr("No backups in %1").arg(folder)
                               : tr("%n backup(s) in %1", nullptr, int(found.size())).arg(folder));
    updateButtons();
}

QString TFmBackupManager::selected() const {
    const int row = fList->currentRow();
    // An empty string means no row is chosen or the row is out of range.
    return row >= 0 && row < fFiles.size() ? fFiles.at(row) : QString();
}

void TFmBackupManager::updateButtons() {
    const bool idle = !busy();
    const bool chosen = !selected().isEmpty();
    fRestore->setEnabled(idle && chosen);
    fDelete->setEnabled(idle && chosen);
    fClose->setEnabled(idle);
    // Cancel is shown only while a restore runs, and it then cancels that job.
    fCancel->setVisible(!idle);
}

void TFmBackupManager::restoreSelected() {
    const QString file = selected();
    const QString database = text("LocalDBPath");
    if (file.isEmpty() || busy())
        return;
    // Nothing runs unless the operator answers Yes.
    if (messages().ask(tr("Restore the backup %1 over the database %2?\r\nEverything changed in "
                          "the database since that backup is lost.")
                           .arg(file, database)) != Answer::Yes)
        return;
    // The handler keeps the result away from ModalResult, so the manager stays open after a
    // restore. A cancelled restore is reported only through the lines.
    runJob(std::make_unique<RestoreJob>(file, database),
           [this, file](int result, const QString& message) {
               updateButtons();
               if (result == mrSuccess)
                   showStatus(tr("Restored %1").arg(QFileInfo(file).fileName()));
               else if (result == mrFailed)
                   messages().error(message);
           });
    // This is called right after runJob, so busy() is already true and the buttons are disabled at
    // once.
    updateButtons();
}

void TFmBackupManager::deleteSelected() {
    const QString file = selected();
    if (file.isEmpty() || busy())
        return;
    if (messages().ask(tr("Delete the backup %1?").arg(file)) != Answer::Yes)
        return;
    QFile target(file);
    // A failed removal shows QFile's reason and leaves the list as it is.
    if (!target.remove()) {
        messages().error(target.errorString());
        return;
    }
    vaultixLog(QStringLiteral("Manager"), QStringLiteral("Deleted ") + file);
    // Refreshing rebuilds both fFiles and the list, so their rows stay in step.
    refresh();
}

// ---------------------------------------------------------------------------------------

TFmBackupTransfer::TFmBackupTransfer(QWidget* parent) : TVaultixControl(tr("Transfer"), parent) {
    for (const DispProperty& p : properties())
        setOwnProperty(p.name, p.kind == Kind::Text ? QVariant(QString()) : QVariant(0));
}

const std::vector<TVaultixControl::DispProperty>& TFmBackupTransfer::properties() const {
    static const std::vector<DispProperty> table = {
        {229, "BackupClient", Kind::Int8}, {230, "TransferFileName", Kind::Text},
        {232, "ModalResult", Kind::Int32}, {233, "RemoteFileName", Kind::Text},
        {234, "RemoteHost", Kind::Text},   {235, "RemoteUser", Kind::Text},
        {236, "RemotePass", Kind::Text},   {237, "BackupMode", Kind::Int8},
        {238, "RemoteDBPath", Kind::Text}, {239, "AutoStart", Kind::Int8},
    };
    return table;
}

QString TFmBackupTransfer::description() const {
    return tr("Send %1 to %2").arg(text("TransferFileName"), text("RemoteHost"));
}

std::unique_ptr<VaultixJob> TFmBackupTransfer::makeJob() {
    const QString file = text("TransferFileName");
    // The path must name an existing regular file.
    if (!QFileInfo(file).isFile())
        throw std::runtime_error("File to send not found: " + file.toStdString());
    // Only a host that is blank after trimming is refused; the host is passed on untrimmed.
    if (text("RemoteHost").trimmed().isEmpty())
        throw std::runtime_error("No host to send to");
    return std::make_unique<TransferJob>(file, text("RemoteHost"), text("RemoteUser"),
                                         text("RemotePass"), text("RemoteFileName"));
}

// ---------------------------------------------------------------------------------------

std::unique_ptr<TVaultixControl> createVaultixControl(const QString& className) {
    // Names must match exactly, with case; any other name gives nullptr.
    if (className == QLatin1String("TFmBackupBackup"))
        return std::make_unique<TFmBackupBackup>();
    if (className == QLatin1String("TFmBackupRestore"))
        return std::make_unique<TFmBackupRestore>();
    if (className == QLatin1String("TFmBackupManager"))
        return std::make_unique<TFmBackupManager>();
    if (className == QLatin1String("TFmBackupTransfer"))
        return std::make_unique<TFmBackupTransfer>();
    return nullptr;
}
