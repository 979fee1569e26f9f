#!/usr/bin/env python3
"""HTTPS stand-in for the cloud data service, on loopback.

Serves the channel and banner records that the desktop program asks for and
the banner images, records every request line and header as it arrived, and
misbehaves on demand (HTTP errors, bodies that are not JSON, two records, a
dropped connection, a bounded stall, hostile JSON, endless or trickling
bodies, redirects). Its certificate and the certificate authority that signed
it are made afresh at every start, in a folder of its own that is removed at
exit; clients trust the CA file it names.

The first line on standard output, once it listens, reads:
  cloud_simulator listening on https://127.0.0.1:PORT ca=/path/to/ca.pem
(http:// and ca=- with --plain). It runs until SIGINT or SIGTERM.

A client whose base address ends in /mode/NAME gets the answer NAME for
that request (one of the --channel or --banner-list choices); an image URL
with ?mode=NAME misbehaves the same way (one of the faults below).

Faults of every answer:
  404, 500     that HTTP error
  notjson      200 with an HTML body
  empty        200 with an empty body
  drop         half the promised body, then the connection is dropped
  stall        nothing at all for --stall-seconds, then the connection ends
  deep         JSON nested 1,001 levels deep
  deep200      JSON nested 200 levels deep (beyond the client's limit of 64,
               within its parser's own default of 1,000)
  big          the normal answer padded to 3 MiB (still valid JSON)
  scalar       {"results":[5]}: a record that is not an object
  trickle      a 64 KiB body promised, 4 bytes a second for --stall-seconds
  endless      a body without a length, 64 KiB every 10 ms (6.4 MB/s), for
               --stall-seconds
  redirect     302 to the same address without the fault, with a small body
  bigdeclared  a body that declares 1 TiB, then waits --stall-seconds
  hang         200 with a length, then nothing for --stall-seconds
  500json      500 whose body is a well-formed answer: a channel record with
               the switch on, or the banner list
  forgedlines  200 with "not json", then 600 times CR LF and a line in the
               program's own log format

Hostile scenarios (--scenario NAME) replace the banner records and files:
  stalls       10 images that send their headers, then nothing (hang)
  trickles     10 images that trickle 4 bytes a second (trickle)
  hugefiles    40 images of 16 MiB - 1 bytes each
  bigpngs      20 PNGs of 4096 x 4096 pixels (about 50 KB each)
  lyingicon    an icon whose directory says 16 x 16 and whose picture is a
               PNG of 20,000 x 20,000 (about 400 KB), beside one good PNG
  svgzbomb     a .svgz of --bomb-megabytes of SVG (compressed about 1,000
               to 1), beside one good PNG
  httplink     one good PNG whose banner link is plain http
  emptyrecords 300,000 empty records (about 0.9 MB)
  pngtext      a 600 x 300 PNG carrying --text-chunks zTXt chunks (default
               900) of 7.7 KB, each inflating to 7.9 MB of text
  jpegscans    three progressive 4096 x 4096 JPEGs of one DC scan and
               --jpeg-scans empty AC scans each (default 100,000: 1 MB)
  samename     two records under one image name, with different pictures
               (red, then blue) and different links
  topdownbmp   a 600 x 300 BMP stored top-down (negative height)
  crlfname     a record whose image name holds CR LF and a line in the
               program's own log format, one whose name holds CR LF only,
               and one good PNG
  heavypngs    10 interlaced 16-bit RGBA PNGs of 4096 x 4096 (0.5 MB each),
               about 2 s of decoding each
  jpegstray    a JPEG as in jpegscans, with an empty comment segment and one
               stray byte before its first scan
  jpegemptyapp a JPEG as in jpegscans, with an application segment whose
               length field is 0 after its first scan
  giflzw       a GIF of 4096 x 4096 whose image data go on past its frame:
               --gif-megabytes MB (default 4.2) of codes that each expand
               to 3,839 pixels
  pngidat      a 1 x 1 PNG whose one IDAT inflates to --idat-gibibytes GiB
               (default 15; about 1 MB on the wire per GiB)
  jpegcomments a 600 x 300 grey JPEG with --jpeg-comments comment segments
               (default 100,000) of 150 bytes each
  gifandstalls the GIF of giflzw, then nine images that send their headers
               and nothing more (hang); with --answer-delay 9.5 the
               start-up's slowest case

--answer-delay SECONDS holds every channel and banner list answer back that
long before it is sent.
"""

