/*
 * Builds test video by painting RGB pictures, converting each with swscale into the encoder's YUV
 * layout and sending it to an FFmpeg encoder, which yields one EncodedFrame per packet. encodeWith
 * holds that pipeline and checks the result: one packet per picture, with key flags where the
 * group length puts them. encode, encodeFixture and encodeJpeg choose the painter on top of it,
 * and encodeJpegWithThumbnail splices an Exif segment holding a second JPEG into the first. The
 * remaining functions read results back for tests: check points, colour comparison, frame marks
 * and H.264 units found by start code.
 */
#include "tests/support/FixtureEncoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace testsupport {
namespace {

// Deleters for unique_ptr; the FFmpeg free functions take the pointer's address, so each gets a
// local copy to pass.
struct ContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

using ColourFn = std::function<Rgb(int x, int y, int width, int height)>;

constexpr Rgb kRed{200, 30, 30};
constexpr Rgb kGreen{30, 190, 50};
constexpr Rgb kBlue{30, 50, 200};
constexpr Rgb kYellow{220, 200, 40};

// The strip is the top quarter of the picture; e.g. 240 rows give 60 strip rows, which paint
// redraws and fixtureCheckPoints avoids.
int stripHeight(int height) {
  return height / 4;
}

// Alternating xor-shifts and odd multiplications spread every input bit over the 32-bit result, so
// neighbouring inputs give unrelated values.
uint32_t mix(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352dU;
  v ^= v >> 15;
  v *= 0x846ca68bU;
  v ^= v >> 16;
  return v;
}

std::string errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Every failure ends as std::runtime_error; a code of 0 adds no FFmpeg message.
[[noreturn]] void fail(const std::string& what, int code = 0) {
  throw std::runtime_error("fixture encoder: " + what + (code ? " (" + errorText(code) + ")" : ""));
}

// Fills an RGB24 picture: the flat quadrants below a strip that changes with
// the picture number.
void paint(uint8_t* rgb, int width, int height, int index, bool textured, const ColourFn& colour) {
  const int strip = stripHeight(height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = rgb + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      uint8_t* px = row + static_cast<size_t>(x) * 3;
      if (y >= strip) {
        Rgb c = colour(x, y, width, height);
        px[0] = c.r;
        px[1] = c.g;
        px[2] = c.b;
      } else if (textured) {
        // Structure that scrolls (predictable) plus fresh noise (residual).
        uint32_t moving = mix(static_cast<uint32_t>(x + 3 * index) * 2654435761U ^ static_cast<uint32_t>(y));
        uint32_t fresh = mix(moving ^ static_cast<uint32_t>(index) * 40503U);
        // The top two bits of each channel come from the scrolling pattern and the low five from
        // the noise; bit 5 stays zero.
        px[0] = static_cast<uint8_t>((moving & 0xC0) | (fresh & 0x1F));
        px[1] = static_cast<uint8_t>(((moving >> 8) & 0xC0) | ((fresh >> 8) & 0x1F));
        px[2] = static_cast<uint8_t>(((moving >> 16) & 0xC0) | ((fresh >> 16) & 0x1F));
      } else {
        // A 16-pixel light bar on grey moves 8 pixels per picture and wraps within width - 16;
        // e.g. width 320, picture 40: 320 % 304 = 16. Pictures 16 pixels wide or narrower keep it
        // at 0.
        const int bar = width > 16 ? (index * 8) % (width - 16) : 0;
        const uint8_t v = (x >= bar && x < bar + 16) ? 240 : 110;
        px[0] = px[1] = px[2] = v;
      }
    }
  }
}

constexpr int kMarkBits = 8;
constexpr int kMarkBlock = 16;

