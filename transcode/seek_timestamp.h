#pragma once

#include <QDateTime>
#include <QString>

// Whether an index line's time stamp reads as "yyyyMMddHHmmsszzz". The common shape, 17 digits,
// is checked without the format parser, which costs far more per line than the rest of the line
// does; any other text goes through the parser itself.
inline bool is_seek_timestamp(const QString &text)
{
    if (text.size() == 17) {
        int digits[17];
        bool plain = true;
        for (int i = 0; i < 17 && plain; ++i) {
            const QChar c = text.at(i);
            plain = c >= QLatin1Char('0') && c <= QLatin1Char('9');
            digits[i] = c.unicode() - '0';
        }
        if (plain) {
            const auto number = [&digits](int from, int count) {
                int value = 0;
                for (int i = from; i < from + count; ++i)
                    value = value * 10 + digits[i];
                return value;
            };
            const QDate date(number(0, 4), number(4, 2), number(6, 2));
            const QTime time(number(8, 2), number(10, 2), number(12, 2), number(14, 3));
            return date.isValid() && time.isValid() && QDateTime(date, time).isValid();
        }
    }
    return QDateTime::fromString(text, QStringLiteral("yyyyMMddHHmmsszzz")).isValid();
}
