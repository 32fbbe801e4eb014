// A live play through orvane-standin serve: the page's keys move the player,
// the server refuses what it must (a foreign Host, a foreign Origin, a
// second player, malformed messages) and keeps serving, a closed tab ends the
// play clean and the next page gets a fresh one, and SIGTERM closes a
// running play before the server exits.
//
//   node serve_live.mjs PROGRAM PACKAGE OUT_DIR
import { rmSync } from 'node:fs';
import { request } from 'node:http';
import { join } from 'node:path';
import { check, openPage, waitText, withServer } from './harness.mjs';

const [program, pkg, out] = process.argv.slice(2);
if (!out) {
  console.error('usage: node serve_live.mjs PROGRAM PACKAGE OUT_DIR');
  process.exit(2);
}

// A plain HTTP request with the given headers: its status.
function status(port, path, headers) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path, headers }, (res) => { res.resume(); resolve(res.statusCode); });
    req.on('upgrade', (res, socket) => { socket.destroy(); resolve(res.statusCode); });
    req.on('error', reject);
    req.end();
  });
}
const upgrade = (origin, host) => ({ Host: host, Origin: origin, Connection: 'Upgrade', Upgrade: 'websocket',
  'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' });

const frames = (page) => page.evaluate(() => window.vandrels.frames);
const position = (page) => page.evaluate(() => window.vandrels.lastFrame.player.position);

rmSync(out, { recursive: true, force: true });
let server;
await withServer(program, ['--package', pkg, '--out', join(out, 'play')], async (s, { context }) => {
  server = s;
  const host = `127.0.0.1:${s.port}`;
  check(await status(s.port, '/', { Host: `evil.example:${s.port}` }) === 403, 'a foreign Host is refused');
  check(await status(s.port, '/', { Host: `localhost:${s.port}` }) === 200, 'localhost with the port is served');
  check(await status(s.port, '/play', upgrade('http://evil.example', host)) === 403, 'a foreign Origin gets no socket');
  check(await status(s.port, '/../CMakeLists.txt', { Host: host }) === 404, 'nothing outside the viewer is served');

  const page = await openPage(context, s.url);
  await page.waitForFunction(() => window.vandrels.frames > 3, null, { timeout: 60000 });
  const start = await position(page);

  const second = await openPage(context, s.url);
  await second.waitForFunction(() => window.vandrels.refused, null, { timeout: 20000 });
  check(/another player/.test(await second.evaluate(() => window.vandrels.refused)), 'a second page is refused');
  await second.close();
  await page.bringToFront();
  const before = await frames(page);
  await page.waitForFunction((n) => window.vandrels.frames > n + 3, before, { timeout: 20000 });
  check(true, 'the first page plays on');

  // Malformed, unknown, oversized and binary messages: each answered, none
  // stops the play.
  await page.evaluate(() => {
    const send = window.vandrels.sendRaw;
    send('{"type": "input", "held": ');
    send('{"type": "input", "held": ["jump"], "yaw": 0, "pitch": 0}');
    send(JSON.stringify({ type: 'input', held: [], yaw: 0, pitch: 0, pad: 'x'.repeat(10000) }));
    send(new Uint8Array([1, 2, 3]));
  });
  await page.waitForFunction(() => window.vandrels.errors.length >= 4, null, { timeout: 20000 });
  const errors = await page.evaluate(() => window.vandrels.errors);
  console.log(`  the server's answers: ${JSON.stringify(errors)}`);
  check(/not JSON/.test(errors[0]) && /unknown key/.test(errors[1]) && /more than 4096 bytes/.test(errors[2]) &&
    /binary/.test(errors[3]), 'every bad message gets its error back');
  const after = await frames(page);
  await page.waitForFunction((n) => window.vandrels.frames > n + 3, after, { timeout: 20000 });
  check(await status(s.port, '/', { Host: host }) === 200, 'the server still serves and plays');

  await page.keyboard.down('KeyW');
  await page.waitForTimeout(1500);
  await page.keyboard.up('KeyW');
  await page.waitForTimeout(300);
  const moved = await position(page);
  const walked = Math.hypot(moved[0] - start[0], moved[2] - start[2]);
  console.log(`  from ${start.map((v) => v.toFixed(2))} to ${moved.map((v) => v.toFixed(2))}: ${walked.toFixed(2)} m`);
  check(walked > 0.5, 'W walks the player on');
  const readout = await page.evaluate(() => [document.getElementById('position').textContent,
    window.vandrels.lastFrame.player.position[2].toFixed(2)]);
  check(readout[0].includes(readout[1]) && !readout[0].includes(start[2].toFixed(2)),
    `the position readout shows it: ${readout[0]}`);
  await waitText(page, '#timeline', /key +W down/, 5000);
  await waitText(page, '#timeline', /key +W up/, 5000);
  check(true, 'the timeline shows the key');

  await page.close();
  const end = await s.waitLine(/ end +/, 30000);
  check(/ end +clean: /.test(end), `the closed tab ended the play clean: ${end.trim()}`);

  const next = await openPage(context, s.url);
  await next.waitForFunction(() => window.vandrels.frames > 3, null, { timeout: 60000 });
  const fresh = await next.evaluate(() => window.vandrels.lastFrame);
  check(fresh.time < 10 && Math.hypot(fresh.player.position[0] - start[0], fresh.player.position[2] - start[2]) < 0.01,
    `the next page gets a fresh play (at ${fresh.time.toFixed(2)} s, back at the start)`);
  const seen = s.lines.length;
  await s.stop();
  const closing = s.lines.slice(seen);
  check(closing.some((l) => / close +NpcSystem\.Close/.test(l)) && closing.some((l) => / end +clean: /.test(l)),
    'SIGTERM closes the running play clean');
});
check(server.proc.exitCode === 0, `the server exited with status 0 (${server.proc.exitCode})`);
