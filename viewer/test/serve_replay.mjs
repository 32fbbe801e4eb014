// A scenario replayed by orvane-standin serve while the page watches: the
// page shows the story as the play tells it, draws the frame, and a closed
// tab ends the play clean.
//
//   node serve_replay.mjs CASE PROGRAM PACKAGE SCENARIOS_DIR OUT_DIR
//
// CASE is npcs, incense, laboratory or crab.
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { check, openPage, waitCaption, waitText, withServer } from './harness.mjs';

const [which, program, pkg, scenarios, out] = process.argv.slice(2);
// Each replay's first story event as the page's timeline shows it, and how
// fast the replay runs (the story comes after this many seconds of play).
const CASES = {
  npcs: { speed: 6, terrain: 'hills', event: /caption +NPC \| Nori: One more lap!/ },
  // Not held: the module reads its own clock while the stick catches fire.
  incense: { speed: 5, terrain: 'flat', event: /state +MonasterySystem incense: (igniting|burning)/, hold: false },
  laboratory: { speed: 4, terrain: 'flat', event: /state +LaboratorySystem stage: Gift/, hold: true },
  crab: { speed: 4, terrain: 'hills', event: /state +SilverSpiderCrabSystem crab: Grabbed/, hold: true },
};
const c = CASES[which];
if (!c || !out) {
  console.error('usage: node serve_replay.mjs npcs|incense|laboratory|crab PROGRAM PACKAGE SCENARIOS_DIR OUT_DIR');
  process.exit(2);
}
// A fresh folder: the laboratory's story goes another way once its gift is saved.
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

// Share of the picture's pixels near any of `colours` (0–1 RGB), from the
// PNG decoded by the page itself.
async function shares(page, png, classes) {
  return page.evaluate(async ([b64, classes]) => {
    const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
    const img = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const cv = new OffscreenCanvas(img.width, img.height);
    const g = cv.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, img.width, img.height).data;
    const counts = Object.fromEntries(Object.keys(classes).map((k) => [k, 0]));
    for (let i = 0; i < d.length; i += 4) {
      const y = Math.floor(i / 4 / img.width) / img.height;  // 0 top, 1 bottom
      const p = [d[i] / 255, d[i + 1] / 255, d[i + 2] / 255];
      for (const [name, { colours, rows }] of Object.entries(classes)) {
        if (y < rows[0] || y > rows[1]) continue;
        if (colours.some((c) => Math.hypot(p[0] - c[0], p[1] - c[1], p[2] - c[2]) < c[3])) counts[name]++;
      }
    }
    for (const k in counts) counts[k] /= d.length / 4;
    return counts;
  }, [png.toString('base64'), classes]);
}

const args = ['--package', pkg, '--terrain', c.terrain, '--scenario', join(scenarios, `${which}.json`),
  '--speed', String(c.speed), '--out', join(out, 'play')];
const exit = await withServer(program, args, async (server, { context }) => {
  const page = await openPage(context, server.url);
  if (which === 'npcs') {
    // Held for the picture as she comes into talking range, the player
    // standing and facing her; then on to her lines.
    await waitText(page, '#caption', /NPC \| Nori · T talk/, 90000, true);
    await page.waitForFunction(() => window.vandrels.venue === 'loaded', null, { timeout: 60000 });
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(out, 'npcs_page.png') });
    const png = await page.locator('#view').screenshot({ path: join(out, 'npcs_talk.png') });
    // The sky's gradient above, the pool's water and the swimmers below
    // (lit: anywhere from the ambient share of their colour to all of it).
    const lit = (rgb, tol) => [0.45, 0.6, 0.8, 1].map((f) => [rgb[0] * f, rgb[1] * f, rgb[2] * f, tol]);
    const s = await shares(page, png, {
      sky: { rows: [0, 0.5], colours: [[0.80, 0.87, 0.94, 0.06], [0.57, 0.70, 0.89, 0.06], [0.34, 0.54, 0.84, 0.06]] },
      water: { rows: [0.3, 1], colours: lit([0.24, 0.58, 0.78], 0.08) },
      npc: { rows: [0, 1], colours: [...lit([0.2, 0.95, 1.0], 0.1), ...lit([1.0, 0.5, 0.15], 0.1)] },
    });
    console.log(`  shares of the frame: ${JSON.stringify(s)}`);
    check(s.sky > 0.02, 'the frame shows the sky');
    check(s.water > 0.02, 'the frame shows the pool\'s water');
    check(s.npc > 0.0005, 'the frame shows the swimmers\' colours');
    await page.evaluate(() => window.vandrels.pause(false));
    await waitCaption(page, /NPC \| Nori: One more lap! I like the quiet end of this pool\./);
    check(true, 'the caption element shows Nori\'s first line');
  }
  await waitText(page, '#timeline', c.event, 90000, c.hold);
  check(true, `the page's timeline shows ${c.event.source}`);
  if (which === 'npcs') {
    await page.close();
    const end = await server.waitLine(/ end +/, 60000);
    check(/ end +clean: /.test(end), `the closed tab ended the play clean: ${end.trim()}`);
  } else {
    await page.waitForTimeout(300);
    await page.locator('#view').screenshot({ path: join(out, `${which}.png`) });
    if (c.hold) await page.evaluate(() => window.vandrels.pause(false));
    // Played to its end, the replay answers for the scenario's expectations.
    await waitText(page, '#timeline', / expect +(all \d+ expectations met|\d+ of \d+ expectations unmet)/, 120000);
    const verdict = await page.evaluate(() => [...document.querySelectorAll('#timeline li.expect')].map((l) => l.textContent));
    check(verdict.some((l) => /all \d+ expectations met/.test(l)), `the expectations are met: ${verdict.filter((l) => !/ met: /.test(l)).join(' | ')}`);
    await page.waitForFunction(() => window.vandrels.ended, null, { timeout: 30000 });
    const ended = await page.evaluate(() => window.vandrels.ended);
    check(ended.clean && ended.unmet.length === 0, `the page shows the end: ${ended.text}`);
    await page.close();
  }
  console.log(await server.waitLine(/ frames in /, 10000, true));
});
check(exit.code === 0, `the server ended cleanly on SIGTERM (${JSON.stringify(exit)})`);
