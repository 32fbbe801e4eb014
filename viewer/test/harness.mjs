// What the browser tests share: the server started on a free port, and
// Debian's chromium driven headless by playwright-core, its WebGL 2 in
// software.
import { spawn } from 'node:child_process';
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';

export function fail(text) {
  console.error(`FAILED: ${text}`);
  process.exit(1);
}

// A failed check throws, so that withServer still stops the server and the
// browser before the test exits.
export function check(ok, text) {
  if (!ok) throw new Error(text);
  console.log(`ok: ${text}`);
}

function onPath(name) {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    const file = join(dir, name);
    try { accessSync(file, constants.X_OK); return file; } catch { /* next */ }
  }
  return null;
}

// The server's arguments come from the test's command line: the program,
// then everything it is given.
export async function startServer(program, args) {
  const proc = spawn(program, ['serve', '--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  // Never left running, whatever way the test ends.
  process.on('exit', () => { if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL'); });
  const lines = [];
  const waiters = [];
  let buffered = '';
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  const take = (chunk) => {
    buffered += chunk;
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      lines.push(line);
      for (const w of [...waiters]) if (w.re.test(line)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(line); }
    }
  };
  proc.stdout.setEncoding('utf8').on('data', take);
  proc.stderr.setEncoding('utf8').on('data', (d) => process.stderr.write(d));
  const server = {
    proc, lines, exited,
    // The first line (from now on, or already printed when `past`) that matches.
    waitLine(re, ms = 60000, past = false) {
      if (past) { const l = lines.find((x) => re.test(x)); if (l) return Promise.resolve(l); }
      return new Promise((resolve, reject) => {
        const w = { re, resolve };
        waiters.push(w);
        setTimeout(() => reject(new Error(`no line matching ${re} within ${ms / 1000} s`)), ms).unref();
        exited.then((e) => reject(new Error(`the server exited (${e.code ?? e.signal}) before a line matching ${re}`)));
      });
    },
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      return exited;
    },
  };
  const first = await server.waitLine(/ at http:\/\/127\.0\.0\.1:\d+\//, 120000);
  server.url = /http:\/\/127\.0\.0\.1:\d+\//.exec(first)[0];
  server.port = Number(/:(\d+)\//.exec(server.url)[1]);
  return server;
}

export async function launchBrowser() {
  let chromium;
  try {
    ({ chromium } = await import('playwright-core'));
  } catch {
    fail('no playwright-core in viewer/node_modules (bash scripts/setup.sh --web installs the viewer\'s npm packages)');
  }
  const executablePath = onPath('chromium');
  if (!executablePath) fail('no chromium on PATH (bash scripts/setup.sh --web installs Debian\'s)');
  const profile = mkdtempSync(join(tmpdir(), 'vandrels-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    viewport: { width: 960, height: 540 },
    // Chromium will not start as root inside its sandbox; nobody else needs
    // the sandbox turned off.
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
      ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
  });
  const close = async () => { await context.close().catch(() => {}); rmSync(profile, { recursive: true, force: true }); };
  return { context, close };
}

// Runs a test body with a server and a browser, and always cleans up.
export async function withServer(program, args, body) {
  let failure = null, server = null, browser = null;
  try {
    server = await startServer(program, args);
    browser = await launchBrowser();
    await body(server, browser);
  } catch (e) {
    failure = e;
  }
  if (browser) await browser.close();
  const exit = server ? await server.stop() : null;
  if (failure) fail(failure.message);
  return exit;
}

// The page of a server, with its console errors kept for the report, and
// every text its caption element shows kept in window.captionsShown.
export async function openPage(context, url) {
  const page = await context.newPage();
  page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
  await page.addInitScript(() => {
    window.captionsShown = [];
    document.addEventListener('DOMContentLoaded', () => {
      const el = document.getElementById('caption');
      new MutationObserver(() => window.captionsShown.push(el.textContent))
        .observe(el, { childList: true, subtree: true, characterData: true });
    });
  });
  await page.goto(url);
  return page;
}

// Waits until the caption element has shown a text that matches.
export async function waitCaption(page, re, ms = 90000) {
  await page.waitForFunction((source) => window.captionsShown.some((t) => new RegExp(source).test(t)), re.source,
    { timeout: ms });
}

// Waits until the page's text of `selector` matches, watching every change
// of the page (a caption of a fast replay is on screen only briefly).
// With `pause`, the page holds the play the moment the text shows.
export async function waitText(page, selector, re, ms = 90000, pause = false) {
  const found = await page.evaluate(([sel, source, ms, pause]) => new Promise((resolve) => {
    const el = document.querySelector(sel), want = new RegExp(source);
    let observer = null, timer = null;
    const done = (v) => { if (v && pause) window.vandrels.pause(true); observer?.disconnect(); clearTimeout(timer); resolve(v); };
    if (want.test(el.textContent)) return done(true);
    observer = new MutationObserver(() => { if (want.test(el.textContent)) done(true); });
    timer = setTimeout(() => done(false), ms);
    observer.observe(el, { childList: true, subtree: true, characterData: true });
  }), [selector, re.source, ms, pause]);
  if (!found) throw new Error(`${selector} never showed ${re.source} within ${ms / 1000} s`);
}
