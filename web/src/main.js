// The studio's splat viewer page. It renders one Gaussian-splat PLY with PlayCanvas and moves the
// camera with the keys of the studio's keyboard guide. Inside the studio the host injects
// `window.hostCall` (its script bridge), may name the result in `window.hostInitialFile` before
// the page runs, and calls `window.loadFileFromHost`; on its own the page loads the address given
// as `?file=`. Where the result has registered photos the host names one in `window.hostStartView`
// and the first view is that photo's, with its field of view where the host knows it.
import * as pc from 'playcanvas';
import { modelRotation, orbitFromPhoto, orbitPose } from './view_math.js';

// Milestones of the first model, on the page's performance timeline ("viewer:…" marks), so that
// a measurement can tell where the time to the first frame went.
performance.mark('viewer:script');

function hostCall(name, ...args) {
  return window.hostCall ? window.hostCall(name, ...args) : Promise.resolve(null);
}

// A script error before the model is shown would leave the host waiting on a blank page: it is
// told, so that it can say so.
let modelOnScreen = false;
window.addEventListener('error', (event) => {
  if (!modelOnScreen) hostCall('viewerEvent', 'pageError', String(event.message || event.error || 'script error').slice(0, 200));
});

const canvas = document.getElementById('viewer');
const statusLine = document.getElementById('status');
const tools = document.getElementById('tools');
const progressLine = document.getElementById('progress');

let app;
try {
  app = new pc.Application(canvas, {
    mouse: new pc.Mouse(canvas),
    // The drawing buffer is kept so that the canvas can be read back as a picture (toBlob), and so
    // that the last frame stays on screen while the page does not draw.
    graphicsDeviceOptions: { antialias: false, preserveDrawingBuffer: true },
  });
} catch (error) {
  hostCall('viewerEvent', 'pageError', 'WebGL is not available: ' + String(error).slice(0, 160));
  throw error;
}
app.setCanvasFillMode(pc.FILLMODE_FILL_WINDOW);
app.setCanvasResolution(pc.RESOLUTION_AUTO);

// Drawing on demand. Software GL makes every frame cost CPU, and a frame of a large model costs
// seconds of it (drawn after the page has moved on, so frames asked for ahead pile up), so the
// frame loop draws only the frames a change needs: each frame while a key is held, one for each
// camera move (a drag, the wheel), one for the model arriving, one for a resize, and one for each
// new splat order from the sorting worker (a camera move asks for a sort; its order lands a little
// later and needs a frame of its own). Nothing is drawn while nothing changes; the last frame
// stays on screen.
let drawing = true;
let framesOwed = 0;
let dragging = null;
let framesDrawn = 0;
const requestFrame = app.requestAnimationFrame.bind(app);
app.requestAnimationFrame = () => { if (drawing) requestFrame(); };
function wake(frames = 1) {
  framesOwed = Math.max(framesOwed, frames);
  if (!drawing) {
    drawing = true;
    lastUpdate = performance.now();
    requestFrame();
  }
}
app.on('frameend', () => {
  framesDrawn += 1;
  if (framesOwed > 0) framesOwed -= 1;
  if (pressed.size > 0 || framesOwed > 0) return;
  drawing = false;
  if (app.frameRequestId) {
    cancelAnimationFrame(app.frameRequestId);
    app.frameRequestId = null;
  }
});
app.scene.on('gsplat:sorted', () => wake(1));
// For the host and tests: whether the frame loop runs, and how many frames it has drawn.
window.viewerDrawState = () => ({ drawing, frames: framesDrawn });

window.addEventListener('resize', () => { app.resizeCanvas(); wake(); });

// Vertical, in degrees: a view of the whole model, and the first view where the host names no
// photo or no field of view for it.
const DEFAULT_FOV = 60;
const camera = new pc.Entity('camera');
camera.addComponent('camera', { clearColor: new pc.Color(0.11, 0.114, 0.13), fov: DEFAULT_FOV, nearClip: 0.01, farClip: 1000 });
app.root.addChild(camera);
// For the host and tests: the camera's vertical field of view in degrees.
window.viewerCameraState = () => ({ fov: camera.camera.fov });

