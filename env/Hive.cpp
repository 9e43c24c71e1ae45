/*
 * Keeps a registry-style tree of keys and typed values in an SQLite file: table keys holds each
 * key under its parent's id with an upper-cased fold of its name for lookup, and table vals holds
 * each key's values the same way. A Hive opens the file and installs a busy handler that waits up
 * to a limit and announces a long wait once. Before writing it checks integrity once per file per
 * process and creates the schema when missing. Reads go through the Statement wrapper and find
 * nothing when the schema is absent. Every write runs in a WriteTransaction, where nested ones
 * join the outermost BEGIN IMMEDIATE.
 */
#include "env/Hive.h"

#include "env/SafeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QtEndian>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// Shared by every Hive in the process; the mutex guards both fields against a setter running while
// a busy handler reads them.
struct WaitSettings {
    QMutex mutex;
    HiveWaitNotifier notifier;
    int limitMs = 0;
};

WaitSettings& waitSettings() {
    static WaitSettings settings;
    return settings;
}

int waitLimitMs() {
    WaitSettings& w = waitSettings();
    const QMutexLocker lock(&w.mutex);
    // A limit of 0 or less means the default kHiveWaitLimitMs, so setHiveWaitLimit(0) restores it.
    return w.limitMs > 0 ? w.limitMs : kHiveWaitLimitMs;
}

