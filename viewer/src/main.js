// The page of orvane-standin serve: the venue as the exported GLB, and every
// frame what the server's play drew for this view (engine/server/feed.h has
// the messages). The page sends what the player holds and where it looks;
// the server's play moves the player, so the camera is always the server's.
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
import { FAR, FOV, NEAR, instanceGeometry, overlayMeshes, place, setOverlays, skyMesh, surfaceMaterial } from './draw.js';
import { venueMaterials } from './venue.js';

THREE.ColorManagement.enabled = false;

const $ = (id) => document.getElementById(id);
const canvas = $('view');
const renderer = new THREE.WebGLRenderer({ canvas, antialias: true });
renderer.outputColorSpace = THREE.LinearSRGBColorSpace;
const scene = new THREE.Scene();
const camera = new THREE.PerspectiveCamera(FOV, 16 / 9, NEAR, FAR);
// The sky rides with the eye, inside the far plane.
const sky = skyMesh();
scene.add(sky);
const overlays = overlayMeshes();
scene.add(overlays.solid, overlays.smoke);

// What tests and a curious player can look at from the console.
const state = { frames: 0, drawn: 0, venue: 'loading', status: '', lastFrame: null, errors: [], mode: null };
window.vandrels = state;

let dirty = true, shownSent = 0, replayText = '';
function status(text) {
  state.status = text;
  $('status').textContent = text;
}

new GLTFLoader().load('/venue.glb', (gltf) => {
  venueMaterials(gltf.scene);
  scene.add(gltf.scene);
  state.venue = 'loaded';
  dirty = true;
}, undefined, (e) => {
  state.venue = 'failed';
  status('The venue did not load: ' + e.message);
});

// --- Input: the keys the systems read, and the facing.
const KEYS = { KeyW: 'W', KeyA: 'A', KeyS: 'S', KeyD: 'D', KeyT: 'talk', KeyF: 'interact' };
const held = new Set();
let yaw = 0, pitch = 0, facingKnown = false;
let socket = null;

function sendInput() {
  if (!socket || socket.readyState !== WebSocket.OPEN) return;
  const rect = canvas.getBoundingClientRect();
  socket.send(JSON.stringify({ type: 'input', held: [...held].sort(), yaw, pitch,
    aspect: Math.min(5, Math.max(0.2, rect.width / Math.max(1, rect.height))) }));
}
let paused = false;
function pause(on) {
  paused = on;
  if (socket?.readyState === WebSocket.OPEN) socket.send(JSON.stringify({ type: 'pause', paused }));
  status(paused ? 'Paused (P goes on)' : state.mode === 'live' ? '' : replayText);
}
state.pause = pause;
window.addEventListener('keydown', (e) => {
  if (e.code === 'KeyP' && !e.repeat) return pause(!paused);
  const k = KEYS[e.code];
  if (!k || e.repeat || e.ctrlKey || e.metaKey || e.altKey) return;
  held.add(k);
  e.preventDefault();
  sendInput();
});
window.addEventListener('keyup', (e) => {
  const k = KEYS[e.code];
  if (!k) return;
  held.delete(k);
  sendInput();
});
// Keys let go while the page is not looking are let go for the play too.
window.addEventListener('blur', () => { held.clear(); sendInput(); });
canvas.addEventListener('click', () => { if (state.mode === 'live') canvas.requestPointerLock(); });
// Facing without a mouse (the console, the tests): radians, as the mouse turns.
state.look = (y, p) => { yaw = y; pitch = Math.max(-1.5, Math.min(1.5, p)); sendInput(); };
state.scene = scene;
state.sendRaw = (data) => socket.send(data);
let lookPending = false;
document.addEventListener('mousemove', (e) => {
  if (document.pointerLockElement !== canvas || !facingKnown) return;
  yaw += e.movementX * 0.0025;
  pitch = Math.max(-1.5, Math.min(1.5, pitch - e.movementY * 0.0025));
  // At most one facing message a display frame.
  if (!lookPending) {
    lookPending = true;
    requestAnimationFrame(() => { lookPending = false; sendInput(); });
  }
});

// --- The play's messages.
const instances = new Map();  // entity → mesh
const litMaterial = surfaceMaterial(true), unlitMaterial = surfaceMaterial(false);
const ground = new THREE.Mesh(new THREE.BufferGeometry(), litMaterial);
ground.frustumCulled = false;
scene.add(ground);

function onArray(buffer) {
  const head = new Uint32Array(buffer, 0, 4);
  const floats = new Float32Array(buffer, 16, head[1]);
  if (head[0] === 2) {
    setOverlays(overlays, floats);
  } else if (head[0] === 3) {
    ground.geometry.dispose();
    ground.geometry = instanceGeometry(floats);
  } else if (head[0] === 1) {
    const id = head[2] + head[3] * 2 ** 32;
    let mesh = instances.get(id);
    if (!mesh) {
      mesh = new THREE.Mesh(new THREE.BufferGeometry(), litMaterial);
      mesh.frustumCulled = false;
      instances.set(id, mesh);
      scene.add(mesh);
    }
    mesh.geometry.dispose();
    mesh.geometry = instanceGeometry(floats);
  }
  dirty = true;
}

function fmt(v, digits = 2) { return v.toFixed(digits); }