// Orbit state: the camera looks at `target` from `distance`, turned by `yaw` and `pitch` (degrees).
const view = { target: new pc.Vec3(), distance: 5, yaw: 0, pitch: -15, radius: 1 };
const pressed = new Set();
let model = null;
let loadedUrl = null;

function placeCamera() {
  if (typeof wake === 'function') wake();
  const pose = orbitPose(view);
  camera.setPosition(pose.position);
  camera.setRotation(pose.rotation);
}
placeCamera();

function setStatus(text) {
  statusLine.textContent = text || '';
}

// Keys: W/S forward and back, A/D left and right, Q/E down and up; the arrows tilt and turn.
const MOVE_KEYS = { KeyW: [0, 0, -1], KeyS: [0, 0, 1], KeyA: [-1, 0, 0], KeyD: [1, 0, 0], KeyQ: [0, -1, 0], KeyE: [0, 1, 0] };
function keyName(event) {
  if (event.code && (MOVE_KEYS[event.code] || event.code.startsWith('Arrow'))) return event.code;
  const k = (event.key || '').toLowerCase();
  if (k.length === 1 && 'wasdqe'.includes(k)) return 'Key' + k.toUpperCase();
  return event.key;
}
document.addEventListener('keydown', (event) => { pressed.add(keyName(event)); wake(); });
document.addEventListener('keyup', (event) => { pressed.delete(keyName(event)); });
window.addEventListener('blur', () => { pressed.clear(); wake(); });

canvas.addEventListener('pointerdown', (event) => { dragging = { x: event.clientX, y: event.clientY }; canvas.setPointerCapture(event.pointerId); wake(); });
canvas.addEventListener('pointerup', () => { dragging = null; wake(); });
canvas.addEventListener('pointermove', (event) => {
  if (!dragging) return;
  view.yaw -= (event.clientX - dragging.x) * 0.3;
  view.pitch = pc.math.clamp(view.pitch - (event.clientY - dragging.y) * 0.3, -89, 89);
  dragging = { x: event.clientX, y: event.clientY };
  placeCamera();
});
canvas.addEventListener('wheel', (event) => {
  view.distance = pc.math.clamp(view.distance * (event.deltaY > 0 ? 1.1 : 0.9), view.radius * 0.05, view.radius * 50);
  placeCamera();
  event.preventDefault();
}, { passive: false });

// Key movement follows the wall clock: software GL may draw only a few frames a second, and the
// engine's frame time is capped, so its dt would slow the camera down.
let lastUpdate = performance.now();
app.on('update', () => {
  const now = performance.now();
  const dt = Math.min((now - lastUpdate) / 1000, 0.5);
  lastUpdate = now;
  if (pressed.size === 0) return;
  const turn = 60 * dt;
  if (pressed.has('ArrowLeft')) view.yaw += turn;
  if (pressed.has('ArrowRight')) view.yaw -= turn;
  if (pressed.has('ArrowUp')) view.pitch = Math.min(89, view.pitch + turn);
  if (pressed.has('ArrowDown')) view.pitch = Math.max(-89, view.pitch - turn);
  const step = view.radius * dt;
  const move = new pc.Vec3();
  for (const key of pressed) {
    const m = MOVE_KEYS[key];
    if (m) move.add(new pc.Vec3(m[0], m[1], m[2]));
  }
  if (move.lengthSq() > 0) {
    const rotation = new pc.Quat().setFromEulerAngles(0, view.yaw, 0);
    view.target.add(rotation.transformVector(move).mulScalar(step));
  }
  placeCamera();
});

