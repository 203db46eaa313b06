// The resume of the transcode and transmit page: what the transmission log still holds is
// queued again when the page is built.
#include "transcode/zt_transcode_presentation.h"

#include "core/debug_log.h"
#include "transcode/zt_queue_rows.h"
#include "transcode/zt_transcode.h"
#include "transcode/zt_transmission_rules.h"
#include "transcode/zt_transmitter.h"

// The plan is made for this page's holder name, so p_holder has to be set before the call.
void ZT_Transcode_presentation::check_app_log()
{
    queue_resumed(plan_resume(p_holder));
}

void ZT_Transcode_presentation::take_up_released_work()
{
    queue_resumed(plan_resume(p_holder, true));
}

// Steps run in their given order and go through the same entry points as the transmission button,
// so resumed work gets the same rows and log entries.
void ZT_Transcode_presentation::queue_resumed(const QList<ResumeStep> &steps)
{
    for (const ResumeStep &step : steps) {
        switch (step.kind) {
        case ResumeStep::Transcode:
            transcode_file(step.origin, step.server.server, step.server.port, step.server.code,
                           step.datetime);
            // transcode_file starts a thread only when its source is alone in the list. Starting
            // the head again covers a list that already had entries; start() does nothing on a
            // thread that is running.
            if (!p_filename_waiting_list.isEmpty()) {
                if (ZT_Transcode *thread =
                        p_transcode_threads.value(p_filename_waiting_list.first()))
                    thread->start(QThread::InheritPriority);
            }
            break;
        case ResumeStep::TransmitPicture:
            transmit_jpeg_data(step.origin, step.path, step.server.server, step.server.port,
                               step.server.code, step.datetime);
            break;
        case ResumeStep::TransmitRecording:
            transmit_data(step.origin, step.path, step.server.server, step.server.port,
                          step.server.code, step.datetime);
            break;
        }
        // Pictures and recordings share one transmit queue, so its head is started here for both
        // kinds.
        if (step.kind != ResumeStep::Transcode && !p_ztvideo_filename_waiting_list.isEmpty()) {
            if (ZT_Transmitter *transmitter =
                    p_transmitters.value(p_ztvideo_filename_waiting_list.first()))
                transmitter->start(QThread::InheritPriority);
        }
    }
}

void ZT_Transcode_presentation::release_queues()
{
    // Failed transcoders are still in this table, waiting for a retry, so they are released here
    // too.
    for (ZT_Transcode *transcoder : std::as_const(p_transcode_threads)) {
        if (!transcoder)
            continue;
        transcoder->stop();
        transcoder->quit();
        zt_queue_rows::release_when_finished(transcoder);
    }
    // Once the table is empty, a late signal from a released transcoder fails the sender check in
    // the slots and is dropped.
    p_transcode_threads.clear();
    for (ZT_Transmitter *transmitter : std::as_const(p_transmitters)) {
        if (!transmitter)
            continue;
        transmitter->stop_after_answer();
        zt_queue_rows::release_when_finished(transmitter);
    }
    p_transmitters.clear();
}
