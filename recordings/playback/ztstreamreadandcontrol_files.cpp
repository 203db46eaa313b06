// Neighbouring files of the playback controller: lookup, background prefetch, switches.

#include "recordings/playback/ztstreamreadandcontrol.h"

#include "core/debug_log.h"

#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Compares canonical paths, so one file reached through a symlink or a relative path still
// matches. QFileInfo gives an empty canonical path for a file that does not exist, and the
// isEmpty() test keeps two missing files, or two default QFileInfo objects, from counting as the
// same.
bool same_file(const QFileInfo &a, const QFileInfo &b)
{
    const QString left = a.canonicalFilePath();
    return !left.isEmpty() && left == b.canonicalFilePath();
}

// The first match wins, and -1 means no match. Callers have to rule out -1 before adding 1, or a
// file outside the list would appear to have entry 0 as its next neighbour.
int index_by_canonical_path(const QList<QFileInfo> &list, const QFileInfo &file)
{
    const QString wanted = file.canonicalFilePath();
    for (int i = 0; i < list.size(); ++i) {
        if (list[i].canonicalFilePath() == wanted)
            return i;
    }
    return -1;
}

QString prefix()
{
    return QStringLiteral("[INFO] ZTStream read & control :: ");
}

} // namespace

// Returns an empty QFileInfo both when the current file is the last entry and when it is not in
// the list; step callers detect either case by the empty filePath().
QFileInfo ZTStreamReadAndControl::next_file_in_list() const
{
    const int i = index_by_canonical_path(m_file_list, m_current_seek_file);
    if (i < 0 || i + 1 >= m_file_list.size())
        return QFileInfo();
    return m_file_list[i + 1];
}

QFileInfo ZTStreamReadAndControl::previous_file_in_list() const
{
    const int i = index_by_canonical_path(m_file_list, m_current_seek_file);
    // One test covers two cases: -1 for a current file that is not in the list, and 0 for the
    // first entry, which has nothing before it.
    if (i <= 0)
        return QFileInfo();
    return m_file_list[i - 1];
}

QFuture<PlaybackSeekParse> ZTStreamReadAndControl::start_prefetch(const QFileInfo &target,
                                                                  const QString &streamId)
{
    // The task gets its own copies and nothing of the controller.
    const QString path = target.filePath();
    // The lambda captures by value, so the task stays valid if the controller switches files or
    // streams while it runs. The parse comes back only through the returned future.
    const QString stream = streamId;
    return QtConcurrent::run(QThreadPool::globalInstance(), [path, stream] {
        return ZTStreamReadAndControl::parse_seek_entries(path, stream);
    });
}

// Aims the forward prefetch at the entry after m_current_seek_file, so the current file must
// already be the new one when this is called. Call reset_forward_prefetch() first: the assignment
// below replaces the future, and a task still running would otherwise be missing from what
// wait_for_prefetches() waits for. With no next entry, target and future stay as they were.
void ZTStreamReadAndControl::triggerPrefetch(const QString &streamId)
{
    const int i = int(m_file_list.indexOf(m_current_seek_file));
    if (i < 0 || i + 1 >= m_file_list.size())
        return;
    m_forward_target = m_file_list[i + 1];
    m_forward_stream_id = streamId;
    debug_log(QStringLiteral("[DEBUG] Triggering prefetch for: ") + m_forward_target.fileName());
    m_forward_prefetch = start_prefetch(m_forward_target, streamId);
}

// Backward counterpart of triggerPrefetch(), with the same need for a reset beforehand. It looks
// the current file up by its path as written; the switches assign m_current_seek_file from list
// entries, so the strings agree.
void ZTStreamReadAndControl::triggerPrefetchPrev(const QString &streamId)
{
    int i = -1;
    for (int j = 0; j < m_file_list.size(); ++j) {
        if (m_file_list[j].filePath() == m_current_seek_file.filePath()) {
            i = j;
            break;
        }
    }
    if (i <= 0)
        return;
    m_backward_target = m_file_list[i - 1];
    m_backward_prefetch = start_prefetch(m_backward_target, streamId);
}

