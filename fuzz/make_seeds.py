#!/usr/bin/env python3
"""Writes fuzz seeds at and just past each target's caps (64 KiB, 1 MiB, 16 MiB
and the targets' own; for readers of what another reader has already bounded,
that reader's cap), one folder per target under the folder given:

    fuzz/make_seeds.py build/fuzz/seeds

The seeds are made here rather than committed: some are 16 MiB. Each keeps its
lengths consistent (a part's "Content-Length", a frame's size field) so the
input reaches the cap instead of failing earlier. scripts/fuzz runs this and
gives each target its folder next to the committed corpus."""

import os
import plistlib
import struct
import sys

KIB = 1 << 10
MIB = 1 << 20
CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
NEXT = b"<<next>>"
OK_HEAD = b"HTTP/1.0 200 OK\r\n\r\n"


def fill(size, byte=b"\x5a"):
    return byte * size


def padded_head(first_line, total, end=b"\r\n\r\n"):
    """A reply head of exactly `total` bytes: the first line, a padding field, the end."""
    start = first_line + b"X-Pad: "
    return start + fill(total - len(start) - len(end), b"a") + end


def unended_head(first_line, total):
    """A reply head that has not ended after `total` bytes (nor later)."""
    return padded_head(first_line, total, end=b"")


def part(length, body_size=None, boundary=b"--b", fields=b"Content-Type: image/jpeg\r\n"):
    body_size = length if body_size is None else body_size
    return (boundary + b"\r\n" + fields + b"Content-Length: %d\r\n\r\n" % length + fill(body_size) + b"\r\n")


def part_with_head(head_total, boundary=b"--b"):
    """A part whose head (boundary line to blank line) is `head_total` bytes."""
    start = boundary + b"\r\nContent-Length: 4\r\nX-Pad: "
    end = b"\r\n\r\n"
    return start + fill(head_total - len(start) - len(end), b"p") + end + b"abcd\r\n"


def multipart_reply(parts, boundary=b"b"):
    return (b"HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + boundary + b"\r\n\r\n" +
            parts + b"--" + boundary + b"--\r\n")


def body_reply(length, body_size=None):
    body_size = length if body_size is None else body_size
    return b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % length + fill(body_size)


def at_and_past(cap, make):
    return {"at": make(cap), "past": make(cap + 1)}


