// Draws the stand-in's named views from the exported GLB with three.js and
// measures how far each picture is from the stand-in's own (the reference
// PNGs and views.json that standin_reference_views writes). The stand-in
// lights a surface in display colours, as colour × (ambient + (1 − ambient)
// × |n·sun|) from both sides, and draws emissive codes unlit; the page does
// the same with three.js's own materials: the file's linear colours back to
// display values, a linear output, an ambient light and two opposite suns.
// Water and creatures are hidden, since the stand-in's views draw neither.
//
// window.compareViews({glb, views, faults}) resolves to one result per view:
// {name, png (data URL), the measures} and, for each fault that `faults`
// names for the view (by its name, else by its kind),
// the same measures of a deliberately broken scene.
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';

const HIDDEN = new Set(['pool_water', 'creatures']);
const TILES = 6;            // the picture is judged in TILES × TILES tiles
const GEOMETRY_STEP = 10;   // a pixel this far from the background holds geometry

function toDisplay(c) {
  return c <= 0.0031308 ? c * 12.92 : 1.055 * Math.pow(c, 1 / 2.4) - 0.055;
}

// Replaces the loader's materials by the stand-in's shading.
function standinShading(root) {
  root.traverse((o) => {
    if (HIDDEN.has(o.name)) o.visible = false;
    if (!o.isMesh) return;
    const m = o.material;
    const e = m.emissive;
    if (e && (e.r > 0 || e.g > 0 || e.b > 0)) {
      o.material = new THREE.MeshBasicMaterial({
        color: new THREE.Color(toDisplay(e.r), toDisplay(e.g), toDisplay(e.b)), side: THREE.DoubleSide });
      return;
    }
    const colours = o.geometry.getAttribute('color');
    if (colours) {
      const a = colours.array.slice();
      for (let i = 0; i < a.length; ++i) a[i] = toDisplay(a[i]);
      o.geometry.setAttribute('color', new THREE.BufferAttribute(a, colours.itemSize));
    }
    o.material = new THREE.MeshLambertMaterial({ vertexColors: !!colours, side: THREE.DoubleSide });
  });
}

function makeCamera(v, width, height) {
  const aspect = width / height;
  if (v.kind === 'top_down') {
    let [x0, x1, z0, z1] = v.area;
    let wx = x1 - x0, wz = z1 - z0;
    if (wx / wz < aspect) wx = wz * aspect; else wz = wx / aspect;
    const cx = (x0 + x1) / 2, cz = (z0 + z1) / 2;
    const cam = new THREE.OrthographicCamera(-wx / 2, wx / 2, wz / 2, -wz / 2, 1, 40000);
    cam.position.set(cx, 20000, cz);
    cam.up.set(0, 0, 1);   // +z up the picture, so +x runs to the left
    cam.lookAt(cx, 0, cz);
    return cam;
  }
  const cam = new THREE.PerspectiveCamera(v.fov, aspect, v.near, v.far);
  const yaw = v.yaw * Math.PI / 180, pitch = Math.max(-89.9, Math.min(89.9, v.pitch)) * Math.PI / 180;
  const [x, y, z] = v.eye;
  cam.position.set(x, y, z);
  cam.lookAt(x + Math.sin(yaw) * Math.cos(pitch), y + Math.sin(pitch), z + Math.cos(yaw) * Math.cos(pitch));
  return cam;
}

async function imagePixels(url) {
  const img = new Image();
  img.src = url;
  await img.decode();
  const c = document.createElement('canvas');
  c.width = img.width;
  c.height = img.height;
  const g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  return g.getImageData(0, 0, img.width, img.height);
}

// The rendered canvas, box-filtered down by `ss` as the stand-in resolves.
function downsample(canvas, ss, width, height) {
  const c = document.createElement('canvas');
  c.width = canvas.width;
  c.height = canvas.height;
  const g = c.getContext('2d');
  g.drawImage(canvas, 0, 0);
  const big = g.getImageData(0, 0, c.width, c.height).data;
  const out = new ImageData(width, height);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const acc = [0, 0, 0];
      for (let sy = 0; sy < ss; ++sy)
        for (let sx = 0; sx < ss; ++sx) {
          const i = ((y * ss + sy) * c.width + (x * ss + sx)) * 4;
          for (let k = 0; k < 3; ++k) acc[k] += big[i + k];
        }
      const o = (y * width + x) * 4;
      for (let k = 0; k < 3; ++k) out.data[o + k] = Math.round(acc[k] / (ss * ss));
      out.data[o + 3] = 255;
    }
  return out;
}