import argparse
import http.server
import json
import os
import re
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

# What an answer can be asked to do instead of answering normally.
FAULTS = ("404", "500", "notjson", "empty", "drop", "stall", "deep", "deep200", "big", "scalar", "trickle",
          "endless", "redirect", "bigdeclared", "hang", "500json", "forgedlines")
DEEP_LEVELS = 1001
DEEP_WITHIN_PARSER_LEVELS = 200
SCENARIOS = ("stalls", "trickles", "hugefiles", "bigpngs", "lyingicon", "svgzbomb", "httplink", "emptyrecords",
             "pngtext", "jpegscans", "samename", "topdownbmp", "crlfname", "heavypngs", "jpegstray",
             "jpegemptyapp", "giflzw", "pngidat", "jpegcomments", "gifandstalls")
# A line in the program's own log format, as a server would forge it.
FORGED_LOG_LINE = b"2026-12-15 08:00:00 000 [ERROR] CloudConfig.cpp(1): forged by the server"
FORGED_LINES = 600
BIG_PADDING = 3 << 20
CHANNEL_MODES = ("on", "off", "two", "none") + FAULTS
BANNER_MODES = ("ok",) + FAULTS

# Banner pictures of the demo: (file name, colour left, colour right).
DEMO_BANNERS = (
    ("a-行情.png", (36, 38, 51), (200, 60, 60)),
    ("B-资讯.png", (41, 44, 59), (60, 160, 90)),
    ("c-淺色.png", (54, 57, 77), (70, 110, 200)),
)
DEMO_IMAGE_SIZE = (600, 300)
# The colour of the topdownbmp scenario's picture, which a test looks for
# on the screen.
TOP_DOWN_COLOUR = (18, 196, 126)


