// The queue halves of the transcode and transmit page and its resume. These bodies only log:
// the queues replace this file.
#include "transcode/zt_transcode_presentation.h"

#include "core/debug_log.h"

namespace {

// The text goes through QLatin1String, so it has to be a null-terminated Latin-1 string; the
// callers pass literals.
void not_available(const char *what)
{
    debug_log(QStringLiteral("[WARN] ZTTranscode display :: ") + QLatin1String(what) +
              QStringLiteral(" :: not available in this build"));
}

} // namespace

// The resume half defines this same method, and a program can link only one definition of it, so
// the two cannot be built together.
void ZT_Transcode_presentation::check_app_log()
{
    not_available("check_app_log");
}

void ZT_Transcode_presentation::convert_jpeg(QString, QString, QString, QString)
{
    not_available("convert_jpeg");
}

// Both overloads log the same name, so a log line does not tell which of them was called.
void ZT_Transcode_presentation::transmit_data(QString, QString, QString)
{
    not_available("transmit_data");
}

void ZT_Transcode_presentation::transmit_data(QString, QString, QString, QString, QString, QString)
{
    not_available("transmit_data");
}

void ZT_Transcode_presentation::transmit_jpeg_data(QString, QString, QString, QString, QString,
                                                   QString)
{
    not_available("transmit_jpeg_data");
}

void ZT_Transcode_presentation::transcode_data()
{
    not_available("transcode_data");
}

// No test object is created here, so no test_ok signal follows and transcode_data is not reached
// from this slot.
void ZT_Transcode_presentation::transcode_test_connection()
{
    not_available("transcode_test_connection");
}

// The row widget passed in is left as it is, and no next source is started.
void ZT_Transcode_presentation::transcode_finished(QString, QWidget *)
{
    not_available("transcode_finished");
}

void ZT_Transcode_presentation::transcode_error(QString, QWidget *)
{
    not_available("transcode_error");
}

void ZT_Transcode_presentation::transcode_minute_finished(QString, QString, QWidget *)
{
    not_available("transcode_minute_finished");
}

void ZT_Transcode_presentation::transmit_finished(QString, QString, QWidget *)
{
    not_available("transmit_finished");
}

void ZT_Transcode_presentation::transmit_error(QString, QString, QWidget *)
{
    not_available("transmit_error");
}

// p_transmit_paused keeps its value here; the call leaves only its log line.
void ZT_Transcode_presentation::pause_transmit()
{
    not_available("pause_transmit");
}

void ZT_Transcode_presentation::stop_transmit()
{
    not_available("stop_transmit");
}

void ZT_Transcode_presentation::retry_transmit()
{
    not_available("retry_transmit");
}

// The waiting list and the transcoder table stay as they were, and the operator is not asked to
// confirm.
void ZT_Transcode_presentation::stop_transcode()
{
    not_available("stop_transcode");
}

void ZT_Transcode_presentation::retry_transcode()
{
    not_available("retry_transcode");
}
