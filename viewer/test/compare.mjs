// Two renderers agree: draws the named views of an exported GLB with
// three.js in headless Chromium (compare.html) and compares each picture
// with the stand-in's own (standin_reference_views). Writes the browser's
// pictures beside the report and exits 1 when a view is beyond tolerance,
// or when a deliberately broken scene (mirrored, colours lost, a district
// or the whole venue moved) would pass, which would mean the tolerance catches nothing.
//
//   node viewer/test/compare.mjs --glb FILE.glb --views DIR --out DIR [--showcase VIEW]
//
// --showcase also writes showcase.png: that view drawn as any glTF viewer
// draws the file (the loader's materials, water and creatures shown).
//
// Chromium is Debian's, found on PATH (or CHROMIUM=path); nothing is
// downloaded. The page is served from 127.0.0.1 on a free port.
import { createServer } from 'node:http';
import { writeFile, mkdir, stat } from 'node:fs/promises';
import { createReadStream } from 'node:fs';
import { resolve, join, extname, sep, delimiter, basename, dirname } from 'node:path';
import { mkdtempSync, rmSync, accessSync, constants } from 'node:fs';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
const { chromium } = await import('playwright-core').catch(() => {
  console.error('compare: the viewer\'s npm packages are missing (install them with: bash scripts/setup.sh --web)');
  process.exit(1);
});

// A view passes when, over the whole picture and in its worst tile, the
// silhouettes and the colours agree this well (shares of pixels; channel
// steps of 255).
// Measured on both terrains: at most 0.000 and 0.001, and 0.6 and 3.1.
export const TOLERANCE = { silhouette: 0.005, worst_tile_silhouette: 0.03, colour: 4, worst_tile_colour: 8 };
// The faults each view must catch: from above the zoo moved 40 m; at eye
// height the whole venue 4 m to the side; looking east and west at the
// cities, the cities 1.5 km off (to the south the city is a speck behind
// the venue, which the shift catches).
const FAULTS = {
  top_down: ['mirrored', 'grey', 'zoo_moved'],
  perspective: ['mirrored', 'grey', 'shifted'],
  horizon_east: ['mirrored', 'grey', 'cities_moved'],
  horizon_west: ['mirrored', 'grey', 'cities_moved'],
};

function fail(message) {
  console.error(`compare: ${message}`);
  process.exit(1);
}

const args = process.argv.slice(2);
const opt = {};
for (let i = 0; i < args.length; i += 2) opt[args[i].replace(/^--/, '')] = args[i + 1];
if (!opt.glb || !opt.views || !opt.out) fail('usage: node compare.mjs --glb FILE.glb --views DIR --out DIR');

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter))
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name);
      try { accessSync(p, constants.X_OK); return p; } catch { /* next */ }
    }
  return null;
}
const executable = findChromium();
if (!executable) fail('Chromium not found on PATH (install it with: bash scripts/setup.sh --web)');

const viewerDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const roots = { '/data/glb/': dirname(resolve(opt.glb)), '/data/views/': resolve(opt.views), '/': viewerDir };
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.json': 'application/json',
  '.png': 'image/png', '.glb': 'model/gltf-binary' };

// Files under the three roots only; anything else is not found.
const server = createServer(async (req, res) => {
  const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  const prefix = Object.keys(roots).find((p) => path.startsWith(p));
  const base = roots[prefix];
  const file = resolve(base, '.' + sep + path.slice(prefix.length));
  try {
    if (!(file === base || file.startsWith(base + sep)) || !(await stat(file)).isFile()) throw new Error();
    res.writeHead(200, { 'content-type': TYPES[extname(file)] || 'application/octet-stream' });
    createReadStream(file).pipe(res);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const url = `http://127.0.0.1:${server.address().port}`;

const profile = mkdtempSync(join(tmpdir(), 'vandrels-chromium-'));
let browser;
let failed = false;
try {
  // A fresh profile each run (playwright passes it as --user-data-dir).
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: executable,
    headless: true,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
  });
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(`${url}/test/compare.html`);
  await page.waitForFunction(() => window.pageReady === true, null, { timeout: 30000 }).catch(() => {
    throw new Error(`the page did not load: ${errors.join('; ') || 'no message'}`);
  });
  const results = await page.evaluate((a) => window.compareViews(a),
    { glb: `/data/glb/${basename(opt.glb)}`, views: '/data/views', faults: FAULTS });
  await mkdir(opt.out, { recursive: true });
  const report = [];
  const within = (m) => Object.entries(TOLERANCE).every(([k, limit]) => m[k] <= limit);
  const line = (m) => Object.keys(TOLERANCE).map((k) => `${k} ${m[k].toFixed(k.includes('colour') ? 1 : 3)}`).join(', ');
  for (const r of results) {
    const png = Buffer.from(r.png.split(',')[1], 'base64');
    await writeFile(join(opt.out, `${r.name}.png`), png);
    const ok = within(r);
    if (!ok) failed = true;
    console.log(`${ok ? 'agree' : 'DIFFER'} ${r.name}: ${line(r)} (geometry on ${(100 * r.coverage).toFixed(0)} % of the picture)`);
    for (const [f, m] of Object.entries(r.faults)) {
      const caught = !within(m);
      if (!caught) failed = true;
      console.log(`  ${caught ? 'caught' : 'MISSED'} ${f}: ${line(m)}`);
    }
    delete r.png;
    report.push(r);
  }
  if (opt.showcase) {
    const shot = await page.evaluate((a) => window.showcase(a),
      { glb: `/data/glb/${basename(opt.glb)}`, views: '/data/views', view: opt.showcase, width: 1280, height: 720 });
    await writeFile(join(opt.out, 'showcase.png'), Buffer.from(shot.split(',')[1], 'base64'));
  }
  await writeFile(join(opt.out, 'report.json'), JSON.stringify({ tolerance: TOLERANCE, views: report }, null, 2));
  if (errors.length) console.log(`page messages: ${errors.join('; ')}`);
} catch (e) {
  console.error(`compare: ${e.message}`);
  failed = true;
} finally {
  if (browser) await browser.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(failed ? 'compare: the renderers disagree' : 'compare: the renderers agree');
process.exit(failed ? 1 : 0);
