#!/usr/bin/python3
"""Stand-in for the studio's segmentation server (protocol 4), with classical segmentation.

No learned model can run on the machines this studio is built on, so this server speaks the whole
line protocol of the real one and makes its masks with OpenCV's classical tools instead:

- a box: GrabCut initialised from the box (points inside it seed it further);
- points: a flood fill from each positive point, with the widest colour tolerance that still stays
  on the object, gives the probable object, GrabCut refines it, negative points are sure background;
- a polygon: the polygon itself;
- propagation: each object is followed from the frames that have its prompts to the frames before
  and after. On the next frame the object is looked for everywhere, at a few sizes, by how well its
  own pixels match (a template match that ignores what stood behind it), by how many pixels there
  have the object's colours rather than its surroundings' (colour histograms of the previous
  frame), and weakly by how far it moved; GrabCut then fits the moved mask to the object's outline,
  held to the object's colours. A frame where nothing has the object's colours gets no mask, and
  the next frames look for the object as it was last seen;
- a text query ("detect", "scan"): there is no text detector here. A query that names a colour
  ("red", "blue", ...) is answered with the boxes of large regions of that colour, labelled as a
  colour guess; any other query finds nothing, and the server says so in a log event.

One JSON object per line on standard input and output. Requests carry "id" and "cmd"; replies
carry the request's "id" and "ok"; events carry "event". Mask images are 8-bit grey PNGs, white
where the image is used and black where it is masked out: objects are black when they are removed
(keep false) and the only white when they are kept (keep true); fixed areas are always black.

  sam_server.py [--checkpoint FILE]

Test controls (environment): ZORV_SAM_STANDIN_PROTOCOL (the protocol announced, default 4),
ZORV_SAM_STANDIN_SILENT=1 (never announce ready), ZORV_SAM_STANDIN_FRAME_DELAY (seconds slept per
propagated frame), ZORV_SAM_STANDIN_STDERR_LINES (lines written to standard error at start).
"""

import argparse
import json
import os
import re
import sys
import threading
import time

import cv2
import numpy as np

SERVER_NAME = "zorv-standin 1.0 (classical segmentation: GrabCut, flood fill)"
WORK_SIDE = 512          # GrabCut runs on images scaled down to this longest side
GRABCUT_ITERATIONS = 5

COLOURS = {
    # name: list of (hue low, hue high) in OpenCV's 0..179 hue, saturation and value floors
    "red": [(0, 8), (172, 179)],
    "orange": [(9, 20)],
    "yellow": [(21, 34)],
    "green": [(35, 85)],
    "cyan": [(86, 100)],
    "blue": [(101, 130)],
    "purple": [(131, 150)],
    "magenta": [(151, 171)],
    "pink": [(151, 171)],
}

_out_lock = threading.Lock()


def emit(obj):
    line = json.dumps(obj, ensure_ascii=False)
    with _out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def log(message):
    emit({"event": "log", "message": message})


class RequestError(Exception):
    pass


# ---------------------------------------------------------------- images and masks

def read_image(path):
    # Stored pixels, before any EXIF turn: the studio's prompt coordinates are in that space.
    image = cv2.imread(path, cv2.IMREAD_COLOR | cv2.IMREAD_IGNORE_ORIENTATION)
    if image is None:
        raise RequestError("cannot read image: %s" % path)
    return image


def scale_for(image):
    h, w = image.shape[:2]
    longest = max(h, w)
    return 1.0 if longest <= WORK_SIDE else WORK_SIDE / float(longest)


def resized(image, scale, interpolation=cv2.INTER_AREA):
    if scale == 1.0:
        return image
    h, w = image.shape[:2]
    return cv2.resize(image, (max(1, int(round(w * scale))), max(1, int(round(h * scale)))), interpolation=interpolation)


def to_full(mask_small, shape):
    h, w = shape[:2]
    if mask_small.shape[:2] == (h, w):
        return mask_small
    return cv2.resize(mask_small.astype(np.uint8), (w, h), interpolation=cv2.INTER_NEAREST)


