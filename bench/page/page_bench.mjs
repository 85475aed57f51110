// The meeting-view page in headless chromium: time from a screen message's
// arrival to the rendered canvas, for a full draw and for a same-form update,
// with the demo's heaviest form (the check-in screen) and the values of a
// session of 5,000 attendees. Median of 20 of each.
//
//   node bench/page/page_bench.mjs   (QIV_SOURCE_DIR and QIV_PUSH_HOST set, as the page_bench target does)
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { PushHost, launchBrowser, outDir, sourceDir } from '../../tests/browser/harness.mjs';

const ATTENDEES = 5000;
const RUNS = 20;
const GROUPS = ['北京代表团', '天津代表团', '河北代表团', '山西代表团', '内蒙古代表团', '辽宁代表团',
                '吉林代表团', '黑龙江代表团', '上海代表团', '江苏代表团', '浙江代表团', '安徽代表团'];

// The designer items of a form, as the screen engine passes them on.
function designerItems(xml) {
  return [...xml.matchAll(/<DesignerItem>(.*?)<\/DesignerItem>/gs)].map(([, body]) => {
    const it = { systemParContent: '' };
    for (const [, tag, text] of body.matchAll(/<(\w+)>([^<]*)<\/\1>/g)) {
      const key = tag === 'ID' ? 'id' : tag[0].toLowerCase() + tag.slice(1);
      it[key] = ['Left', 'Top', 'Width', 'Height'].includes(tag) ? Number(text) : text;
    }
    return it;
  });
}

// What the engine pushes for the check-in form when `arrived` of the 5,000 attendees are in.
function checkinValues(items, arrived) {
  const name = (i) => `代表${i}`;
  const data = {
    '0x1000': '第十四届人民代表大会第三次会议', '0x1001': '开幕大会', '0x1099': ATTENDEES, '0x1102': arrived,
    '0x1103': ATTENDEES - arrived, '0x100B': `${Math.floor((arrived * 100) / ATTENDEES)}%`, '0x1069': arrived,
    '0x1008': name(arrived), '0x1013': GROUPS[arrived % 12], '0x1011': '主任', '0x1068': '您已报到',
    '0x1029': `upload/staff/st${String((arrived % 320) + 1).padStart(4, '0')}/photo${String((arrived % 320) + 1).padStart(4, '0')}.jpg`,
    '0x1096': GROUPS.map((g, i) => {
      const should = Math.floor(ATTENDEES / 12) + (i < ATTENDEES % 12 ? 1 : 0);
      const inGroup = Math.floor(arrived / 12) + (i < arrived % 12 ? 1 : 0);
      return { groupname: g, groupshouldnum: should, grouparrivenum: inGroup, groupnoarrivenum: should - inGroup };
    }),
    '0x1271': Array.from({ length: 5 }, (_, k) => {
      const n = ((arrived - k + 320) % 320) + 1;
      return { pername: name(arrived - k), perimage: `upload/staff/st${String(n).padStart(4, '0')}/photo${String(n).padStart(4, '0')}.jpg`, formid: 'it13' };
    }),
  };
  // Two walls bound to 0x1061: the later item's list is the one pushed.
  const wall = items.filter((it) => it.bindingFieldID === '0x1061').pop();
  const size = Number(wall.rowCount) * Number(wall.colCount);
  data['0x1061'] = Array.from({ length: Math.min(size, arrived) }, (_, k) => ({ pername: name(arrived - k), checkinstatus: 1, formid: wall.id }));
  return data;
}

function record(formId, items, data) {
  return { ScreenContent: { Id: formId, Sf_screenid: 'door-demo-1', Sf_content: '', Sf_width: 1920, Sf_height: 1080, Sf_bgcolor: '#7A0A0A' },
           ScreenFromContent: items, ScreenData: data };
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms, min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)} (n=${xs.length})`;

async function timed(page, host, id, rec) {
  const before = await page.evaluate(() => window.meetingView.timings.length);
  await host.push(id, rec);
  await page.waitForFunction((n) => window.meetingView.timings.length > n, before);
  return page.evaluate(() => window.meetingView.timings[window.meetingView.timings.length - 1]);
}

const forms = JSON.parse(readFileSync(path.join(sourceDir, 'demo/conference/screenforms.json'), 'utf8'));
const items = designerItems(forms.find((f) => f.id === 'form-checkin').sf_content);
const host = await PushHost.start();
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  await page.goto(`http://127.0.0.1:${host.port}/screen/web/meetingview.html?id=bench`);
  await page.waitForFunction(() => window.meetingView.connected());
  // Warm-up: fonts and photos arrive once.
  let arrived = 2500;
  await timed(page, host, 'bench', record('form-warm', items, checkinValues(items, arrived)));
  await page.evaluate(() => window.meetingView.settle());

  const full = [], update = [];
  for (let i = 0; i < RUNS; i++) {
    full.push(await timed(page, host, 'bench', record(`form-checkin-${i % 2}`, items, checkinValues(items, ++arrived))));
    await page.evaluate(() => window.meetingView.settle());
  }
  for (let i = 0; i < RUNS; i++) {
    update.push(await timed(page, host, 'bench', record('form-checkin-1', items, checkinValues(items, ++arrived))));
    await page.evaluate(() => window.meetingView.settle());
  }
  await page.screenshot({ path: path.join(outDir, 'page-bench-checkin.png') });
  console.log(`form-checkin, ${items.length} items, ${ATTENDEES} attendees`);
  console.log(`full draw:          ${fmt(full)}`);
  console.log(`same-form update:   ${fmt(update)}`);
} finally {
  await browser.close();
  await host.stop();
}
