#pragma once
// The reference the benchmarks measure against: what a program that only wants
// RGBA pictures does with FFmpeg (one thread, bicubic RGBA through a cached
// scaler, one output buffer). It adds up the process CPU time of its two steps,
// decoding and conversion, so a benchmark can tell them apart.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <ctime>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

class BareDecoder {
 public:
  explicit BareDecoder(AVCodecID id) {
    const AVCodec* decoder = avcodec_find_decoder(id);
    _context = avcodec_alloc_context3(decoder);
    _context->thread_count = 1;
    if (avcodec_open2(_context, decoder, nullptr) < 0) std::abort();
    _frame = av_frame_alloc();
    _packet = av_packet_alloc();
  }
  ~BareDecoder() {
    sws_freeContext(_scaler);
    av_frame_free(&_frame);
    av_packet_free(&_packet);
    avcodec_free_context(&_context);
    av_free(_rgba);
  }
  BareDecoder(const BareDecoder&) = delete;
  BareDecoder& operator=(const BareDecoder&) = delete;

  // The RGBA pixels of the last picture the packet gave, or none.
  const uint8_t* decode(const AVPacket* packet) {
    const double start = processCpuSeconds();
    if (avcodec_send_packet(_context, packet) < 0) return nullptr;
    const uint8_t* out = nullptr;
    double converting = 0;
    while (avcodec_receive_frame(_context, _frame) == 0) {
      const double convertStart = processCpuSeconds();
      const int w = _frame->width, h = _frame->height;
      _scaler = sws_getCachedContext(_scaler, w, h, static_cast<AVPixelFormat>(_frame->format), w, h,
                                     AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
      // sws_scale's vector code writes a little past a buffer of exactly w*h*4.
      if (!_rgba)
        _rgba = static_cast<uint8_t*>(av_malloc(av_image_get_buffer_size(AV_PIX_FMT_RGBA, w, h, 1) + 256));
      uint8_t* planes[4] = {_rgba, nullptr, nullptr, nullptr};
      int strides[4] = {w * 4, 0, 0, 0};
      sws_scale(_scaler, _frame->data, _frame->linesize, 0, h, planes, strides);
      av_frame_unref(_frame);
      out = _rgba;
      converting += processCpuSeconds() - convertStart;
    }
    convertSeconds += converting;
    decodeSeconds += processCpuSeconds() - start - converting;
    return out;
  }

  static double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
  }

  // Process CPU time spent so far in each step.
  double decodeSeconds = 0;
  double convertSeconds = 0;

  // The same for bytes, copied into a packet first.
  const uint8_t* decode(const std::vector<uint8_t>& bytes) {
    if (av_new_packet(_packet, static_cast<int>(bytes.size())) < 0) return nullptr;
    std::copy(bytes.begin(), bytes.end(), _packet->data);
    const uint8_t* out = decode(_packet);
    av_packet_unref(_packet);
    return out;
  }

 private:
  AVCodecContext* _context = nullptr;
  AVFrame* _frame = nullptr;
  AVPacket* _packet = nullptr;
  SwsContext* _scaler = nullptr;
  uint8_t* _rgba = nullptr;
};