def clamp_box(box, w, h):
    left, top, right, bottom = [float(v) for v in box]
    left, right = sorted((left, right))
    top, bottom = sorted((top, bottom))
    left = int(max(0, min(w - 1, np.floor(left))))
    top = int(max(0, min(h - 1, np.floor(top))))
    right = int(max(left + 1, min(w, np.ceil(right))))
    bottom = int(max(top + 1, min(h, np.ceil(bottom))))
    return left, top, right, bottom


def run_grabcut(image, gc_mask, rect=None):
    """GrabCut on `image` with `gc_mask` (cv2.GC_* values); returns a 0/1 mask."""
    if not np.any((gc_mask == cv2.GC_FGD) | (gc_mask == cv2.GC_PR_FGD)):
        return np.zeros(gc_mask.shape, np.uint8)
    if not np.any((gc_mask == cv2.GC_BGD) | (gc_mask == cv2.GC_PR_BGD)):
        return np.ones(gc_mask.shape, np.uint8)
    bgd = np.zeros((1, 65), np.float64)
    fgd = np.zeros((1, 65), np.float64)
    try:
        cv2.grabCut(image, gc_mask, rect, bgd, fgd, GRABCUT_ITERATIONS, cv2.GC_INIT_WITH_MASK)
    except cv2.error:
        # Too few pixels of one kind for the colour models: keep the seeds as they stand.
        pass
    return np.where((gc_mask == cv2.GC_FGD) | (gc_mask == cv2.GC_PR_FGD), 1, 0).astype(np.uint8)


def keep_seeded_components(mask, seeds):
    """Drops the parts of `mask` that hold none of the seed points (x, y) (all parts when none)."""
    count, labels = cv2.connectedComponents(mask.astype(np.uint8), connectivity=8)
    if count <= 2:
        return mask
    keep = set()
    h, w = mask.shape
    for x, y in seeds:
        xi, yi = int(min(w - 1, max(0, x))), int(min(h - 1, max(0, y)))
        if labels[yi, xi] > 0:
            keep.add(int(labels[yi, xi]))
    if not keep:
        sizes = np.bincount(labels.ravel())
        sizes[0] = 0
        keep = {int(np.argmax(sizes))}
    return np.isin(labels, list(keep)).astype(np.uint8)


FILL_TOLERANCES = (3, 4, 6, 8, 10, 12, 16, 20)


def grow_from_point(blurred, seed):
    """The region a flood fill reaches from `seed`, with the widest colour tolerance before the fill
    runs out of its object; None when even the narrowest fill floods the picture.

    A shaded object (a ball under a light) changes colour gradually from its lit side to its dark
    rim, where it meets a floor of much the same dark colour: one fixed tolerance either stops on the
    lit side or runs over the floor. Widening it step by step shows where the fill breaks out: its
    area jumps several times over at once.
    """
    h, w = blurred.shape[:2]
    total = float(h * w)
    chosen, last_area = None, 0
    for tolerance in FILL_TOLERANCES:
        region = np.zeros((h + 2, w + 2), np.uint8)
        cv2.floodFill(blurred.copy(), region, seed, (0, 0, 0), (tolerance,) * 3, (tolerance,) * 3,
                      4 | cv2.FLOODFILL_MASK_ONLY | (255 << 8))
        filled = region[1:-1, 1:-1] > 0
        area = int(filled.sum())
        if area > 0.5 * total:
            break
        if last_area and area > 3 * last_area and area > 0.005 * total:
            break
        chosen, last_area = filled, area
    return chosen