// The first view of a model: the registered photo the host named, looking where it looked and
// orbiting about a point ahead of it, or, without one (or with one that stood far outside this
// model), the whole model from outside. `aabb` is the model's box in world coordinates.
function frameModel(aabb, startView) {
  view.radius = Math.max(aabb.halfExtents.length(), 1e-3);
  camera.camera.nearClip = view.radius * 0.01;
  camera.camera.farClip = view.radius * 100;
  const fromPhoto = startView ? orbitFromPhoto(startView, model.getWorldTransform(), aabb) : null;
  // The photo's own field of view, so that the first view shows what the photo shows.
  const photoFov = fromPhoto ? Number(startView.fov) : NaN;
  camera.camera.fov = photoFov > 1 && photoFov < 179 ? photoFov : DEFAULT_FOV;
  if (fromPhoto) {
    view.target.copy(fromPhoto.target);
    view.distance = fromPhoto.distance;
    view.yaw = fromPhoto.yaw;
    view.pitch = pc.math.clamp(fromPhoto.pitch, -89, 89);
  } else {
    view.target.copy(aabb.center);
    view.distance = view.radius * 2.2;
    view.yaw = 0;
    view.pitch = -15;
  }
  placeCamera();
}

// The box of the splat centres without their outer 2% on each axis. Trained scenes keep a few
// floaters far from the subject (a sparse point cloud always has some); framing the full box would
// put the camera so far back that the subject shrinks to a few pixels.
function coreBounds(resource) {
  const data = resource.gsplatData;
  const axes = data && data.getProp ? ['x', 'y', 'z'].map((name) => data.getProp(name)) : [];
  if (axes.length !== 3 || axes.some((values) => !values || values.length === 0)) return resource.aabb;
  const lo = [];
  const hi = [];
  for (const values of axes) {
    const sorted = Float32Array.from(values).sort();
    const cut = Math.floor((sorted.length - 1) * 0.02);
    lo.push(sorted[cut]);
    hi.push(sorted[sorted.length - 1 - cut]);
  }
  const min = new pc.Vec3(lo[0], lo[1], lo[2]);
  const max = new pc.Vec3(hi[0], hi[1], hi[2]);
  const box = new pc.BoundingBox();
  box.setMinMax(min, max);
  return box;
}

// Tells the host (and the page title, for a bare page) once the model has been drawn.
// The splats draw only once their first depth order has come back from the sorting worker: the
// frame after it (or after a few seconds, should no order ever come) is the first with the model.
// It is reported two animation frames later, once the compositor has taken it, without drawing
// more frames of the model meanwhile: a frame of a large model costs seconds of software GL.
function reportShown() {
  let sorted = false;
  const sortedNow = () => { sorted = true; wake(1); };
  app.scene.once('gsplat:sorted', sortedNow);
  const fallback = setTimeout(sortedNow, 4000);
  const onFrame = () => {
    if (!sorted) return;
    app.off('frameend', onFrame);
    clearTimeout(fallback);
    performance.mark('viewer:frame');
    requestAnimationFrame(() => requestAnimationFrame(() => {
      performance.mark('viewer:shown');
      modelOnScreen = true;
      document.title = 'Splat viewer: shown';
      hostCall('viewerEvent', 'modelShown');
    }));
  };
  app.on('frameend', onFrame);
}

// The address asked for last, until its load fails: the same address asked for again (the host
// names the result before the page runs and once more after the page's load event) is not
// loaded a second time.
let requestedUrl = null;