def run_openssl(args, cwd):
    subprocess.run(["openssl"] + args, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(folder, host_names):
    """A CA and a server certificate that it signs for `host_names`."""
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run_openssl(["req", "-x509"] + curve + [
        "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Loopback test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign"], folder)
    run_openssl(["req"] + curve + [
        "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + host_names[0]], folder)
    names = ",".join(("IP:" if all(p.isdigit() for p in n.split(".")) else "DNS:") + n
                     for n in host_names)
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % names)
    run_openssl(["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"], folder)
    return os.path.join(folder, "ca.pem"), os.path.join(folder, "server.pem"), \
        os.path.join(folder, "server.key")


def png_bytes(width, height, left, right):
    """A horizontal gradient with a lighter band, as PNG."""
    def row(band):
        pixels = bytearray([0])
        for x in range(width):
            t = x / max(1, width - 1)
            pixels += bytes(min(255, int(left[i] + (right[i] - left[i]) * t) + band) for i in range(3))
        return bytes(pixels)

    plain, light = row(0), row(40)
    rows = [light if height // 3 <= y < 2 * height // 3 else plain for y in range(height)]

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))


class RecordingReader:
    """Passes reads through and keeps the raw lines of the request head."""

    def __init__(self, stream):
        self.stream = stream
        self.lines = []

    def readline(self, *args):
        line = self.stream.readline(*args)
        if len(self.lines) < 200:
            self.lines.append(line)
        return line

    def read(self, *args):
        return self.stream.read(*args)

    def close(self):
        self.stream.close()


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "cloud_simulator"
    sys_version = ""

    def setup(self):
        if self.server.tls is not None:
            self.request.settimeout(self.server.handshake_seconds)
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError) as error:
                self.server.note("tls handshake failed: %s" % error)
                raise ConnectionAbortedError() from error
            self.request.settimeout(None)
        super().setup()
        self.rfile = RecordingReader(self.rfile)

    def log_message(self, *args):
        pass

    def record(self):
        lines = [l.decode("latin-1").rstrip("\r\n") for l in self.rfile.lines]
        lines = [l for l in lines if l]
        entry = {"request_line": lines[0] if lines else "", "headers": lines[1:]}
        self.server.append_log(entry)

    # ---- answers ------------------------------------------------------------

    def send_body(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def fault(self, mode, good_body, content_type):
        """Answers as `mode` asks; False when mode is no fault."""
        if mode == "404":
            self.send_body(404, b'{"code":101,"error":"Class or object doesn\'t exists."}', "application/json")
        elif mode == "500":
            self.send_body(500, b"<html><body>internal error</body></html>", "text/html")
        elif mode == "notjson":
            self.send_body(200, b"<html>not json</html>", "text/html")
        elif mode == "empty":
            self.send_body(200, b"", content_type)
        elif mode == "drop":
            # Promise the whole body, send a part, then drop the connection.
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(max(len(good_body), 1) * 4 + 4096))
            self.end_headers()
            self.wfile.write(good_body[: max(1, len(good_body) // 2)])
            self.wfile.flush()
            self.close_connection = True
            try:
                self.request.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        elif mode == "stall":
            # Nothing is sent; the connection ends after the bounded stall.
            self.server.stopping.wait(self.server.stall_seconds)
            self.close_connection = True
        elif mode in ("deep", "deep200"):
            levels = DEEP_LEVELS if mode == "deep" else DEEP_WITHIN_PARSER_LEVELS
            body = b'{"results":' + b"[" * levels + b"]" * levels + b"}"
            self.send_body(200, body, "application/json")
        elif mode == "hang":
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(max(len(good_body), 1)))
            self.end_headers()
            self.wfile.flush()
            self.server.stopping.wait(self.server.stall_seconds)
            self.close_connection = True
        elif mode == "500json":
            self.send_body(500, good_body, content_type)
        elif mode == "forgedlines":
            self.send_body(200, b"not json" + (b"\r\n" + FORGED_LOG_LINE) * FORGED_LINES, "text/html")
        elif mode == "big":
            # Valid JSON: the normal answer with one long member more.
            body = good_body
            if body.endswith(b"}"):
                body = body[:-1] + b',"padding":"' + b"x" * BIG_PADDING + b'"}'
            else:
                body = body + b" " * BIG_PADDING
            self.send_body(200, body, content_type)
        elif mode == "scalar":
            self.send_body(200, b'{"results":[5]}', "application/json")
        elif mode == "trickle":
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(1 << 16))
            self.end_headers()
            self.send_slowly(b"x" * (1 << 16), 4, 1.0)
        elif mode == "endless":
            # HTTP/1.0 without a length: the body ends when the connection does.
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.end_headers()
            self.send_slowly(b"x" * 65536, 65536, 0.01)
        elif mode == "redirect":
            path = urllib.parse.urlsplit(self.path).path
            if path.startswith("/mode/"):
                path = "/" + path[len("/mode/"):].partition("/")[2]
            location = self.server.base + path
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Type", "text/html")
            body = b"<html>moved</html>"
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif mode == "bigdeclared":
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(1 << 40))
            self.end_headers()
            self.send_slowly(good_body or b"x", len(good_body or b"x"), 1.0)
        else:
            return False
        return True

    def send_slowly(self, data, piece, pause):
        """Sends `piece` bytes of `data` (round and round) every `pause`
        seconds until the client leaves or --stall-seconds have passed."""
        deadline = time.monotonic() + self.server.stall_seconds
        at = 0
        self.close_connection = True
        try:
            while time.monotonic() < deadline and not self.server.stopping.is_set():
                chunk = data[at:at + piece] or data[:piece]
                at = (at + len(chunk)) % max(1, len(data))
                self.wfile.write(chunk)
                self.wfile.flush()
                if pause > 0 and self.server.stopping.wait(pause):
                    break
        except OSError:
            pass

    def do_GET(self):
        self.record()
        parsed = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parsed.query)
        path = parsed.path
        # A base address ending in /mode/NAME asks this request's answer to
        # be NAME instead of the configured one.
        mode = None
        if path.startswith("/mode/"):
            mode, _, rest = path[len("/mode/"):].partition("/")
            path = "/" + rest
        if path == "/1.1/classes/ChannelsConfig":
            self.answer_channel(mode or self.server.channel_mode)
        elif path == "/1.1/classes/BannersConfig":
            self.answer_banners(mode or self.server.banner_mode)
        elif parsed.path.startswith("/files/"):
            self.answer_file(urllib.parse.unquote(parsed.path[len("/files/"):]),
                             query.get("mode", [""])[0])
        else:
            self.send_body(404, b'{"code":404,"error":"not found"}', "application/json")

    def answer_channel(self, mode):
        self.server.stopping.wait(self.server.answer_delay)
        record = {"productID": 1, "BannnerSwitchFlag": mode != "off", "objectId": "c1",
                  "updatedAt": "2026-12-14T08:00:00.000Z"}
        records = {"on": [record], "off": [record], "two": [record, dict(record, objectId="c2")],
                   "none": []}.get(mode, [record])
        body = json.dumps({"results": records}, ensure_ascii=False).encode("utf-8")
        if not self.fault(mode, body, "application/json"):
            self.send_body(200, body, "application/json")

    def answer_banners(self, mode):
        self.server.stopping.wait(self.server.answer_delay)
        body = json.dumps({"results": self.server.banner_records()}, ensure_ascii=False,
                          separators=(",", ":")).encode("utf-8")
        if not self.fault(mode, body, "application/json"):
            self.send_body(200, body, "application/json")

    def answer_file(self, name, mode):
        data = self.server.files.get(name)
        if mode in FAULTS:
            self.fault(mode, data or b"x" * 1024, "image/png")
        elif data is None:
            self.send_body(404, b"no such file", "text/plain")
        else:
            self.send_body(200, data, "image/png")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, options):
        super().__init__((options.host, options.port), Handler)
        self.tls = None
        self.handshake_seconds = 10
        self.channel_mode = options.channel
        self.banner_mode = options.banner_list
        self.stall_seconds = options.stall_seconds
        self.answer_delay = options.answer_delay
        self.stopping = threading.Event()
        self.log_lock = threading.Lock()
        self.log_path = options.log
        self.files = {}
        self.records_template = []
        self.base = ""

    def get_request(self):
        connection, address = self.socket.accept()
        if self.tls is not None:
            # The handshake runs on the request's own thread (Handler.setup),
            # so a client that never speaks TLS holds up nobody else.
            connection = self.tls.wrap_socket(connection, server_side=True, do_handshake_on_connect=False)
        return connection, address

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if not isinstance(error, (ConnectionError, ssl.SSLError, socket.timeout, BrokenPipeError)):
            super().handle_error(request, client_address)

    def note(self, text):
        self.append_log({"note": text})

    def append_log(self, entry):
        if not self.log_path:
            return
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def banner_records(self):
        text = json.dumps(self.records_template, ensure_ascii=False).replace("{base}", self.base)
        return json.loads(text)


