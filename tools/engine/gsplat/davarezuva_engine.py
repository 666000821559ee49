#!/usr/bin/python3
"""Stand-in for the DavaRezuva training engine.

Speaks the engine's command line, output texts and files, without a GPU:

  training:    DavaRezuvaEngine <default|mcmc> --data-dir D --result-dir R [--result-ply-name N]
               [--max-steps S | --total-train-iters S] [--steps-scaler F] [--save-ply]
               [--ply-steps s1 s2 ...] [--ply-every-sec T] [--app-viewer --port P] [--mask-mode M] ...
  evaluation:  DavaRezuvaEngine default --data-dir D --result-dir R --ckpt C ...

Training seeds one Gaussian per COLMAP sparse point of D (sparse/0, sparse or the first numbered
model; binary or text), or a seeded random cloud when D has none, each Gaussian as wide as the root
of the mean squared distance to its three nearest neighbours in that cloud (the usual start from a
sparse model: small where the cloud is dense, large where it is sparse), "trains" for the step
count (about 0.2 ms a step) and writes binary little-endian 3D Gaussian PLY files, snapshot meta files,
"cfg.yml" and the checkpoint "ckpts/ckpt_<steps-1>_rank0.pt", which holds the trained Gaussians.

Evaluation measures from real pixels: it loads the checkpoint's Gaussians, renders them (numpy) into
every 8th photo's view of the COLMAP model in D (cameras and images, binary or text; lens
distortion ignored; photos above 480 pixels wide are compared at 480), and compares each render
with its photo: PSNR over all pixels and channels, SSIM (11-pixel Gaussian window, sigma 1.5) per
channel. The splatting is order-independent (each pixel is the weight-averaged colour of the
Gaussians over it, covered by 1 - exp(-sum of weights), on black), which stands in for the real
rasteriser's sorted blending. It writes "stats/val_step<N>.json" (psnr, ssim, num_GS, and "lpips":
null because no learned perceptual model is available here) and "renders/val_step<N>_<i>.png"
(render beside photo) into R.

With "--mask-mode" the engine reads "masks/<image>.png" of D for every training image (OpenCV when
it is installed, else its own PNG decoder), leaves out masks that do not decode or whose size differs
from their image's ("Mask ignored: ..."), and reports "Loaded <used> / <images> masks (mode M)" with the
white share of the used masks. White pixels are used, black ones are masked out and give no loss.
Each seeded Gaussian is looked up in the masked views that observed it (its COLMAP track): one that
most of them see on masked-out pixels gets no photometric training, so in mode "ignore" (the masks
mark objects to remove) it is left out of the result, and in mode "segment" (the masks mark the
subject) it is pushed to transparent by the background loss (--mask-bg-alpha-lambda, default 0.1)
and pruned. The rest train as without masks. The checkpoint keeps the mask mode, and the evaluation
of a masked model (or one given "--mask-mode") compares renders and photos on the kept pixels only.

Every file is written to "<name>.tmp" and renamed into place, so a reader never sees a torn file.
Unknown options are accepted and ignored, like the real engine's many tuning flags.

Test controls (environment):
  ZORV_ENGINE_STEP_SECONDS   seconds per training step (default 0.0002)
  ZORV_ENGINE_FAIL_AT_STEP   fail when this step is reached (0: before training)
  ZORV_ENGINE_EXIT_CODE      exit code of that failure (default 1)
  ZORV_ENGINE_HANG_AT_STEP   stop making progress at this step and wait to be killed
  ZORV_ENGINE_EVAL           evaluation behaviour: nostats (no statistics file), nolpips (the "lpips"
                             key left out), wrongcount (num_GS one too many), hang, fail
  ZORV_ENGINE_ARGS_LOG       append the received argument list (one JSON array a line) here

A stop signal (SIGTERM, SIGINT) ends the run at once: the half-written ".tmp" files are removed and
the engine exits with 128 + the signal number.
"""

import base64
import http.server
import json
import math
import os
import random
import signal
import struct
import sys
import threading
import time
import zlib

ENGINE_VERSION = "1.2.0.3"
IMAGE_EXTENSIONS = (".jpg", ".jpeg", ".png", ".bmp", ".tif", ".tiff", ".webp")
SH_C0 = 0.28209479177387814
DEFAULT_MAX_STEPS = 30000
DEFAULT_STEP_SECONDS = 0.0002
RANDOM_CLOUD_SIZE = 1000

_pending_tmp_files = set()


class EngineError(Exception):
    pass


class Stopped(Exception):
    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _on_signal(signum, _frame):
    raise Stopped(signum)


# ---------------------------------------------------------------- command line

def parse_args(argv):
    """Strategy token first, then "--key v1 v2 ..." groups; a token starting with "--" is a key."""
    strategy = None
    options = {}
    key = None
    for token in argv:
        if token.startswith("--"):
            key = token
            options.setdefault(key, [])
        elif key is None:
            if strategy is None:
                strategy = token
            else:
                raise EngineError("unexpected argument: " + token)
        else:
            options[key].append(token)
    return strategy, options


def opt_value(options, key, default=None):
    values = options.get(key)
    if not values:
        return default
    return values[0]


def opt_int(options, key, default):
    value = opt_value(options, key)
    if value is None:
        return default
    try:
        return int(value)
    except ValueError:
        raise EngineError("option %s expects a whole number, got %r" % (key, value))


def opt_float(options, key, default):
    value = opt_value(options, key)
    if value is None:
        return default
    try:
        return float(value)
    except ValueError:
        raise EngineError("option %s expects a number, got %r" % (key, value))


def env_int(name):
    value = os.environ.get(name, "").strip()
    if not value:
        return None
    try:
        return int(value)
    except ValueError:
        return None


# ---------------------------------------------------------------- files

def write_atomic(path, data):
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    tmp = path + ".tmp"
    _pending_tmp_files.add(tmp)
    with open(tmp, "wb") as handle:
        handle.write(data)
        handle.flush()
        os.fsync(handle.fileno())
    os.replace(tmp, path)
    _pending_tmp_files.discard(tmp)


def remove_pending_tmp_files():
    for tmp in list(_pending_tmp_files):
        try:
            os.remove(tmp)
        except OSError:
            pass
    _pending_tmp_files.clear()


def list_images(folder):
    found = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if name.lower().endswith(IMAGE_EXTENSIONS):
                found.append(os.path.relpath(os.path.join(root, name), folder).replace(os.sep, "/"))
    return found


# ---------------------------------------------------------------- COLMAP sparse points

def find_sparse_model(data_dir):
    sparse = os.path.join(data_dir, "sparse")
    candidates = [os.path.join(sparse, "0"), sparse]
    if os.path.isdir(sparse):
        numbered = sorted((n for n in os.listdir(sparse) if n.isdigit()), key=int)
        candidates += [os.path.join(sparse, n) for n in numbered]
    for folder in candidates:
        for name in ("points3D.bin", "points3D.txt"):
            if os.path.isfile(os.path.join(folder, name)):
                return folder
    return None