void ZTStreamReadAndControl::discard(QFuture<PlaybackSeekParse> &future)
{
    // cancel() does not interrupt a parse that has already begun, so the future is kept in
    // m_dropped_prefetches until its task ends. A finished one needs no waiting and is just let
    // go.
    if (future.isValid() && !future.isFinished()) {
        future.cancel();
        m_dropped_prefetches.append(future);
    }
    // A default-constructed future is not valid, which is how the ready and match checks recognise
    // that no prefetch is pending.
    future = QFuture<PlaybackSeekParse>();
    // Each reset also clears out earlier drops that have ended since, so the list does not grow
    // with every file switch.
    m_dropped_prefetches.removeIf(
        [](const QFuture<PlaybackSeekParse> &dropped) { return dropped.isFinished(); });
}

void ZTStreamReadAndControl::reset_forward_prefetch()
{
    debug_log("[INFO] ZTStream read & control :: reset Forward Prefetch");
    discard(m_forward_prefetch);
    m_forward_target = QFileInfo();
}

void ZTStreamReadAndControl::reset_backward_prefetch()
{
    debug_log("[INFO] ZTStream read & control :: reset backward Prefetch");
    discard(m_backward_prefetch);
    m_backward_target = QFileInfo();
}

// Blocks the calling thread. The two current futures stay in place, so their results can still be
// taken afterwards; only the dropped ones are forgotten.
void ZTStreamReadAndControl::wait_for_prefetches()
{
    if (m_forward_prefetch.isValid())
        m_forward_prefetch.waitForFinished();
    if (m_backward_prefetch.isValid())
        m_backward_prefetch.waitForFinished();
    for (QFuture<PlaybackSeekParse> &dropped : m_dropped_prefetches)
        dropped.waitForFinished();
    m_dropped_prefetches.clear();
}

// Says only that the task has ended. It may still have found no frames, so callers check the frame
// list of finished_result() as well.
bool ZTStreamReadAndControl::forward_prefetch_ready() const
{
    return m_forward_prefetch.isValid() && m_forward_prefetch.isFinished();
}

bool ZTStreamReadAndControl::backward_prefetch_ready() const
{
    return m_backward_prefetch.isValid() && m_backward_prefetch.isFinished();
}

// True means the pending prefetch is aimed at the expected file, even if the task is still
// running. Step callers use this to tell a prefetch worth waiting for from one that must be
// restarted.
bool ZTStreamReadAndControl::next_prefetch_matches(const QFileInfo &expected)
{
    if (!m_forward_prefetch.isValid()) {
        debug_log("[DBG] next step :: prefetch invalid");
        return false;
    }
    if (same_file(expected, m_forward_target))
        return true;
    debug_log(QStringLiteral("[WARN] next step :: prefetch target mismatch: expected=") +
              expected.fileName() + QStringLiteral(" got=") + m_forward_target.fileName());
    return false;
}

bool ZTStreamReadAndControl::previous_prefetch_matches(const QFileInfo &expected)
{
    if (!m_backward_prefetch.isValid()) {
        debug_log("[DBG] prev step :: prefetch invalid");
        return false;
    }
    if (same_file(expected, m_backward_target))
        return true;
    debug_log(QStringLiteral("[WARN] prev step :: prefetch target mismatch: expected=") +
              expected.fileName() + QStringLiteral(" got=") + m_backward_target.fileName());
    return false;
}

namespace {

// The result of a finished, not cancelled task; empty otherwise.
PlaybackSeekParse finished_result(const QFuture<PlaybackSeekParse> &future)
{
    // result() would block on a running task and needs a stored result, so those cases are
    // excluded first. The empty parse returned instead has no frames, which callers treat as
    // nothing to switch to.
    if (!future.isValid() || !future.isFinished() || future.isCanceled() ||
        future.resultCount() < 1)
        return PlaybackSeekParse();
    return future.result();
}

} // namespace

