/*
 * Reads the rows a ResultSet keeps and turns them into usable values. Each kept row takes
 * fRowStride bytes of fData, and slot() finds one column's part of it: a first byte that is
 * nonzero for null, then the value's bytes copied from the fetched message. The as... readers
 * decode those bytes into Qt types, value() copies them unchanged for binding back, and plain()
 * goes through toPlain, which gives a lossless PlainValue whose kind plainColumnType names for the
 * same column type. A conversion that cannot be made raises DbError through conversionError.
 */
#include "db/ResultSet.h"

#include "db/DbError.h"
#include "db/FbApi.h"

#include <cmath>
#include <cstring>

namespace db {

namespace {

// Values sit at arbitrary offsets in a row, so they are copied out with memcpy rather than read
// through a cast pointer.
template <typename T> T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

QDate decodeDate(ISC_DATE d) {
    unsigned y = 0, m = 0, day = 0;
    fb::util()->decodeDate(d, &y, &m, &day);
    return QDate(int(y), int(m), int(day));
}

QTime decodeTime(ISC_TIME t) {
    unsigned h = 0, m = 0, s = 0, f = 0;
    fb::util()->decodeTime(t, &h, &m, &s, &f);
    // Firebird's fraction is in ten-thousandths of a second and QTime takes milliseconds: 1234
    // becomes 123 ms.
    return QTime(int(h), int(m), int(s), int(f / 10));
}

// Turns a column scale into its factor: 2 gives 100.
qint64 pow10(int n) {
    qint64 r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

constexpr unsigned charSetOctets = 1;

// Digits written straight into the text: a million rows are a few million values, and a
// formatted print costs more per value than the rest of the archiving together.
char* putDigits(char* p, unsigned value, int width) {
    // Fills the field from its last digit back, padding with zeros: 7 at width 2 gives "07".
    for (int i = width - 1; i >= 0; --i) {
        p[i] = char('0' + value % 10);
        value /= 10;
    }
    return p + width;
}

// "hh:mm:ss", with the ten-thousandths of a second Firebird keeps when there are any.
void appendTime(ISC_TIME t, QByteArray& out) {
    constexpr unsigned perSecond = 10000; // ten-thousandths
    // Example: 45296 seconds and a fraction of 5 print as "12:34:56.0005".
    const unsigned seconds = t / perSecond;
    const unsigned fraction = t % perSecond;
    char text[16];
    char* p = putDigits(text, seconds / 3600, 2);
    *p++ = ':';
    p = putDigits(p, seconds / 60 % 60, 2);
    *p++ = ':';
    p = putDigits(p, seconds % 60, 2);
    if (fraction) {
        *p++ = '.';
        p = putDigits(p, fraction, 4);
    }
    out.append(text, p - text);
}

// "yyyy-mm-dd": Firebird counts days from 17 November 1858, the day of Julian day 2400001.
void appendDate(ISC_DATE d, QByteArray& out) {
    int y = 0, m = 0, day = 0;
    QDate::fromJulianDay(qint64(d) + 2400001).getDate(&y, &m, &day);
    // Four digits cannot hold a year outside 1 to 9999, so such a date takes Qt's ISO text
    // instead.
    if (y < 1 || y > 9999) {
        out.append(QDate::fromJulianDay(qint64(d) + 2400001).toString(Qt::ISODate).toLatin1());
        return;
    }
    char text[16];
    char* p = putDigits(text, unsigned(y), 4);
    *p++ = '-';
    p = putDigits(p, unsigned(m), 2);
    *p++ = '-';
    p = putDigits(p, unsigned(day), 2);
    out.append(text, p - text);
}

// The exact decimal of a scaled whole number: "-12.3400" for -123400 at scale -4.
void appendDecimal(qint64 v, int scale, QByteArray& out) {
    // The magnitude as unsigned, so the smallest 64-bit number has one too.
    quint64 a = v < 0 ? quint64(0) - quint64(v) : quint64(v);
    char text[48];
    char* end = text + sizeof text;
    char* p = end;
    // Built from the end backwards: -scale fraction digits, the point, then at least one whole
    // digit. 5 at scale -2 gives "0.05".
    for (int i = 0; i < -scale; ++i) {
        *--p = char('0' + a % 10);
        a /= 10;
    }
    *--p = '.';
    do {
        *--p = char('0' + a % 10);
        a /= 10;
    } while (a);
    if (v < 0)
        *--p = '-';
    out.append(p, end - p);
}

void toPlain(const ColumnType& c, const char* p, PlainValue& out) {
    // Keeps the buffer: one value after another reuses it.
    out.bytes.resize(0);
    switch (c.type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        const qint64 v = c.type == SQL_SHORT  ? load<ISC_SHORT>(p)
                         : c.type == SQL_LONG ? load<ISC_LONG>(p)
                                              : load<ISC_INT64>(p);
        // A non-negative scale stays a whole number: 12 at scale 2 becomes 1200. A negative one
        // becomes decimal text, so no digit is lost to a double.
        if (c.scale >= 0) {
            out.kind = PlainValue::Kind::Integer;
            out.integer = v * pow10(c.scale);
        } else {
            out.kind = PlainValue::Kind::Text;
            appendDecimal(v, c.scale, out.bytes);
        }
        return;
    }
    case SQL_BOOLEAN:
        out.kind = PlainValue::Kind::Integer;
        out.integer = p[0] ? 1 : 0;
        return;
    case SQL_FLOAT:
        out.kind = PlainValue::Kind::Real;
        out.real = load<float>(p);
        return;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        out.kind = PlainValue::Kind::Real;
        out.real = load<double>(p);
        return;
    case SQL_TEXT: {
        qsizetype n = c.length;
        // Octet text is raw bytes, so its trailing blanks are data and stay.
        if (c.charSet == charSetOctets) {
            out.kind = PlainValue::Kind::Bytes;
        } else {
            // Fixed-width text comes padded with blanks.
            out.kind = PlainValue::Kind::Text;
            while (n > 0 && p[n - 1] == ' ')
                --n;
        }
        out.bytes.append(p, n);
        return;
    }
    case SQL_VARYING:
        out.kind = c.charSet == charSetOctets ? PlainValue::Kind::Bytes : PlainValue::Kind::Text;
        // The value starts with a 2-byte length, capped here at the declared length.
        out.bytes.append(p + 2, qMin<qsizetype>(load<ISC_USHORT>(p), c.length));
        return;
    case SQL_TYPE_DATE:
        out.kind = PlainValue::Kind::Text;
        appendDate(load<ISC_DATE>(p), out.bytes);
        return;
    case SQL_TYPE_TIME:
        out.kind = PlainValue::Kind::Text;
        appendTime(load<ISC_TIME>(p), out.bytes);
        return;
    case SQL_TIMESTAMP: {
        const auto ts = load<ISC_TIMESTAMP>(p);
        out.kind = PlainValue::Kind::Text;
        appendDate(ts.timestamp_date, out.bytes);
        out.bytes.append(' ');
        appendTime(ts.timestamp_time, out.bytes);
        return;
    }
    case SQL_BLOB:
        out.kind =
            c.subType == isc_blob_text ? PlainValue::Kind::TextBlob : PlainValue::Kind::BinaryBlob;
        // Only the blob's 8-byte id is kept; its contents are not read here.
        out.bytes.append(p, sizeof(ISC_QUAD));
        return;
    case SQL_NULL:
        out.kind = PlainValue::Kind::Null;
        return;
    // Any type without a case here, such as a time zone type, raises DbError rather than returning
    // an empty value.
    default:
        throw DbError(QStringLiteral("read column"),
                      QStringLiteral("A value of Firebird type %1 has no plain form").arg(c.type));
    }
}

} // namespace

// Names the column type that matches the kind toPlain gives each value of this type: scaled
// integers are TEXT because they arrive as decimal text. Dates, times and timestamps fall to TEXT,
// as toPlain writes them as text.
QString plainColumnType(const ColumnType& type) {
    switch (type.type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        return type.scale >= 0 ? QStringLiteral("INTEGER") : QStringLiteral("TEXT");
    case SQL_BOOLEAN:
        return QStringLiteral("INTEGER");
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return QStringLiteral("REAL");
    case SQL_TEXT:
    case SQL_VARYING:
        return type.charSet == charSetOctets ? QStringLiteral("BLOB") : QStringLiteral("TEXT");
    case SQL_BLOB:
        return type.subType == isc_blob_text ? QStringLiteral("TEXT") : QStringLiteral("BLOB");
    default:
        return QStringLiteral("TEXT");
    }
}

// A value read from a column goes through toPlain, as plain() does; values bound by the program
// map directly, and a null leaves out at its default.
PlainValue plainValue(const DbValue& value) {
    PlainValue out;
    switch (value.kind()) {
    case DbValue::Kind::Column:
        toPlain(value.columnType(), value.raw().constData(), out);
        break;
    case DbValue::Kind::Int32:
    case DbValue::Kind::Int64:
        out.kind = PlainValue::Kind::Integer;
        out.integer = value.integer();
        break;
    case DbValue::Kind::Double:
        out.kind = PlainValue::Kind::Real;
        out.real = value.realValue();
        break;
    case DbValue::Kind::Text:
        out.kind = PlainValue::Kind::Text;
        out.bytes = value.textValue().toUtf8();
        break;
    case DbValue::Kind::Null:
        break;
    case DbValue::Kind::Date:
    case DbValue::Kind::Timestamp:
        throw DbError(QStringLiteral("read column"),
                      QStringLiteral("A bound date has no plain form"));
    }
    return out;
}

void ResultSet::plain(qsizetype row, int col, PlainValue& out) const {
    const char* s = slot(row, col);
    // The slot's first byte is the null flag; the value begins right after it.
    if (s[0]) {
        out.kind = PlainValue::Kind::Null;
        return;
    }
    toPlain(fColumns[size_t(col)].type, s + 1, out);
}

int ResultSet::columnIndex(const QString& name) const {
    // Linear scan; with two columns of the same name the first one wins.
    for (size_t i = 0; i < fColumns.size(); ++i) {
        if (fColumns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

const char* ResultSet::slot(qsizetype row, int col) const {
    if (row < 0 || row >= rowCount() || col < 0 || col >= columnCount())
        throw DbError(QStringLiteral("read column"),
                      QStringLiteral("Row %1, column %2 out of range").arg(row).arg(col));
    // Example: with a stride of 13, row 2 of a column at slot offset 5 begins at byte 31.
    return fData.data() + size_t(row) * fRowStride + fColumns[size_t(col)].slotOffset;
}

bool ResultSet::isNull(qsizetype row, int col) const {
    return slot(row, col)[0] != 0;
}

DbValue ResultSet::value(qsizetype row, int col) const {
    const char* s = slot(row, col);
    if (s[0])
        return DbValue::null();
    const Column& c = fColumns[size_t(col)];
    // Copies the value bytes without the null flag, so the DbValue holds the same bytes the
    // message held.
    return DbValue::column(c.type, QByteArray(s + 1, int(c.slotSize - 1)));
}

void ResultSet::conversionError(int col, const char* target) const {
    throw DbError(QStringLiteral("read column"),
                  QStringLiteral("Column %1 cannot be read as %2")
                      .arg(fColumns[size_t(col)].name, QLatin1String(target)));
}

qint64 ResultSet::asInt64(qsizetype row, int col) const {
    const char* s = slot(row, col);
    if (s[0])
        return 0;
    const Column& c = fColumns[size_t(col)];
    const char* p = s + 1;
    qint64 v = 0;
    switch (c.type.type) {
    case SQL_SHORT:
        v = load<ISC_SHORT>(p);
        break;
    case SQL_LONG:
        v = load<ISC_LONG>(p);
        break;
    case SQL_INT64:
        v = load<ISC_INT64>(p);
        break;
    case SQL_DOUBLE:
        // A dialect-1 database keeps its wide whole numbers as doubles (exact to 2^53).
        return qint64(std::llround(load<double>(p)));
    case SQL_TEXT:
    case SQL_VARYING: {
        bool ok = false;
        v = asString(row, col).trimmed().toLongLong(&ok);
        if (!ok)
            conversionError(col, "an integer");
        return v;
    }
    default:
        conversionError(col, "an integer");
    }
    if (c.type.scale < 0)
        v /= pow10(-c.type.scale);
    return v;
}

qint32 ResultSet::asInt32(qsizetype row, int col) const {
    const qint64 v = asInt64(row, col);
    // The range is checked on the 64-bit value, so a wider number raises DbError instead of
    // wrapping.
    if (v < INT32_MIN || v > INT32_MAX)
        conversionError(col, "a 32-bit integer");
    return qint32(v);
}

QDateTime ResultSet::asDateTime(qsizetype row, int col) const {
    const char* s = slot(row, col);
    if (s[0])
        return QDateTime();
    const Column& c = fColumns[size_t(col)];
    const char* p = s + 1;
    switch (c.type.type) {
    case SQL_TIMESTAMP: {
        const auto ts = load<ISC_TIMESTAMP>(p);
        return QDateTime(decodeDate(ts.timestamp_date), decodeTime(ts.timestamp_time));
    }
    case SQL_TYPE_DATE:
        // A date alone becomes midnight of that day.
        return QDateTime(decodeDate(load<ISC_DATE>(p)), QTime(0, 0));
    default:
        // conversionError never returns, so no value is needed after the switch.
        conversionError(col, "a date");
    }
}

QString ResultSet::asString(qsizetype row, int col) const {
    const char* s = slot(row, col);
    if (s[0])
        return QString();
    const Column& c = fColumns[size_t(col)];
    const char* p = s + 1;
    switch (c.type.type) {
    case SQL_TEXT: {
        // Fixed-width text comes padded with blanks.
        qsizetype n = c.type.length;
        while (n > 0 && p[n - 1] == ' ')
            --n;
        return QString::fromUtf8(p, n);
    }
    case SQL_VARYING: {
        const auto len = load<ISC_USHORT>(p);
        return QString::fromUtf8(p + 2, qMin<qsizetype>(len, c.type.length));
    }
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        const char* q = p;
        qint64 v = c.type.type == SQL_SHORT  ? load<ISC_SHORT>(q)
                   : c.type.type == SQL_LONG ? load<ISC_LONG>(q)
                                             : load<ISC_INT64>(q);
        if (c.type.scale >= 0)
            return QString::number(v);
        const qint64 div = pow10(-c.type.scale);
        // The sign goes apart from the digits because a whole part of 0 has none: -5 at scale -2
        // gives "-" + "0" + "." + "05".
        const QString sign = v < 0 ? QStringLiteral("-") : QString();
        const qint64 a = v < 0 ? -v : v;
        return sign + QString::number(a / div) + QLatin1Char('.') +
               QString::number(a % div).rightJustified(-c.type.scale, QLatin1Char('0'));
    }
    case SQL_FLOAT:
        return QString::number(load<float>(p));
    case SQL_DOUBLE:
        // Fifteen significant digits, which a double always holds exactly.
        return QString::number(load<double>(p), 'g', 15);
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
        // A date goes through asDateTime, so it prints with a midnight time part.
        return asDateTime(row, col).toString(Qt::ISODateWithMs);
    case SQL_TYPE_TIME:
        return decodeTime(load<ISC_TIME>(p)).toString(Qt::ISODateWithMs);
    case SQL_BOOLEAN:
        // Any other type, a blob among them, raises DbError instead.
        return p[0] ? QStringLiteral("true") : QStringLiteral("false");
    default:
        conversionError(col, "text");
    }
}

} // namespace db