def read_points_bin(path):
    """(points, tracks): each point (x, y, z, r, g, b) and the ids of the images that observed it."""
    points, tracks = [], []
    with open(path, "rb") as handle:
        data = handle.read()
    (count,) = struct.unpack_from("<Q", data, 0)
    offset = 8
    for _ in range(count):
        _pid, x, y, z, r, g, b, _err = struct.unpack_from("<QdddBBBd", data, offset)
        offset += 43
        (track_length,) = struct.unpack_from("<Q", data, offset)
        offset += 8
        track = struct.unpack_from("<%di" % (2 * track_length), data, offset)
        offset += 8 * track_length
        points.append((x, y, z, r, g, b))
        tracks.append(frozenset(track[0::2]))
    return points, tracks


def read_points_txt(path):
    points, tracks = [], []
    with open(path, "r", encoding="utf-8") as handle:
        for line in handle:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split()
            if len(parts) < 7:
                continue
            x, y, z = (float(v) for v in parts[1:4])
            r, g, b = (int(v) for v in parts[4:7])
            points.append((x, y, z, r, g, b))
            tracks.append(frozenset(int(v) for v in parts[8::2]))
    return points, tracks


def read_sparse_points(data_dir):
    """(points, tracks) of the sparse model in `data_dir`; both empty without one."""
    folder = find_sparse_model(data_dir)
    if folder is None:
        return [], []
    binary = os.path.join(folder, "points3D.bin")
    try:
        if os.path.isfile(binary):
            return read_points_bin(binary)
        return read_points_txt(os.path.join(folder, "points3D.txt"))
    except (OSError, struct.error, ValueError) as error:
        raise EngineError("cannot read the sparse model in %s: %s" % (folder, error))


def random_cloud(seed):
    rng = random.Random(seed)
    return [(rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1),
             rng.randrange(256), rng.randrange(256), rng.randrange(256))
            for _ in range(RANDOM_CLOUD_SIZE)]


# ---------------------------------------------------------------- Gaussian PLY

def rest_count(sh_degree):
    return 3 * ((sh_degree + 1) ** 2 - 1)


def ply_bytes(points, progress, sh_degree, seed, log_scales):
    """A binary little-endian PLY with one Gaussian per point, of the point's log size in
    `log_scales`; `progress` runs 0..1 over training."""
    n_rest = rest_count(sh_degree)
    names = ["x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2"]
    names += ["f_rest_%d" % i for i in range(n_rest)]
    names += ["opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"]
    header = ["ply", "format binary_little_endian 1.0", "comment DavaRezuvaEngine " + ENGINE_VERSION,
              "element vertex %d" % len(points)]
    header += ["property float " + name for name in names]
    header.append("end_header")

    opacity = math.log(0.1 + 0.8 * progress) - math.log(1.0 - (0.1 + 0.8 * progress))  # logit
    rest = [0.0] * n_rest

    rng = random.Random(seed)
    values = []
    for (x, y, z, r, g, b), log_scale in zip(points, log_scales):
        jitter = math.exp(log_scale) * 0.5 * (1.0 - progress)
        values += [x + rng.uniform(-jitter, jitter), y + rng.uniform(-jitter, jitter),
                   z + rng.uniform(-jitter, jitter), 0.0, 0.0, 0.0]
        values += [(c / 255.0 - 0.5) / SH_C0 * progress for c in (r, g, b)]
        values += rest
        values += [opacity, log_scale, log_scale, log_scale, 1.0, 0.0, 0.0, 0.0]
    body = struct.pack("<%df" % len(values), *values)
    return ("\n".join(header) + "\n").encode("ascii") + body


# ---------------------------------------------------------------- small outputs

# An 8x8 grey baseline JPEG, the live-preview still of a run without a renderer.
PREVIEW_JPEG = bytes.fromhex(
    "ffd8ffe000104a46494600010200000100010000ffdb0043000814141714171b1b1b1b1b1b201e20212121202020"
    "202121212424242a2a2a2424242121242428282a2a2e2f2e2b2b2a2b2f2f3232323c3c3939464648565667ffc400"
    "4a000100000000000000000000000000000000010100000000000000000000000000000000100100000000000000"
    "000000000000000000110100000000000000000000000000000000ffc00011080008000803012200021100031100"
    "ffda000c03010002110311003f00000fffd9")


def write_cfg(result_dir, strategy, options):
    lines = ["# DavaRezuvaEngine " + ENGINE_VERSION, "strategy: " + (strategy or "default")]
    for key, values in options.items():
        name = key[2:].replace("-", "_")
        if not values:
            lines.append("%s: true" % name)
        elif len(values) == 1:
            lines.append("%s: %s" % (name, json.dumps(values[0])))
        else:
            lines.append("%s: [%s]" % (name, ", ".join(json.dumps(v) for v in values)))
    write_atomic(os.path.join(result_dir, "cfg.yml"), ("\n".join(lines) + "\n").encode("utf-8"))