// Silhouette: the share of pixels where one picture has geometry and the
// other background (with nothing like it within a pixel), among those where
// either has geometry. Colour: the mean
// channel difference (0 to 255) where both have geometry. Both for the whole
// picture and for its worst tile, so that one misplaced district shows even
// when the rest agrees.
function measure(a, b, background) {
  const bg = background.map((c) => Math.round(c * 255));
  const w = a.width, h = a.height;
  const tiles = [];
  for (let i = 0; i < TILES * TILES; ++i) tiles.push({ either: 0, xor: 0, both: 0, diff: 0 });
  const mask = (d) => {
    const m = new Uint8Array(w * h);
    for (let p = 0; p < w * h; ++p)
      m[p] = Math.max(Math.abs(d[4 * p] - bg[0]), Math.abs(d[4 * p + 1] - bg[1]), Math.abs(d[4 * p + 2] - bg[2])) > GEOMETRY_STEP;
    return m;
  };
  const ma = mask(a.data), mb = mask(b.data);
  // Two rasterizers may put an edge one pixel apart: a pixel differs only
  // when nothing within one pixel of it in the other picture matches it.
  const near = (m, x, y, want) => {
    for (let dy = -1; dy <= 1; ++dy)
      for (let dx = -1; dx <= 1; ++dx) {
        const u = x + dx, v = y + dy;
        if (u >= 0 && v >= 0 && u < w && v < h && m[v * w + u] === want) return true;
      }
    return false;
  };
  for (let y = 0; y < h; ++y)
    for (let x = 0; x < w; ++x) {
      const p = y * w + x, i = 4 * p;
      const ga = ma[p] === 1, gb = mb[p] === 1;
      const t = tiles[Math.min(TILES - 1, Math.floor(y * TILES / h)) * TILES + Math.min(TILES - 1, Math.floor(x * TILES / w))];
      if (ga || gb) ++t.either;
      if (ga !== gb && !(near(mb, x, y, ma[p]) && near(ma, x, y, mb[p]))) ++t.xor;
      if (ga && gb) {
        ++t.both;
        t.diff += (Math.abs(a.data[i] - b.data[i]) + Math.abs(a.data[i + 1] - b.data[i + 1]) + Math.abs(a.data[i + 2] - b.data[i + 2])) / 3;
      }
    }
  const sum = tiles.reduce((s, t) => ({ either: s.either + t.either, xor: s.xor + t.xor, both: s.both + t.both, diff: s.diff + t.diff }),
    { either: 0, xor: 0, both: 0, diff: 0 });
  const tilePixels = (w / TILES) * (h / TILES);
  // A tile counts when geometry covers a tenth of it, so that a few stray
  // edge pixels in an empty corner do not decide.
  const counted = tiles.filter((t) => t.either >= tilePixels / 10);
  return {
    silhouette: sum.either ? sum.xor / sum.either : 0,
    colour: sum.both ? sum.diff / sum.both : 0,
    worst_tile_silhouette: Math.max(0, ...counted.map((t) => t.xor / t.either)),
    worst_tile_colour: Math.max(0, ...counted.map((t) => (t.both ? t.diff / t.both : 0))),
    coverage: sum.either / (w * h),
  };
}

function toDataUrl(image) {
  const c = document.createElement('canvas');
  c.width = image.width;
  c.height = image.height;
  c.getContext('2d').putImageData(image, 0, 0);
  return c.toDataURL('image/png');
}

// Deliberate faults, to show that the tolerance catches them.
const FAULTS = {
  mirrored: (root) => { root.scale.x = -1; },
  grey: (root) => root.traverse((o) => {
    if (o.isMesh && o.material.vertexColors) { o.material = new THREE.MeshLambertMaterial({ color: 0x9a9a9a, side: THREE.DoubleSide }); }
  }),
  zoo_moved: (root) => { root.getObjectByName('zoo').position.x += 40; },
  shifted: (root) => { root.position.x += 4; },
  cities_moved: (root) => root.getObjectByName('cities').children.forEach((c) => { c.position.x += 1500; c.position.z += 1500; }),
};

window.compareViews = async function ({ glb, views, faults = [] }) {
  const config = await (await fetch(`${views}/views.json`)).json();
  const gltf = await new GLTFLoader().loadAsync(glb);
  const root = gltf.scene;
  standinShading(root);
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(...config.background);
  scene.add(root);
  const [sx, sy, sz] = config.sun;
  scene.add(new THREE.AmbientLight(0xffffff, Math.PI * config.ambient));
  for (const s of [1, -1]) {
    const sun = new THREE.DirectionalLight(0xffffff, Math.PI * (1 - config.ambient));
    sun.position.set(s * sx, s * sy, s * sz);
    scene.add(sun);
  }
  const ss = config.supersample;
  const renderer = new THREE.WebGLRenderer({ antialias: false, preserveDrawingBuffer: true, logarithmicDepthBuffer: true });
  renderer.outputColorSpace = THREE.LinearSRGBColorSpace;
  renderer.toneMapping = THREE.NoToneMapping;
  renderer.setPixelRatio(1);
  renderer.setSize(config.width * ss, config.height * ss, false);

  const draw = (v) => {
    renderer.render(scene, makeCamera(v, config.width, config.height));
    return downsample(renderer.domElement, ss, config.width, config.height);
  };
  const results = [];
  for (const v of config.views) {
    const reference = await imagePixels(`${views}/${v.name}.png`);
    const picture = draw(v);
    const r = { name: v.name, png: toDataUrl(picture), ...measure(picture, reference, config.background), faults: {} };
    for (const f of faults[v.name] ?? faults[v.kind] ?? []) {
      const copy = root.clone(true);
      scene.remove(root);
      scene.add(copy);
      FAULTS[f](copy);
      r.faults[f] = measure(draw(v), reference, config.background);
      scene.remove(copy);
      scene.add(root);
    }
    results.push(r);
  }
  renderer.dispose();
  return results;
};
window.pageReady = true;

// The file as any glTF viewer shows it: the loader's own materials (water,
// glow and creatures included), lit by sky and sun, encoded for the screen.
window.showcase = async function ({ glb, views, view, width, height }) {
  const config = await (await fetch(`${views}/views.json`)).json();
  const v = config.views.find((x) => x.name === view);
  const gltf = await new GLTFLoader().loadAsync(glb);
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0x9dc3e6);
  scene.add(gltf.scene);
  scene.add(new THREE.HemisphereLight(0xdfeeff, 0x6b5f4a, 1.6));
  const sun = new THREE.DirectionalLight(0xffffff, 2.2);
  sun.position.set(...config.sun);
  scene.add(sun);
  const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true, logarithmicDepthBuffer: true });
  renderer.setPixelRatio(1);
  renderer.setSize(width, height, false);
  renderer.render(scene, makeCamera(v, width, height));
  const url = renderer.domElement.toDataURL('image/png');
  renderer.dispose();
  return url;
};