function onFrame(f) {
  state.frames++;
  state.lastFrame = f;
  place(camera, f.view);
  sky.position.copy(camera.position);
  if (!facingKnown || state.mode !== 'live') { yaw = f.player.yaw; pitch = f.player.pitch; facingKnown = true; }
  const live = new Set();
  for (const i of f.instances) {
    const mesh = instances.get(i.entity);
    if (!mesh) continue;
    live.add(i.entity);
    mesh.position.set(i.origin[0], i.origin[1], i.origin[2]);
    mesh.material = i.lit ? litMaterial : unlitMaterial;
  }
  for (const [id, mesh] of instances)
    if (!live.has(id)) { scene.remove(mesh); mesh.geometry.dispose(); instances.delete(id); }

  const p = f.player.position;
  $('position').textContent = `${fmt(p[0])}, ${fmt(p[1])}, ${fmt(p[2])} m (theatre) · yaw ${fmt(f.player.yaw * 180 / Math.PI, 0)}° · pitch ${fmt(f.player.pitch * 180 / Math.PI, 0)}°`;
  $('clock').textContent = `${fmt(f.time, 2)} s of play`;
  $('systems').innerHTML = '';
  for (const s of f.systems) {
    const entries = Object.entries(s.states);
    entries.forEach(([k, v], n) => {
      const tr = $('systems').insertRow();
      const name = tr.insertCell();
      name.className = 'sys';
      name.textContent = n === 0 ? s.name : '';
      tr.insertCell().textContent = k;
      tr.insertCell().textContent = v;
    });
  }
  budget(f.budget);
  dirty = true;
}

function budget(b) {
  const t = $('budget');
  t.innerHTML = '';
  const row = (name, us, p99, bar) => {
    const tr = t.insertRow();
    tr.insertCell().textContent = name;
    const a = tr.insertCell(); a.className = 'num'; a.textContent = (us / 1000).toFixed(2) + ' ms';
    const c = tr.insertCell(); c.className = 'num'; c.textContent = p99 === null ? '' : (p99 / 1000).toFixed(2) + ' ms';
    const d = tr.insertCell(); d.style.width = '60px';
    const div = document.createElement('div'); div.className = 'bar';
    div.style.width = Math.min(60, 60 * bar / b.limit_us) + 'px';
    d.appendChild(div);
    if (bar > b.limit_us) tr.className = 'over';
    return tr;
  };
  for (const h of b.hooks) row(h.hook, h.us, h.p99_us, h.p99_us);
  row('frame', b.frame_us, null, b.frame_us).style.fontWeight = 'bold';
  row('worst frame so far', b.worst_frame_us, null, b.worst_frame_us);
}

function onLine(l) {
  const li = document.createElement('li');
  li.className = l.kind + (l.kind === 'end' && l.text.startsWith('clean') ? ' clean' : '');
  li.textContent = `${l.time.toFixed(3).padStart(8)} s  ${l.kind.padEnd(8)} ${l.text}`;
  const list = $('timeline');
  list.appendChild(li);
  while (list.children.length > 800) list.removeChild(list.firstChild);
  if (followTimeline) list.scrollTop = list.scrollHeight;
}

// The timeline shows its newest lines until the player scrolls back through
// it, and again once they scroll to its end.
let followTimeline = true;
$('timeline').addEventListener('scroll', () => {
  const list = $('timeline');
  followTimeline = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
});

function connect() {
  socket = new WebSocket(`ws://${location.host}/play`);
  socket.binaryType = 'arraybuffer';
  socket.onopen = () => { status(''); sendInput(); };
  socket.onmessage = (e) => {
    if (e.data instanceof ArrayBuffer) return onArray(e.data);
    const m = JSON.parse(e.data);
    switch (m.type) {
      case 'hello':
        state.mode = m.mode;
        $('help').style.display = m.mode === 'live' ? '' : 'none';
        replayText = `Watching a replay of ${m.scenario} at ×${m.speed} (P pauses)`;
        if (m.mode !== 'live') status(replayText);
        break;
      case 'frame': onFrame(m); break;
      case 'line': onLine(m); break;
      case 'captions': $('caption').textContent = m.captions.join('\n'); break;
      case 'end':
        state.ended = m;
        status((m.clean ? 'The play is over: ' : 'The play is over, NOT clean: ') + m.text +
          (m.unmet.length ? ` · ${m.unmet.length} expectations unmet` : '') + ' · reload for a new play');
        break;
      case 'error': state.errors.push(m.text); console.warn('server:', m.text); break;
      case 'refused': state.refused = m.text; status('Refused: ' + m.text); break;
    }
  };
  socket.onclose = (e) => {
    if (!state.ended && !state.refused) status('Disconnected from the server' + (e.reason ? ': ' + e.reason : ''));
  };
}

function resize() {
  const w = canvas.clientWidth, h = canvas.clientHeight;
  if (canvas.width !== w || canvas.height !== h) {
    renderer.setSize(w, h, false);
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
    sendInput();
    dirty = true;
  }
}

// Drawn only when something changed: a software renderer has no time to spare.
function loop() {
  resize();
  if (dirty) {
    renderer.render(scene, camera);
    state.drawn++;
    dirty = false;
    // The server draws the next frame once this one is on screen.
    const n = state.lastFrame?.frame ?? 0;
    if (n > shownSent && socket?.readyState === WebSocket.OPEN) {
      shownSent = n;
      socket.send(JSON.stringify({ type: 'shown', frame: n }));
    }
  }
  requestAnimationFrame(loop);
}
connect();
loop();
