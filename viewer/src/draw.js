// How the page draws what the stand-in draws, with the conventions of its
// rasterizer (engine/raster.h): vertex colours as they are (no colour
// management), a sun on face normals with ambient 0.38, the material codes
// 70/72 emissive and 102 with darker risers, distance fog to the horizon
// colour, the sky's gradient, and the overlays as clip-space triangles
// (z/w from 0 at the near plane to 1 at the far plane) depth-tested with the
// world, code 121 being a soft round puff of smoke.
import * as THREE from 'three';

export const NEAR = 0.05, FAR = 1000, FOV = 70;
const SUN = new THREE.Vector3(0.45, 0.8, 0.35).normalize();
const HORIZON = new THREE.Vector3(0.80, 0.87, 0.94);
const ZENITH = new THREE.Vector3(0.34, 0.54, 0.84);
const BELOW = new THREE.Vector3(0.60, 0.64, 0.66);
export const SMOKE_CODE = 121;

// The view object's camera: yaw 0 looks along −z and 90° along +x, pitch up.
export function place(camera, view) {
  camera.position.set(view.position[0], view.position[1], view.position[2]);
  camera.rotation.set(view.pitch, -view.yaw, 0, 'YXZ');
}

// Surfaces: attributes position, rgb and code (the fourth channel).
export function surfaceMaterial(lit) {
  return new THREE.ShaderMaterial({
    uniforms: { lit: { value: lit }, sun: { value: SUN }, horizon: { value: HORIZON } },
    vertexShader: `
      attribute vec3 rgb; attribute float code;
      varying vec3 vColor; varying vec3 vWorld; varying float vCode;
      void main() {
        vec4 w = modelMatrix * vec4(position, 1.0);
        vWorld = w.xyz; vColor = rgb; vCode = code;
        gl_Position = projectionMatrix * viewMatrix * w;
      }`,
    fragmentShader: `
      uniform bool lit; uniform vec3 sun; uniform vec3 horizon;
      varying vec3 vColor; varying vec3 vWorld; varying float vCode;
      void main() {
        vec3 c = vColor; float fogWeight = 1.0;
        float code = floor(vCode + 0.5);
        if (code == 70.0 || code == 72.0) {
          float gain = code == 72.0 ? 1.45 : 1.12, lift = code == 72.0 ? 0.12 : 0.06;
          c = c * gain + lift; fogWeight = 0.5;
        } else if (lit) {
          vec3 n = normalize(cross(dFdx(vWorld), dFdy(vWorld)));
          float f = 0.38 + 0.62 * abs(dot(n, sun));
          if (code == 102.0 && abs(n.y) < 0.5) f *= 0.8;
          c *= f;
        }
        float fog = (1.0 - exp(-3.0 * length(vWorld - cameraPosition) / ${FAR.toFixed(1)})) * fogWeight;
        gl_FragColor = vec4(min(mix(c, horizon, fog), 1.0), 1.0);
      }`,
    // The stand-in draws both faces of every triangle.
    side: THREE.DoubleSide,
  });
}

// A mesh of 6-float vertices (x y z r g b), as the instances come.
export function instanceGeometry(floats) {
  const n = floats.length / 6;
  const pos = new Float32Array(n * 3), rgb = new Float32Array(n * 3);
  for (let i = 0; i < n; i++) {
    pos.set(floats.subarray(i * 6, i * 6 + 3), i * 3);
    rgb.set(floats.subarray(i * 6 + 3, i * 6 + 6), i * 3);
  }
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.BufferAttribute(pos, 3));
  g.setAttribute('rgb', new THREE.BufferAttribute(rgb, 3));
  g.setAttribute('code', new THREE.BufferAttribute(new Float32Array(n), 1));
  return g;
}

export function skyMesh() {
  const m = new THREE.Mesh(new THREE.SphereGeometry(FAR / 2, 32, 16), new THREE.ShaderMaterial({
    uniforms: { horizon: { value: HORIZON }, zenith: { value: ZENITH }, below: { value: BELOW } },
    vertexShader: `
      varying vec3 vDir;
      void main() { vDir = position; gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0); }`,
    fragmentShader: `
      uniform vec3 horizon, zenith, below; varying vec3 vDir;
      void main() {
        vec3 d = normalize(vDir);
        vec3 c = d.y < 0.0 ? mix(horizon, below, min(1.0, -d.y * 6.0)) : mix(horizon, zenith, sqrt(min(1.0, d.y)));
        gl_FragColor = vec4(c, 1.0);
      }`,
    side: THREE.BackSide, depthWrite: false, depthTest: false,
  }));
  m.renderOrder = -1;
  m.frustumCulled = false;
  return m;
}

const overlayVertex = `
  attribute vec4 clip; attribute vec4 col; varying vec4 vCol;
  void main() { vCol = col; gl_Position = vec4(clip.xy, 2.0 * clip.z - clip.w, clip.w); }`;

// The overlays: solid pieces, then the smoke over them, farthest puff first
// as the module sends them.
export function overlayMeshes() {
  const solid = new THREE.Mesh(new THREE.BufferGeometry(), new THREE.ShaderMaterial({
    vertexShader: overlayVertex,
    fragmentShader: `varying vec4 vCol; void main() { gl_FragColor = vec4(vCol.rgb, 1.0); }`,
    side: THREE.DoubleSide,
  }));
  const smoke = new THREE.Mesh(new THREE.BufferGeometry(), new THREE.ShaderMaterial({
    vertexShader: overlayVertex,
    fragmentShader: `
      varying vec4 vCol;
      void main() {
        float edge = max(0.0, 1.0 - (vCol.r * vCol.r + vCol.g * vCol.g));
        gl_FragColor = vec4(0.88, 0.89, 0.90, clamp(vCol.b * edge * edge * 2.2, 0.0, 1.0));
      }`,
    side: THREE.DoubleSide, transparent: true, depthWrite: false,
  }));
  solid.renderOrder = 1;
  smoke.renderOrder = 2;
  for (const m of [solid, smoke]) m.frustumCulled = false;
  return { solid, smoke };
}

// Splits the 24-float clip triangles between the two meshes.
export function setOverlays(meshes, floats) {
  const parts = { solid: [], smoke: [] };
  for (let t = 0; t + 24 <= floats.length; t += 24)
    parts[floats[t + 15] === SMOKE_CODE ? 'smoke' : 'solid'].push(t);
  for (const [name, starts] of Object.entries(parts)) {
    const clip = new Float32Array(starts.length * 12), col = new Float32Array(starts.length * 12);
    starts.forEach((t, i) => {
      clip.set(floats.subarray(t, t + 12), i * 12);
      col.set(floats.subarray(t + 12, t + 24), i * 12);
    });
    const g = new THREE.BufferGeometry();
    g.setAttribute('clip', new THREE.BufferAttribute(clip, 4));
    g.setAttribute('col', new THREE.BufferAttribute(col, 4));
    // Three.js wants a position to count vertices by; the shader ignores it.
    g.setAttribute('position', new THREE.BufferAttribute(new Float32Array(starts.length * 9), 3));
    meshes[name].geometry.dispose();
    meshes[name].geometry = g;
  }
}
