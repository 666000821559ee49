// The viewer's camera geometry: the first view taken from a registered photo must show what the
// photo showed, in the frame the page draws the model in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BoundingBox, Mat4, Vec3 } from 'playcanvas';
import { modelMatrixFor, modelRotation, orbitFromPhoto, orbitPose } from '../src/view_math.js';

const near = (actual, expected, what, tolerance = 1e-6) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not ${expected}`);
const nearVec = (actual, expected, what, tolerance = 1e-6) => {
  near(actual.x, expected[0], `${what}.x`, tolerance);
  near(actual.y, expected[1], `${what}.y`, tolerance);
  near(actual.z, expected[2], `${what}.z`, tolerance);
};
const normalize = (v) => { const l = Math.hypot(...v); return v.map((c) => c / l); };
const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const along = (p, d, s) => p.map((c, i) => c + d[i] * s);

// A photo in COLMAP's frame (x right, y down, z forward) at `centre` looking at `at`, held with
// `sceneDown` as the world's down; what the host sends for it.
function photo(centre, at, sceneDown, targetDistance) {
  const forward = normalize(at.map((c, i) => c - centre[i]));
  const right = normalize(cross(sceneDown, forward));
  const down = cross(forward, right);
  return { position: centre, forward, up: down.map((c) => -c), right, down, targetDistance };
}

// Where a point of the model shows in the camera: camera coordinates (x right, y up, -z ahead).
function inCamera(pose, modelMatrix, point) {
  const world = modelMatrix.transformPoint(new Vec3(...point));
  const cameraMatrix = new Mat4().setTRS(pose.position, pose.rotation, Vec3.ONE);
  return new Mat4().copy(cameraMatrix).invert().transformPoint(world);
}

const room = new BoundingBox(new Vec3(0, 0, 0), new Vec3(7, 2, 7));

const photos = [
  // COLMAP's usual frame: the world's down is +y.
  ['standing in a room, looking at its middle', [5, -1.5, 3], [0, -0.5, 0], [0, 1, 0], undefined],
  ['looking down on a table', [0, -4, 3], [0, 0, 0], [0, 1, 0], 5],
  // A model whose frame is tipped: the world's down is along -z.
  ['in a tipped frame', [4, 1, 0.5], [-1, 0, 0], [0, 0.3, -1], 5.1],
];

for (const [name, centre, at, sceneDown, targetDistance] of photos) {
  test(`the first view is the photo's: ${name}`, () => {
    const start = photo(centre, at, normalize(sceneDown), targetDistance);
    const sceneUp = normalize(sceneDown).map((c) => -c);
    const rotation = modelRotation(sceneUp);
    const matrix = modelMatrixFor(rotation);
    const bounds = new BoundingBox(matrix.transformPoint(new Vec3()), new Vec3(7, 7, 7));
    const orbit = orbitFromPhoto(start, matrix, bounds);
    assert.ok(orbit, 'a photo inside the model gives an orbit');
    const pose = orbitPose(orbit);

    // The camera stands where the photo was taken.
    const world = matrix.transformPoint(new Vec3(...centre));
    nearVec(pose.position, [world.x, world.y, world.z], 'camera position', 1e-4);
    // What lay straight ahead of the photo is in the middle of the view, in front.
    const ahead = inCamera(pose, matrix, along(centre, start.forward, 3));
    nearVec(ahead, [0, 0, -3], 'point ahead', 1e-4);
    // Not mirrored, not upside down: the photo's right is on the right, its down below.
    assert.ok(inCamera(pose, matrix, along(along(centre, start.forward, 3), start.right, 1)).x > 0.9, 'right stays right');
    assert.ok(inCamera(pose, matrix, along(along(centre, start.forward, 3), start.down, 1)).y < -0.9, 'down stays down');
    // The orbit turns about a point on the photo's axis.
    if (targetDistance) near(orbit.distance, targetDistance, 'orbit distance');
    const toTarget = inCamera(pose, matrix, along(centre, start.forward, orbit.distance));
    nearVec(toTarget, [0, 0, -orbit.distance], 'orbit target', 1e-4);
  });
}

test("the model's turn brings the photos' up to the page's up", () => {
  for (const up of [[0, -1, 0], normalize([0.2, -1, 0.1]), [0, 0, 1], [0, 1, 0]]) {
    const turned = modelMatrixFor(modelRotation(up)).transformVector(new Vec3(...up));
    nearVec(turned, [0, 1, 0], `up ${up}`);
  }
  // Without photos the model turns half a turn about z, as before: COLMAP's down becomes up.
  const plain = modelMatrixFor(modelRotation(null));
  nearVec(plain.transformVector(new Vec3(0, -1, 0)), [0, 1, 0], 'y');
  nearVec(plain.transformVector(new Vec3(1, 0, 0)), [-1, 0, 0], 'x');
  nearVec(plain.transformVector(new Vec3(0, 0, 1)), [0, 0, 1], 'z');
});

test('a photo far outside the model gives no first view', () => {
  const start = photo([80, 0, 0], [0, 0, 0], [0, 1, 0], 80);
  assert.equal(orbitFromPhoto(start, modelMatrixFor(modelRotation(null)), room), null);
  assert.equal(orbitFromPhoto(null, modelMatrixFor(modelRotation(null)), room), null);
});

test('without a shared subject the orbit turns about the point ahead nearest the middle', () => {
  const matrix = modelMatrixFor(modelRotation(null));
  // In the page's frame the photo stands at (0, 0, -5) looking along +z at the middle.
  const start = photo([0, 0, -5], [0, 0, 0], [0, 1, 0], undefined);
  const orbit = orbitFromPhoto(start, matrix, room);
  near(orbit.distance, 5, 'distance to the middle');
  // Standing in the middle, it turns about a point a quarter of the model's size ahead.
  const inMiddle = orbitFromPhoto(photo([0, 0, 0], [0, 0, 1], [0, 1, 0], undefined), matrix, room);
  near(inMiddle.distance, room.halfExtents.length() * 0.25, 'distance from the middle');
});