void ZTStreamReadAndControl::take_prefetched(const QFileInfo &target,
                                             const PlaybackSeekParse &result)
{
    // The task announces nothing itself: it never touches the controller.
    if (result.announced)
        emit send_available_videostream(result.streams);
    // File and frame list change together, because the frames are entries of that seek file.
    // m_index is left to the caller: 0 when moving forward, the last frame when moving backward.
    m_current_seek_file = target;
    m_frames = result.frames;
    close_data_file();
}

// Tries the prefetched neighbour first, then parses the following files one by one on the GUI
// thread. Playback ends if no file gives frames.
void ZTStreamReadAndControl::switch_to_next_file()
{
    debug_log(prefix() + QStringLiteral("next :: end reached, checking next prefetch..."));
    // Only the neighbour in the list: a stop empties the list, and playback ends there.
    if (forward_prefetch_ready() && !(m_forward_target == m_current_seek_file) &&
        same_file(next_file_in_list(), m_forward_target)) {
        const PlaybackSeekParse result = finished_result(m_forward_prefetch);
        // An empty prefetch falls through to the synchronous path. That path reads the same
        // neighbour again but can also retry with the detected stream, which the background task
        // does not do.
        if (!result.frames.isEmpty()) {
            const QFileInfo target = m_forward_target;
            take_prefetched(target, result);
            m_index = 0;
            debug_log(prefix() + QStringLiteral("next :: switching to next file (prefetched): ") +
                      target.fileName());
            // Has to follow take_prefetched(), since the new target is found from the current
            // file. With files A, B, C and playback moving from A to B, this drops the finished
            // task for B and starts one for C.
            reset_forward_prefetch();
            triggerPrefetch(m_stream_id);
            // Queued, so the first frame of the new file is read from the event loop after this
            // call has returned, not nested inside it.
            QMetaObject::invokeMethod(
                this, [this] { read_and_display_next_frame(false); }, Qt::QueuedConnection);
            return;
        }
    }

    const int current = index_by_canonical_path(m_file_list, m_current_seek_file);
    if (current < 0) {
        debug_log("[WARN] ZTStream read & control :: next :: current file not found in list");
        end_playback();
        return;
    }
    if (current + 1 >= m_file_list.size()) {
        debug_log("[INFO] ZTStream read & control :: next :: end of list reached");
        end_playback();
        return;
    }
    // Files without usable frames are skipped. From index 2 of 6 entries the loop tries 3, 4 and
    // 5, and stops at the first that gives frames.
    for (int i = current + 1; i < m_file_list.size(); ++i) {
        const QFileInfo entry = m_file_list[i];
        debug_log(prefix() + QStringLiteral("next :: synchronously loading: ") + entry.fileName());
        QString detected;
        QList<ZTFrame> frames = parse_seek_file(entry, m_stream_id, detected);
        // The file lacks the requested stream but offers another, so it is parsed once more with
        // that one. m_stream_id changes only if the second parse gives frames; from then on later
        // files and prefetches use the new stream.
        if (frames.isEmpty() && !detected.isEmpty() && detected != m_stream_id) {
            debug_log(prefix() + QStringLiteral("next :: requested stream '") + m_stream_id +
                      QStringLiteral("' not found, retry with detected '") + detected +
                      QStringLiteral("'"));
            QString unused;
            frames = parse_seek_file(entry, detected, unused);
            if (!frames.isEmpty())
                m_stream_id = detected;
        }
        if (frames.isEmpty())
            continue;
        // Assigned only once frames are known to exist, so skipped files leave the current file,
        // frame list and index untouched.
        m_current_seek_file = entry;
        m_frames = frames;
        m_index = 0;
        close_data_file();
        debug_log(prefix() + QStringLiteral("next :: switched to next file (sync): ") +
                  entry.fileName() + QStringLiteral(" (stream=") + m_stream_id +
                  QStringLiteral(")"));
        reset_forward_prefetch();
        triggerPrefetch(m_stream_id);
        QMetaObject::invokeMethod(
            this, [this] { read_and_display_next_frame(false); }, Qt::QueuedConnection);
        return;
    }
    debug_log("[WARN] ZTStream read & control :: next :: no usable next file found (sync "
              "fallback failed)");
    end_playback();
}

