// Shared pieces of the browser tests: the push host (the station's web
// service and hub), Debian's chromium through playwright-core, screen records.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

export const sourceDir = process.env.QIV_SOURCE_DIR;
export const outDir = process.env.QIV_TEST_OUT || path.resolve('screenshots');
if (!sourceDir) throw new Error('QIV_SOURCE_DIR is not set');
mkdirSync(outDir, { recursive: true });

const LINE_TIMEOUT_MS = 15000;

// A child process that answers each line on stdin with lines on stdout.
export class PushHost {
  static async start(hostPath = process.env.QIV_PUSH_HOST) {
    if (!hostPath) throw new Error('QIV_PUSH_HOST is not set');
    const host = new PushHost(spawn(hostPath, [path.join(sourceDir, 'public')], { stdio: ['pipe', 'pipe', 'inherit'] }));
    const first = await host.nextLine();
    const m = /^port (\d+)$/.exec(first);
    if (!m) throw new Error(`push host said ${first}`);
    host.port = Number(m[1]);
    return host;
  }

  constructor(child) {
    this.child = child;
    this.lines = [];
    this.waiters = [];
    createInterface({ input: child.stdout }).on('line', (line) => {
      const w = this.waiters.shift();
      if (w) w.resolve(line); else this.lines.push(line);
    });
    child.on('exit', (code) => this.waiters.splice(0).forEach((w) => w.reject(new Error(`push host ended (${code})`))));
  }

  nextLine() {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise((resolve, reject) => {
      const w = { resolve, reject };
      this.waiters.push(w);
      setTimeout(() => { const i = this.waiters.indexOf(w); if (i >= 0) { this.waiters.splice(i, 1); reject(new Error('push host did not answer')); } }, LINE_TIMEOUT_MS);
    });
  }

  // Sends one command and returns the lines printed before its "ok".
  async command(...fields) {
    this.child.stdin.write(fields.join('\t') + '\n');
    const out = [];
    for (;;) {
      const line = await this.nextLine();
      if (line === 'ok') return out;
      if (line.startsWith('error')) throw new Error(line);
      out.push(line);
    }
  }

  push(userid, record) { return this.command('push', userid, JSON.stringify(record)); }
  tacit(userid, record) { return this.command('tacit', userid, JSON.stringify(record)); }
  restart() { return this.command('restart'); }
  async clients() { return (await this.command('clients')).map((l) => l.replace(/^client /, '')); }

  async stop() {
    this.child.stdin.end();
    await new Promise((resolve) => { if (this.child.exitCode !== null) resolve(); else this.child.on('exit', resolve); });
  }
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--disable-quic', '--no-first-run', '--autoplay-policy=no-user-gesture-required'],
  });
}

export const VIEW = { width: 1280, height: 720 };

// Opens the meeting view for a screen id and waits until its socket is open.
export async function openView(browser, port, id) {
  const page = await browser.newPage({ viewport: VIEW });
  page.on('pageerror', (err) => console.error(`page error: ${err.message}`));
  await page.goto(`http://127.0.0.1:${port}/screen/web/meetingview.html?id=${encodeURIComponent(id)}`);
  await page.waitForFunction(() => window.meetingView && window.meetingView.connected());
  return page;
}

export const objects = (page) => page.evaluate(() => window.meetingView.objects());

// Waits until fn(objects) holds; fn runs in the test, on the page's drawn objects.
export async function until(page, fn, what, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await objects(page);
    if (fn(last)) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; drawn: ${JSON.stringify(last).slice(0, 2000)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export async function screenshot(page, name) {
  await page.evaluate(() => window.meetingView.settle());
  await page.screenshot({ path: path.join(outDir, `${name}.png`) });
}

// A designer item as the screen engine passes it on.
export function item(id, type, left, top, width, height, props = {}) {
  return { id, left, top, width, height, component_type: String(type), systemParContent: '', fontFamily: 'SimHei', ...props };
}

// A screen record ("datarecord" of a screen message) of one form.
export function record(formId, items, data = {}, screen = {}) {
  return {
    ScreenContent: { Id: formId, Sf_screenid: 'screen-1', Sf_content: '', Sf_width: VIEW.width, Sf_height: VIEW.height, Sf_bgcolor: '#123456', ...screen },
    ScreenFromContent: items,
    ScreenData: data,
  };
}

export const byId = (objs, id) => objs.find((o) => o.id === id);
