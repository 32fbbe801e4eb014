// The venue's materials: every primitive of the exported GLB drawn with the
// stand-in's surface shader.
import * as THREE from 'three';
import { surfaceMaterial } from './draw.js';

export function venueMaterials(root) {
  const lit = surfaceMaterial(true);
  root.traverse((o) => {
    if (!o.isMesh) return;
    const g = o.geometry;
    const n = g.attributes.position.count;
    const c = g.attributes.color;
    const rgb = new Float32Array(n * 3);
    for (let i = 0; i < n; i++) rgb.set(c ? [c.getX(i), c.getY(i), c.getZ(i)] : [0.7, 0.7, 0.7], i * 3);
    g.setAttribute('rgb', new THREE.BufferAttribute(rgb, 3));
    g.setAttribute('code', new THREE.BufferAttribute(new Float32Array(n).fill(materialCode(o.material)), 1));
    o.material = lit;
  });
}

function materialCode(material) {
  const m = /(\d+)/.exec(material?.name ?? '');
  return m ? Number(m[1]) : 0;
}