// The picture's number as black (0) and white (1) blocks, lowest bit first.
void paintMark(uint8_t* rgb, int width, int index) {
  // Block bit covers columns 16 * bit to 16 * bit + 15 of the top 16 rows; e.g. index 5 (binary
  // 101) makes blocks 0 and 2 white. Only the low 8 bits of the index show.
  for (int bit = 0; bit < kMarkBits; ++bit) {
    const uint8_t v = ((index >> bit) & 1) ? 255 : 0;
    for (int y = 0; y < kMarkBlock; ++y)
      for (int x = bit * kMarkBlock; x < (bit + 1) * kMarkBlock; ++x) {
        uint8_t* px = rgb + (static_cast<size_t>(y) * width + x) * 3;
        px[0] = px[1] = px[2] = v;
      }
  }
}

// Throws through fail at the first error.
std::vector<EncodedFrame> encodeWith(const FixtureOptions& options, const FixturePainter& painter) {
  if (options.width < 2 || options.height < 2 || options.frameCount < 1 || options.gopLength < 1)
    fail("bad options");
  const char* encoderName = nullptr;
  // MJPEG replaces this with the full-range yuvj formats, and MPEG-4 refuses 4:2:2.
  AVPixelFormat format = options.chroma422 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
  switch (options.codec) {
    case FixtureCodec::Mpeg4:
      if (options.chroma422) fail("MPEG-4 Part 2 has no 4:2:2");
      encoderName = "mpeg4";
      break;
    case FixtureCodec::H264:
      encoderName = "libx264";
      break;
    case FixtureCodec::Mjpeg:
      encoderName = "mjpeg";
      format = options.chroma422 ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUVJ420P;
      break;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
  if (!codec) fail(std::string("no encoder ") + encoderName);
  std::unique_ptr<AVCodecContext, ContextFree> ctx(avcodec_alloc_context3(codec));
  if (!ctx) fail("cannot allocate the context");
  ctx->width = options.width;
  ctx->height = options.height;
  ctx->pix_fmt = format;
  ctx->time_base = AVRational{1, 25};
  ctx->framerate = AVRational{25, 1};
  ctx->gop_size = options.gopLength;
  ctx->keyint_min = options.gopLength;
  // Without B pictures, packets come out in input order, which the per-index key check at the end
  // relies on.
  ctx->max_b_frames = 0;
  ctx->thread_count = 1;
  // MPEG-4 and MJPEG use a fixed quantiser of 3 (global_quality in lambda units); H.264 uses crf
  // instead.
  const bool qscale = options.codec != FixtureCodec::H264;
  if (qscale) {
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * 3;
  }
  AVDictionary* opts = nullptr;
  if (options.codec == FixtureCodec::H264) {
    av_dict_set(&opts, "preset", "veryfast", 0);
    av_dict_set(&opts, "crf", "20", 0);
    // A key picture exactly every gopLength pictures, no B pictures, the
    // parameter sets in front of every key picture.
    av_dict_set(&opts, "x264-params", "scenecut=0:bframes=0:repeat-headers=1:open-gop=0", 0);
  }
  int rc = avcodec_open2(ctx.get(), codec, &opts);
  // avcodec_open2 leaves the options it did not use in the dictionary; it is freed whether opening
  // succeeded or not.
  av_dict_free(&opts);
  if (rc < 0) fail(std::string("cannot open ") + encoderName, rc);

  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!frame || !packet) fail("out of memory");
  frame->format = format;
  frame->width = options.width;
  frame->height = options.height;
  if ((rc = av_frame_get_buffer(frame.get(), 0)) < 0) fail("cannot allocate the frame", rc);
  std::unique_ptr<SwsContext, ScalerFree> scaler(
      sws_getContext(options.width, options.height, AV_PIX_FMT_RGB24, options.width, options.height, format,
                     SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr));
  if (!scaler) fail("cannot make the scaler");

  std::vector<EncodedFrame> out;
  // Collects every packet the encoder has ready. EAGAIN (needs more input) and EOF (fully flushed)
  // end the loop normally; any other code fails. rc is shared with the caller's checks.
  auto drain = [&] {
    while ((rc = avcodec_receive_packet(ctx.get(), packet.get())) == 0) {
      EncodedFrame encoded;
      encoded.bytes.assign(packet->data, packet->data + packet->size);
      encoded.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      // The key flag is read from the packet before type-6 units are stripped.
      if (options.codec == FixtureCodec::H264 && options.dropSei)
        encoded.bytes = withoutH264Units(encoded.bytes, 6);
      out.push_back(std::move(encoded));
      av_packet_unref(packet.get());
    }
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) fail("encoding failed", rc);
  };

  // The scaler's vector input code reads whole blocks: at the end of the last
  // row it reads past width x height x 3, into the next page when the picture
  // ends at a page boundary. The source keeps a row and FFmpeg's input padding
  // more, never painted.
  const size_t rgbBytes = static_cast<size_t>(options.width) * options.height * 3;
  std::vector<uint8_t> rgb(rgbBytes + static_cast<size_t>(options.width) * 3 + AV_INPUT_BUFFER_PADDING_SIZE);
  for (int i = 0; i < options.frameCount; ++i) {
    painter(rgb.data(), options.width, options.height, i);
    // The encoder may still hold the previous frame's buffers; this gives the frame its own
    // buffers before sws_scale overwrites them.
    if ((rc = av_frame_make_writable(frame.get())) < 0) fail("frame not writable", rc);
    const uint8_t* src[1] = {rgb.data()};
    const int srcStride[1] = {options.width * 3};
    sws_scale(scaler.get(), src, srcStride, 0, options.height, frame->data, frame->linesize);
    frame->pts = i;
    frame->pict_type = (i % options.gopLength == 0) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (qscale) frame->quality = ctx->global_quality;
    if ((rc = avcodec_send_frame(ctx.get(), frame.get())) < 0) fail("cannot send a picture", rc);
    drain();
  }
  // A null frame flushes the encoder; the drain after it collects what it still held.
  if ((rc = avcodec_send_frame(ctx.get(), nullptr)) < 0) fail("cannot flush", rc);
  drain();
  if (static_cast<int>(out.size()) != options.frameCount)
    fail("got " + std::to_string(out.size()) + " pictures for " + std::to_string(options.frameCount));
  for (int i = 0; i < options.frameCount; ++i) {
    // Every JPEG picture is a key picture; other codecs have one only at group starts.
    const bool expectKey = options.codec == FixtureCodec::Mjpeg || i % options.gopLength == 0;
    if (out[i].key != expectKey) fail("picture " + std::to_string(i) + " has the wrong key flag");
  }
  return out;
}