function loadModel(url) {
  performance.mark('viewer:load');
  requestedUrl = url;
  setStatus('Loading…');
  if (model) {
    model.destroy();
    model = null;
  }
  loadedUrl = url;
  const asset = new pc.Asset('result.ply', 'gsplat', { url });
  asset.once('load', () => {
    performance.mark('viewer:parsed');
    model = new pc.Entity('model');
    // The per-model renderer: unified rendering draws nothing on the software GL of Chromium 102
    // (Qt 6.4's web view), so the model keeps its own instance.
    model.addComponent('gsplat', { asset, unified: false });
    // Upright: trained scenes come with y pointing down, and the photos, where known, say how far.
    const startView = window.hostStartView || null;
    model.setLocalRotation(modelRotation(startView && startView.sceneUp));
    app.root.addChild(model);
    const box = new pc.BoundingBox();
    box.setFromTransformedAabb(coreBounds(asset.resource), model.getWorldTransform());
    frameModel(box, startView);
    setStatus('');
    tools.style.display = window.hostCall ? 'flex' : 'none';
    reportShown();
    wake(1);
  });
  asset.once('error', (error) => {
    if (requestedUrl === url) requestedUrl = null;
    setStatus('The model could not be loaded.');
    wake();
    hostCall('viewerEvent', 'loadFailed', String(error).slice(0, 200));
  });
  app.assets.add(asset);
  app.assets.load(asset);
}

// The shown file's own name (the last part of its address), proposed by the host's file dialogs.
function loadedName() {
  try {
    const name = decodeURIComponent(new URL(loadedUrl).pathname.split('/').pop() || '');
    return name || 'result.ply';
  } catch (error) {
    return 'result.ply';
  }
}

async function currentBytes() {
  const answer = await fetch(loadedUrl);
  if (!answer.ok) throw new Error('HTTP ' + answer.status);
  return new Uint8Array(await answer.arrayBuffer());
}

// Export in numbered chunks through the host's page functions; the host chose the target.
const EXPORT_CHUNK = 1048576;
async function exportModel() {
  if (!loadedUrl || !window.prepareHostExport) return false;
  try {
    const bytes = await currentBytes();
    const chunks = Math.max(1, Math.ceil(bytes.length / EXPORT_CHUNK));
    if (!await window.prepareHostExport(loadedName(), 'ply', chunks, bytes.length)) return false;
    for (let i = 0; i < chunks; i += 1) {
      if (!await window.sendHostExportChunk(i, bytes.subarray(i * EXPORT_CHUNK, (i + 1) * EXPORT_CHUNK))) return false;
    }
    return await window.finalizeHostExport();
  } catch (error) {
    console.error('Export failed: ' + error);
    return false;
  }
}

async function saveModel() {
  if (!loadedUrl || !window.hostFileHandler) return false;
  try {
    return await window.hostFileHandler.saveFile(await currentBytes(), loadedName(), 'application/octet-stream');
  } catch (error) {
    console.error('Save failed: ' + error);
    return false;
  }
}

// Inside the studio the buttons read in the studio's language (window.hostTexts, named before
// the page runs); on its own the page keeps the English of its markup.
for (const id of ['save', 'export']) {
  const label = window.hostTexts && window.hostTexts[id];
  if (typeof label === 'string' && label) document.getElementById(id).textContent = label;
}
document.getElementById('export').addEventListener('click', exportModel);
document.getElementById('save').addEventListener('click', saveModel);

// The host fires progress events while it prepares frame thumbnails.
const events = new pc.EventHandler();
events.on('progressStart', (text) => { progressLine.style.display = 'block'; progressLine.textContent = text; });
events.on('progressUpdate', (update) => {
  progressLine.textContent = update.text;
  if (update.progress >= 1) setTimeout(() => { progressLine.style.display = 'none'; }, 500);
});
window.scene = { events };

window.loadFileFromHost = (url) => {
  if (url !== requestedUrl) loadModel(url);
};
window.viewerExport = exportModel;
window.viewerSave = saveModel;
window.colmapLoaderFromHost = (file) => { console.log('COLMAP file received: ' + file.name); };

app.start();
performance.mark('viewer:started');

// Inside the studio the host may name the result before the page runs (window.hostInitialFile),
// so that the download starts now rather than after the page's load event and the host's answer
// to it; on its own the page loads the address given as `?file=`.
if (typeof window.hostInitialFile === 'string' && window.hostInitialFile) {
  loadModel(window.hostInitialFile);
} else {
  const requested = new URLSearchParams(window.location.search).get('file');
  if (requested && !window.hostCall) loadModel(requested);
}