void announceWait() {
    const QString text =
        QStringLiteral("Waiting for the settings (another program is writing them)...");
    HiveWaitNotifier notifier;
    {
        WaitSettings& w = waitSettings();
        const QMutexLocker lock(&w.mutex);
        // Copied under the lock and called after it is released, so the mutex is not held while
        // the notifier runs.
        notifier = w.notifier;
    }
    if (notifier) {
        notifier(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

qint64 monotonicMs() {
    using namespace std::chrono;
    // steady_clock, so a change of the wall clock during a wait neither ends nor stretches it.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Files found sound by this process: a hive is checked once, when it is first written.
QSet<QString>& checkedHives() {
    static QSet<QString> hives;
    return hives;
}
QMutex& checkedHivesMutex() {
    static QMutex mutex;
    return mutex;
}

// What an operator does about a damaged hive, for the root the file serves.
QString restoreAdvice(const QString& path) {
    // Cleaned paths are compared: the user hive's own path is advised as HKCU, any other file as
    // HKLM.
    const QString root = QDir::cleanPath(path) == hiveFilePath(HiveRoot::CurrentUser)
                             ? QStringLiteral("HKCU")
                             : QStringLiteral("HKLM");
    return QStringLiteral("Save what can still be read with \"dolvane-reg export %1\\SOFTWARE "
                          "saved.reg\", move the damaged file %2 away, and bring the settings "
                          "back into a fresh hive with \"dolvane-reg import saved.reg\".")
        .arg(root, path);
}

QString environmentPath(const char* name) {
    const QString value = qEnvironmentVariable(name);
    // An unset and an empty variable both mean no override.
    return value.isEmpty() ? QString() : QDir::cleanPath(value);
}

QString userConfigFolder() {
    // XDG: a relative XDG_CONFIG_HOME is invalid and ignored.
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Otherwise the home folder's .config.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::homePath() + QStringLiteral("/.config");
}

QStringList splitKeyPath(const QString& path) {
    // Empty parts are dropped, so "A\\B\" and "A\B" both give A then B, while "" or "\" gives no
    // parts and names the starting key itself.
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

} // namespace

QString hiveFilePath(HiveRoot root) {
    if (root == HiveRoot::LocalMachine) {
        const QString over = environmentPath("DOLVANE_MACHINE_HIVE");
        // The override, when set, replaces the fixed system path outright.
        return over.isEmpty() ? QStringLiteral("/var/lib/velmora/registry.sqlite") : over;
    }
    const QString over = environmentPath("DOLVANE_USER_HIVE");
    return over.isEmpty() ? userConfigFolder() + QStringLiteral("/velmora/registry.sqlite") : over;
}

// Swaps in the new notifier and returns the previous one, so a caller can restore it; an empty one
// brings back the message on stderr.
HiveWaitNotifier setHiveWaitNotifier(HiveWaitNotifier notifier) {
    WaitSettings& w = waitSettings();
    const QMutexLocker lock(&w.mutex);
    std::swap(w.notifier, notifier);
    return notifier;
}

void setHiveWaitLimit(int milliseconds) {
    WaitSettings& w = waitSettings();
    const QMutexLocker lock(&w.mutex);
    w.limitMs = milliseconds;
}

QString hiveRootName(HiveRoot root) {
    return root == HiveRoot::LocalMachine ? QStringLiteral("HKEY_LOCAL_MACHINE")
                                          : QStringLiteral("HKEY_CURRENT_USER");
}

// Builds the fold stored beside every name and used in every lookup, so "Software" and "SOFTWARE"
// name the same key or value.
QString hiveNameKey(const QString& name) {
    // One code point at a time, like the registry's own upper-case table ("ß" stays "ß").
    QString result;
    result.reserve(name.size());
    // toUcs4 joins surrogate pairs, so characters beyond the basic plane are upper-cased as one
    // code point.
    for (const char32_t c : name.toUcs4()) {
        const char32_t upper = QChar::toUpper(c);
        result += QString::fromUcs4(&upper, 1);
    }
    return result;
}

HiveValue HiveValue::fromText(const QString& name, const QString& text, int type) {
    HiveValue v;
    v.name = name;
    v.type = type;
    v.text = text;
    return v;
}

HiveValue HiveValue::fromInteger(const QString& name, qint32 value) {
    HiveValue v;
    v.name = name;
    v.type = RegType::DWord;
    v.integer = value;
    return v;
}

HiveValue HiveValue::fromBytes(const QString& name, const QByteArray& bytes, int type) {
    HiveValue v;
    v.name = name;
    v.type = type;
    v.bytes = bytes;
    return v;
}

HiveValue HiveValue::fromDouble(const QString& name, double value) {
    // The float kind is the 8 bytes of an IEEE 754 double, little-endian.
    QByteArray raw(8, '\0');
    // Stored under RegType::Binary, so it reads back as its 8 raw bytes.
    qToLittleEndian(value, raw.data());
    return fromBytes(name, raw, RegType::Binary);
}

// Only the field the type selects is compared; fields of other kinds are ignored.
bool HiveValue::sameData(const HiveValue& other) const {
    if (type != other.type)
        return false;
    if (isText())
        return text == other.text;
    if (type == RegType::DWord)
        return integer == other.integer;
    return bytes == other.bytes;
}

// A prepared statement, finalized on every way out.
class Hive::Statement final {
public:
    // When prepare fails, fail() throws out of the constructor, so the destructor does not run.
    Statement(const Hive& hive, const char* sql) : fHive(hive) {
        if (sqlite3_prepare_v2(hive.fDb.get(), sql, -1, &fStmt, nullptr) != SQLITE_OK)
            hive.fail(QStringLiteral("Cannot read the settings hive"));
    }
    ~Statement() { sqlite3_finalize(fStmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, qint64 value) {
        check(sqlite3_bind_int64(fStmt, index, value));
        return *this;
    }
    Statement& bind(int index, const QString& value) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 ends with
        // this function.
        const QByteArray utf8 = value.toUtf8();
        check(
            sqlite3_bind_text(fStmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bindData(int index, const HiveValue& value) {
        if (value.isText())
            return bind(index, value.text);
        if (value.type == RegType::DWord)
            return bind(index, qint64(value.integer));
        // An empty blob must stay a blob, not NULL.
        if (value.bytes.isEmpty())
            check(sqlite3_bind_zeroblob(fStmt, index, 0));
        else
            check(sqlite3_bind_blob(fStmt, index, value.bytes.constData(), int(value.bytes.size()),
                                    SQLITE_TRANSIENT));
        return *this;
    }

    // Ready to run again with new bindings.
    void reset() {
        // reset keeps the compiled statement for reuse; clear_bindings sets every parameter back
        // to NULL so nothing from the previous run carries over.
        sqlite3_reset(fStmt);
        sqlite3_clear_bindings(fStmt);
    }

    // True while a row is available.
    bool step() {
        const int rc = sqlite3_step(fStmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        // Any other code (busy after the handler gave up, damage, a constraint) is raised by
        // fail(), every path of which throws.
        fHive.fail(QStringLiteral("Settings hive access failed"));
    }
    void run() {
        while (step()) {
        }
    }

    sqlite3_stmt* handle() const { return fStmt; }
    qint64 integer(int column) const { return sqlite3_column_int64(fStmt, column); }
    QString text(int column) const {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(fStmt, column));
        // Text is fetched before the byte count, so the count is that of the UTF-8 text just
        // fetched.
        return QString::fromUtf8(data, sqlite3_column_bytes(fStmt, column));
    }
    QByteArray bytes(int column) const {
        const void* data = sqlite3_column_blob(fStmt, column);
        return QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(fStmt, column));
    }
    // Reads three adjacent columns, name, type and data, starting at nameColumn; a DWord's 64-bit
    // column is narrowed to qint32.
    HiveValue value(int nameColumn) const {
        HiveValue v;
        v.name = text(nameColumn);
        v.type = int(integer(nameColumn + 1));
        if (v.isText())
            v.text = text(nameColumn + 2);
        else if (v.type == RegType::DWord)
            v.integer = qint32(integer(nameColumn + 2));
        else
            v.bytes = bytes(nameColumn + 2);
        return v;
    }

private:
    void check(int rc) const {
        if (rc != SQLITE_OK)
            fHive.fail(QStringLiteral("Settings hive access failed"));
    }

    // Used only to raise errors through fail(), so the hive must outlive the statement.
    const Hive& fHive;
    sqlite3_stmt* fStmt = nullptr;
};

void Hive::Closer::operator()(sqlite3* db) const {
    // close_v2 puts off the real close while any statement is still unfinalized.
    sqlite3_close_v2(db);
}

Hive::Hive(const QString& path, Access access) : fPath(path) {
    // SQLite would wait for ever to open a FIFO, and a device or a folder is no hive.
    struct stat st {};
    // A missing file passes (stat fails) and is left to sqlite3_open_v2, which creates it for
    // writing or refuses it for reading.
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        throw HiveError(QStringLiteral("The settings hive %1 is not a regular file").arg(path));
    // FULLMUTEX serializes use of the connection across threads.
    int flags = SQLITE_OPEN_FULLMUTEX;
    if (access == Access::Write) {
        const QString folder = QFileInfo(path).absolutePath();
        // The folder is made before the open, since SQLite creates a file but no folders for it.
        try {
            // Never through a link another account planted on the way.
            const SafeFolder made(folder, true, 0755);
        } catch (const std::exception& e) {
            throw HiveError(QStringLiteral("Cannot create the folder of the settings hive %1: %2")
                                .arg(path, QString::fromLocal8Bit(e.what())));
        }
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    } else {
        flags |= SQLITE_OPEN_READONLY;
    }

    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, flags, nullptr);
    // fDb owns the handle before the result is checked: even a failed open can return one, and the
    // exception leaving the constructor destroys fDb, which closes it.
    fDb.reset(raw);
    if (rc != SQLITE_OK) {
        const QString message =
            raw ? QString::fromUtf8(sqlite3_errmsg(raw)) : QString::fromUtf8(sqlite3_errstr(rc));
        throw HiveError(QStringLiteral("Cannot open the settings hive %1: %2").arg(path, message));
    }
    sqlite3_extended_result_codes(raw, 1);
    // The handler gets this Hive as its context and keeps its wait start in it.
    sqlite3_busy_handler(raw, &Hive::busyHandler, this);
    // Foreign keys are off by default per connection; this makes the REFERENCES and ON DELETE
    // CASCADE clauses of the schema take effect.
    exec("PRAGMA foreign_keys = ON");

    // SQLite falls back to read-only for a write-protected file; that is no write access.
    fWritable = access == Access::Write && sqlite3_db_readonly(raw, "main") == 0;
    if (access == Access::Write && !fWritable)
        throw HiveError(QStringLiteral("The settings hive %1 cannot be written").arg(path));

    {
        // Finalized before any write: a statement still open holds a read lock, and a
        // reader asking for the write lock is refused at once instead of waiting.
        Statement probe(*this, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                               "name IN ('keys', 'vals')");
        probe.step();
        // Only both tables together count as a schema; a hive with one of them reads as empty and,
        // when writable, gets the other from ensureSchema's IF NOT EXISTS.
        fHasSchema = probe.integer(0) == 2;
    }
    // Only writers check integrity, and they do it before any schema is written.
    if (fWritable)
        checkIntegrity();
    if (!fHasSchema && fWritable)
        ensureSchema();
}

// SQLite passes count 0 on the first call of each busy wait, which restarts the clock. Returning 0
// gives up with SQLITE_BUSY; returning 1 retries after a 20 ms sleep, so a 5000 ms limit allows
// about 250 calls.
int Hive::busyHandler(void* self, int count) {
    auto* hive = static_cast<Hive*>(self);
    const qint64 now = monotonicMs();
    if (count == 0) {
        hive->fWaitStartMs = now;
        hive->fWaitAnnounced = false;
    }
    const qint64 waited = now - hive->fWaitStartMs;
    if (waited >= waitLimitMs())
        return 0;
    // Announced at most once per wait, once kHiveWaitAnnounceMs has passed.
    if (!hive->fWaitAnnounced && waited >= kHiveWaitAnnounceMs) {
        hive->fWaitAnnounced = true;
        announceWait();
    }
    sqlite3_sleep(20);
    return 1;
}

void Hive::checkIntegrity() {
    // canonicalFilePath resolves links, so two paths to one file share one entry.
    const QString file = QFileInfo(fPath).canonicalFilePath();
    {
        const QMutexLocker lock(&checkedHivesMutex());
        // The lock is released while the check runs, so two threads may both check the same file;
        // the set only spares repeats.
        if (checkedHives().contains(file))
            return;
    }
    QString problem;
    try {
        // quick_check(5) yields up to five problem rows, or one row "ok" when it finds none.
        Statement check(*this, "PRAGMA quick_check(5)");
        QStringList lines;
        while (check.step())
            lines.append(check.text(0));
        if (lines != QStringList{QStringLiteral("ok")})
            problem = lines.join(QStringLiteral("; "));
    } catch (const HiveError& e) {
        // A busy file is not damage: it is rethrown so the caller gets the
        // locked-by-another-program message.
        if (sqlite3_errcode(fDb.get()) == SQLITE_BUSY)
            throw;
        // Any other failure of the check is reported as damage with SQLite's own message.
        problem = QString::fromUtf8(sqlite3_errmsg(fDb.get()));
    }
    if (!problem.isEmpty())
        throw HiveError(
            QStringLiteral("The settings hive %1 is damaged and was not written (%2). %3")
                .arg(fPath, problem, restoreAdvice(fPath)));
    const QMutexLocker lock(&checkedHivesMutex());
    // Recorded only after a clean check, so a damaged or busy file is checked again by the next
    // writer that opens it.
    checkedHives().insert(file);
}

Hive::~Hive() = default;

void Hive::fail(const QString& what) const {
    const int code = sqlite3_errcode(fDb.get());
    const QString message = QString::fromUtf8(sqlite3_errmsg(fDb.get()));
    // A limit of 2500 ms shows as "2.5 seconds".
    if (code == SQLITE_BUSY)
        throw HiveError(QStringLiteral("The settings hive %1 stayed locked by another program for "
                                       "%2 seconds; gave up, nothing was changed (%3)")
                            .arg(fPath)
                            .arg(waitLimitMs() / 1000.0)
                            .arg(message));
    // SQLITE_NOTADB also covers a file that is not an SQLite database at all.
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
        throw HiveError(QStringLiteral("%1: %2. The settings hive %3 is damaged. %4")
                            .arg(what, message, fPath, restoreAdvice(fPath)));
    throw HiveError(QStringLiteral("%1: %2").arg(what, message));
}

void Hive::exec(const char* sql) {
    // sqlite3_exec runs every statement in sql in turn and stops at the first failure.
    if (sqlite3_exec(fDb.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(QStringLiteral("Settings hive access failed"));
}

void Hive::requireWritable() const {
    if (!fWritable)
        throw HiveError(QStringLiteral("The settings hive %1 is open for reading only").arg(fPath));
}

void Hive::ensureSchema() {
    // Key ids are never reused (AUTOINCREMENT), so an id another process still holds can
    // never come to name a different key. Row 0 is the hive root.
    WriteTransaction tx(*this);
    exec("CREATE TABLE IF NOT EXISTS keys ("
         " id INTEGER PRIMARY KEY AUTOINCREMENT,"
         " parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
         " name TEXT NOT NULL,"
         " fold TEXT NOT NULL,"
         " UNIQUE (parent, fold))");
    // Row 0, the root, has no parent and an empty name; OR IGNORE keeps an existing root when the
    // schema is completed.
    exec("INSERT OR IGNORE INTO keys (id, parent, name, fold) VALUES (0, NULL, '', '')");
    exec("CREATE TABLE IF NOT EXISTS vals ("
         " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
         " name TEXT NOT NULL,"
         " fold TEXT NOT NULL,"
         " type INTEGER NOT NULL,"
         " data,"
         " UNIQUE (key, fold))");
    // The schema's version is stamped into the file's header.
    exec("PRAGMA user_version = 1");
    tx.commit();
    // Set only after the commit, so a failed creation leaves the hive marked as having no schema.
    fHasSchema = true;
}

std::optional<Hive::KeyId> Hive::findKey(const QString& path, KeyId from) const {
    // Without the schema, or from a start key that no longer exists, nothing is found.
    if (!fHasSchema)
        return std::nullopt;
    if (!keyExists(from))
        return std::nullopt;
    KeyId current = from;
    // One query per part, matching its fold under the key found so far; a path with no parts
    // returns from itself.
    for (const QString& part : splitKeyPath(path)) {
        Statement q(*this, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
        q.bind(1, current).bind(2, hiveNameKey(part));
        if (!q.step())
            return std::nullopt;
        current = q.integer(0);
    }
    return current;
}

Hive::KeyId Hive::createKey(const QString& path, KeyId from) {
    requireWritable();
    // An existing path returns before any check or transaction and so takes no write lock.
    if (const auto found = findKey(path, from))
        return *found;
    const QStringList parts = splitKeyPath(path);
    for (const QString& part : parts) {
        // Names are checked before the transaction starts, so a refused name never waits for the
        // lock.
        if (part.size() > kMaxKeyNameLength)
            throw HiveError(QStringLiteral("The key name \"%1...\" is longer than %2 characters")
                                .arg(part.left(40))
                                .arg(kMaxKeyNameLength));
        if (part.contains(QChar(0)))
            throw HiveError(QStringLiteral("A key name holds a NUL character"));
    }
    // The start key is checked again under the lock, since another process may have deleted it
    // since the lookup.
    WriteTransaction tx(*this);
    if (!keyExists(from))
        throw HiveError(QStringLiteral("The key was deleted"));
    // Every part counts, found or not: from a key 3 levels deep a 4-part path gives depth 7 even
    // when 2 of the parts exist already.
    if (const qint64 depth = qint64(keyDepth(from)) + parts.size(); depth > kMaxKeyDepth)
        throw HiveError(QStringLiteral("The key %1 would lie %2 levels deep; keys nest at most %3 "
                                       "levels")
                            .arg(parts.join(QLatin1Char('\\')).left(200))
                            .arg(depth)
                            .arg(kMaxKeyDepth));
    KeyId current = from;
    // Walked again inside the transaction, since another writer may have created some parts since
    // the lookup.
    for (const QString& part : parts) {
        Statement q(*this, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
        q.bind(1, current).bind(2, hiveNameKey(part));
        if (q.step()) {
            current = q.integer(0);
            continue;
        }
        Statement insert(*this, "INSERT INTO keys (parent, name, fold) VALUES (?1, ?2, ?3)");
        insert.bind(1, current).bind(2, part).bind(3, hiveNameKey(part)).run();
        // last_insert_rowid gives the AUTOINCREMENT id of the row just inserted.
        current = sqlite3_last_insert_rowid(fDb.get());
    }
    tx.commit();
    return current;
}

int Hive::keyDepth(KeyId key) const {
    if (!fHasSchema)
        return 0;
    // Prepared once and reset for each step up.
    Statement parent(*this, "SELECT parent FROM keys WHERE id = ?1");
    // A child of the root has depth 1 and the root itself 0; a missing row or a NULL parent before
    // the root returns kMaxKeyDepth + 1, so a broken chain counts as too deep.
    int depth = 0;
    // Upwards one step at a time, never further than one level past the limit: a chain
    // of parents a hand-made hive bent into a loop ends here too.
    for (KeyId current = key; current != rootKey(); ++depth) {
        if (depth > kMaxKeyDepth)
            return depth;
        parent.reset();
        parent.bind(1, current);
        if (!parent.step() || sqlite3_column_type(parent.handle(), 0) == SQLITE_NULL)
            return kMaxKeyDepth + 1;
        current = parent.integer(0);
    }
    return depth;
}

bool Hive::keyExists(KeyId key) const {
    if (!fHasSchema)
        return false;
    Statement q(*this, "SELECT 1 FROM keys WHERE id = ?1");
    q.bind(1, key);
    return q.step();
}

std::optional<HiveValue> Hive::value(KeyId key, const QString& name) const {
    if (!fHasSchema)
        return std::nullopt;
    Statement q(*this, "SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2");
    q.bind(1, key).bind(2, hiveNameKey(name));
    if (!q.step())
        return std::nullopt;
    return q.value(0);
}

QList<HiveValue> Hive::values(KeyId key) const {
    QList<HiveValue> result;
    if (!fHasSchema)
        return result;
    // rowid order is insertion order, and an updated value keeps its place because the upsert
    // updates its row in place.
    Statement q(*this, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid");
    q.bind(1, key);
    while (q.step())
        result.append(q.value(0));
    return result;
}

QStringList Hive::valueNames(KeyId key) const {
    QStringList result;
    if (!fHasSchema)
        return result;
    Statement q(*this, "SELECT name FROM vals WHERE key = ?1 ORDER BY rowid");
    q.bind(1, key);
    while (q.step())
        result.append(q.text(0));
    return result;
}

QStringList Hive::subKeyNames(KeyId key) const {
    QStringList result;
    if (!fHasSchema)
        return result;
    // Sorted by fold, so the order ignores case.
    Statement q(*this, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold, name");
    q.bind(1, key);
    while (q.step())
        result.append(q.text(0));
    return result;
}

QList<std::pair<Hive::KeyId, QString>> Hive::subKeys(KeyId key) const {
    QList<std::pair<KeyId, QString>> result;
    if (!fHasSchema)
        return result;
    Statement q(*this, "SELECT id, name FROM keys WHERE parent = ?1 ORDER BY fold, name");
    q.bind(1, key);
    while (q.step())
        result.append({q.integer(0), q.text(1)});
    return result;
}

int Hive::subKeyCount(KeyId key) const {
    if (!fHasSchema)
        return 0;
    Statement q(*this, "SELECT count(*) FROM keys WHERE parent = ?1");
    q.bind(1, key);
    // count(*) always yields exactly one row, so step() is not tested.
    q.step();
    return int(q.integer(0));
}

void Hive::setValue(KeyId key, const HiveValue& value) {
    requireWritable();
    // Storing a value again unchanged (every read writes back) costs no write.
    if (const auto old = this->value(key, value.name); old && old->sameData(value))
        return;
    // The unchanged-value check runs before this point, so it never takes the write lock.
    WriteTransaction tx(*this);
    if (!keyExists(key))
        throw HiveError(
            QStringLiteral("Failed to set data for '%1': the key was deleted").arg(value.name));
    // On a conflict only type and data change, so the spelling of the name from the first write
    // stays.
    Statement upsert(*this, "INSERT INTO vals (key, name, fold, type, data)"
                            " VALUES (?1, ?2, ?3, ?4, ?5)"
                            " ON CONFLICT (key, fold) DO UPDATE"
                            " SET type = excluded.type, data = excluded.data");
    upsert.bind(1, key).bind(2, value.name).bind(3, hiveNameKey(value.name));
    upsert.bind(4, qint64(value.type)).bindData(5, value);
    upsert.run();
    tx.commit();
}

bool Hive::deleteValue(KeyId key, const QString& name) {
    requireWritable();
    WriteTransaction tx(*this);
    Statement del(*this, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    del.bind(1, key).bind(2, hiveNameKey(name)).run();
    // Counts the rows of the DELETE just run: false when no value of that fold existed.
    const bool deleted = sqlite3_changes(fDb.get()) > 0;
    tx.commit();
    return deleted;
}

bool Hive::deleteSubKey(KeyId parent, const QString& name) {
    requireWritable();
    // A name with no parts would name parent itself; it is refused rather than deleting parent.
    if (splitKeyPath(name).isEmpty())
        return false;
    WriteTransaction tx(*this);
    const auto target = findKey(name, parent);
    if (!target)
        return false;
    // The whole subtree, gathered first (UNION ends a loop a hand-made hive may hold).
    exec("CREATE TEMP TABLE IF NOT EXISTS doomed (id INTEGER PRIMARY KEY)");
    // The TEMP table lives in this connection's temporary database, unseen by other processes, and
    // is emptied before and after use.
    exec("DELETE FROM doomed");
    // keys.id <> 0 keeps the root out even where a looped tree leads back to it.
    Statement gather(*this, "INSERT INTO doomed WITH RECURSIVE tree(id) AS (SELECT ?1 UNION"
                            " SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id"
                            " WHERE keys.id <> 0) SELECT id FROM tree");
    gather.bind(1, *target).run();
    exec("DELETE FROM vals WHERE key IN doomed");
    // Each key is cut from its parent before the delete, so the cascade of the parent
    // reference never recurses: SQLite bounds that recursion at 1,000 levels, and a tree
    // deeper than that could otherwise never be removed.
    // A key outside the subtree whose parent lies inside it exists only in a tree bent
    // into a loop (the root below one of its own keys); it is cut loose too.
    exec("UPDATE keys SET parent = NULL WHERE id IN doomed OR parent IN doomed");
    // With every parent reference cut, this delete finds nothing left to cascade through.
    exec("DELETE FROM keys WHERE id IN doomed");
    exec("DELETE FROM doomed");
    tx.commit();
    return true;
}

Hive::WriteTransaction::WriteTransaction(Hive& hive) : fHive(hive) {
    hive.requireWritable();
    // Only the first, outermost transaction begins; nested ones just raise the depth.
    if (hive.fTransactionDepth == 0) {
        // IMMEDIATE takes the write lock at once, so two writers queue on the busy timeout
        // instead of failing when a read lock would have to be upgraded.
        hive.exec("BEGIN IMMEDIATE");
        fOuter = true;
    }
    ++hive.fTransactionDepth;
}

// Only an outermost transaction that was not committed rolls back; an uncommitted inner one does
// nothing, and the outer commit keeps its changes. The ROLLBACK's result is ignored.
Hive::WriteTransaction::~WriteTransaction() {
    --fHive.fTransactionDepth;
    if (fOuter && !fDone)
        sqlite3_exec(fHive.fDb.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Hive::WriteTransaction::commit() {
    // An inner commit only marks itself done; the changes reach the file when the outermost
    // commits.
    if (fOuter)
        fHive.exec("COMMIT");
    fDone = true;
}