// The test picture: the quadrants (or the other ones in every second group)
// below the strip, the picture's number when asked for.
std::vector<EncodedFrame> encode(const FixtureOptions& options, const ColourFn& colour) {
  // The mark needs 128 pixels of width and a strip of at least 16 rows, i.e. a height of at least
  // 64 (64 / 4 = 16).
  if (options.markFrames &&
      (options.width < kMarkBits * kMarkBlock || stripHeight(options.height) < kMarkBlock))
    fail("too small for frame marks");
  // other is the opposite colour set: reversed fixtures alternate with the normal colours, and
  // normal ones with the reversed colours.
  const ColourFn other = options.reversed ? ColourFn(fixtureColourAt) : ColourFn(thumbnailColourAt);
  return encodeWith(options, [&](uint8_t* rgb, int width, int height, int i) {
    // Groups count from 0, so groups 1, 3, ... use other; e.g. with gopLength 25, pictures 25 to
    // 49.
    const bool otherGroup = options.alternateGroups && (i / options.gopLength) % 2 == 1;
    paint(rgb, width, height, i, options.textured, otherGroup ? other : colour);
    if (options.markFrames) paintMark(rgb, width, i);
  });
}

// Only the low 16 bits are written; encodeJpegWithThumbnail checks the length fits first.
void put16be(std::vector<uint8_t>& v, size_t value) {
  v.push_back(static_cast<uint8_t>(value >> 8));
  v.push_back(static_cast<uint8_t>(value));
}
void put16le(std::vector<uint8_t>& v, uint32_t value) {
  v.push_back(static_cast<uint8_t>(value));
  v.push_back(static_cast<uint8_t>(value >> 8));
}
void put32le(std::vector<uint8_t>& v, uint32_t value) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// Samples the centre pixel of each block (row 8, column 16 * bit + 8) at 4 bytes per pixel. A mean
// above 192 reads as 1, below 64 as 0, and anything between gives -1.
int frameMarkOf(const uint8_t* rgba, int bytesPerRow, int width, int height) {
  if (!rgba || width < kMarkBits * kMarkBlock || height < kMarkBlock) return -1;
  int index = 0;
  for (int bit = 0; bit < kMarkBits; ++bit) {
    const uint8_t* px = rgba + static_cast<size_t>(kMarkBlock / 2) * bytesPerRow +
                        static_cast<size_t>(bit * kMarkBlock + kMarkBlock / 2) * 4;
    const int level = (px[0] + px[1] + px[2]) / 3;
    if (level > 192)
      index |= 1 << bit;
    else if (level >= 64)
      return -1;
  }
  return index;
}