// Mirror of switch_to_next_file(): prefetched neighbour first, then earlier files parsed
// synchronously, nearest first, and the end of playback if none gives frames.
void ZTStreamReadAndControl::switch_to_previous_file()
{
    debug_log(prefix() + QStringLiteral("prev :: begin reached, checking prev prefetch..."));
    if (backward_prefetch_ready() && !(m_backward_target == m_current_seek_file) &&
        same_file(previous_file_in_list(), m_backward_target)) {
        const PlaybackSeekParse result = finished_result(m_backward_prefetch);
        if (!result.frames.isEmpty()) {
            const QFileInfo target = m_backward_target;
            take_prefetched(target, result);
            // Backward playback enters a file at its end: 250 frames give index 249. The list is
            // not empty here, so the index cannot become -1.
            m_index = int(m_frames.size()) - 1;
            debug_log(prefix() +
                      QStringLiteral("prev :: switching to previous file (prefetched): ") +
                      target.fileName());
            // Only the backward prefetch moves on. With A, B, C, D and a move from C back to B, a
            // forward prefetch aimed at D remains, but the neighbour check in
            // switch_to_next_file() rejects it because the next file is now C.
            reset_backward_prefetch();
            triggerPrefetchPrev(m_stream_id);
            QMetaObject::invokeMethod(
                this, [this] { read_and_display_previous_frame(false); }, Qt::QueuedConnection);
            return;
        }
    }

    const int current = index_by_canonical_path(m_file_list, m_current_seek_file);
    if (current <= 0) {
        debug_log("[INFO] ZTStream read & control :: prev :: no previous file available (start of "
                  "list reached)");
        end_playback();
        return;
    }
    for (int i = current - 1; i >= 0; --i) {
        const QFileInfo entry = m_file_list[i];
        debug_log(prefix() + QStringLiteral("prev :: synchronously loading: ") + entry.fileName());
        QString detected;
        QList<ZTFrame> frames = parse_seek_file(entry, m_stream_id, detected);
        if (frames.isEmpty() && !detected.isEmpty() && detected != m_stream_id) {
            debug_log(prefix() + QStringLiteral("prev :: requested stream '") + m_stream_id +
                      QStringLiteral("' not found, retry with detected '") + detected +
                      QStringLiteral("'"));
            QString unused;
            frames = parse_seek_file(entry, detected, unused);
            if (!frames.isEmpty()) {
                // An empty target fails same_file(), so a later forward switch loads synchronously
                // and a forward step restarts the prefetch, both with the new stream.
                m_stream_id = detected;
                // The forward task still reads the old stream: it must match no file.
                m_forward_target = QFileInfo();
            }
        }
        if (frames.isEmpty())
            continue;
        m_current_seek_file = entry;
        m_frames = frames;
        m_index = int(m_frames.size()) - 1;
        close_data_file();
        debug_log(prefix() + QStringLiteral("prev :: switched to previous file (sync): ") +
                  entry.fileName() + QStringLiteral(" (stream=") + m_stream_id +
                  QStringLiteral(")"));
        reset_backward_prefetch();
        triggerPrefetchPrev(m_stream_id);
        QMetaObject::invokeMethod(
            this, [this] { read_and_display_previous_frame(false); }, Qt::QueuedConnection);
        return;
    }
    debug_log("[WARN] ZTStream read & control :: prev :: no usable previous file found (sync "
              "fallback failed)");
    end_playback();
}

