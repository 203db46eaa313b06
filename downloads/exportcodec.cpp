/*
 * Turns an operator's codec choice and an exporter's error code into entries of fixed tables, and
 * shows the error text in a message box. Both lookups have a fallback: an unknown codec text gives
 * the first row, an unknown code a general sentence. error_parse is the slot that takes a code and
 * gets its sentence from export_error_text.
 */
#include "downloads/exportcodec.h"

#include "core/dialog_answers.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <array>

const QList<ExportCodec> &export_codec_table()
{
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid. The first row is also the fallback of export_codec_for.
    static const QList<ExportCodec> table = {
        {QStringLiteral("H.264"), QStringLiteral("libx264"), QStringLiteral(".mp4"),
         QStringLiteral("H264")},
        {QStringLiteral("H.265"), QStringLiteral("hevc"), QStringLiteral(".mp4"),
         QStringLiteral("H265")},
        {QStringLiteral("MJPEG"), QStringLiteral("mjpeg"), QStringLiteral(".avi"),
         QStringLiteral("MJPEG")},
        {QStringLiteral("VP9"), QStringLiteral("vp9"), QStringLiteral(".webm"),
         QStringLiteral("VP9")},
        {QStringLiteral("RAW"), QStringLiteral("raw"), QStringLiteral(".orvane"),
         QStringLiteral("RAW")},
    };
    return table;
}

ExportCodec export_codec_for(const QString &text)
{
    const QList<ExportCodec> &table = export_codec_table();
    for (const ExportCodec &row : table) {
        // The label may stand anywhere in the text: "h.265 (mp4)" gives the hevc row. The dot
        // counts, so "H265" matches no label and ends at the H.264 row.
        if (text.contains(row.label, Qt::CaseInsensitive))
            return row;
    }
    return table.first();
}

QString export_error_text(int code)
{
    // The position is the code: a sentence inserted in the middle would shift the meaning of each
    // code after it.
    static const std::array<const char *, 34> texts = {
        "Heure de début d'exportation introuvable.",
        "Heure de fin d'exportation introuvable.",
        "Erreur à l'initialisation de l'export.",
        "Erreur de format du fichier d'export.",
        "Erreur d'initialisation de l'encodeur. #1",
        "Erreur d'initialisation de l'encodeur. #2",
        "Erreur d'initialisation de l'encodeur. #3",
        "Erreur d'initialisation de l'encodeur. #4",
        "Le fichier d'export n'a pas pu être ouvert.",
        "L'intervalle selectionnée ne contient pas de vidéo.",
        "Erreur lors du parsing des données.",
        "Erreur réseau.",
        "Période invalide.",
        "Erreur de récupération des données vidéos.",
        "REMUX : Erreur sur l'ouverture des données d'entrées.",
        "REMUX : Echec de récupération des informations de flux.",
        "REMUX : Echec de création du contexte de sortie.",
        "REMUX : Echec de création du flux de sortie.",
        "REMUX : Echec de copie des paramêtres",
        "REMUX : Error lors de l'ouverture du fichier de sortie.",
        "REMUX : Echec d'écriture de l'en-tete de sortie.",
        "Erreur d'archivage du fichier descripteur.",
        "Erreur d'archivage du fichier vidéo.",
        "Erreur de suppression du fichier descripteur après archivage.",
        "Erreur de suppression du fichier vidéo après archivage.",
        "Fichier descripteur manquant.",
        "Fichier vidéo manquant.",
        "Echec de création de l'archive.",
        "Archive déjà existante.",
        "Erreur sur le décodage des données du fichier.",
        "Erreur sur l'ouverture du fichier.",
        "Echec de vérification d'intégrité de l'archive.",
        "Echec d'ouverture du fichier.",
        "Arrêt de l'utilisateur.",
    };
    // -1 reads index 0, -12 index 11 ("Erreur réseau.") and -34 index 33; 0, positive codes and
    // -35 fall through.
    if (code <= -1 && code >= -static_cast<int>(texts.size()))
        return QString::fromUtf8(texts[static_cast<size_t>(-code - 1)]);
    return QStringLiteral("Erreur inconnue.");
}

export_error::export_error(QWidget *widget) : QObject(nullptr), m_widget(widget) {}

void export_error::error_parse(int code)
{
    // The widget is a row or a dialog that may go while the box is open: the box goes with it.
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("Erreur de paramétrage"),
                        export_error_text(code), QMessageBox::Ok, m_widget.data());
    dialog_answers::answer_now(box);
    // When the widget took the box with it, the pointer is null by now and this does nothing.
    delete box;
}