Rgb fixtureColourAt(int x, int y, int width, int height) {
  const bool right = x >= width / 2;
  const bool bottom = y >= height / 2;
  if (!bottom) return right ? kGreen : kRed;
  return right ? kYellow : kBlue;
}

Rgb thumbnailColourAt(int x, int y, int width, int height) {
  const bool right = x >= width / 2;
  const bool bottom = y >= height / 2;
  if (!bottom) return right ? kBlue : kYellow;
  return right ? kRed : kGreen;
}

std::vector<Point> fixtureCheckPoints(int width, int height) {
  const int top = stripHeight(height);
  // The margin m keeps points off the quadrant edges: at most 12, at most an eighth of the width
  // or of the flat height, at least 1; e.g. 320 x 240: top 60, m = min(12, 40, 22) = 12.
  const int m = std::max(1, std::min({12, width / 8, (height - top) / 8}));
  const int midX = width / 2;
  const int midY = height / 2;
  std::vector<Point> points;
  // For each quadrant, the inner top-left corner, the inner bottom-right corner and the point
  // halfway between, giving 12 points; the top quadrants start below the strip.
  const int xs[2][2] = {{m, midX - 1 - m}, {midX + m, width - 1 - m}};
  const int ys[2][2] = {{top + m, midY - 1 - m}, {midY + m, height - 1 - m}};
  for (int qy = 0; qy < 2; ++qy)
    for (int qx = 0; qx < 2; ++qx) {
      points.push_back({xs[qx][0], ys[qy][0]});
      points.push_back({xs[qx][1], ys[qy][1]});
      points.push_back({(xs[qx][0] + xs[qx][1]) / 2, (ys[qy][0] + ys[qy][1]) / 2});
    }
  return points;
}

