/*
 * Builds AAC test audio and inspects decoded samples. encodeAacTone fills planar float frames with
 * per-channel sines, feeds them to FFmpeg's AAC encoder and wraps each packet it returns in an
 * ADTS header from adtsHeader, collecting the results in an AacClip. That header needs a sampling
 * index that samplingIndexOf looks up. rms and zeroCrossings measure 16-bit samples after
 * decoding.
 */
#include "tests/support/AudioFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace testsupport {
namespace {

// Gives the ADTS sampling-frequency index of a rate, for example 44100 gives 4, or -1 for a rate
// the table lacks.
int samplingIndexOf(int rate) {
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000,  7350};
  for (int i = 0; i < 13; ++i)
    if (kRates[i] == rate) return i;
  return -1;
}

struct Encoder {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // The FFmpeg free functions take members still null after an early return, so every exit path
  // releases whatever was allocated.
  ~Encoder() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
  }
};

}  // namespace

std::vector<uint8_t> AacClip::joined(size_t first, size_t count) const {
  std::vector<uint8_t> out;
  // Indexes past the end are skipped, so a range running over the end gives fewer frames, and a
  // first index at or beyond the end gives an empty vector.
  for (size_t i = first; i < first + count && i < frames.size(); ++i)
    out.insert(out.end(), frames[i].begin(), frames[i].end());
  return out;
}

std::vector<uint8_t> adtsHeader(int sampleRate, int channels, size_t payloadSize) {
  const int index = samplingIndexOf(sampleRate);
  // The ADTS frame length counts the 7 header bytes; for a 300-byte payload it is 307, stored as 0
  // in the two top bits, 38 in the next eight and 3 in the last three.
  const size_t length = payloadSize + 7;
  const int profile = 1;  // AAC-LC, audio object type 2, minus one
  return {
      0xFF,
      0xF1,  // MPEG-4, layer 0, no CRC
      static_cast<uint8_t>((profile << 6) | (index << 2) | ((channels >> 2) & 1)),
      static_cast<uint8_t>(((channels & 3) << 6) | ((length >> 11) & 3)),
      static_cast<uint8_t>((length >> 3) & 0xFF),
      static_cast<uint8_t>(((length & 7) << 5) | 0x1F),  // buffer fullness 0x7FF (variable)
      0xFC,                                              // one raw data block
  };
}

AacClip encodeAacTone(int sampleRate, int channels, int frameCount, const std::vector<double>& toneHz,
                      double amplitude) {
  AacClip clip;
  clip.sampleRate = sampleRate;
  clip.channels = channels;
  if (samplingIndexOf(sampleRate) < 0) {
    ADD_FAILURE() << "no ADTS sampling index for " << sampleRate;
    return clip;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (!codec) {
    ADD_FAILURE() << "FFmpeg has no AAC encoder";
    return clip;
  }
  Encoder enc;
  enc.context = avcodec_alloc_context3(codec);
  enc.context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  enc.context->sample_rate = sampleRate;
  av_channel_layout_default(&enc.context->ch_layout, channels);
  // Caps the rate at 64 kbit/s per channel, so 48000 Hz gives 64000 per channel and 8000 Hz gives
  // 16000.
  enc.context->bit_rate = std::min(64000, sampleRate * 2) * channels;
  enc.context->profile = FF_PROFILE_AAC_LOW;
  if (avcodec_open2(enc.context, codec, nullptr) < 0) {
    ADD_FAILURE() << "cannot open the AAC encoder at " << sampleRate << " Hz, " << channels << " channels";
    return clip;
  }
  enc.frame = av_frame_alloc();
  enc.packet = av_packet_alloc();
  // Uses 1024 samples per frame when the encoder does not report a frame size.
  const int frameSize = enc.context->frame_size > 0 ? enc.context->frame_size : 1024;

  // Wraps every packet the encoder has ready in its own ADTS header; it is called after each send
  // and after the flush.
  auto drain = [&]() {
    while (avcodec_receive_packet(enc.context, enc.packet) == 0) {
      std::vector<uint8_t> frame = adtsHeader(sampleRate, channels, static_cast<size_t>(enc.packet->size));
      frame.insert(frame.end(), enc.packet->data, enc.packet->data + enc.packet->size);
      clip.frames.push_back(std::move(frame));
      av_packet_unref(enc.packet);
    }
  };

  // Running sample index across frames, so each sine keeps its phase from one frame to the next.
  int64_t position = 0;
  // The encoder holds back one frame; feed one more than asked and flush.
  for (int f = 0; f < frameCount + 1; ++f) {
    av_frame_unref(enc.frame);
    enc.frame->format = AV_SAMPLE_FMT_FLTP;
    enc.frame->nb_samples = frameSize;
    enc.frame->sample_rate = sampleRate;
    av_channel_layout_copy(&enc.frame->ch_layout, &enc.context->ch_layout);
    if (av_frame_get_buffer(enc.frame, 0) < 0) {
      ADD_FAILURE() << "cannot allocate an audio frame";
      return clip;
    }
    for (int c = 0; c < channels; ++c) {
      auto* plane = reinterpret_cast<float*>(enc.frame->extended_data[c]);
      // A channel with no entry in toneHz gets 0 Hz, which is all zero samples.
      const double hz = c < static_cast<int>(toneHz.size()) ? toneHz[c] : 0.0;
      for (int i = 0; i < frameSize; ++i)
        plane[i] = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(position + i) / sampleRate));
    }
    enc.frame->pts = position;
    position += frameSize;
    if (avcodec_send_frame(enc.context, enc.frame) < 0) {
      ADD_FAILURE() << "the AAC encoder refused a frame";
      return clip;
    }
    drain();
  }
  // A null frame starts the flush, so the final drain collects the packets the encoder still held.
  avcodec_send_frame(enc.context, nullptr);
  drain();
  // Fewer packets than asked is a failure, and the partial clip is returned as it stands.
  if (static_cast<int>(clip.frames.size()) < frameCount) {
    ADD_FAILURE() << "the AAC encoder gave " << clip.frames.size() << " frames, not " << frameCount;
    return clip;
  }
  // Drops the packets from the extra frame and the flush beyond frameCount.
  clip.frames.resize(static_cast<size_t>(frameCount));
  return clip;
}

double rms(std::span<const int16_t> samples) {
  // An empty span gives 0 rather than dividing by zero.
  if (samples.empty()) return 0;
  double sum = 0;
  for (int16_t s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

int zeroCrossings(std::span<const int16_t> samples, int deadBand) {
  int crossings = 0;
  int lastSign = 0;
  for (int16_t s : samples) {
    // With deadBand 64, samples 100, 10, -100 give signs 1, skipped, -1: one crossing. Skipped
    // samples keep lastSign, so noise near zero adds no crossings.
    const int sign = s > deadBand ? 1 : (s < -deadBand ? -1 : 0);
    if (sign == 0) continue;
    if (lastSign != 0 && sign != lastSign) ++crossings;
    lastSign = sign;
  }
  return crossings;
}

}  // namespace testsupport
