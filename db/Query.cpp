/*
 * Runs SQL statements on a Connection's attachment, in the connection's current transaction.
 * SetSQL rewrites :name markers to positional ? markers, and SetParam then fills one value per
 * marker, so SetSQL must come first because it resets the values to null. ExecSQL, Open and Fetch
 * each prepare the statement once, keeping it until the text changes. They then build an input
 * message keyed by the types of the bound values and take any pending cancel before each engine
 * call. Open copies every row into a ResultSet of packed per-column slots, while Fetch reuses one
 * row and hands it to a callback.
 */
#include "db/Query.h"

#include "db/Connection.h"
#include "db/FbApi.h"

#include <cstring>

namespace db {

using namespace Firebird;

namespace {

ISC_DATE encodeDate(const QDate& d) {
    return fb::util()->encodeDate(unsigned(d.year()), unsigned(d.month()), unsigned(d.day()));
}

// Firebird counts time fractions in units of a ten-thousandth of a second, so milliseconds are
// multiplied by 10. For example, 250 ms becomes 2500.
ISC_TIME encodeTime(const QTime& t) {
    return fb::util()->encodeTime(unsigned(t.hour()), unsigned(t.minute()), unsigned(t.second()),
                                  unsigned(t.msec()) * 10);
}

// Rounds a text's byte length up to a power of two, 64 at the least. For example, 0 bytes gives 64
// and 100 bytes gives 128. Rows whose texts fall in the same band keep the same signature, so the
// input message is reused.
unsigned roundUpText(qsizetype bytes) {
    unsigned length = 64;
    while (length < unsigned(bytes))
        length *= 2;
    return length;
}

} // namespace

// The input message: metadata and buffer for the types of the values bound last. Kept
// while the next row's values have the same types, so a per-row delete builds it once.
struct Query::Input {
    // Compared with each new round's types; a difference rebuilds the whole Input.
    std::vector<ColumnType> signature;
    IMessageMetadata* metadata = nullptr;
    // These are the data and null-flag positions of each marker in buffer, as the metadata lays
    // them out.
    std::vector<unsigned> offsets;
    std::vector<unsigned> nullOffsets;
    // The buffer is sized to the metadata's message length. It is rewritten in place on each round
    // and handed to execute or openCursor.
    std::vector<unsigned char> buffer;

