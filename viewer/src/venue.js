// The venue's materials: every primitive of the exported GLB drawn with the
// stand-in's surface shader, in the module's own colours. The file's
// creatures are samples of where each lives; the play draws the live ones.
import * as THREE from 'three';
import { surfaceMaterial } from './draw.js';

// The file keeps linear colours; the module's are display colours.
const display = (c) => (c <= 0.0031308 ? c * 12.92 : 1.055 * Math.pow(c, 1 / 2.4) - 0.055);

export function venueMaterials(root) {
  const lit = surfaceMaterial(true);
  for (const name of ['creatures', 'pool_water']) {
    const node = root.getObjectByName(name);
    if (node) node.visible = false;
  }
  root.traverse((o) => {
    if (!o.isMesh) return;
    const g = o.geometry;
    const n = g.attributes.position.count;
    const c = g.attributes.color;
    const rgb = new Float32Array(n * 3);
    for (let i = 0; i < n; i++)
      rgb.set(c ? [display(c.getX(i)), display(c.getY(i)), display(c.getZ(i))] : [0.7, 0.7, 0.7], i * 3);
    g.setAttribute('rgb', new THREE.BufferAttribute(rgb, 3));
    g.setAttribute('code', new THREE.BufferAttribute(new Float32Array(n).fill(materialCode(o.material)), 1));
    o.material = lit;
  });
}

// The render code the exporter keeps in the material's extras.
function materialCode(material) {
  return Number(material?.userData?.render_code ?? 0);
}
