// One gate end to end with the meeting-view page: the reference conference
// server with the demo meeting, a virtual door, a headless station, and the
// page in chromium. A card read at the door changes the page's arrived count.
// Runs in a network namespace of its own (see CMakeLists.txt), so the fixed
// ports of the station and the conference server are free.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdtempSync, readFileSync, writeFileSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser, screenshot, until, byId, sourceDir } from './harness.mjs';

const API = 'http://127.0.0.1:9800';
const CHECKDOOR = `${API}/vhwcapi/v1/web/api/service/congresscontrol/getpersonforcheckdoor`;
const work = mkdtempSync(path.join(tmpdir(), 'qiv-page-e2e-'));
const children = [];

// A child process whose output lines are kept and can be waited for.
function start(name, file, args, options = {}) {
  const child = spawn(file, args, { stdio: ['pipe', 'pipe', 'pipe'], ...options });
  const lines = [];
  for (const stream of [child.stdout, child.stderr]) {
    createInterface({ input: stream }).on('line', (l) => lines.push(l));
  }
  children.push(child);
  return { child, lines, name };
}

async function waitFor(what, fn, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch { /* not there yet */ }
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

const post = async (url, body) => (await fetch(url, { method: 'POST', body, signal: AbortSignal.timeout(10000) })).text();
const admin = (command) => post(`${API}/admin/command`, command);

after(async () => {
  for (const c of children.reverse()) {
    c.kill('SIGTERM');
    await Promise.race([new Promise((r) => c.once('exit', r)), new Promise((r) => setTimeout(r, 3000))]);
    if (c.exitCode === null && c.signalCode === null) c.kill('SIGKILL');
  }
});

test('a card read at the door changes the arrived count on the big screen', { timeout: 180000 }, async () => {
  const server = start('conference server', process.env.QIV_CONFERENCE_SERVER, ['--data', path.join(sourceDir, 'demo/conference'), '--bind', '127.0.0.1']);
  await waitFor('the conference server', () => post(CHECKDOOR, '{}'));

  const door = start('door', process.env.QIV_DOOR_SIM, []);
  const pty = await waitFor("the door's pseudo-terminal", () => door.lines.find((l) => l.startsWith('/')));

  // The station's working folder: the demo settings on that door, the static folder of the checkout.
  const config = readFileSync(path.join(sourceDir, 'Config.ini.example'), 'utf8')
    .replace(/^PortName = .*$/m, `PortName = ${pty}`)
    .replace(/^ChromePath = .*$/m, 'ChromePath = /bin/true');  // the test's own chromium is the big screen
  writeFileSync(path.join(work, 'Config.ini'), config);
  symlinkSync(path.join(sourceDir, 'public'), path.join(work, 'public'));
  const station = start('station', process.env.QIV_STATION, ['--headless'], { cwd: work });
  await waitFor('the station at the conference server', async () => (await (await fetch(`${API}/admin/status`)).json()).gates.length >= 1);

  const browser = await launchBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
    await page.goto('http://127.0.0.1:9999/screen/web/meetingview.html?id=door-demo-1');
    await page.waitForFunction(() => window.meetingView && window.meetingView.connected());

    // The screens come with the agenda: the congress start loads them, the check-in start shows the check-in form.
    await admin('start ag-demo-1');
    await admin('checkin');
    const arrivedLabel = (o) => byId(o, 'it04')?.text;
    let o = await until(page, (x) => /^实到：\d+人$/.test(arrivedLabel(x) || ''), 'the check-in screen', 30000);
    const before = Number(/\d+/.exec(arrivedLabel(o))[0]);
    await screenshot(page, 'end-to-end-before');

    const roster = JSON.parse(await post(CHECKDOOR, '{}')).datarecord.agendaperson;
    const person = roster.find((p) => p.AP_VotePower === 1 && p.Ap_checkstate !== 1);
    await waitFor('the door to be opened', () => door.lines.some((l) => l.includes('recv init')));
    door.child.stdin.write(`in ${person.St_ViceCardNum.replace(/7e$/, '')}\n`);

    o = await until(page, (x) => arrivedLabel(x) === `实到：${before + 1}人`, 'the arrived count after the card', 10000);
    assert.equal(byId(o, 'it08').text, person.Ap_name);
    // Every area of the demo's check-in screen shows something: the attendee wall, the photo list, the ticker.
    assert.ok(byId(o, 'it12').names.length > 0, 'the attendee wall is empty');
    assert.ok(byId(o, 'it13').photos.length > 0, 'the photo list is empty');
    assert.equal(byId(o, 'it15').moving, true);
    await screenshot(page, 'end-to-end-after');
  } catch (err) {
    for (const c of [server, door, station]) console.error(`--- ${c.name}\n${c.lines.slice(-30).join('\n')}`);
    throw err;
  } finally {
    await browser.close();
  }
});