    ~Input() {
        if (metadata)
            metadata->release();
    }
};

QString convertNamedParameters(const QString& text, QStringList* names) {
    QString out;
    out.reserve(text.size());
    names->clear();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == u'\'' || c == u'"') {
            const qsizetype end = text.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? n : end + 1;
            out += QStringView(text).mid(i, stop - i);
            i = stop - 1;
        } else if (c == u'-' && i + 1 < n && text.at(i + 1) == u'-') {
            const qsizetype end = text.indexOf(u'\n', i);
            const qsizetype stop = end < 0 ? n : end;
            out += QStringView(text).mid(i, stop - i);
            i = stop - 1;
        } else if (c == u'/' && i + 1 < n && text.at(i + 1) == u'*') {
            const qsizetype end = text.indexOf(QStringLiteral("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            out += QStringView(text).mid(i, stop - i);
            i = stop - 1;
        } else if (c == u':' && i + 1 < n &&
                   (text.at(i + 1).isLetter() || text.at(i + 1) == u'_')) {
            qsizetype j = i + 1;
            while (j < n &&
                   (text.at(j).isLetterOrNumber() || text.at(j) == u'_' || text.at(j) == u'$'))
                ++j;
            names->append(text.mid(i + 1, j - i - 1));
            out += u'?';
            i = j - 1;
        } else {
            out += c;
        }
    }
    return out;
}

// Registering with the connection lets the connection reach this query's statement; the destructor
// unregisters it after freeing the statement.
Query::Query(Connection& connection) : fConnection(connection) {
    fConnection.registerQuery(this);
}

Query::~Query() {
    releaseStatement();
    fConnection.unregisterQuery(this);
}

void Query::SetSQL(const QString& text) {
    // The same text with a prepared statement keeps both the statement and the bound values.
    if (text == fText && fStatement)
        return;
    releaseStatement();
    fText = text;
    fConverted = convertNamedParameters(text, &fParamNames).toUtf8();
    // There is one null value for each marker.
    fParams.assign(fParamNames.size(), DbValue());
}

// The text is passed to the engine unchanged, with paramCount positional markers named "0", "1"
// and so on.
void Query::SetRawSQL(const QString& text, int paramCount) {
    if (text == fText && fStatement)
        return;
    releaseStatement();
    fText = text;
    fConverted = text.toUtf8();
    fParamNames.clear();
    for (int i = 0; i < paramCount; ++i)
        fParamNames.append(QString::number(i));
    fParams.assign(fParamNames.size(), DbValue());
}

void Query::SetParam(int index, const DbValue& value) {
    // An index outside the marker count throws DbError.
    if (index < 0 || index >= int(fParams.size()))
        throw DbError(QStringLiteral("bind parameter"),
                      QStringLiteral("Parameter index %1 out of range").arg(index));
    fParams[size_t(index)] = value;
}

void Query::ClearParams() {
    fParams.assign(fParamNames.size(), DbValue());
}

// Only the values are reset; the prepared statement stays for reuse.
void Query::Close() {
    ClearParams();
}

void Query::releaseStatement() {
    fInput.reset();
    // A successful free releases the statement itself. When free fails, release drops the
    // interface so that it is not lost either way.
    if (fStatement) {
        fb::Status status;
        fStatement->free(&status);
        if (status.failed())
            fStatement->release();
        fStatement = nullptr;
    }
}

int Query::dialect() const {
    return fConnection.dialect();
}

// The statement is prepared in the connection's transaction and dialect. The connection must be
// open, or DbError is thrown.
void Query::prepare() {
    if (fStatement)
        return;
    if (!fConnection.Connected())
        throw DbError(QStringLiteral("prepare"), QStringLiteral("The connection is not open"));
    fb::Status status;
    IStatement* stmt = fConnection.attachment()->prepare(
        &status, fConnection.transaction(), 0, fConverted.constData(),
        unsigned(fConnection.dialect()), IStatement::PREPARE_PREFETCH_METADATA);
    status.check("prepare");
    fStatement = stmt;
}

void Query::buildInput() {
    // A statement without markers runs with no input message.
    if (fParams.empty()) {
        fInput.reset();
        return;
    }
    // The types of this round of values.
    std::vector<ColumnType> signature;
    signature.reserve(fParams.size());
    IMessageMetadata* declared = nullptr;
    for (size_t i = 0; i < fParams.size(); ++i) {
        const DbValue& v = fParams[i];
        ColumnType t;
        switch (v.kind()) {
        case DbValue::Kind::Int32:
            t.type = SQL_LONG;
            t.length = 4;
            break;
        case DbValue::Kind::Int64:
            t.type = SQL_INT64;
            t.length = 8;
            break;
        case DbValue::Kind::Double:
            t.type = SQL_DOUBLE;
            t.length = 8;
            break;
        case DbValue::Kind::Text:
            t.type = SQL_VARYING;
            t.length = roundUpText(v.textValue().toUtf8().size());
            t.charSet = 4; // UTF8: Firebird transliterates to the column's character set
            break;
        case DbValue::Kind::Date:
            t.type = SQL_TYPE_DATE;
            t.length = 4;
            break;
        case DbValue::Kind::Timestamp:
            t.type = SQL_TIMESTAMP;
            t.length = 8;
            break;
        case DbValue::Kind::Column:
            t = v.columnType();
            break;
        // A null has no type of its own. It takes the statement's declared type for that marker,
        // and the statement's metadata is fetched at most once per round.
        case DbValue::Kind::Null: {
            // A null travels in the type the statement declares for that marker.
            fb::Status status;
            if (!declared) {
                declared = fStatement->getInputMetadata(&status);
                status.check("describe parameters");
            }
            t.type = declared->getType(&status, unsigned(i));
            t.subType = declared->getSubType(&status, unsigned(i));
            t.length = declared->getLength(&status, unsigned(i));
            t.scale = declared->getScale(&status, unsigned(i));
            t.charSet = declared->getCharSet(&status, unsigned(i));
            status.check("describe parameter");
            break;
        }
        }
        signature.push_back(t);
    }
    if (declared)
        declared->release();

    // The metadata, offsets and buffer are rebuilt only when a type or text band changed since the
    // last round. For example, a per-row delete on one key type builds them once.
    if (!fInput || fInput->signature != signature) {
        auto input = std::make_unique<Input>();
        fb::Status status;
        IMetadataBuilder* builder =
            fb::master()->getMetadataBuilder(&status, unsigned(signature.size()));
        status.check("metadata builder");
        std::unique_ptr<IMetadataBuilder, fb::Releaser<IMetadataBuilder>> guard(builder);
        for (unsigned i = 0; i < signature.size(); ++i) {
            const ColumnType& t = signature[i];
            // The low bit of a Firebird type code marks the value as nullable, so every input
            // field can carry a null flag.
            builder->setType(&status, i, t.type | 1);
            builder->setSubType(&status, i, t.subType);
            builder->setLength(&status, i, t.length);
            builder->setScale(&status, i, t.scale);
            builder->setCharSet(&status, i, t.charSet);
        }
        status.check("describe input");
        input->metadata = builder->getMetadata(&status);
        status.check("build input metadata");
        const unsigned count = unsigned(signature.size());
        for (unsigned i = 0; i < count; ++i) {
            input->offsets.push_back(input->metadata->getOffset(&status, i));
            input->nullOffsets.push_back(input->metadata->getNullOffset(&status, i));
        }
        const unsigned length = input->metadata->getMessageLength(&status);
        status.check("input layout");
        input->buffer.assign(length, 0);
        input->signature = std::move(signature);
        fInput = std::move(input);
    }

    unsigned char* buffer = fInput->buffer.data();
    for (size_t i = 0; i < fParams.size(); ++i) {
        const DbValue& v = fParams[i];
        unsigned char* field = buffer + fInput->offsets[i];
        // A null keeps whatever bytes its field held before; only the flag of -1 tells the engine
        // to ignore them.
        const ISC_SHORT nullFlag = v.isNull() ? -1 : 0;
        std::memcpy(buffer + fInput->nullOffsets[i], &nullFlag, sizeof nullFlag);
        switch (v.kind()) {
        case DbValue::Kind::Null:
            break;
        case DbValue::Kind::Int32: {
            const ISC_LONG x = ISC_LONG(v.integer());
            std::memcpy(field, &x, sizeof x);
            break;
        }
        case DbValue::Kind::Int64: {
            const ISC_INT64 x = v.integer();
            std::memcpy(field, &x, sizeof x);
            break;
        }
        case DbValue::Kind::Double: {
            const double x = v.realValue();
            std::memcpy(field, &x, sizeof x);
            break;
        }
        // The field starts with a 2-byte length followed by the UTF-8 bytes. roundUpText made the
        // field at least that long.
        case DbValue::Kind::Text: {
            const QByteArray bytes = v.textValue().toUtf8();
            const ISC_USHORT len = ISC_USHORT(bytes.size());
            std::memcpy(field, &len, sizeof len);
            std::memcpy(field + sizeof len, bytes.constData(), size_t(bytes.size()));
            break;
        }
        case DbValue::Kind::Date: {
            const ISC_DATE d = encodeDate(v.dateTime().date());
            std::memcpy(field, &d, sizeof d);
            break;
        }
        case DbValue::Kind::Timestamp: {
            ISC_TIMESTAMP ts;
            ts.timestamp_date = encodeDate(v.dateTime().date());
            ts.timestamp_time = encodeTime(v.dateTime().time());
            std::memcpy(field, &ts, sizeof ts);
            break;
        }
        // A Column value is copied as raw bytes in the column type it carries.
        case DbValue::Kind::Column:
            std::memcpy(field, v.raw().constData(), size_t(v.raw().size()));
            break;
        }
    }
}

quint64 Query::ExecSQL() {
    prepare();
    buildInput();
    fb::Status status;
    IMessageMetadata* in = fInput ? fInput->metadata : nullptr;
    void* inBuffer = fInput ? fInput->buffer.data() : nullptr;
    // A cancel requested while no statement was running is raised here, before the engine call
    // starts.
    fConnection.takeCancel();
    fStatement->execute(&status, fConnection.transaction(), in, inBuffer, nullptr, nullptr);
    status.check("execute");
    // A failure to count the affected rows yields 0 rather than an error, since the statement
    // itself already succeeded.
    const quint64 affected = fStatement->getAffectedRecords(&status);
    if (status.failed())
        return 0;
    return affected;
}

// Collects every row, keeping the first keepColumns columns; a negative keepColumns keeps all of
// them.
ResultSet Query::Open(int keepColumns) {
    ResultSet rs;
    fetchRows(rs, keepColumns, nullptr);
    return rs;
}

// The handler sees a ResultSet that holds only the current row, which is overwritten by the next
// fetch.
void Query::Fetch(const RowHandler& onRow, int keepColumns) {
    ResultSet row;
    fetchRows(row, keepColumns, &onRow);
}

void Query::fetchRows(ResultSet& rs, int keepColumns, const RowHandler* onRow) {
    prepare();
    buildInput();
    fb::Status status;
    IMessageMetadata* out = fStatement->getOutputMetadata(&status);
    status.check("describe columns");
    std::unique_ptr<IMessageMetadata, fb::Releaser<IMessageMetadata>> outGuard(out);

    const unsigned count = out->getCount(&status);
    status.check("describe columns");
    // For example, with count 5, keepColumns 2 keeps 2 columns, keepColumns 9 keeps 5, and -1
    // keeps 5.
    const unsigned kept = keepColumns < 0 ? count : qMin(count, unsigned(keepColumns));
    unsigned slotOffset = 0;
    for (unsigned i = 0; i < kept; ++i) {
        ResultSet::Column c;
        c.name = QString::fromUtf8(out->getAlias(&status, i));
        // The nullable bit is cleared so that stored types compare as plain type codes.
        c.type.type = out->getType(&status, i) & ~1u;
        c.type.subType = out->getSubType(&status, i);
        c.type.length = out->getLength(&status, i);
        c.type.scale = out->getScale(&status, i);
        c.type.charSet = out->getCharSet(&status, i);
        c.sourceOffset = out->getOffset(&status, i);
        c.sourceNullOffset = out->getNullOffset(&status, i);
        status.check("describe column");
        c.slotOffset = slotOffset;
        // Each slot holds one null byte, then the field's bytes. A varying field adds 2 bytes for
        // its length prefix, because getLength excludes it. For example, a varying length of 40
        // gives a 43-byte slot.
        c.slotSize = 1 + c.type.length + (c.type.type == SQL_VARYING ? 2 : 0);
        slotOffset += c.slotSize;
        rs.fColumns.push_back(c);
    }
    rs.fRowStride = slotOffset;
    const unsigned messageLength = out->getMessageLength(&status);
    status.check("describe columns");
    std::vector<unsigned char> message(messageLength);

    IMessageMetadata* in = fInput ? fInput->metadata : nullptr;
    void* inBuffer = fInput ? fInput->buffer.data() : nullptr;
    fConnection.takeCancel();
    IResultSet* cursor =
        fStatement->openCursor(&status, fConnection.transaction(), in, inBuffer, out, 0);
    status.check("open cursor");
    std::unique_ptr<IResultSet, fb::Releaser<IResultSet>> cursorGuard(cursor);
    for (;;) {
        // Checking before each fetch lets a cancel that arrives between rows stop a long read.
        fConnection.takeCancel();
        const int r = cursor->fetchNext(&status, message.data());
        status.check("fetch");
        if (r != IStatus::RESULT_OK)
            break;
        // In callback mode the buffer holds one row at a time, so memory stays flat however many
        // rows come back.
        if (onRow)
            rs.fData.clear();
        const size_t base = rs.fData.size();
        rs.fData.resize(base + rs.fRowStride);
        char* row = rs.fData.data() + base;
        for (const auto& c : rs.fColumns) {
            ISC_SHORT nullFlag;
            std::memcpy(&nullFlag, message.data() + c.sourceNullOffset, sizeof nullFlag);
            row[c.slotOffset] = nullFlag ? 1 : 0;
            std::memcpy(row + c.slotOffset + 1, message.data() + c.sourceOffset, c.slotSize - 1);
        }
        if (onRow)
            (*onRow)(rs);
    }
    // A successful close releases the cursor, so the guard must let go of it. On failure the guard
    // releases the cursor, and check then throws.
    cursor->close(&status);
    if (!status.failed())
        static_cast<void>(cursorGuard.release()); // close() released the cursor
    status.check("close cursor");
}

} // namespace db