// Moves a single step into the next file using prefetched frames only; it does not parse on the
// GUI thread or end playback. When the prefetch is aimed elsewhere it is restarted and this step
// changes no position, so the file is entered by a later step.
void ZTStreamReadAndControl::step_cross_forward()
{
    const QFileInfo expected = next_file_in_list();
    if (expected.filePath().isEmpty() || !expected.exists()) {
        debug_log("[INFO] next step :: end of list reached");
        return;
    }
    if (!next_prefetch_matches(expected)) {
        reset_forward_prefetch();
        m_forward_target = expected;
        triggerPrefetch(m_stream_id);
        debug_log(QStringLiteral("[INFO] next step :: prefetch restarted for expected next: ") +
                  expected.fileName());
        return;
    }
    // A task still running gives an empty result here instead of blocking, and the current file
    // and index stay as they are.
    const PlaybackSeekParse result = finished_result(m_forward_prefetch);
    if (!result.frames.isEmpty()) {
        const QFileInfo target = m_forward_target;
        take_prefetched(target, result);
        m_index = 0;
        // -1 is no valid index, so the last position read in the old file is not mistaken for one
        // in the new list.
        m_last_read_index = -1;
        m_wait_keyframe = false;
        debug_log(QStringLiteral("[INFO] next step :: switched to next (prefetched): ") +
                  target.fileName());
        reset_forward_prefetch();
        triggerPrefetch(m_stream_id);
        QMetaObject::invokeMethod(
            this, [this] { read_and_display_next_frame(true); }, Qt::QueuedConnection);
        return;
    }
    debug_log("[DBG] next step :: prefetch consistent but not finished yet");
}

// A missing or misdirected prefetch is restarted and the step ends there. Otherwise
// switch_to_next_file() takes over, which, unlike step_cross_forward(), may parse synchronously if
// the task is still running and ends playback when there is no next file.
void ZTStreamReadAndControl::step_forward_without_keyframe()
{
    const QFileInfo expected = next_file_in_list();
    if (!expected.filePath().isEmpty() && expected.exists() && !next_prefetch_matches(expected)) {
        reset_forward_prefetch();
        m_forward_target = expected;
        triggerPrefetch(m_stream_id);
        return;
    }
    switch_to_next_file();
}

// Backward counterpart of step_cross_forward(), also limited to prefetched frames. The reason
// passed in affects only the log messages; both cases take the same path.
void ZTStreamReadAndControl::step_cross_backward(BackCross why)
{
    const bool first = why == BackCross::FirstFrame;
    const QFileInfo expected = previous_file_in_list();
    if (expected.filePath().isEmpty() || !expected.exists()) {
        debug_log(first ? "[INFO] prev step :: start of list reached"
                        : "[INFO] prev step :: no previous file (no KF before target)");
        return;
    }
    if (!previous_prefetch_matches(expected)) {
        reset_backward_prefetch();
        m_backward_target = expected;
        triggerPrefetchPrev(m_stream_id);
        if (first)
            debug_log(QStringLiteral("[INFO] prev step :: prefetch restarted for expected prev: ") +
                      expected.fileName());
        return;
    }
    const PlaybackSeekParse result = finished_result(m_backward_prefetch);
    if (!result.frames.isEmpty()) {
        const QFileInfo target = m_backward_target;
        take_prefetched(target, result);
        // Both indexes point at the last frame of the new list before the queued call runs, so no
        // position from the old file remains.
        m_index = int(m_frames.size()) - 1;
        m_last_read_index = m_index;
        m_wait_keyframe = false;
        if (first)
            debug_log(QStringLiteral("[INFO] prev step :: switched to previous (prefetched): ") +
                      target.fileName());
        else
            debug_log("[INFO] prev step :: switched to previous (prefetched, no KF before target)");
        reset_backward_prefetch();
        triggerPrefetchPrev(m_stream_id);
        // The step shows the last frame of the previous file, the one right before the first
        // frame of this one.
        QMetaObject::invokeMethod(
            this, [this] { show_last_frame_after_switch(); }, Qt::QueuedConnection);
        return;
    }
    debug_log(first ? "[DBG] prev step :: prefetch consistent but not finished yet"
                    : "[DBG] prev step :: prefetch consistent but not finished (no KF before "
                      "target)");
}