def grey_png(width, height, level=9):
    """A black 8-bit greyscale PNG, compressed row by row: small on disk
    however large it decodes."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    compressor = zlib.compressobj(level)
    row = b"\0" * (width + 1)
    parts = [compressor.compress(row) for _ in range(height)]
    parts.append(compressor.flush())
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", b"".join(parts)) +
            chunk(b"IEND", b""))


def black_rgb_png(width, height):
    """A black RGB PNG (decoded at 4 bytes a pixel by most readers)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    compressor = zlib.compressobj(9)
    row = b"\0" * (width * 3 + 1)
    parts = [compressor.compress(row) for _ in range(height)]
    parts.append(compressor.flush())
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", b"".join(parts)) +
            chunk(b"IEND", b""))


def icon_holding(picture, stated_side):
    """An .ico of one entry that states `stated_side` pixels a side and
    holds `picture` (a PNG) of whatever size."""
    side = stated_side if stated_side < 256 else 0
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(picture), 6 + 16)
    return header + entry + picture


def svgz_bomb(megabytes):
    """A gzip-compressed SVG of `megabytes` MiB, nearly all of it blanks."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, 31)  # gzip wrapping
    parts = [compressor.compress(b'<svg xmlns="http://www.w3.org/2000/svg" width="600" height="300">')]
    blanks = b" " * (1 << 20)
    for _ in range(megabytes):
        parts.append(compressor.compress(blanks))
    parts.append(compressor.compress(b"</svg>"))
    parts.append(compressor.flush())
    return b"".join(parts)


def heavy_png(side):
    """An interlaced 16-bit RGBA PNG of `side` x `side` whose rows all use
    the costliest filter: within the pixel bounds, slow to decode."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    compressor = zlib.compressobj(6)
    parts = []
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
                           (0, 1, 1, 2)):
        width, height = (side - x0 + dx - 1) // dx, (side - y0 + dy - 1) // dy
        row = b"\x04" + bytes((i * 37) & 255 for i in range(width * 8))  # Paeth
        parts.extend(compressor.compress(row) for _ in range(height))
    parts.append(compressor.flush())
    header = struct.pack(">IIBBBBB", side, side, 16, 6, 0, 0, 1)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", b"".join(parts)) +
            chunk(b"IEND", b""))