def segment_prompt(image, prompt):
    """One object's mask (0/1, full size) on `image` from a prompt's points, box and polygon."""
    h, w = image.shape[:2]
    points = prompt.get("points") or []
    labels = prompt.get("labels") or []
    box = prompt.get("box")
    polygon = prompt.get("polygon")
    result = np.zeros((h, w), np.uint8)

    if polygon and len(polygon) >= 3:
        pts = np.array([[float(x), float(y)] for x, y in polygon], np.float32)
        cv2.fillPoly(result, [np.round(pts).astype(np.int32)], 1)
        if box is None and not points:
            return result

    scale = scale_for(image)
    small = resized(image, scale)
    sh, sw = small.shape[:2]
    positives = [(float(x) * scale, float(y) * scale) for (x, y), l in zip(points, labels) if int(l) == 1]
    negatives = [(float(x) * scale, float(y) * scale) for (x, y), l in zip(points, labels) if int(l) != 1]
    radius = max(2, int(round(min(sw, sh) * 0.01)))

    if box is not None:
        left, top, right, bottom = clamp_box([v * scale for v in box], sw, sh)
        gc = np.full((sh, sw), cv2.GC_BGD, np.uint8)
        gc[top:bottom, left:right] = cv2.GC_PR_FGD
    elif positives:
        gc = np.full((sh, sw), cv2.GC_PR_BGD, np.uint8)
        # The probable object: what a colour flood fill reaches from each positive point.
        blurred = cv2.GaussianBlur(small, (5, 5), 0)
        for x, y in positives:
            seed = (int(min(sw - 1, max(0, x))), int(min(sh - 1, max(0, y))))
            filled = grow_from_point(blurred, seed)
            if filled is not None:
                gc[filled] = cv2.GC_PR_FGD
        # Far from every positive point is background for sure.
        ys, xs = np.nonzero(gc == cv2.GC_PR_FGD)
        if len(xs):
            x0, x1 = xs.min(), xs.max()
            y0, y1 = ys.min(), ys.max()
            mx, my = int((x1 - x0) * 0.25) + radius * 2, int((y1 - y0) * 0.25) + radius * 2
            outside = np.ones((sh, sw), bool)
            outside[max(0, y0 - my):y1 + my + 1, max(0, x0 - mx):x1 + mx + 1] = False
            gc[outside] = cv2.GC_BGD
    else:
        return result

    for x, y in positives:
        cv2.circle(gc, (int(round(x)), int(round(y))), radius, int(cv2.GC_FGD), -1)
    for x, y in negatives:
        cv2.circle(gc, (int(round(x)), int(round(y))), radius, int(cv2.GC_BGD), -1)

    mask = run_grabcut(small, gc)
    mask = cv2.morphologyEx(mask, cv2.MORPH_OPEN, np.ones((3, 3), np.uint8))
    if positives:
        mask = keep_seeded_components(mask, positives)
    else:
        mask = keep_seeded_components(mask, [])
    return np.maximum(result, to_full(mask, image.shape))


HIST_BINS = 16
TRACK_SCALES = (0.8, 0.9, 1.0, 1.12, 1.25)


def smooth_histogram(counts):
    """A 3-D histogram blurred by (1/4, 1/2, 1/4) along each colour axis."""
    for axis in range(3):
        padded = np.pad(counts, [(1, 1) if a == axis else (0, 0) for a in range(3)])
        window = lambda start, stop: tuple(slice(start, stop) if a == axis else slice(None) for a in range(3))
        counts = 0.25 * padded[window(0, -2)] + 0.5 * padded[window(1, -1)] + 0.25 * padded[window(2, None)]
    return counts


