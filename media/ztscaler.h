#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

struct AVBufferPool;
struct AVFrame;
struct SwsContext;

// The libswscale converter behind every BGRA picture: same-size conversions of the decoder, the
// display thread's conversion to the tile's size, snapshots. It may be configured from one thread
// and used from another: every operation takes m_lock (not recursive), except set_colorspace,
// which runs with it held, and is_ready, which reads an atomic.
class ZTScaler : public QObject
{
public:
    // libswscale's flags as the callers pass them.
    static constexpr int kSpline = 1024;
    static constexpr int kBgra = 28; // AV_PIX_FMT_BGRA

    explicit ZTScaler(QObject *parent = nullptr);
    ~ZTScaler() override;

    void set_name(const QString &name);
    void set_quality(int flags);
    void setup_scaler(int src_w, int src_h, int dst_w, int dst_h, bool keep_aspect, int src_format,
                      int dst_format);
    // The result is the scaler's own destination frame, valid until the next call; a reference
    // taken to its buffer keeps that picture intact (the next call writes into another buffer).
    AVFrame *scale_frame(AVFrame *src);
    bool is_ready() const { return m_ready.load(); }
    int get_src_width();
    int get_src_height();
    // Output size of the current context.
    int get_dst_width();
    int get_dst_height();
    int get_quality();
    // The colour details last given to libswscale (-1 before any).
    int get_colorspace_src_full();
    int get_colorspace();
    void reset();

    // The output size for a source fitted into dst_w x dst_h (below 1: the source size); with
    // keep_aspect the picture keeps its shape and is never enlarged.
    static void fit_size(int src_w, int src_h, int dst_w, int dst_h, bool keep_aspect, int *out_w,
                         int *out_h);
    static bool is_full_range_format(int format);

private:
    void set_colorspace(bool src_full, bool dst_full, int colour_space);
    void reset_locked();
    int renew_destination_locked();
    void setup_locked(int src_w, int src_h, int dst_w, int dst_h, bool keep_aspect, int src_format,
                      int dst_format);

    QMutex m_lock;
    SwsContext *m_context = nullptr;
    AVFrame *m_destination = nullptr;
    AVBufferPool *m_pool = nullptr; // fresh destination buffers while the last one is held
    size_t m_pool_size = 0;
    QString m_name;
    int m_flags = kSpline;
    int m_context_flags = -1; // flags the current context was made with
    int m_src_format = 0;
    int m_dst_format = kBgra;
    int m_src_width = 0;
    int m_src_height = 0;
    int m_out_width = 0;
    int m_out_height = 0;
    int m_cs_src_full = -1;
    int m_cs_dst_full = -1;
    int m_cs_space = -1;
    int m_req_width = 0;
    int m_req_height = 0;
    bool m_keep_aspect = true;
    std::atomic<bool> m_alive{true};
    std::atomic<bool> m_ready{false};
};