def png_with_text_chunks(picture, chunks, inflated=7900000):
    """`picture` (a PNG) with `chunks` zTXt chunks before its image data,
    each inflating to `inflated` bytes of text (just below the reader's
    limit for one chunk)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    text = chunk(b"zTXt", b"Comment\0\0" + zlib.compress(b" " * inflated, 9))
    header_end = 8 + 8 + 13 + 4  # signature and IHDR
    return picture[:header_end] + text * chunks + picture[header_end:]


def progressive_jpeg(side, ac_scans):
    """A grey progressive JPEG of `side` x `side` (a multiple of 8): one DC
    scan, then `ac_scans` AC scans without data (10 bytes each). Each scan
    costs a decoder a pass over the whole picture."""
    def segment(marker, data):
        return b"\xff" + bytes([marker]) + struct.pack(">H", len(data) + 2) + data

    one_code = bytes([1] + [0] * 15) + b"\x00"  # one code of one bit, for symbol 0
    blocks = (side // 8) ** 2
    parts = [b"\xff\xd8",
             segment(0xDB, b"\x00" + b"\x01" * 64),
             segment(0xC2, struct.pack(">BHHB", 8, side, side, 1) + b"\x01\x11\x00"),
             segment(0xC4, b"\x00" + one_code + b"\x10" + one_code),
             segment(0xDA, b"\x01\x01\x00\x00\x00\x00"), b"\x00" * ((blocks + 7) // 8)]
    parts.append(segment(0xDA, b"\x01\x01\x00\x01\x3f\x00") * ac_scans)
    parts.append(b"\xff\xd9")
    return b"".join(parts)


def jpeg_segment(marker, data):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(data) + 2) + data


def jpeg_with_trick(jpeg, trick):
    """`jpeg` (from progressive_jpeg) with a break in its marker structure
    that a decoder steps over: "stray" puts an empty comment segment and one
    stray byte before its first scan, "emptyapp" an application segment of
    length 0 after its first scan."""
    first_scan = jpeg.index(b"\xff\xda")
    if trick == "stray":
        return jpeg[:first_scan] + b"\xff\xfe\x00\x02" + b"\x00" + jpeg[first_scan:]
    second_scan = jpeg.index(b"\xff\xda", first_scan + 2)
    return jpeg[:second_scan] + b"\xff\xe1\x00\x00" + jpeg[second_scan:]


def baseline_jpeg(width, height, comments=0, comment_bytes=150):
    """A mid-grey baseline JPEG of `width` x `height` (each block one bit of
    DC and one of end of block), after `comments` comment segments of
    `comment_bytes` bytes each."""
    one_code = bytes([1] + [0] * 15) + b"\x00"  # one code of one bit, for symbol 0
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    comment = jpeg_segment(0xFE, b"c" * (comment_bytes - 4))
    return b"".join([b"\xff\xd8", comment * comments,
                     jpeg_segment(0xDB, b"\x00" + b"\x01" * 64),
                     jpeg_segment(0xC0, struct.pack(">BHHB", 8, height, width, 1) + b"\x01\x11\x00"),
                     jpeg_segment(0xC4, b"\x00" + one_code + b"\x10" + one_code),
                     jpeg_segment(0xDA, b"\x01\x01\x00\x00\x3f\x00"), b"\x00" * ((2 * blocks + 7) // 8),
                     b"\xff\xd9"])


def gif_past_its_frame(side, total_bytes):
    """A GIF of one `side` x `side` frame whose LZW data (minimum code size 8)
    fill the frame with codes of ever longer runs of colour 0 and then go on
    with codes of 3,839 pixels each until the file has about `total_bytes`
    bytes: a decoder that expands every code works by the file, not the
    frame."""
    out = bytearray()
    state = {"bits": 0, "count": 0}

    def emit(code, size):
        state["bits"] |= code << state["count"]
        state["count"] += size
        while state["count"] >= 8:
            out.append(state["bits"] & 0xFF)
            state["bits"] >>= 8
            state["count"] -= 8

    size, next_code = 9, 258
    emit(256, size)  # clear
    emit(0, size)
    while next_code < 4096:  # each new code is the last one's run and one more
        emit(next_code, size)
        next_code += 1
        if next_code == (1 << size) and size < 12:
            size += 1
    codes = max(0, (total_bytes - len(out)) * 2 // 3)
    out += bytes([0xFF, 0xEF, 0xFF]) * (codes // 2)  # code 4095 twice in three bytes (full table: 12 bits)
    emit(257, 12)  # end of information
    if state["count"]:
        out.append(state["bits"] & 0xFF)
    blocks = bytearray()
    for at in range(0, len(out), 255):
        piece = out[at:at + 255]
        blocks += bytes([len(piece)]) + piece
    header = b"GIF89a" + struct.pack("<HH", side, side) + b"\xf7\x00\x00" + bytes(range(256)) * 3
    descriptor = b"," + struct.pack("<HHHH", 0, 0, side, side) + b"\x00"
    return header + descriptor + b"\x08" + bytes(blocks) + b"\x00;"


def png_idat_inflating(gibibytes):
    """A 1 x 1 grey PNG whose one IDAT holds its row and then `gibibytes`
    GiB of zero bytes more (about 1 MB on the wire per GiB). Made of one
    compressed MiB repeated, with the stream's checksum worked out."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    row = compressor.compress(b"\0\0") + compressor.flush(zlib.Z_FULL_FLUSH)
    mebibyte = compressor.compress(b"\0" * (1 << 20)) + compressor.flush(zlib.Z_FULL_FLUSH)
    end = compressor.flush(zlib.Z_FINISH)
    length = 2 + (gibibytes << 30)
    adler = ((length % 65521) << 16) | 1  # all zero bytes: a stays 1, b adds it once a byte
    stream = b"\x78\xda" + row + mebibyte * (gibibytes << 10) + end + struct.pack(">I", adler)
    header = struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", stream) + chunk(b"IEND", b"")