def colour_likelihood(prev_image, prev_mask, image):
    """Per pixel of `image`, how much more its colour belongs to the object of `prev_mask` than to
    what surrounded it on `prev_image` (0..1): a ratio of the two colour histograms."""
    step = 256 // HIST_BINS

    def histogram(pixels):
        idx = (pixels // step).astype(np.int64)
        flat = (idx[:, 0] * HIST_BINS + idx[:, 1]) * HIST_BINS + idx[:, 2]
        counts = np.bincount(flat, minlength=HIST_BINS ** 3).astype(np.float64)
        return counts / max(1.0, counts.sum())

    near = cv2.dilate(prev_mask, np.ones((3, 3), np.uint8), iterations=2)
    inside = prev_image[prev_mask > 0].reshape(-1, 3)
    outside = prev_image[near == 0].reshape(-1, 3)
    obj = histogram(inside)
    bg = histogram(outside) if len(outside) else np.zeros_like(obj)
    # Colours the object shows, spread over the neighbouring bins: the next view sees the object
    # under a slightly different light.
    obj = smooth_histogram(obj.reshape(HIST_BINS, HIST_BINS, HIST_BINS)).ravel()
    ratio = obj / (obj + bg + 1e-6)
    idx = (image // step).astype(np.int64)
    flat = (idx[:, :, 0] * HIST_BINS + idx[:, :, 1]) * HIST_BINS + idx[:, :, 2]
    return ratio[flat].astype(np.float32)


def locate(prev_image, prev_mask, image, likelihood, box):
    """Where the object of `prev_mask` lies on `image`: (left, top, scale) of its moved box, or None.

    Each candidate place and size is scored by how well the object's own pixels match there (a
    template match that looks only at the object, not at what stood behind it), how many of the
    pixels it would cover have the object's colours, and, weakly, how far it had to move.
    """
    x0, y0, x1, y1 = box
    h, w = image.shape[:2]
    template = prev_image[y0:y1, x0:x1].astype(np.float32)
    weight = prev_mask[y0:y1, x0:x1].astype(np.float32)
    target = image.astype(np.float32)
    diagonal = float(np.hypot(w, h))
    best = None
    for scale in TRACK_SCALES:
        tw, th = max(4, int(round((x1 - x0) * scale))), max(4, int(round((y1 - y0) * scale)))
        if tw >= w or th >= h:
            continue
        t = cv2.resize(template, (tw, th), interpolation=cv2.INTER_AREA)
        m = cv2.resize(weight, (tw, th), interpolation=cv2.INTER_NEAREST)
        covered = float(m.sum())
        if covered < 16:
            continue
        mask3 = np.repeat(m[:, :, None], 3, axis=2)
        distance = cv2.matchTemplate(target, t, cv2.TM_SQDIFF, mask=mask3) / (3.0 * covered)
        colour = cv2.matchTemplate(likelihood, m, cv2.TM_CCORR) / covered
        ys, xs = np.mgrid[0:distance.shape[0], 0:distance.shape[1]]
        moved = np.hypot(xs + tw / 2.0 - (x0 + x1) / 2.0, ys + th / 2.0 - (y0 + y1) / 2.0) / diagonal
        score = np.exp(-np.maximum(distance, 0) / (2.0 * 30.0 ** 2)) * np.clip(colour, 0, 1) * np.exp(-(moved / 0.5) ** 2)
        _, value, _, at = cv2.minMaxLoc(score.astype(np.float32))
        if best is None or value > best[0]:
            best = (value, at[0], at[1], scale, float(colour[at[1], at[0]]))
    if best is None or best[4] < 0.25:
        return None  # nothing there has the object's colours: it is out of view
    return best[1], best[2], best[3]


def track(prev_image, prev_mask, image):
    """The object of `prev_mask` on `prev_image`, found again on `image` (0/1, full size); empty when
    the object cannot be seen there.

    The object is looked for over the whole frame, since the next view of a scene can show it far
    from where it was; GrabCut then fits the moved mask to the object's outline, held to pixels of
    the object's colours, so that it cannot spill onto a neighbour or the floor.
    """
    if not np.any(prev_mask):
        return np.zeros(image.shape[:2], np.uint8)
    scale = scale_for(image)
    small_prev = resized(prev_image, scale)
    small = resized(image, scale)
    pm = resized(prev_mask.astype(np.uint8), scale, cv2.INTER_NEAREST)
    sh, sw = small.shape[:2]
    ys, xs = np.nonzero(pm)
    if len(xs) == 0:
        return np.zeros(image.shape[:2], np.uint8)
    box = (int(xs.min()), int(ys.min()), int(xs.max()) + 1, int(ys.max()) + 1)
    likelihood = colour_likelihood(small_prev, pm, small)
    found = locate(small_prev, pm, small, likelihood, box)
    if found is None:
        return np.zeros(image.shape[:2], np.uint8)
    left, top, factor = found
    bw = max(4, int(round((box[2] - box[0]) * factor)))
    bh = max(4, int(round((box[3] - box[1]) * factor)))
    patch = cv2.resize(pm[box[1]:box[3], box[0]:box[2]], (bw, bh), interpolation=cv2.INTER_NEAREST)
    moved = np.zeros((sh, sw), np.uint8)
    moved[top:top + bh, left:left + bw] = patch[:max(0, min(bh, sh - top)), :max(0, min(bw, sw - left))]

    likely = likelihood >= 0.5
    margin = max(4, int(max(bw, bh) * 0.2))
    gc = np.full((sh, sw), cv2.GC_BGD, np.uint8)
    gc[max(0, top - margin):top + bh + margin, max(0, left - margin):left + bw + margin] = cv2.GC_PR_BGD
    gc[(moved > 0) & likely] = cv2.GC_PR_FGD
    core = cv2.erode(moved, np.ones((5, 5), np.uint8), iterations=max(1, min(bw, bh) // 12))
    core = core & likely.astype(np.uint8)
    gc[core > 0] = cv2.GC_FGD
    mask = run_grabcut(small, gc)
    mask = cv2.morphologyEx(mask, cv2.MORPH_OPEN, np.ones((3, 3), np.uint8))
    seeds_y, seeds_x = np.nonzero(core if np.any(core) else moved)
    seeds = list(zip(seeds_x[:: max(1, len(seeds_x) // 20)], seeds_y[:: max(1, len(seeds_y) // 20)]))
    mask = keep_seeded_components(mask, seeds)
    expected = float(moved.sum())
    if expected > 0 and not (0.4 * expected <= float(mask.sum()) <= 2.5 * expected):
        # GrabCut lost the object (or ran off with the floor): the moved mask held to the
        # object's colours is the better answer.
        mask = cv2.morphologyEx(((moved > 0) & likely).astype(np.uint8), cv2.MORPH_CLOSE, np.ones((5, 5), np.uint8))
    return to_full(mask, image.shape)


def fixed_area_mask(shape, rects, polygons):
    h, w = shape[:2]
    area = np.zeros((h, w), np.uint8)
    for rect in rects or []:
        left, top, right, bottom = clamp_box(rect, w, h)
        area[top:bottom, left:right] = 1
    for polygon in polygons or []:
        if len(polygon) >= 3:
            pts = np.round(np.array(polygon, np.float32)).astype(np.int32)
            cv2.fillPoly(area, [pts], 1)
    return area


def compose_frame(shape, object_masks, visible_ids, rects, polygons, dilate, keep):
    """The frame's mask image (0/255) and the share of the frame the marks cover."""
    h, w = shape[:2]
    objects = np.zeros((h, w), np.uint8)
    for obj_id, mask in object_masks.items():
        if obj_id in visible_ids and mask is not None:
            objects = np.maximum(objects, mask.astype(np.uint8))
    if dilate > 0 and np.any(objects):
        size = 2 * int(dilate) + 1
        objects = cv2.dilate(objects, cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (size, size)))
    fixed = fixed_area_mask(shape, rects, polygons)
    marked = np.maximum(objects, fixed)
    if keep:
        image = np.where((objects > 0) & (fixed == 0), 255, 0).astype(np.uint8)
    else:
        image = np.where(marked > 0, 0, 255).astype(np.uint8)
    return image, float(marked.mean())


# ---------------------------------------------------------------- text queries

def colour_in(text):
    words = re.findall(r"[a-z]+", (text or "").lower())
    for word in words:
        if word in COLOURS:
            return word
    return None


def colour_boxes(image, colour, min_share=0.004):
    hsv = cv2.cvtColor(image, cv2.COLOR_BGR2HSV)
    hit = np.zeros(image.shape[:2], np.uint8)
    for low, high in COLOURS[colour]:
        hit |= cv2.inRange(hsv, (low, 90, 60), (high, 255, 255))
    hit = cv2.morphologyEx(hit, cv2.MORPH_OPEN, np.ones((5, 5), np.uint8))
    count, _, stats, _ = cv2.connectedComponentsWithStats((hit > 0).astype(np.uint8), connectivity=8)
    total = float(image.shape[0] * image.shape[1])
    boxes = []
    for i in range(1, count):
        x, y, w, h, area = [int(v) for v in stats[i]]
        share = area / total
        if share >= min_share:
            boxes.append({"box": [float(x), float(y), float(x + w), float(y + h)], "score": round(min(1.0, share * 10), 4),
                          "label": colour + " region"})
    boxes.sort(key=lambda b: -b["score"])
    return boxes[:10]


# ---------------------------------------------------------------- the server

class Server:
    def __init__(self, checkpoint):
        self.checkpoint = checkpoint
        self.loaded = False
        self.image = None
        self.image_path = None
        self.job = None              # (job id, cancel event, thread)
        self.job_lock = threading.Lock()

    # -- commands answered at once

    def hello(self, req):
        return {"server": SERVER_NAME, "torch": "none (stand-in)", "features": ["detect", "scan"]}

    def load(self, req):
        if self.checkpoint and not os.path.isfile(self.checkpoint):
            raise RequestError("checkpoint not found: %s" % self.checkpoint)
        self.loaded = True
        log("stand-in model loaded: classical segmentation on the CPU (checkpoint %s is not read)" % self.checkpoint)
        return {"device": "cpu"}

    def set_image(self, req):
        path = req.get("path")
        if not isinstance(path, str):
            raise RequestError("set_image needs a path")
        self.image = read_image(path)
        self.image_path = path
        h, w = self.image.shape[:2]
        return {"width": int(w), "height": int(h)}

    def predict(self, req):
        if self.image is None:
            raise RequestError("no image: set an image first")
        preview = req.get("preview")
        if not isinstance(preview, str) or not preview:
            raise RequestError("predict needs a preview path")
        prompt = {k: req.get(k) for k in ("points", "labels", "box", "polygon") if k in req}
        mask = segment_prompt(self.image, prompt)
        os.makedirs(os.path.dirname(os.path.abspath(preview)), exist_ok=True)
        if not cv2.imwrite(preview, (mask * 255).astype(np.uint8)):
            raise RequestError("cannot write preview: %s" % preview)
        coverage = float(mask.mean())
        # Without a learned model there is no confidence: the score says how clean the mask is
        # (one solid part scores high).
        count, _ = cv2.connectedComponents(mask, connectivity=8)
        score = 0.0 if coverage == 0 else round(1.0 / max(1, count - 1), 4)
        return {"score": score, "coverage": coverage}

    def detect(self, req):
        path = req.get("path")
        text = req.get("text") or ""
        image = read_image(path) if isinstance(path, str) else self.image
        if image is None:
            raise RequestError("no image: set an image first")
        colour = colour_in(text)
        if colour is None:
            log("stand-in detect: no text detector here; \"%s\" names no colour, so nothing was found" % text)
            return {"boxes": []}
        boxes = colour_boxes(image, colour)
        log("stand-in detect: %d %s region(s) found by colour, not by a learned detector" % (len(boxes), colour))
        return {"boxes": boxes}

    def cancel(self, req):
        with self.job_lock:
            if self.job is not None:
                self.job[1].set()
        return {}

    # -- propagation, on its own thread so that "cancel" is heard

    def propagate(self, req):
        frames = req.get("frames")
        out_dir = req.get("out_dir")
        if not isinstance(frames, list) or not all(isinstance(f, str) for f in frames):
            raise RequestError("propagate needs a list of frames")
        if not isinstance(out_dir, str) or not out_dir:
            raise RequestError("propagate needs out_dir")
        with self.job_lock:
            if self.job is not None and self.job[2].is_alive():
                raise RequestError("a propagation is already running")
            cancel = threading.Event()
            thread = threading.Thread(target=self._run_job, args=(req["id"], req, cancel), daemon=True)
            self.job = (req["id"], cancel, thread)
        thread.start()
        return {}

    def _run_job(self, job_id, req, cancel):
        started = time.monotonic()
        try:
            result = self._propagate(job_id, req, cancel)
        except Exception as error:  # noqa: BLE001 - every failure ends the job with its reason
            emit({"event": "failed", "job": job_id, "error": str(error)})
            return
        finally:
            with self.job_lock:
                if self.job is not None and self.job[0] == job_id:
                    self.job = None
        if result is None:
            emit({"event": "cancelled", "job": job_id})
            return
        result["seconds"] = round(time.monotonic() - started, 3)
        emit(dict({"event": "done", "job": job_id}, **result))

    def _propagate(self, job_id, req, cancel):
        frames = req["frames"]
        out_dir = req["out_dir"]
        cache_dir = req.get("cache_dir") or ""
        objects = req.get("objects") or []
        rects = req.get("rects") or []
        polygons = req.get("polygons") or []
        dilate = int(req.get("dilate") or 0)
        keep = bool(req.get("keep"))
        start = req.get("start")
        start = int(start) if isinstance(start, int) else 0
        compose = bool(req.get("compose"))
        scan = req.get("scan")
        delay = float(os.environ.get("ZORV_SAM_STANDIN_FRAME_DELAY", "0") or 0)
        n = len(frames)
        os.makedirs(out_dir, exist_ok=True)
        if cache_dir:
            os.makedirs(cache_dir, exist_ok=True)

        visible = {int(o["id"]) for o in objects if not o.get("hidden")}
        prompts = {}  # object id -> {frame index: prompt}
        for o in objects:
            by_frame = prompts.setdefault(int(o["id"]), {})
            for p in o.get("prompts") or []:
                frame = int(p["frame"])
                if 0 <= frame < n:
                    by_frame[frame] = p

        # Objects that a text scan finds join as objects of their own.
        scanned = []
        next_id = int(scan.get("next_id", 1)) if isinstance(scan, dict) else 0
        if isinstance(scan, dict) and not compose:
            colour = colour_in(scan.get("text"))
            every = max(1, int(scan.get("every") or 5))
            if colour is None:
                log("stand-in scan: no text detector here; \"%s\" names no colour, so nothing was found"
                    % scan.get("text"))
            else:
                for frame in range(start, n, every):
                    found = []
                    for box in colour_boxes(read_image(frames[frame]), colour):
                        obj = {"id": next_id, "frame": frame, "box": box["box"], "score": box["score"],
                               "label": box["label"], "dropped": False}
                        next_id += 1
                        found.append(obj)
                        prompts[obj["id"]] = {frame: {"frame": frame, "box": box["box"]}}
                        visible.add(obj["id"])
                    if found:
                        scanned.extend(found)
                        emit({"event": "added", "job": job_id, "objects": found})

        masks = [dict() for _ in range(n)]  # per frame: object id -> 0/1 mask
        images = {}

        def image_at(i):
            if i not in images:
                images.clear() if len(images) > 4 else None
                images[i] = read_image(frames[i])
            return images[i]

        def cache_path(i):
            return os.path.join(cache_dir, os.path.basename(frames[i]) + ".npz") if cache_dir else None

        def load_cache(i):
            path = cache_path(i)
            if not path or not os.path.isfile(path):
                return None
            with np.load(path) as data:
                return {int(k[4:]): data[k] for k in data.files if k.startswith("obj_")}

        done = 0
        total = n - start
        if compose:
            for i in range(start, n):
                cached = load_cache(i)
                if cached is None:
                    raise RequestError("no cache for frame %s: generate again" % os.path.basename(frames[i]))
                masks[i] = cached
        else:
            # Each object is followed out from its prompted frames: forward through the later
            # frames, then backward through the earlier ones.
            seeded_from_cache = load_cache(start - 1) if start > 0 else None
            for obj_id, by_frame in prompts.items():
                if cancel.is_set():
                    return None
                prev = None
                prev_image = None
                if seeded_from_cache and obj_id in seeded_from_cache:
                    prev, prev_image = seeded_from_cache[obj_id], image_at(start - 1)
                for i in range(start, n):
                    if cancel.is_set():
                        return None
                    if i in by_frame:
                        masks[i][obj_id] = segment_prompt(image_at(i), by_frame[i])
                    elif prev is not None:
                        masks[i][obj_id] = track(prev_image, prev, image_at(i))
                    else:
                        continue
                    # An object out of view is looked for again from where it was last seen.
                    if np.any(masks[i][obj_id]) or i in by_frame:
                        prev, prev_image = masks[i][obj_id], image_at(i)
                first = min((f for f in by_frame if f >= start), default=None)
                if first is not None:
                    prev, prev_image = masks[first][obj_id], image_at(first)
                    for i in range(first - 1, start - 1, -1):
                        if cancel.is_set():
                            return None
                        masks[i][obj_id] = track(prev_image, prev, image_at(i))
                        if np.any(masks[i][obj_id]):
                            prev, prev_image = masks[i][obj_id], image_at(i)

        coverage = [None] * n
        written = 0
        empty = 0
        for i in range(start, n):
            if cancel.is_set():
                return None
            if delay:
                time.sleep(delay)
            image = image_at(i)
            mask_image, share = compose_frame(image.shape, masks[i], visible, rects, polygons, dilate, keep)
            name = os.path.basename(frames[i]) + ".png"
            if not cv2.imwrite(os.path.join(out_dir, name), mask_image):
                raise RequestError("cannot write mask %s" % name)
            written += 1
            coverage[i] = share
            if share == 0:
                empty += 1
            if cache_dir and not compose:
                np.savez_compressed(cache_path(i), **{"obj_%d" % k: v.astype(np.uint8) for k, v in masks[i].items()})
            done += 1
            emit({"event": "progress", "job": job_id, "done": done, "total": total})
        covered = [c for c in coverage if c is not None]
        result = {"written": written, "empty_frames": empty,
                  "mean_coverage": float(sum(covered) / len(covered)) if covered else 0.0,
                  "coverage": coverage}
        if isinstance(scan, dict):
            result["scan"] = {"objects": scanned}
        return result


def main():
    parser = argparse.ArgumentParser(description="segmentation server stand-in (protocol 4)")
    default_checkpoint = os.path.join(os.path.dirname(os.path.abspath(__file__)), "weights",
                                      "sam2.1_hiera_base_plus.pt")
    parser.add_argument("--checkpoint", default=default_checkpoint)
    args = parser.parse_args()
    for i in range(int(os.environ.get("ZORV_SAM_STANDIN_STDERR_LINES", "0") or 0)):
        sys.stderr.write("stand-in stderr line %d\n" % (i + 1))
    sys.stderr.flush()

    server = Server(args.checkpoint)
    if os.environ.get("ZORV_SAM_STANDIN_SILENT") != "1":
        emit({"event": "ready", "protocol": int(os.environ.get("ZORV_SAM_STANDIN_PROTOCOL", "4"))})

    commands = {"hello": server.hello, "load": server.load, "set_image": server.set_image,
                "predict": server.predict, "detect": server.detect, "propagate": server.propagate,
                "cancel": server.cancel}
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            req = json.loads(line)
        except ValueError:
            log("ignored a line that is not JSON")
            continue
        if not isinstance(req, dict) or "id" not in req:
            continue
        cmd = req.get("cmd")
        if cmd == "shutdown":
            emit({"id": req["id"], "ok": True})
            break
        handler = commands.get(cmd)
        if handler is None:
            emit({"id": req["id"], "ok": False, "error": "unknown command: %s" % cmd})
            continue
        try:
            reply = handler(req)
            emit(dict({"id": req["id"], "ok": True}, **reply))
        except RequestError as error:
            emit({"id": req["id"], "ok": False, "error": str(error)})
        except Exception as error:  # noqa: BLE001 - the request fails, the server lives on
            emit({"id": req["id"], "ok": False, "error": "%s: %s" % (type(error).__name__, error)})
    # Standard input closed or shutdown: a running job ends with the process.
    with server.job_lock:
        job = server.job
    if job is not None:
        job[1].set()
        job[2].join(5)


if __name__ == "__main__":
    main()