// The components are promoted to int before subtracting, so a negative difference does not wrap.
bool closeTo(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

std::string describe(Rgb c) {
  char text[32];
  std::snprintf(text, sizeof text, "(%d, %d, %d)", c.r, c.g, c.b);
  return text;
}

std::vector<EncodedFrame> encodePictures(const FixtureOptions& options, const FixturePainter& painter) {
  return encodeWith(options, painter);
}

std::vector<EncodedFrame> encodeFixture(const FixtureOptions& options) {
  return encode(options, options.reversed ? thumbnailColourAt : fixtureColourAt);
}

std::vector<uint8_t> encodeJpeg(int width, int height) {
  FixtureOptions options;
  options.codec = FixtureCodec::Mjpeg;
  options.width = width;
  options.height = height;
  options.frameCount = 1;
  return encode(options, fixtureColourAt).front().bytes;
}

std::vector<uint8_t> encodeJpegWithThumbnail(int width, int height, int thumbWidth, int thumbHeight) {
  FixtureOptions options;
  options.codec = FixtureCodec::Mjpeg;
  options.frameCount = 1;
  options.width = width;
  options.height = height;
  std::vector<uint8_t> main = encode(options, fixtureColourAt).front().bytes;
  options.width = thumbWidth;
  options.height = thumbHeight;
  std::vector<uint8_t> thumb = encode(options, thumbnailColourAt).front().bytes;

  // Exif: a little-endian TIFF block whose second directory points at the
  // thumbnail (JPEGInterchangeFormat and its length).
  std::vector<uint8_t> tiff = {'I', 'I', 0x2A, 0x00};
  // The first directory sits right after the 8-byte header; with no entries, it takes 2 + 4 bytes,
  // so the second directory starts at 14.
  put32le(tiff, 8);
  put16le(tiff, 0);   // directory 0: no entries
  put32le(tiff, 14);  // next directory
  put16le(tiff, 2);
  // The second directory is a 2-byte count, two 12-byte entries and a 4-byte next offset: 14 + 2 +
  // 24 + 4 = 44, where the thumbnail bytes follow.
  const uint32_t thumbOffset = 14 + 2 + 2 * 12 + 4;
  put16le(tiff, 0x0201);
  put16le(tiff, 4);
  put32le(tiff, 1);
  put32le(tiff, thumbOffset);
  put16le(tiff, 0x0202);
  put16le(tiff, 4);
  put32le(tiff, 1);
  put32le(tiff, static_cast<uint32_t>(thumb.size()));
  // A next-directory offset of 0 ends the chain.
  put32le(tiff, 0);
  tiff.insert(tiff.end(), thumb.begin(), thumb.end());

  std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), tiff.begin(), tiff.end());
  // The length field counts its own 2 bytes and must fit in 16 bits.
  if (payload.size() + 2 > 0xFFFF) fail("thumbnail too large for one segment");
  // Right after the main picture's FF D8.
  std::vector<uint8_t> out;
  out.reserve(main.size() + payload.size() + 4);
  out.push_back(0xFF);
  out.push_back(0xD8);
  out.push_back(0xFF);
  out.push_back(0xE1);
  put16be(out, payload.size() + 2);
  out.insert(out.end(), payload.begin(), payload.end());
  // The main picture's own FF D8 was already written, so it is skipped.
  out.insert(out.end(), main.begin() + 2, main.end());
  return out;
}

namespace {

// Positions of the three-byte start codes (00 00 01) in `data`.
std::vector<size_t> startCodes(const std::vector<uint8_t>& data) {
  std::vector<size_t> at;
  for (size_t p = 0; p + 3 <= data.size(); ++p)
    if (data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1) {
      at.push_back(p);
      // Together with the loop's ++p, the scan resumes right after the 01.
      p += 2;
    }
  return at;
}

}  // namespace

std::vector<int> h264UnitTypes(const std::vector<uint8_t>& annexB) {
  std::vector<int> types;
  for (size_t p : startCodes(annexB))
    if (p + 3 < annexB.size()) types.push_back(annexB[p + 3] & 0x1F);
  return types;
}

std::vector<uint8_t> withoutH264Units(const std::vector<uint8_t>& annexB, int unitType) {
  std::vector<size_t> codes = startCodes(annexB);
  if (codes.empty()) return annexB;
  // Each unit runs from its start code (a zero byte in front included) to the
  // next unit's.
  std::vector<size_t> begins;
  // A four-byte start code 00 00 00 01 is found by its last three bytes; its leading zero goes
  // with the unit, so it is dropped or kept along with it.
  for (size_t p : codes) begins.push_back(p > 0 && annexB[p - 1] == 0 ? p - 1 : p);
  // Bytes before the first start code are kept as they are.
  std::vector<uint8_t> out(annexB.begin(), annexB.begin() + begins[0]);
  for (size_t i = 0; i < codes.size(); ++i) {
    const size_t end = i + 1 < codes.size() ? begins[i + 1] : annexB.size();
    const int type = codes[i] + 3 < annexB.size() ? (annexB[codes[i] + 3] & 0x1F) : -1;
    if (type != unitType) out.insert(out.end(), annexB.begin() + begins[i], annexB.begin() + end);
  }
  return out;
}

}  // namespace testsupport