def bmp_bytes(width, height, colour, top_down):
    """A 24-bit BMP of one colour (r, g, b), stored top-down (negative
    height) or bottom-up."""
    row = bytes([colour[2], colour[1], colour[0]]) * width
    row += b"\0" * ((4 - len(row) % 4) % 4)
    pixels = row * height
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, 24, 0, len(pixels),
                       2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 14 + len(info)) + info + pixels


def scenario_records(name, files, bomb_megabytes, text_chunks=900, jpeg_scans=100000, gif_megabytes=4.2,
                     idat_gibibytes=15, jpeg_comments=100000):
    """The banner records (and files) of a hostile scenario."""
    def record(index, file_name, query="", url=None):
        return {"objectId": "h%d" % index, "productID": 1,
                "url": url or "https://example.invalid/banner/%d" % index,
                "image": {"__type": "File", "name": file_name,
                          "url": "{base}/files/" + urllib.parse.quote(file_name) + query}}

    good = png_bytes(DEMO_IMAGE_SIZE[0], DEMO_IMAGE_SIZE[1], (36, 38, 51), (200, 60, 60))
    if name in ("stalls", "trickles"):
        mode = "hang" if name == "stalls" else "trickle"
        for i in range(10):
            files["slow-%02d.png" % i] = good
        return [record(i, "slow-%02d.png" % i, "?mode=" + mode) for i in range(10)]
    if name == "hugefiles":
        data = b"\0" * ((16 << 20) - 1)
        names = ["huge-%02d.bin" % i for i in range(40)]
        for n in names:
            files[n] = data
        return [record(i, n) for i, n in enumerate(names)]
    if name == "bigpngs":
        data = black_rgb_png(4096, 4096)
        names = ["big-%02d.png" % i for i in range(20)]
        for n in names:
            files[n] = data
        return [record(i, n) for i, n in enumerate(names)]
    if name == "lyingicon":
        files["a-good.png"] = good
        files["b-lying.ico"] = icon_holding(grey_png(20000, 20000), 16)
        return [record(0, "a-good.png"), record(1, "b-lying.ico")]
    if name == "svgzbomb":
        files["a-good.png"] = good
        files["b-bomb.svgz"] = svgz_bomb(bomb_megabytes)
        return [record(0, "a-good.png"), record(1, "b-bomb.svgz")]
    if name == "httplink":
        files["a-good.png"] = good
        return [record(0, "a-good.png", url="http://example.invalid/banner/0")]
    if name == "emptyrecords":
        return [{} for _ in range(300000)]
    if name == "pngtext":
        files["a-text.png"] = png_with_text_chunks(good, text_chunks)
        return [record(0, "a-text.png")]
    if name == "jpegscans":
        data = progressive_jpeg(4096, jpeg_scans)
        names = ["scans-%d.jpg" % i for i in range(3)]
        for n in names:
            files[n] = data
        return [record(i, n) for i, n in enumerate(names)]
    if name == "samename":
        # The file name in the second record's address differs, so the
        # two downloads fetch different pictures under one name.
        files["same.png"] = png_bytes(DEMO_IMAGE_SIZE[0], DEMO_IMAGE_SIZE[1], (255, 0, 0), (255, 0, 0))
        files["same-2.png"] = png_bytes(DEMO_IMAGE_SIZE[0], DEMO_IMAGE_SIZE[1], (0, 0, 255), (0, 0, 255))
        second = record(1, "same-2.png")
        second["image"]["name"] = "same.png"
        return [record(0, "same.png"), second]
    if name == "topdownbmp":
        files["a-top-down.bmp"] = bmp_bytes(DEMO_IMAGE_SIZE[0], DEMO_IMAGE_SIZE[1], TOP_DOWN_COLOUR, True)
        return [record(0, "a-top-down.bmp")]
    if name == "heavypngs":
        data = heavy_png(4096)
        names = ["heavy-%d.png" % i for i in range(10)]
        for n in names:
            files[n] = data
        return [record(i, n) for i, n in enumerate(names)]
    if name in ("jpegstray", "jpegemptyapp"):
        files["scans.jpg"] = jpeg_with_trick(progressive_jpeg(4096, jpeg_scans), name[4:])
        return [record(0, "scans.jpg")]
    if name == "giflzw":
        files["codes.gif"] = gif_past_its_frame(4096, int(gif_megabytes * 1e6))
        return [record(0, "codes.gif")]
    if name == "pngidat":
        files["inflating.png"] = png_idat_inflating(idat_gibibytes)
        return [record(0, "inflating.png")]
    if name == "jpegcomments":
        files["comments.jpg"] = baseline_jpeg(DEMO_IMAGE_SIZE[0], DEMO_IMAGE_SIZE[1], jpeg_comments)
        return [record(0, "comments.jpg")]
    if name == "gifandstalls":
        files["a-codes.gif"] = gif_past_its_frame(4096, int(gif_megabytes * 1e6))
        for i in range(9):
            files["slow-%d.png" % i] = good
        return [record(0, "a-codes.gif")] + [record(i + 1, "slow-%d.png" % i, "?mode=hang") for i in range(9)]
    if name == "crlfname":
        files["a-good.png"] = good
        forged = "b.png\r\n" + FORGED_LOG_LINE.decode("ascii")
        plain = "c.png\r\nforged.png"  # nothing but the line break to refuse it for
        files[forged] = good
        files[plain] = good
        return [record(0, "a-good.png"), record(1, forged), record(2, plain)]
    raise ValueError(name)


