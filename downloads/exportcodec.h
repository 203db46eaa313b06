#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

// One row of the export codec table: the format the operator picks, the FFmpeg encoder it
// becomes ("raw" copies instead of encoding), the file extension and the short name put into
// export file names.
struct ExportCodec
{
    QString label;
    QString encoder;
    QString extension; // with its leading dot
    QString short_name;

    friend bool operator==(const ExportCodec &, const ExportCodec &) = default;
};

// The five rows in table order; built once, never changed.
const QList<ExportCodec> &export_codec_table();

// The first row whose label occurs in text (case-insensitive); the H.264 row when none does.
ExportCodec export_codec_for(const QString &text);

// The French text of an export error code (-1 to -34); "Erreur inconnue." for any other value.
QString export_error_text(int code);

// Shows export error codes in a message box over the given widget (not owned).
class export_error : public QObject
{
    Q_OBJECT

public:
    explicit export_error(QWidget *widget);

public slots:
    void error_parse(int code);

private:
    QPointer<QWidget> m_widget;
};
