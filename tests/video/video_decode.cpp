/*
 * Decodes a file's best video stream into 8-bit BGR pictures, in the order the decoder returns
 * them. decode_video feeds it packet by packet and empties it after each one, and to_bgr converts
 * each frame by its own colour tags. A file that cannot be opened or decoded gives an empty list,
 * so callers check the size first.
 */
#include "video/video_decode.h"

#include <QFile>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

void to_bgr(const AVFrame* f, std::vector<cv::Mat>& out) {
    cv::Mat m(f->height, f->width, CV_8UC3);
    SwsContext* sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                     f->height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    const int* coeffs = sws_getCoefficients(f->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
    // The output is full-range; 0 and the two values of 1 << 16 (1.0 in 16.16 fixed point) leave
    // brightness, contrast and saturation unchanged.
    sws_setColorspaceDetails(sws, coeffs, f->color_range == AVCOL_RANGE_JPEG, coeffs, 1, 0, 1 << 16, 1 << 16);
    // swscale's fast paths want aligned rows: convert into its own buffer.
    uint8_t* dst[4] = {};
    int stride[4] = {};
    av_image_alloc(dst, stride, f->width, f->height, AV_PIX_FMT_BGR24, 64);
    sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
    // Copied row by row to drop the padding: 34 pixels take 102 bytes, but the aligned row takes
    // 128.
    for (int y = 0; y < f->height; ++y) std::memcpy(m.ptr(y), dst[0] + size_t(y) * size_t(stride[0]), size_t(f->width) * 3);
    av_freep(&dst[0]);
    sws_freeContext(sws);
    out.push_back(m);
}

}  // namespace

std::vector<cv::Mat> decode_video(const QString& path) {
    std::vector<cv::Mat> out;
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return out;
    const AVCodec* codec = nullptr;
    const int vs = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext* dec = vs >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    if (dec && avcodec_parameters_to_context(dec, ic->streams[vs]->codecpar) >= 0 &&
        avcodec_open2(dec, codec, nullptr) >= 0) {
        AVPacket* pkt = av_packet_alloc();
        AVFrame* f = av_frame_alloc();
        auto drain = [&] {
            while (avcodec_receive_frame(dec, f) >= 0) {
                to_bgr(f, out);
                av_frame_unref(f);
            }
        };
        while (av_read_frame(ic, pkt) >= 0) {
            if (pkt->stream_index == vs && avcodec_send_packet(dec, pkt) >= 0) drain();
            av_packet_unref(pkt);
        }
        // A null packet marks the end, so the decoder releases the frames it still holds; without
        // it the last pictures could be missing.
        avcodec_send_packet(dec, nullptr);
        drain();
        av_frame_free(&f);
        av_packet_free(&pkt);
    }
    avcodec_free_context(&dec);
    avformat_close_input(&ic);
    return out;
}