VIEWER_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>DavaRezuvaEngine viewer</title>
<style>html,body{margin:0;height:100%;overflow:hidden;background:#111;color:#ddd;font-family:sans-serif}
canvas{position:absolute;inset:0;width:100%;height:100%}#step{position:absolute;right:12px;top:8px;font-size:12px;opacity:.7}</style>
</head><body><canvas id="view"></canvas><div id="step"></div>
<script>
// The model as it trains: the splat centres seen from an orbiting camera, their colour and
// spread following training progress the way the saved models do. Polls the engine's state once
// a second and draws only when it changed (or while the view is dragged).
const canvas = document.getElementById('view');
const label = document.getElementById('step');
const ctx = canvas.getContext('2d');
let points = [];
let state = {step: 0, total: 0, progress: 0};
let yaw = 0.6, pitch = 0.3, drag = null;
function draw() {
  const w = canvas.width = canvas.clientWidth, h = canvas.height = canvas.clientHeight;
  ctx.fillStyle = '#111'; ctx.fillRect(0, 0, w, h);
  label.textContent = 'step ' + state.step + ' of ' + state.total;
  if (!points.length) return;
  let cx = 0, cy = 0, cz = 0;
  for (const p of points) { cx += p[0]; cy += p[1]; cz += p[2]; }
  cx /= points.length; cy /= points.length; cz /= points.length;
  let radius = 1e-6;
  for (const p of points) radius = Math.max(radius, Math.hypot(p[0] - cx, p[1] - cy, p[2] - cz));
  const scale = 0.42 * Math.min(w, h) / radius, cyw = Math.cos(yaw), syw = Math.sin(yaw), cp = Math.cos(pitch), sp = Math.sin(pitch);
  const g = state.progress, jitter = 0.03 * radius * (1 - g), size = Math.max(1.5, 0.012 * Math.min(w, h));
  const seen = points.map((p, i) => {
    const j = jitter * Math.sin(i * 12.9898 + state.step * 0.001);
    const x = p[0] - cx + j, y = -(p[1] - cy) + j, z = p[2] - cz;
    const rx = cyw * x + syw * z, rz = -syw * x + cyw * z;
    return [rx, cp * y - sp * rz, sp * y + cp * rz, p[3], p[4], p[5]];
  }).sort((a, b) => a[2] - b[2]);
  ctx.globalAlpha = 0.25 + 0.7 * g;
  for (const p of seen) {
    const mix = (c) => Math.round(128 + (c - 128) * g);
    ctx.fillStyle = 'rgb(' + mix(p[3]) + ',' + mix(p[4]) + ',' + mix(p[5]) + ')';
    ctx.fillRect(w / 2 + p[0] * scale - size / 2, h / 2 + p[1] * scale - size / 2, size, size);
  }
  ctx.globalAlpha = 1;
}
async function poll() {
  try {
    const next = await (await fetch('state', {cache: 'no-store'})).json();
    if (!points.length) points = await (await fetch('points', {cache: 'no-store'})).json();
    if (next.step !== state.step || next.total !== state.total) { state = next; draw(); }
  } catch (e) { label.textContent = 'viewer stopped'; return; }
  setTimeout(poll, 1000);
}
canvas.addEventListener('pointerdown', (e) => { drag = [e.clientX, e.clientY]; canvas.setPointerCapture(e.pointerId); });
canvas.addEventListener('pointerup', () => { drag = null; });
canvas.addEventListener('pointermove', (e) => {
  if (!drag) return;
  yaw += (e.clientX - drag[0]) * 0.01; pitch = Math.max(-1.5, Math.min(1.5, pitch + (e.clientY - drag[1]) * 0.01));
  drag = [e.clientX, e.clientY]; draw();
});
window.addEventListener('resize', draw);
poll();
</script></body></html>
"""


class ViewerServer:
    """The engine's live viewer on 127.0.0.1: a page that draws the model as it trains and follows
    the current step ("/"), the step as JSON ("/state") and the splat centres with their colours
    ("/points", at most 20000)."""

    def __init__(self, port, points=()):
        state = self
        step_every = max(1, len(points) // 20000) if points else 1
        self.points_json = json.dumps([[round(c, 5) for c in p[:3]] + list(p[3:6])
                                       for p in list(points)[::step_every]]).encode("utf-8")

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path = self.path.split("?", 1)[0]
                if path == "/state":
                    total = state.total
                    body = json.dumps({"step": state.step, "total": total,
                                       "progress": (state.step / total) if total else 0.0}).encode("utf-8")
                    kind = "application/json"
                elif path == "/points":
                    body, kind = state.points_json, "application/json"
                elif path in ("/", "/index.html"):
                    body, kind = VIEWER_PAGE.encode("utf-8"), "text/html; charset=utf-8"
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Cache-Control", "no-store")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *_args):
                pass

        self.step = 0
        self.total = 0
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def progress_bar(done, total, elapsed):
    fraction = done / total if total else 1.0
    width = 20
    filled = int(fraction * width)
    rate = done / elapsed if elapsed > 0 else 0.0
    remaining = (total - done) / rate if rate > 0 else 0.0

    def clock(seconds):
        seconds = int(seconds)
        return "%02d:%02d" % (seconds // 60, seconds % 60)

    return "%3d%%|%s%s| %d/%d [%s<%s, %.2fit/s]" % (
        int(fraction * 100), "#" * filled, " " * (width - filled), done, total,
        clock(elapsed), clock(remaining), rate)


def emit(text, stream=None):
    (stream or sys.stdout).write(text + "\n")
    (stream or sys.stdout).flush()


# ---------------------------------------------------------------- training

def result_name(options, total):
    for key in ("--result-ply-name", "--export-name"):
        name = opt_value(options, key)
        if name:
            if os.path.basename(name) != name or name in (".", ".."):
                raise EngineError("%s must be a plain file name: %r" % (key, name))
            return name
    return "point_cloud_%d.ply" % total


def image_size(path):
    """(width, height) from a PNG's IHDR or a JPEG's first start-of-frame marker; None otherwise."""
    try:
        with open(path, "rb") as f:
            head = f.read(26)
            if head[:8] == b"\x89PNG\r\n\x1a\n" and len(head) >= 24:
                return struct.unpack(">II", head[16:24])
            if head[:2] != b"\xff\xd8":
                return None
            f.seek(2)
            while True:
                marker = f.read(4)
                if len(marker) < 4 or marker[0] != 0xFF:
                    return None
                kind = marker[1]
                if 0xC0 <= kind <= 0xCF and kind not in (0xC4, 0xC8, 0xCC):
                    frame = f.read(5)
                    if len(frame) < 5:
                        return None
                    height, width = struct.unpack(">HH", frame[1:5])
                    return width, height
                f.seek(struct.unpack(">H", marker[2:4])[0] - 2, 1)
    except OSError:
        return None


def decode_png_first_channel(path):
    """(width, height, bytes of the first channel scaled to 0-255) of a non-interlaced PNG of any
    bit depth and colour type (a palette image gives its colours' red); raises ValueError."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header, palette = 8, [], None, b""
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        pos += 12 + length
    if header is None:
        raise ValueError("no header")
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    if channels is None or depth not in (1, 2, 4, 8, 16) or interlace != 0:
        raise ValueError("unsupported PNG (depth %d, colour type %d, interlace %d)" % (depth, colour, interlace))
    raw = zlib.decompress(b"".join(idat))
    bpp = max(1, channels * depth // 8)
    stride = (width * channels * depth + 7) // 8
    if len(raw) < height * (stride + 1):
        raise ValueError("truncated image data")
    previous = bytearray(stride)
    first = bytearray(width * height)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = row[x - bpp] if x >= bpp else 0
            up = previous[x]
            corner = previous[x - bpp] if x >= bpp else 0
            if kind == 1:
                row[x] = (row[x] + left) & 0xFF
            elif kind == 2:
                row[x] = (row[x] + up) & 0xFF
            elif kind == 3:
                row[x] = (row[x] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[x] = (row[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
            elif kind != 0:
                raise ValueError("bad filter type %d" % kind)
        if depth == 8:
            values = row[0::channels]
        elif depth == 16:
            values = row[0::2 * channels]
        else:
            per_byte = 8 // depth
            top = (1 << depth) - 1
            values = bytearray((row[i // per_byte] >> (8 - depth * (i % per_byte + 1))) & top for i in range(width))
            if colour == 0:
                values = bytearray(v * 255 // top for v in values)
        if colour == 3:
            if len(palette) < 3 * (max(values) + 1 if values else 0):
                raise ValueError("palette index out of range")
            values = bytearray(palette[3 * v] for v in values)
        first[y * width:(y + 1) * width] = values[:width]
        previous = row
    return width, height, bytes(first)


def read_mask(path):
    """(width, height, pixels above 128, kept) of a mask's first channel (red for colour masks);
    kept is the boolean image of those pixels when numpy is there, else None.
    OpenCV decodes when it is there (fast); the own decoder otherwise."""
    try:
        import cv2
    except ImportError:
        cv2 = None
    if cv2 is not None:
        image = cv2.imread(path, cv2.IMREAD_UNCHANGED)
        if image is None:
            raise ValueError("cannot decode")
        if image.ndim == 3:
            image = image[:, :, 2] if image.shape[2] >= 3 else image[:, :, 0]
        if image.dtype != "uint8":
            image = (image >> 8).astype("uint8")
        kept = image > 128
        return image.shape[1], image.shape[0], int(kept.sum()), kept
    width, height, pixels = decode_png_first_channel(path)
    try:
        import numpy as np
        kept = np.frombuffer(pixels, dtype=np.uint8).reshape(height, width) > 128
    except ImportError:
        kept = None
    return width, height, sum(1 for value in pixels if value > 128), kept


def load_masks(data_dir, images):
    """Reads "masks/<image>.png" for every training image, as the engine does before training.

    A mask is used when it decodes and has its image's pixel size; the others are reported and
    left out. White (above 128) marks the pixels that are used, black the masked-out ones.
    Answers the number used, the share of their pixels that are white and the used masks by image
    (boolean images, True where kept; None when numpy is missing).
    """
    masks_dir = os.path.join(data_dir, "masks")
    loaded, white, total = 0, 0, 0
    kept_by_image = {}
    for rel in images:
        path = os.path.join(masks_dir, rel + ".png")
        if not os.path.isfile(path):
            continue
        try:
            width, height, whites, kept = read_mask(path)
        except (OSError, ValueError, zlib.error) as error:
            emit("Mask ignored: %s.png (%s)" % (rel, error))
            continue
        expected = image_size(os.path.join(data_dir, "images", rel))
        if expected is not None and tuple(expected) != (width, height):
            emit("Mask ignored: %s.png (%dx%d, image %dx%d)" % (rel, width, height, expected[0], expected[1]))
            continue
        loaded += 1
        white += whites
        total += width * height
        kept_by_image[rel] = kept
    return loaded, (white / total if total else 0.0), kept_by_image


MASK_MODES = ("segment", "ignore")


def mask_votes(data_dir, points, tracks, kept_by_image):
    """For every point: in how many masked views it lies on kept pixels, and on masked-out ones.

    A view counts for a point when the point's track names that image (COLMAP observed it there,
    so it is not hidden behind something); a point without a track counts in every view that has
    it in front of the camera and inside the picture.
    """
    import numpy as np
    n = len(points)
    on_kept = np.zeros(n, np.int64)
    on_masked = np.zeros(n, np.int64)
    folder, ext = find_camera_model(data_dir)
    if folder is None or n == 0:
        return on_kept, on_masked
    try:
        cameras = read_cameras(os.path.join(folder, "cameras." + ext), ext == "bin")
        poses = read_poses(os.path.join(folder, "images." + ext), ext == "bin")
    except (OSError, struct.error, ValueError, KeyError, IndexError) as error:
        raise EngineError("cannot read the COLMAP model in %s: %s" % (folder, error))
    xyz = np.array([p[:3] for p in points], dtype=np.float64)
    untracked = np.array([not t for t in tracks], dtype=bool) if len(tracks) == n else np.ones(n, bool)
    observers = {}
    for index, track in enumerate(tracks):
        for image_id in track:
            observers.setdefault(image_id, []).append(index)
    for name, kept in kept_by_image.items():
        pose = poses.get(name)
        if pose is None or kept is None or pose[2] not in cameras:
            continue
        qvec, tvec, camera_id, image_id = pose
        model, cam_width, _cam_height, params = cameras[camera_id]
        fx, fy, cx, cy = focal_and_centre(model, params)
        height, width = kept.shape
        factor = width / float(cam_width)  # masks have their image's size, which may not be the calibrated one
        seen = untracked.copy()
        seen[observers.get(image_id, [])] = True
        index = np.nonzero(seen)[0]
        cam = xyz[index] @ rotation(np, qvec).T + np.array(tvec)
        front = cam[:, 2] > 1e-6
        index, cam = index[front], cam[front]
        u = np.floor((fx * cam[:, 0] / cam[:, 2] + cx) * factor).astype(np.int64)
        v = np.floor((fy * cam[:, 1] / cam[:, 2] + cy) * factor).astype(np.int64)
        inside = (u >= 0) & (u < width) & (v >= 0) & (v < height)
        index, u, v = index[inside], u[inside], v[inside]
        hit = kept[v, u]
        on_kept[index[hit]] += 1
        on_masked[index[~hit]] += 1
    return on_kept, on_masked


def apply_masks(data_dir, points, tracks, kept_by_image, mode, bg_lambda):
    """Whether training keeps each point under the masks, and a line saying what became of the others.

    Masked-out pixels give no photometric loss in either mode. A Gaussian that most of the masked
    views see on masked-out pixels is therefore never trained from the photos: in mode "ignore"
    (the masks mark objects to remove) it is left out of the result; in mode "segment" (the masks
    mark the subject) the background loss pushes it to transparent with strength
    --mask-bg-alpha-lambda, and transparent Gaussians are pruned, so with a strength of 0 it stays
    as it was seeded.
    """
    if any(kept is None for kept in kept_by_image.values()):
        raise EngineError("training with masks needs numpy")
    on_kept, on_masked = mask_votes(data_dir, points, tracks, kept_by_image)
    masked_out = on_masked > on_kept
    count = int(masked_out.sum())
    if mode == "segment" and bg_lambda <= 0:
        return [True] * len(points), "Masks: %d of %d Gaussians lie on masked-out pixels; background strength 0 leaves them as seeded" % (
            count, len(points))
    action = "left out (objects removed)" if mode == "ignore" else "pushed to transparent and pruned (background)"
    return [not out for out in masked_out], "Masks: %d of %d Gaussians lie on masked-out pixels: %s" % (
        count, len(points), action)


def train(strategy, options):
    data_dir = opt_value(options, "--data-dir")
    result_dir = opt_value(options, "--result-dir")
    if not data_dir or not result_dir:
        raise EngineError("--data-dir and --result-dir are required")
    if not os.path.isdir(data_dir):
        raise EngineError("data folder not found: " + data_dir)

    max_steps = opt_int(options, "--max-steps", None)
    if max_steps is None:
        max_steps = opt_int(options, "--total-train-iters", DEFAULT_MAX_STEPS)
    scaler = opt_float(options, "--steps-scaler", 1.0)
    total = max(1, int(round(max_steps * scaler)))
    sh_degree = max(0, min(3, opt_int(options, "--sh-degree", 3)))
    save_ply = "--save-ply" in options
    ply_steps = set()
    for value in options.get("--ply-steps", []):
        try:
            ply_steps.add(int(math.floor(int(value) * scaler)))
        except ValueError:
            pass
    ply_steps = {s for s in ply_steps if 0 < s <= total}
    ply_steps.add(total)
    every_sec = opt_float(options, "--ply-every-sec", 0.0)
    live_files = every_sec > 0 or "--app-viewer" in options
    step_seconds = float(os.environ.get("ZORV_ENGINE_STEP_SECONDS", DEFAULT_STEP_SECONDS))
    fail_at = env_int("ZORV_ENGINE_FAIL_AT_STEP")
    hang_at = env_int("ZORV_ENGINE_HANG_AT_STEP")

    emit("Starting up DavaRezuvaEngine %s (strategy %s)" % (ENGINE_VERSION, strategy or "default"))
    images_dir = os.path.join(data_dir, "images")
    images = list_images(images_dir) if os.path.isdir(images_dir) else []
    points, tracks = read_sparse_points(data_dir)
    seeded = bool(points)
    if not points:
        points, tracks = random_cloud(len(images)), []
    emit("Loaded dataset: %d images, %d %s points" % (
        len(images), len(points), "sparse" if seeded else "random"))
    # Sized from the whole seeded cloud, so that masks change only the Gaussians they take away.
    log_scales = log_scales_of(points)
    mask_mode = None
    if "--mask-mode" in options:
        mode = opt_value(options, "--mask-mode", "segment")
        if mode not in MASK_MODES:
            raise EngineError("unknown mask mode %r (expected %s)" % (mode, " or ".join(MASK_MODES)))
        loaded, white, kept_by_image = load_masks(data_dir, images)
        emit("Loaded %d / %d masks (mode %s)" % (loaded, len(images), mode))
        if loaded:
            emit("Mask coverage: %.1f%% white" % (100.0 * white))
            kept, line = apply_masks(data_dir, points, tracks, kept_by_image, mode,
                                     opt_float(options, "--mask-bg-alpha-lambda", 0.1))
            points = [p for p, keep in zip(points, kept) if keep]
            log_scales = [s for s, keep in zip(log_scales, kept) if keep]
            emit(line)
            mask_mode = mode

    os.makedirs(result_dir, exist_ok=True)
    write_cfg(result_dir, strategy, options)
    ply_path = os.path.join(result_dir, result_name(options, total))
    meta_path = ply_path + ".json"

    viewer = None
    if "--app-viewer" in options and "--disable-viewer" not in options:
        viewer = ViewerServer(opt_int(options, "--port", 0), points)
        viewer.total = total
        emit("[viewer] " + viewer.url)

    if fail_at == 0:
        return fail(0)

    def save(step):
        if save_ply:
            write_atomic(ply_path, ply_bytes(points, step / total, sh_degree, step, log_scales))
            if every_sec > 0:
                write_atomic(meta_path, json.dumps({"step": step, "time": time.time()}).encode("utf-8"))
        if live_files:
            write_atomic(os.path.join(result_dir, ".live_preview.jpg"), PREVIEW_JPEG)
            write_atomic(os.path.join(result_dir, ".live_preview.json"),
                         json.dumps({"step": step, "total": total}).encode("utf-8"))

    report_every = max(1, total // 50)
    log_every = max(1, total // 10)
    started = time.monotonic()
    last_timed_save = started
    try:
        for step in range(1, total + 1):
            if fail_at is not None and step >= fail_at:
                return fail(step)
            if hang_at is not None and step >= hang_at:
                emit("Training step %d/%d: waiting" % (step, total))
                while True:
                    time.sleep(3600)
            if step_seconds > 0 and step % report_every == 0:
                time.sleep(step_seconds * report_every)
            if viewer:
                viewer.step = step
            if step == 1 or step % log_every == 0:
                emit("Training step %d/%d loss=%.4f" % (step, total, 0.5 * math.exp(-3.0 * step / total)))
            if step % report_every == 0 or step == total:
                emit(progress_bar(step, total, time.monotonic() - started), sys.stderr)
            now = time.monotonic()
            if step in ply_steps:
                save(step)
                last_timed_save = now
            elif every_sec > 0 and now - last_timed_save >= every_sec:
                save(step)
                last_timed_save = now
        checkpoint = {"format": "davarezuva-standin-checkpoint", "engineVersion": ENGINE_VERSION,
                      "step": total - 1, "numGaussians": len(points), "shDegree": sh_degree,
                      "dataDir": os.path.abspath(data_dir), "maskMode": mask_mode,
                      "splats": checkpoint_splats(points, log_scales)}
        write_atomic(os.path.join(result_dir, "ckpts", "ckpt_%d_rank0.pt" % (total - 1)),
                     json.dumps(checkpoint).encode("utf-8"))
        emit("Saved checkpoint at step %d" % (total - 1))
        emit("Done training! %d Gaussians in %.1f s" % (len(points), time.monotonic() - started))
        return 0
    finally:
        if viewer:
            viewer.close()


def fail(step):
    code = env_int("ZORV_ENGINE_EXIT_CODE")
    emit("RuntimeError: simulated engine failure at step %d" % step, sys.stderr)
    return 1 if code is None else code


# ---------------------------------------------------------------- checkpoint

def log_scale_of(points):
    """One size for the whole cloud: what each Gaussian gets when numpy is missing, or when the
    cloud has a single point and so no neighbours to measure."""
    if points:
        # The spread of the cloud without its outer 2% on each axis: a sparse model keeps a few
        # stray points far out, and sizing every splat by them blurs the whole scene into one blob.
        cut = (len(points) - 1) // 50
        spans = []
        for axis in range(3):
            values = sorted(p[axis] for p in points)
            spans.append(values[len(values) - 1 - cut] - values[cut])
        extent = math.sqrt(sum(span ** 2 for span in spans))
    else:
        extent = 1.0
    spacing = max(extent, 1e-3) / max(len(points), 1) ** (1.0 / 3.0)
    return math.log(max(spacing * 0.5, 1e-6))


NEIGHBOURS = 3
MIN_MEAN_SQUARED_DISTANCE = 1e-7
PAIRS_PER_RUN = 2_000_000


def morton_order(np, xyz, shift):
    """The points' indices along a Z-order curve of a 1024-cell grid over their bounds, the grid
    moved by `shift` of its span, so that neighbours in the order are mostly neighbours in space."""
    low = xyz.min(axis=0)
    span = max(float((xyz.max(axis=0) - low).max()), 1e-12)
    cells = np.clip(((xyz - low) / span * (1 - shift) + shift) * 1023.0, 0, 1023).astype(np.uint64)
    code = np.zeros(len(xyz), dtype=np.uint64)
    for axis in range(3):
        for bit in range(10):
            code |= ((cells[:, axis] >> np.uint64(bit)) & np.uint64(1)) << np.uint64(3 * bit + axis)
    return np.argsort(code, kind="stable")


def nearest_squared_distances(np, xyz, k):
    """(n, k) squared distances of every point to its k nearest other points, ascending; exact.
    Needs n > k.

    First a bound on each point's k-th distance: its k-th nearest among its neighbours along two
    Z-order curves. Then each point looks through the 27 cells around it of a grid whose cells are
    at least that bound wide (one grid a power of two, shared by the points of similar bounds), which
    hold every point nearer than the bound.
    """
    n = len(xyz)
    window = k + 5
    bound = np.full(n, np.inf)
    for shift in (0.0, 0.3):
        order = morton_order(np, xyz, shift)
        ordered = xyz[order]
        near = np.full((n, 2 * window), np.inf)
        for d in range(1, window + 1):
            d2 = ((ordered[d:] - ordered[:-d]) ** 2).sum(axis=1)
            near[order[d:], 2 * d - 2] = d2
            near[order[:-d], 2 * d - 1] = d2
        # Distinct points on one curve, so their k-th distance is at least the true one.
        bound = np.minimum(bound, np.partition(near, k - 1, axis=1)[:, k - 1])

    result = np.zeros((n, k))
    low = xyz.min(axis=0)
    span = max(float((xyz.max(axis=0) - low).max()), 1e-12)
    # A coincident point's nearest are at distance 0 already; cells finer than 2^-18 of the
    # cloud's span would overflow the 64-bit cell keys and gain nothing. A cell a hair wider than
    # the bound keeps a neighbour at exactly the bound within one cell despite rounding.
    searched = bound > 0
    level = np.full(n, math.floor(math.log2(span)) - 18)
    level[searched] = np.maximum(level[searched], np.ceil(0.5 * np.log2(bound[searched]) + 1e-6).astype(np.int64))
    offsets = np.array([(i, j, l) for i in (-1, 0, 1) for j in (-1, 0, 1) for l in (-1, 0, 1)], dtype=np.int64)
    for cell_level in np.unique(level[searched]):
        size = 2.0 ** int(cell_level)
        cells = np.floor((xyz - low) / size).astype(np.int64) + 1  # 1.., so a neighbour is 0..
        side = int(cells.max()) + 2

        def key(c):
            return (c[..., 0] * side + c[..., 1]) * side + c[..., 2]

        keys = key(cells)
        by_key = np.argsort(keys, kind="stable")
        sorted_keys = keys[by_key]
        queries = np.nonzero(searched & (level == cell_level))[0]
        around = key(cells[queries][:, None, :] + offsets[None, :, :])  # (queries, 27)
        first = np.searchsorted(sorted_keys, around, side="left")
        per_cell = np.searchsorted(sorted_keys, around, side="right") - first
        counts = per_cell.sum(axis=1)
        # Queries by how many points they look at, in runs whose table of distances (a row a
        # query, as wide as its widest) stays within a few million entries.
        by_count = np.argsort(counts, kind="stable")
        at = 0
        while at < len(by_count):
            end = min(len(by_count), at + max(1, PAIRS_PER_RUN // max(1, int(counts[by_count[at]]))))
            while end > at + 1 and int(counts[by_count[end - 1]]) * (end - at) > PAIRS_PER_RUN:
                end = at + max(1, (end - at) // 2)
            rows = by_count[at:end]
            at = end
            per = per_cell[rows].ravel()
            total = int(per.sum())
            other = by_key[np.repeat(first[rows].ravel() - (np.cumsum(per) - per), per) + np.arange(total)]
            row_counts = counts[rows]
            row = np.repeat(np.arange(len(rows)), row_counts)
            column = np.arange(total) - np.repeat(np.cumsum(row_counts) - row_counts, row_counts)
            owner = queries[rows][row]
            d2 = ((xyz[owner] - xyz[other]) ** 2).sum(axis=1)
            d2[owner == other] = np.inf  # a point is not its own neighbour
            table = np.full((len(rows), int(row_counts.max())), np.inf)
            table[row, column] = d2
            result[queries[rows]] = np.sort(np.partition(table, k - 1, axis=1)[:, :k], axis=1)
    return result


def log_scales_of(points):
    """Each Gaussian's log size, as Gaussian splatting starts from a sparse model: isotropic, the
    root of the mean squared distance to the point's three nearest neighbours (at least
    MIN_MEAN_SQUARED_DISTANCE), so splats are small where the cloud is dense and large where it is
    sparse. A whole-cloud size stands in without numpy or without neighbours."""
    try:
        import numpy as np
    except ImportError:
        np = None
    if np is None or len(points) < 2:
        return [log_scale_of(points)] * len(points)
    xyz = np.array([p[:3] for p in points], dtype=np.float64)
    k = min(NEIGHBOURS, len(points) - 1)
    mean_squared = np.maximum(nearest_squared_distances(np, xyz, k).mean(axis=1), MIN_MEAN_SQUARED_DISTANCE)
    return (0.5 * np.log(mean_squared)).tolist()


def checkpoint_splats(points, log_scales):
    """The trained Gaussians as the final PLY holds them: positions, colours, sizes, opacity."""
    means = struct.pack("<%df" % (3 * len(points)), *[v for p in points for v in p[:3]])
    colors = bytes(int(c) & 0xFF for p in points for c in p[3:6])
    scales = struct.pack("<%df" % len(log_scales), *log_scales)
    return {"means": base64.b64encode(means).decode("ascii"),
            "colors": base64.b64encode(colors).decode("ascii"),
            "logScales": base64.b64encode(scales).decode("ascii"), "opacityLogit": math.log(0.9 / 0.1)}


# ---------------------------------------------------------------- COLMAP cameras and poses

CAMERA_PARAMS = {0: 3, 1: 4, 2: 4, 3: 5, 4: 8, 5: 8, 6: 12, 7: 5, 8: 4, 9: 5, 10: 12}
CAMERA_NAMES = {"SIMPLE_PINHOLE": 0, "PINHOLE": 1, "SIMPLE_RADIAL": 2, "RADIAL": 3, "OPENCV": 4,
                "OPENCV_FISHEYE": 5, "FULL_OPENCV": 6, "FOV": 7, "SIMPLE_RADIAL_FISHEYE": 8,
                "RADIAL_FISHEYE": 9, "THIN_PRISM_FISHEYE": 10}


def focal_and_centre(model, params):
    """(fx, fy, cx, cy); models with one focal length repeat it."""
    if model in (0, 2, 3, 7, 8, 9):
        return params[0], params[0], params[1], params[2]
    return params[0], params[1], params[2], params[3]


def find_camera_model(data_dir):
    sparse = os.path.join(data_dir, "sparse")
    candidates = [os.path.join(sparse, "0"), sparse]
    if os.path.isdir(sparse):
        candidates += [os.path.join(sparse, n) for n in sorted((n for n in os.listdir(sparse) if n.isdigit()), key=int)]
    for folder in candidates:
        for ext in ("bin", "txt"):
            if all(os.path.isfile(os.path.join(folder, n + "." + ext)) for n in ("cameras", "images")):
                return folder, ext
    return None, None


def read_cameras(path, binary):
    cameras = {}
    if binary:
        with open(path, "rb") as handle:
            data = handle.read()
        (count,) = struct.unpack_from("<Q", data, 0)
        offset = 8
        for _ in range(count):
            camera_id, model, width, height = struct.unpack_from("<iiQQ", data, offset)
            offset += 24
            n = CAMERA_PARAMS[model]
            params = struct.unpack_from("<%dd" % n, data, offset)
            offset += 8 * n
            cameras[camera_id] = (model, width, height, params)
        return cameras
    with open(path, "r", encoding="utf-8") as handle:
        for line in handle:
            parts = line.split()
            if not parts or parts[0].startswith("#"):
                continue
            cameras[int(parts[0])] = (CAMERA_NAMES[parts[1]], int(parts[2]), int(parts[3]),
                                      tuple(float(v) for v in parts[4:]))
    return cameras


def read_poses(path, binary):
    """Image name -> (qvec w x y z, tvec, camera id, image id)."""
    poses = {}
    if binary:
        with open(path, "rb") as handle:
            data = handle.read()
        (count,) = struct.unpack_from("<Q", data, 0)
        offset = 8
        for _ in range(count):
            values = struct.unpack_from("<i7di", data, offset)
            offset += 64
            end = data.index(b"\x00", offset)
            name = data[offset:end].decode("utf-8")
            offset = end + 1
            (points2d,) = struct.unpack_from("<Q", data, offset)
            offset += 8 + 24 * points2d
            poses[name] = (values[1:5], values[5:8], values[8], values[0])
        return poses
    with open(path, "r", encoding="utf-8") as handle:
        lines = [l for l in handle if not l.startswith("#")]
    for line in lines[0::2]:  # each image's pose line is followed by its (maybe empty) points line
        parts = line.split()
        if len(parts) < 10:
            continue
        poses[" ".join(parts[9:])] = (tuple(float(v) for v in parts[1:5]), tuple(float(v) for v in parts[5:8]),
                                      int(parts[8]), int(parts[0]))
    return poses


# ---------------------------------------------------------------- rendering and comparison

MAX_EVAL_WIDTH = 480


def rotation(np, q):
    w, x, y, z = q
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                     [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                     [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]])


def render(np, splats, pose, intrinsics, width, height):
    """Float RGB image in [0, 1] of the Gaussians seen from one camera (see the module text)."""
    means, colors, scales, opacity = splats
    fx, fy, cx, cy = intrinsics
    cam = means @ rotation(np, pose[0]).T + np.array(pose[1])
    z = cam[:, 2]
    keep = z > 1e-3
    z = z[keep]
    u = fx * cam[keep, 0] / z + cx
    v = fy * cam[keep, 1] / z + cy
    sigma = np.clip(scales[keep] * fx / z, 0.5, 10.0)
    radius = np.ceil(3.0 * sigma).astype(np.int64)
    rgb = colors[keep]
    inside = (u + radius >= 0) & (u - radius < width) & (v + radius >= 0) & (v - radius < height)
    u, v, sigma, radius, rgb = u[inside], v[inside], sigma[inside], radius[inside], rgb[inside]

    weight = np.zeros(width * height)
    colour = np.zeros((width * height, 3))
    for r in np.unique(radius):
        chosen = np.nonzero(radius == r)[0]
        offsets = np.arange(-r, r + 1)
        dx, dy = np.meshgrid(offsets, offsets)
        dx, dy = dx.ravel(), dy.ravel()
        batch = max(1, 2_000_000 // dx.size)
        for at in range(0, chosen.size, batch):
            idx = chosen[at:at + batch]
            px = np.floor(u[idx])[:, None].astype(np.int64) + dx[None, :]
            py = np.floor(v[idx])[:, None].astype(np.int64) + dy[None, :]
            d2 = (px + 0.5 - u[idx][:, None]) ** 2 + (py + 0.5 - v[idx][:, None]) ** 2
            w = opacity * np.exp(-0.5 * d2 / (sigma[idx][:, None] ** 2))
            valid = (px >= 0) & (px < width) & (py >= 0) & (py < height)
            flat = (py * width + px)[valid]
            wv = w[valid]
            weight += np.bincount(flat, weights=wv, minlength=width * height)
            for c in range(3):
                cw = (w * rgb[idx, c][:, None])[valid]
                colour[:, c] += np.bincount(flat, weights=cw, minlength=width * height)
    average = colour / np.maximum(weight, 1e-12)[:, None]
    coverage = 1.0 - np.exp(-weight)
    return (average * coverage[:, None]).reshape(height, width, 3)


def psnr(np, a, b, kept=None):
    """Over all pixels, or over the pixels where `kept` is True."""
    squared = (a - b) ** 2
    mse = float(np.mean(squared if kept is None else squared[kept]))
    return 10.0 * math.log10(1.0 / max(mse, 1e-10))


def ssim(np, cv2, a, b, kept=None):
    """Mean SSIM, over all pixels or over the pixels where `kept` is True."""
    c1, c2 = 0.01 ** 2, 0.03 ** 2
    values = []
    for c in range(3):
        x, y = a[:, :, c], b[:, :, c]
        blur = lambda img: cv2.GaussianBlur(img, (11, 11), 1.5, borderType=cv2.BORDER_REFLECT)
        mx, my = blur(x), blur(y)
        sxx = blur(x * x) - mx * mx
        syy = blur(y * y) - my * my
        sxy = blur(x * y) - mx * my
        value = ((2 * mx * my + c1) * (2 * sxy + c2)) / ((mx * mx + my * my + c1) * (sxx + syy + c2))
        values.append(float(value.mean() if kept is None else value[kept].mean()))
    return sum(values) / len(values)


def read_kept_pixels(np, cv2, path, width, height):
    """The mask at `path` as a boolean image of (width, height), True where kept; None when the
    file is missing or does not decode."""
    if not os.path.isfile(path):
        return None
    image = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if image is None:
        return None
    if image.ndim == 3:
        image = image[:, :, 2] if image.shape[2] >= 3 else image[:, :, 0]
    if image.dtype != np.uint8:
        image = (image >> 8).astype(np.uint8)
    if image.shape[:2] != (height, width):
        image = cv2.resize(image, (width, height), interpolation=cv2.INTER_NEAREST)
    return image > 128


# ---------------------------------------------------------------- evaluation

def load_splats(np, checkpoint):
    splats = checkpoint.get("splats")
    if not isinstance(splats, dict):
        raise EngineError("the checkpoint holds no Gaussians")
    means = np.frombuffer(base64.b64decode(splats["means"]), dtype="<f4").astype(np.float64).reshape(-1, 3)
    colors = np.frombuffer(base64.b64decode(splats["colors"]), dtype=np.uint8).astype(np.float64).reshape(-1, 3) / 255.0
    opacity = 1.0 / (1.0 + math.exp(-float(splats["opacityLogit"])))
    if "logScales" in splats:
        scales = np.exp(np.frombuffer(base64.b64decode(splats["logScales"]), dtype="<f4").astype(np.float64))
        if scales.size != len(means):
            raise ValueError("%d sizes for %d Gaussians" % (scales.size, len(means)))
    else:  # a checkpoint of an older stand-in: one size for all
        scales = np.full(len(means), math.exp(float(splats["logScale"])))
    return means, colors, scales, opacity


def evaluate(options):
    data_dir = opt_value(options, "--data-dir")
    result_dir = opt_value(options, "--result-dir")
    ckpt_path = opt_value(options, "--ckpt")
    if not data_dir or not result_dir or not ckpt_path:
        raise EngineError("--data-dir, --result-dir and --ckpt are required")
    mode = os.environ.get("ZORV_ENGINE_EVAL", "").strip()
    emit("Starting up DavaRezuvaEngine %s (evaluation)" % ENGINE_VERSION)
    try:
        import cv2
        import numpy as np
    except ImportError as error:
        raise EngineError("evaluation needs numpy and OpenCV: %s" % error)
    try:
        with open(ckpt_path, "r", encoding="utf-8") as handle:
            checkpoint = json.load(handle)
        step = int(checkpoint["step"])
        gaussians = int(checkpoint["numGaussians"])
        splats = load_splats(np, checkpoint)
    except (OSError, ValueError, KeyError, TypeError) as error:
        raise EngineError("cannot load checkpoint %s: %s" % (ckpt_path, error))
    if mode == "hang":
        emit("Evaluation: waiting")
        while True:
            time.sleep(3600)
    if mode == "fail":
        emit("RuntimeError: simulated evaluation failure", sys.stderr)
        return env_int("ZORV_ENGINE_EXIT_CODE") or 1

    folder, ext = find_camera_model(data_dir)
    if folder is None:
        raise EngineError("no COLMAP cameras and images in " + data_dir)
    try:
        cameras = read_cameras(os.path.join(folder, "cameras." + ext), ext == "bin")
        poses = read_poses(os.path.join(folder, "images." + ext), ext == "bin")
    except (OSError, struct.error, ValueError, KeyError, IndexError) as error:
        raise EngineError("cannot read the COLMAP model in %s: %s" % (folder, error))
    images_dir = os.path.join(data_dir, "images")
    images = [name for name in (list_images(images_dir) if os.path.isdir(images_dir) else []) if name in poses]
    validation = images[::8]
    emit("Loaded dataset: %d images, %d for validation" % (len(images), len(validation)))
    # A model trained with masks is measured where it was trained: on the kept pixels only.
    mask_mode = opt_value(options, "--mask-mode") or checkpoint.get("maskMode")
    masked_views = 0

    started = time.monotonic()
    scores = []
    for index, name in enumerate(validation):
        photo = cv2.imread(os.path.join(images_dir, name), cv2.IMREAD_COLOR)
        if photo is None:
            emit("Warning: cannot read %s, skipped" % name, sys.stderr)
            continue
        qvec, tvec, camera_id, _image_id = poses[name]
        model, cam_width, _cam_height, params = cameras[camera_id]
        fx, fy, cx, cy = focal_and_centre(model, params)
        height, width = photo.shape[:2]
        factor = width / float(cam_width)  # photos may be stored at another size than calibrated
        if width > MAX_EVAL_WIDTH:
            shrink = MAX_EVAL_WIDTH / float(width)
            photo = cv2.resize(photo, (MAX_EVAL_WIDTH, max(1, round(height * shrink))), interpolation=cv2.INTER_AREA)
            factor *= shrink
            height, width = photo.shape[:2]
        truth = photo[:, :, ::-1].astype(np.float64) / 255.0
        kept = None
        if mask_mode:
            kept = read_kept_pixels(np, cv2, os.path.join(data_dir, "masks", name + ".png"), width, height)
            if kept is None:
                emit("Warning: no mask for %s, compared in full" % name, sys.stderr)
            elif not kept.any():
                emit("Warning: the mask of %s keeps no pixel, skipped" % name, sys.stderr)
                continue
            else:
                masked_views += 1
        image = render(np, splats, (qvec, tvec), (fx * factor, fy * factor, cx * factor, cy * factor), width, height)
        scores.append((psnr(np, image, truth, kept),
                       ssim(np, cv2, image.astype(np.float32), truth.astype(np.float32), kept)))
        side = np.concatenate([image, truth], axis=1)
        ok, png = cv2.imencode(".png", (np.clip(side, 0, 1) * 255.0 + 0.5).astype(np.uint8)[:, :, ::-1])
        if ok:
            write_atomic(os.path.join(result_dir, "renders", "val_step%d_%04d.png" % (step, index)), png.tobytes())
        emit(progress_bar(index + 1, len(validation), time.monotonic() - started), sys.stderr)
    if not scores:
        raise EngineError("no validation photo could be read")
    if mask_mode:
        emit("Evaluation masks: %d / %d views (mode %s), compared on kept pixels only" % (
            masked_views, len(scores), mask_mode))
    if mode == "nostats":
        emit("Evaluation finished without statistics")
        return 0
    stats = {"psnr": sum(s[0] for s in scores) / len(scores), "ssim": sum(s[1] for s in scores) / len(scores)}
    if mode != "nolpips":
        stats["lpips"] = None  # no learned perceptual model here
    stats["ellipse_time"] = round(time.monotonic() - started, 4)
    stats["num_GS"] = gaussians + (1 if mode == "wrongcount" else 0)
    write_atomic(os.path.join(result_dir, "stats", "val_step%d.json" % step), json.dumps(stats).encode("utf-8"))
    emit("PSNR: %.3f, SSIM: %.4f, Number of GS: %d" % (stats["psnr"], stats["ssim"], stats["num_GS"]))
    return 0


# ---------------------------------------------------------------- entry

def main(argv):
    signal.signal(signal.SIGTERM, _on_signal)
    signal.signal(signal.SIGINT, _on_signal)
    log_path = os.environ.get("ZORV_ENGINE_ARGS_LOG")
    if log_path:
        with open(log_path, "a", encoding="utf-8") as handle:
            handle.write(json.dumps(argv) + "\n")
    try:
        strategy, options = parse_args(argv)
        if strategy not in (None, "default", "mcmc"):
            raise EngineError("unknown strategy: " + strategy)
        if "--ckpt" in options:
            return evaluate(options)
        return train(strategy, options)
    except EngineError as error:
        emit("Error: %s" % error, sys.stderr)
        return 2
    except Stopped as stop:
        remove_pending_tmp_files()
        emit("Stopped by signal %d" % stop.signum, sys.stderr)
        return 128 + stop.signum


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