def seeds():
    out = {}

    # --- files ---
    def archive(total):
        """A keyed archive with one connection whose name pads it to `total` bytes."""
        def build(name_length):
            objects = ["$null", {"$class": plistlib.UID(4), "_devices": plistlib.UID(2)},
                       {"$class": plistlib.UID(5), "NS.objects": [plistlib.UID(3)]},
                       {"$class": plistlib.UID(6), "DeviceType": "NVR", "HostString": "127.0.0.1",
                        "UserString": "admin", "PasswordString": "pw", "DeviceName": "n" * name_length,
                        "UniqueId": "id", "ProfileType": 0},
                       {"$classname": "VECore", "$classes": ["VECore", "NSObject"]},
                       {"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]},
                       {"$classname": "VEProfile", "$classes": ["VEProfile", "NSObject"]}]
            return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000, "$objects": objects,
                                   "$top": {"root": plistlib.UID(1)}}, fmt=plistlib.FMT_BINARY, sort_keys=False)
        length = total - len(build(0))
        for _ in range(8):
            data = build(length)
            if len(data) == total:
                return data
            length += total - len(data)
        return data + fill(total - len(data)) if len(data) < total else data[:total]
    out["ArchiveReaderFuzz"] = at_and_past(MIB, archive)
    out["ConnectionArchiveFuzz"] = at_and_past(MIB, archive)

    out["ConfigTextFuzz"] = at_and_past(64 * KIB, lambda n: b"type=nvr;host=127.0.0.1;name=" +
                                         fill(n - len(b"type=nvr;host=127.0.0.1;name="), b"a"))
    out["AudioFuzz"] = at_and_past(0x20000, lambda n: bytes([0x80]) + bytes(i * 37 % 256 for i in range(n - 1)))

    def credentials(total):
        text = (b'{"version":1,"credentials":[{"host":"h","port":80,"protocol":"http","realm":"r",'
                b'"authenticationMethod":"Basic","user":"u","password":"p"}]}')
        return text + fill(total - len(text), b" ")
    out["CredentialFileFuzz"] = at_and_past(4 * MIB, credentials)

    def document(total):
        start = b'<?xml version="1.0"?>\n<Permissions>\n  <User id="1" name="u"><Permission id="2" name="Two">live</Permission></User>\n<!-- '
        end = b" -->\n</Permissions>\n"
        return start + fill(total - len(start) - len(end), b"c") + end
    out["OrluDocumentFuzz"] = at_and_past(MIB, document)

    def search_replies(count):
        replies = []
        for i in range(count):
            reply = bytearray(334)
            base = 22
            reply[base:base + 5] = b"Maker"
            reply[base + 128:base + 134] = b"NVR-16"
            reply[base + 204:base + 210] = b"Device"
            reply[base + 268:base + 272] = bytes([10, 0, 0, i + 1])
            reply[base + 272:base + 274] = struct.pack("<H", 80)
            replies.append(bytes(reply))
        return NEXT.join(replies)
    out["DeviceSearchFuzz"] = {"at": search_replies(4), "past": search_replies(5)}

    # --- HTTP streams ---
    head_line = b"HTTP/1.0 200 OK\r\n"
    # Parts after the one at the cap: the socket client reads in steps of up to
    # 4 KiB and looks at the cap only while bytes keep coming.
    small_parts = part(4, boundary=b"--b") * 512
    out["MyHttpClientFuzz"] = {
        "head-at": b"\x00\x00" + padded_head(head_line, MIB) + small_parts,
        "head-past": b"\x00\x00" + unended_head(head_line, MIB + 4097) + small_parts,
        "part-head-at": b"\x01\x00" + part_with_head(64 * KIB) + small_parts,
        "part-head-past": b"\x01\x00" + part_with_head(64 * KIB + 1) + small_parts,
        "part-at": b"\x01\x00" + part(16 * MIB) + small_parts,
        "part-past": b"\x01\x00" + part(16 * MIB + 1) + small_parts,
    }
    # Byte 0: pieces of 64 bytes; byte 1: a boundary of two bytes, "bb".
    out["HttpReplyFuzz"] = {
        "head-at": b"\x3f\x01" + padded_head(b"HTTP/1.1 200 OK\r\n", MIB),
        "head-past": b"\x3f\x01" + unended_head(b"HTTP/1.1 200 OK\r\n", MIB + 1),
        "chunk-line-at": b"\x3f\x01" + b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;" +
                         fill(4096 - 4, b"e") + b"\r\nabcd\r\n0\r\n\r\n",
        "chunk-line-past": b"\x3f\x01" + b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;" +
                           fill(4096 - 3, b"e") + b"\r\nabcd\r\n0\r\n\r\n",
        # The reader's part head starts after the delimiter line ("--bb" CR LF).
        "part-head-at": b"\x3f\x01" + b"bb" + part_with_head(64 * KIB + 6, b"--bb") + b"--bb--\r\n",
        "part-head-past": b"\x3f\x01" + b"bb" + part_with_head(64 * KIB + 7, b"--bb") + b"--bb--\r\n",
        "part-at": b"\x3f\x01" + b"bb" + b"--bb\r\n\r\n" + fill(16 * MIB) + b"\r\n--bb--\r\n",
        "part-past": b"\x3f\x01" + b"bb" + b"--bb\r\n\r\n" + fill(16 * MIB + 1) + b"\r\n--bb--\r\n",
        # Pieces of 64 bytes, one ending right after the picture's line end, before
        # the delimiter: a part at the cap must not count the delimiter's first bytes.
        "part-at-cut": b"\x3f\x01" + b"bb" + fill(52, b"-") + b"\r\n--bb\r\n\r\n" + fill(16 * MIB) +
                       b"\r\n--bb--\r\n",
    }
    reply_seeds = {
        "head-at": padded_head(head_line, MIB) + b"x",
        "head-past": unended_head(head_line, MIB + 1) + b"x",
        "part-at": multipart_reply(part(16 * MIB)),
        "part-past": multipart_reply(part(16 * MIB + 1)),
    }
    out["HttpMJPGVideoSourceFuzz"] = dict(reply_seeds)
    out["UrlConnectionFuzz"] = {name: b"\x04" + reply for name, reply in reply_seeds.items()}
    out["UrlConnectionFuzz"].update({"cached-at": b"\x00" + body_reply(MIB),
                                     "cached-past": b"\x00" + body_reply(MIB + 1)})
    ptz_head = (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 20\r\n\r\n"
                b"avdevid=2\r\nhome=1\r\n")
    out["RecorderPanTiltZoomFuzz"] = {
        "body-at": b"\x40" + ptz_head + NEXT + body_reply(16 * MIB) + NEXT + body_reply(16 * MIB),
        "body-past": b"\x40" + ptz_head + NEXT + body_reply(16 * MIB + 1) + NEXT + body_reply(16 * MIB + 1),
        "head-at": b"\x40" + padded_head(b"HTTP/1.1 200 OK\r\n", MIB) + NEXT + ptz_head,
        "head-past": b"\x40" + unended_head(b"HTTP/1.1 200 OK\r\n", MIB + 1) + NEXT + ptz_head,
    }
    out["OrluPanTiltZoomFuzz"] = {
        "body-at": b"\x09" + OK_HEAD + NEXT + body_reply(16 * MIB),
        "body-past": b"\x09" + OK_HEAD + NEXT + body_reply(16 * MIB + 1),
        "head-at": b"\x09" + padded_head(head_line, MIB) + NEXT + padded_head(b"HTTP/1.1 200 OK\r\n", MIB),
        "head-past": b"\x09" + unended_head(head_line, MIB + 1) + NEXT + unended_head(b"HTTP/1.1 200 OK\r\n", MIB + 1),
    }

    # --- Playback replies: a group of pictures, part by part ---
    def gop(length, data_size=None):
        data_size = length if data_size is None else data_size
        return (OK_HEAD + b"--myboundary\r\nContent-Length: %d\r\nPbHeader-End: 1\r\n\r\n" % length +
                fill(data_size) + b"\r\n")

    def gop_header(total):
        start = b"--myboundary\r\nContent-Length: 4\r\nPbHeader-End: 1\r\nX-Pad: "
        end = b"\r\n\r\n"
        return OK_HEAD + start + fill(total - len(start) - len(end), b"p") + end + b"abcd\r\n"
    out["PlaybackCommandFuzz"] = {
        "head-at": b"\x3f" + padded_head(head_line, MIB) + b"--myboundary\r\n",
        "head-past": b"\x3f" + unended_head(head_line, MIB + 1) + b"--myboundary\r\n",
        "part-header-at": b"\x3f" + gop_header(64 * KIB),
        "part-header-past": b"\x3f" + gop_header(64 * KIB + 1),
        "part-at": b"\x3f" + gop(16 * MIB),
        "part-past": b"\x3f" + gop(16 * MIB + 1),
    }
    orlu_heads = OK_HEAD + OK_HEAD
    out["OrluPlaybackFuzz"] = {
        "head-at": b"\x0c" + padded_head(head_line, MIB) + orlu_heads,
        "head-past": b"\x0c" + unended_head(head_line, MIB + 1),
        "part-at": b"\x0c" + orlu_heads + gop(16 * MIB),
        "part-past": b"\x0c" + orlu_heads + gop(16 * MIB + 1),
    }

    # --- Binary frame streams ---
    def duvo_frame(payload_size, declared=None):
        declared = payload_size if declared is None else declared
        header = bytearray(32)
        header[0:2] = b"DV"
        header[4:8] = struct.pack(">I", 32 + declared)
        es = bytearray(32)
        es[3] = 13 << 4  # JPEG
        return bytes(header) + bytes(es) + fill(payload_size)
    out["DuvoStreamFuzz"] = {
        "payload-at": b"\x00" + duvo_frame(16 * MIB),
        "payload-past": b"\x00" + duvo_frame(16 * MIB + 1),
    }
    duvo_login = (b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>\r\n<p>ID=[Dv1_x.y-80]</p>\r\n"
                  b"</body></html>\r\n\r\n")
    duvo_stream_head = b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n"

    def login_reply(total):
        start = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>\r\n<p>ID=[Dv1_x.y-80]</p>\r\n<!-- "
        end = b" --></body></html>\r\n\r\n"
        return start + fill(total - len(start) - len(end), b"c") + end
    duvo_challenge = (b'HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm="Duvo NVR", qop="auth", '
                      b'nonce="0123abcd", opaque=""\r\nContent-Type: text/html\r\n\r\n<html>401</html>\r\n\r\n')
    duvo_login = duvo_challenge + NEXT + duvo_login
    out["DynacolorClientFuzz"] = {
        "payload-at": b"\x00" + duvo_login + NEXT + duvo_stream_head + duvo_frame(16 * MIB),
        "payload-past": b"\x00" + duvo_login + NEXT + duvo_stream_head + duvo_frame(16 * MIB + 1),
        "reply-at": b"\x00" + login_reply(64 * KIB),
        "reply-past": b"\x00" + login_reply(64 * KIB + 1),
    }

    def mav_frame(payload_size, declared=None):
        declared = payload_size if declared is None else declared
        header = bytearray(128)
        header[0:4] = b"\x00\x00\x01\xf3"
        header[4:8] = struct.pack("<I", 128)
        header[8:12] = struct.pack("<I", declared)
        header[108:112] = struct.pack("<I", 104)
        header[112:114] = struct.pack("<H", 1)
        header[114:116] = struct.pack("<H", 1)
        header[116:118] = struct.pack("<H", 1)
        return bytes(header) + fill(payload_size)
    out["RecorderStreamFuzz"] = {
        "head-at": b"\x00" + padded_head(head_line, MIB) + mav_frame(16),
        "head-past": b"\x00" + unended_head(head_line, MIB + 1) + mav_frame(16),
        "payload-at": b"\x00" + OK_HEAD + mav_frame(16 * MIB),
        "payload-past": b"\x00" + OK_HEAD + mav_frame(16, 16 * MIB + 1),
    }

    def acs_packet(header_length, payload_size, declared=None):
        declared = payload_size if declared is None else declared
        return (b"\x00\x00\x01\xf5" + struct.pack("<II", header_length, declared) + fill(header_length - 12, b"\x00") +
                fill(payload_size))
    out["SignedStreamFuzz"] = {
        "head-at": b"\x07" + padded_head(head_line, MIB) + acs_packet(12, 16),
        "head-past": b"\x07" + unended_head(head_line, MIB + 1) + acs_packet(12, 16),
        "header-at": b"\x07" + OK_HEAD + acs_packet(64 * KIB, 16),
        "header-past": b"\x07" + OK_HEAD + acs_packet(64 * KIB + 1, 16),
        "payload-at": b"\x07" + OK_HEAD + acs_packet(12, 16 * MIB),
        "payload-past": b"\x07" + OK_HEAD + acs_packet(12, 16, 16 * MIB + 1),
    }
    # --- What the readers above hand on ---
    def padded_lines(start, total, end=b""):
        """`start`, a padding field and `end`, `total` bytes in all."""
        pad = b"X-Pad: "
        return start + pad + fill(total - len(start) - len(pad) - len(end), b"p") + end

    info = b"name=Front door\r\nptz=1\r\nmodel=ZPT-2400W\r\nmicrophone=1\r\n"
    # Byte 0 picks the model (0: the first of the catalogue).
    out["CameraInfoFuzz"] = at_and_past(16 * MIB, lambda n: b"\x00" + padded_lines(info, n, b"\r\nptz=2\r\n"))
    segment_fields = b"Local-Time: 1500000000000\nContent-Type: image/jpeg\n"
    out["ChannelSegmentFuzz"] = {
        "part-head-at": padded_lines(segment_fields, 64 * KIB),
        "part-head-past": padded_lines(segment_fields, 64 * KIB + 1),
        "reply-head-at": padded_lines(segment_fields, MIB),
        "reply-head-past": padded_lines(segment_fields, MIB + 1),
    }
    ryx = b"login=1\r\nid=31337\r\ntotal=3\r\nrectime0=2014,5,7,10,0,0\r\nrecord=1\r\nspeed=104\r\n"
    out["RecorderReplyFuzz"] = at_and_past(16 * MIB, lambda n: padded_lines(ryx, n, b"\r\nstatus=1"))
    with open(os.path.join(CORPUS, "SearchReplyFuzz", "reply-334"), "rb") as f:
        search_reply = f.read()
    out["SearchReplyFuzz"] = at_and_past(65507, lambda n: search_reply + fill(n - len(search_reply), b"\x00"))
    url = b"http://user:pw@192.0.2.1:8080/video.cgi?"
    out["UrlParserFuzz"] = {
        "64k": url + fill(64 * KIB - len(url), b"q"),
        "at": url + fill(MIB - len(url), b"q"),
        "past": url + fill(MIB + 1 - len(url), b"q"),
    }

    def big_jpeg(total):
        """The small corpus picture with comment segments after its start marker, `total` bytes."""
        with open(os.path.join(CORPUS, "JpegCutFuzz", "jpeg-16x16"), "rb") as f:
            picture = f.read()
        start = picture.index(b"\xff\xd8") + 2
        comments = bytearray()
        room = total - len(picture)
        while room > 0:
            # A comment segment is at least 4 bytes; split what is left so none is shorter.
            size = min(room, 0xFFFF + 2)
            if 0 < room - size < 4:
                size -= 4
            comments += b"\xff\xfe" + struct.pack(">H", size - 2) + fill(size - 4, b"c")
            room -= size
        return picture[:start] + bytes(comments) + picture[start:]
    out["JpegCutFuzz"] = at_and_past(16 * MIB, big_jpeg)

    with open(os.path.join(CORPUS, "VideoSegmentFuzz", "adapter-h264-32x32"), "rb") as f:
        h264 = f.read()
    first_frame = h264[3:3 + ((h264[1] & 0x3F) << 8 | h264[2])]

    def h264_frame(total):
        """The corpus' first H.264 frame and a filler unit, `total` bytes."""
        filler = b"\x00\x00\x00\x01\x0c"
        return first_frame + filler + fill(total - len(first_frame) - len(filler) - 1, b"\xff") + b"\x80"

    def segment(data):
        return b"\xc2" + struct.pack(">I", len(data)) + data
    video = {}
    for name, size in (("at", 16 * MIB), ("past", 16 * MIB + 1)):
        # Byte 0: 0 the JPEG adapter, 5 the recorders' JPEG decoder, 2 the H.264 adapter.
        video["jpeg-" + name] = b"\x00" + segment(big_jpeg(size))
        video["recorder-jpeg-" + name] = b"\x05" + segment(big_jpeg(size))
        video["h264-" + name] = b"\x02" + segment(h264_frame(size))
    out["VideoSegmentFuzz"] = video
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: fuzz/make_seeds.py FOLDER")
    for target, files in seeds().items():
        folder = os.path.join(sys.argv[1], target)
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            path = os.path.join(folder, "cap-" + name)
            if os.path.exists(path) and os.path.getsize(path) == len(data):
                with open(path, "rb") as existing:
                    if existing.read() == data:
                        continue
            with open(path, "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
