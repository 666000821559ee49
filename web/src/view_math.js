// The geometry of the viewer's camera, apart from the page so that it can be tested in Node: the
// orbit (a target looked at from a distance, turned by yaw and pitch), the turn that brings a
// trained scene upright, and the first view taken from a registered photo.
import { BoundingBox, Mat4, Quat, Vec3 } from 'playcanvas';

const RAD = 180 / Math.PI;

// The camera's place and rotation for an orbit `view` ({target, distance, yaw, pitch}, degrees).
// The camera looks along its -Z, so it stands `distance` behind the target along its +Z.
export function orbitPose(view) {
  const rotation = new Quat().setFromEulerAngles(view.pitch, view.yaw, 0);
  const back = rotation.transformVector(new Vec3(0, 0, 1));
  const position = view.target.clone().add(back.mulScalar(view.distance));
  return { position, rotation };
}

// The turn of the model. Trained scenes come in COLMAP's frame, whose y points down for photos
// held upright: half a turn about z brings it up. With the photos' own up (`sceneUp`, in the
// model's coordinates), the smallest further turn brings that up to the page's +Y exactly, so
// that the orbit turns about the scene's vertical.
export function modelRotation(sceneUp) {
  const halfTurn = new Quat().setFromEulerAngles(0, 0, 180);
  if (!sceneUp) return halfTurn;
  const up = halfTurn.transformVector(new Vec3(sceneUp[0], sceneUp[1], sceneUp[2]));
  if (!(up.length() > 1e-6)) return halfTurn;
  up.normalize();
  const target = Vec3.UP;
  const axis = new Vec3().cross(up, target);
  const sin = axis.length();
  const cos = up.dot(target);
  const level = new Quat();
  if (sin < 1e-9) {
    // Already upright, or upside down: half a turn about x then.
    if (cos < 0) level.setFromAxisAngle(Vec3.RIGHT, 180);
  } else {
    level.setFromAxisAngle(axis.mulScalar(1 / sin), Math.atan2(sin, cos) * RAD);
  }
  return new Quat().mul2(level, halfTurn);
}

// The orbit that starts where a registered photo stood, looking where it looked.
//   start:       {position, forward, up, targetDistance?} in the model's coordinates (as the host
//                sends them; forward and up of unit length)
//   modelMatrix: the model's world transform (a Mat4)
//   bounds:      the box of the model's splats in world coordinates (BoundingBox)
// The orbit turns about the point `targetDistance` ahead on the photo's axis (scaled as the model
// is), or, without one, the point on the axis nearest to the middle of `bounds`, at least a
// quarter of its size ahead. Answers {target, distance, yaw, pitch}, or null when the photo
// stood far outside the model (a model from another alignment, in another frame).
export function orbitFromPhoto(start, modelMatrix, bounds) {
  if (!start || !Array.isArray(start.position) || !Array.isArray(start.forward)) return null;
  const position = modelMatrix.transformPoint(new Vec3(start.position[0], start.position[1], start.position[2]));
  const forward = modelMatrix.transformVector(new Vec3(start.forward[0], start.forward[1], start.forward[2]));
  const modelScale = forward.length();
  if (!(modelScale > 1e-9) || ![position.x, position.y, position.z].every(Number.isFinite)) return null;
  forward.mulScalar(1 / modelScale);

  const size = Math.max(bounds.halfExtents.length(), 1e-3);
  const reach = new BoundingBox(bounds.center, new Vec3(size * 3, size * 3, size * 3));
  if (!reach.containsPoint(position)) return null;

  let distance = Number(start.targetDistance) * modelScale;
  if (!(distance > 0) || !Number.isFinite(distance)) {
    distance = Math.max(new Vec3().sub2(bounds.center, position).dot(forward), size * 0.25);
  }
  const target = position.clone().add(forward.clone().mulScalar(distance));
  const pitch = Math.asin(Math.max(-1, Math.min(1, forward.y))) * RAD;
  const yaw = Math.atan2(-forward.x, -forward.z) * RAD;
  return { target, distance, yaw, pitch };
}

// The model's world transform for a turn (no move, no scale), as the page places it.
export function modelMatrixFor(rotation) {
  return new Mat4().setTRS(Vec3.ZERO, rotation, Vec3.ONE);
}