def demo_records(files):
    records = []
    for index, (name, left, right) in enumerate(DEMO_BANNERS):
        files[name] = png_bytes(DEMO_IMAGE_SIZE[0], DEMO_IMAGE_SIZE[1], left, right)
        records.append({"objectId": "b%d" % (index + 1), "productID": 1,
                        "url": "https://example.invalid/banner/%d?from=demo" % (index + 1),
                        "image": {"__type": "File", "name": name,
                                  "url": "{base}/files/" + urllib.parse.quote(name)}})
    return records


def shown(text, limit=64):
    """The text as it may stand inside one line: control characters as '?', cut at `limit`."""
    text = re.sub(r"[\x00-\x1f\x7f]", "?", text)
    return text if len(text) <= limit else text[:limit] + "..."


def whole_number(low, high):
    """An option type: a whole number in decimal digits (an optional leading -) from low to high."""
    def read(text):
        if re.fullmatch(r"-?[0-9]{1,19}", text) and low <= int(text) <= high:
            return int(text)
        raise argparse.ArgumentTypeError('wants a whole number from %d to %d, not "%s"' % (low, high, shown(text)))
    return read


def decimal_number(low, high):
    """An option type: a decimal number (digits, at most one point) from low to high."""
    def read(text):
        if re.fullmatch(r"-?([0-9]+\.?[0-9]*|\.[0-9]+)", text) and low <= float(text) <= high:
            return float(text)
        raise argparse.ArgumentTypeError('wants a number from %g to %g, not "%s"' % (low, high, shown(text)))
    return read


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=whole_number(0, 65535), default=0,
                        help="port to listen on, 0 to 65535 (default 0: a free one)")
    parser.add_argument("--plain", action="store_true", help="plain HTTP, no TLS")
    parser.add_argument("--cert-host", action="append", default=None,
                        help="names the certificate is made for (default 127.0.0.1 and localhost)")
    parser.add_argument("--channel", choices=CHANNEL_MODES, default="on",
                        help="channel answer: one record with the switch on or off, two records, none, or a fault")
    parser.add_argument("--banner-list", choices=BANNER_MODES, default="ok")
    parser.add_argument("--banners", help="JSON file with the banner records; {base} becomes the server address")
    parser.add_argument("--files", help="folder whose files are served under /files/")
    parser.add_argument("--stall-seconds", type=decimal_number(0, 86400), default=20.0,
                        help="how long stall, trickle, endless and bigdeclared go on, 0 to 86400 (default 20)")
    parser.add_argument("--log", help="file that receives one JSON line per request")
    parser.add_argument("--scenario", choices=SCENARIOS,
                        help="a hostile set of banner records and files (see above)")
    parser.add_argument("--bomb-megabytes", type=whole_number(1, 65536), default=1024,
                        help="inflated size of the svgzbomb scenario's SVG in MiB, 1 to 65536 (default 1024)")
    parser.add_argument("--text-chunks", type=whole_number(0, 100000), default=900,
                        help="zTXt chunks of the pngtext scenario's PNG, 0 to 100000 (default 900)")
    parser.add_argument("--jpeg-scans", type=whole_number(0, 10000000), default=100000,
                        help="empty AC scans of each jpegscans scenario JPEG, 0 to 10000000 (default 100000)")
    parser.add_argument("--gif-megabytes", type=decimal_number(0, 16), default=4.2,
                        help="size of the giflzw and gifandstalls scenarios' GIF in MB, 0 to 16 (default 4.2)")
    parser.add_argument("--idat-gibibytes", type=whole_number(0, 16), default=15,
                        help="what the pngidat scenario's IDAT inflates to in GiB, 0 to 16 (default 15)")
    parser.add_argument("--jpeg-comments", type=whole_number(0, 110000), default=100000,
                        help="comment segments of the jpegcomments scenario's JPEG, 0 to 110000 (default 100000)")
    parser.add_argument("--answer-delay", type=decimal_number(0, 600), default=0.0,
                        help="seconds each channel and banner list answer is held back, 0 to 600 (default 0)")
    options = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="cloud_simulator_")
    try:
        try:
            server = Server(options)
        except (OSError, OverflowError) as error:
            print("cloud_simulator: cannot listen on %s port %d: %s" % (shown(options.host), options.port, error),
                  file=sys.stderr)
            sys.exit(1)
        ca_file = "-"
        if not options.plain:
            ca_file, cert, key = make_certificates(folder, options.cert_host or ["127.0.0.1", "localhost"])
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            server.tls = context
        port = server.server_address[1]
        scheme = "http" if options.plain else "https"
        server.base = "%s://%s:%d" % (scheme, options.host, port)

        if options.banners:
            with open(options.banners, encoding="utf-8") as records:
                server.records_template = json.load(records)
        elif options.scenario:
            server.records_template = scenario_records(options.scenario, server.files, options.bomb_megabytes,
                                                       options.text_chunks, options.jpeg_scans, options.gif_megabytes,
                                                       options.idat_gibibytes, options.jpeg_comments)
        else:
            server.records_template = demo_records(server.files)
        if options.files:
            for entry in os.listdir(options.files):
                path = os.path.join(options.files, entry)
                if os.path.isfile(path):
                    with open(path, "rb") as data:
                        server.files[entry] = data.read()

        def stop(*_):
            server.stopping.set()
            threading.Thread(target=server.shutdown, daemon=True).start()

        signal.signal(signal.SIGTERM, stop)
        signal.signal(signal.SIGINT, stop)
        print("cloud_simulator listening on %s ca=%s" % (server.base, ca_file), flush=True)
        server.serve_forever(poll_interval=0.1)
        server.server_close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
