// The meeting-view page in Debian's chromium against the station's web service:
// crafted screen messages go through the hub, the tests read the drawn objects
// (window.meetingView) and leave a screenshot per scenario.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { PushHost, launchBrowser, openView, objects, until, screenshot, item, record, byId } from './harness.mjs';

let host, browser;
before(async () => {
  host = await PushHost.start();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
});
// Pages of a test are closed after it, passed or failed, so that their sockets leave the hub.
const openPages = [];
afterEach(async () => {
  for (const p of openPages.splice(0)) await p.close();
});
async function open(id) {
  const page = await openView(browser, host.port, id);
  openPages.push(page);
  return page;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let screens = 0;
const newScreenId = () => `door-${++screens}`;

async function view(items, data, formId = 'form-a') {
  const id = newScreenId();
  const page = await open(id);
  await host.push(id, record(formId, items, data));
  return { id, page };
}

test('the screen pushed in answer to the page\'s own request is drawn, and the answer does not clear it', async () => {
  const id = newScreenId();
  await host.tacit(id, record('form-first', [item('t1', 1, 40, 40, 600, 60, { bindingFieldID: '0x1099', systemParContent: '应到：Ψ人', fontSize: '40', foreground: '#ffffff' })], { '0x1099': 320 }));
  const page = await open(id);
  await until(page, (o) => byId(o, 't1')?.text === '应到：320人', 'the tacit screen');
  await page.evaluate(() => window.meetingView.settle());
  await sleep(300);
  assert.equal(byId(await objects(page), 't1').text, '应到：320人');
  await screenshot(page, 'first-push');
});

test('every component type is drawn by its rule', async () => {
  const items = [
    item('label', 1, 20, 20, 400, 50, { bindingFieldID: '0x1102', systemParContent: '实到：Ψ人', fontSize: '32', foreground: '#ffffff', verticalAlignment: 'center', background: '#335577' }),
    item('pic', 2, 20, 90, 160, 160, { bindingFieldID: '0x2134', stretch: '3' }),
    item('video', 3, 200, 90, 240, 135, { bindingFieldID: '-1', videoSource: 'webs/upload/demo.mp4' }),
    item('topic', 4, 460, 90, 360, 180, { bindingFieldID: '0x1030' }),
    item('wall', 5, 840, 20, 420, 120, { bindingFieldID: '0x1061', rowCount: '2', colCount: '3', showStyle: '0', colorChangeStyle: '0', foreground: '#ffffff', foregroundChange: '#00ff00', fontSize: '20', lineColor: '#dcdcdc', showGridLines: 'true', lineWidth: '1' }),
    item('marquee', 6, 20, 270, 800, 40, { bindingFieldID: '-1', txtContent: '欢迎各位代表', fontSize: '28', foreground: '#ffff00', moveSpeed: '4000' }),
    item('photos', 7, 840, 160, 420, 110, { bindingFieldID: '0x1271', rowCount: '1', colCount: '3', lineWidth: '2', lineColor: '#ffffff' }),
    item('groups', 8, 20, 330, 600, 280, { bindingFieldID: '0x1096', foreground: '#ffffff', fontSize: '20' }),
    item('topics', 9, 640, 330, 620, 200, { bindingFieldID: '0x106C', topicNumOnePage: '3', topicPercent: '40', fontSize: '16', moveSpeed: '6000' }),
    item('clock', 10, 640, 560, 620, 40, { bindingFieldID: '-1', formatPar: 'YYYY', fontSize: '28', foreground: '#ffffff' }),
    item('h-solid', 11, 20, 620, 600, 10, { bindingFieldID: '-1' }),
    item('h-dot', 12, 20, 640, 600, 10, { bindingFieldID: '-1', stroke: '#ffffff', strokeThickness: '3' }),
    item('v-solid', 13, 630, 620, 10, 90, { bindingFieldID: '-1' }),
    item('v-dot', 14, 650, 620, 10, 90, { bindingFieldID: '-1' }),
  ];
  const groups = ['北京代表团', '天津代表团', '河北代表团'].map((g, i) => ({ groupname: g, groupshouldnum: 10 + i, grouparrivenum: i, groupnoarrivenum: 10 }));
  const data = {
    '0x1102': 57,
    '0x2134': 'upload/screenfile/huibiao.png',
    '0x1030': { to_agendahtml: '<h1>关于政府工作报告的决议</h1><p>表决中</p>', to_agendabgcolor: '#fff8e0' },
    '0x1061': [
      { pername: '秦梓', formid: 'wall', checkinstatus: 1 },
      { pername: '马娟', formid: 'wall', checkinstatus: 0 },
      { pername: '别的墙', formid: 'other-wall', checkinstatus: 1 },
    ],
    '0x1271': [
      { pername: '秦梓', perimage: 'upload/staff/st0001/photo0001.jpg', formid: 'photos' },
      { pername: '无照片', perimage: 'upload/staff/nobody/none.jpg', formid: 'photos' },
      { pername: '马娟', perimage: 'webs/upload/staff/st0002/photo0002.jpg', formid: 'photos' },
    ],
    '0x1096': groups,
    '0x106C': [
      { To_name: '议题名称', key1Select: '赞成', key2Select: '反对', key3Select: '弃权', keyOtherSelect: '未按人数', keyResultSelect: '结果' },
      { To_name: '政府工作报告', key1Select: 280, key2Select: 3, key3Select: 2, keyOtherSelect: 1, keyResultSelect: '通过', topicindex: 1 },
    ],
  };
  const { page } = await view(items, data);
  const o = await until(page, (x) => byId(x, 'pic')?.loaded && byId(x, 'photos')?.loaded?.length === 3, 'pictures');
  await until(page, (x) => byId(x, 'video').playing, 'the video playing', 30000);

  assert.equal(byId(o, 'label').text, '实到：57人');
  assert.deepEqual(byId(o, 'pic').drawn, { left: 20, top: 90, width: 160, height: 160 });  // 200 x 200 fitted into 160 x 160
  assert.equal(byId(o, 'video').src, '/webs/upload/demo.mp4');
  assert.equal(byId(o, 'topic').html, data['0x1030'].to_agendahtml);
  assert.equal(byId(o, 'topic').scale, 0.2);  // min(360 / 1800, 180 / 900)
  assert.deepEqual(byId(o, 'wall').names, ['秦梓', '马娟']);
  assert.deepEqual(byId(o, 'wall').colours, ['#00ff00', '#ffffff']);
  assert.equal(byId(o, 'marquee').moving, true);
  assert.deepEqual(byId(o, 'photos').loaded, [true, false, true]);
  assert.deepEqual(byId(o, 'photos').photos, ['/webs/upload/staff/st0001/photo0001.jpg', '/webs/upload/staff/nobody/none.jpg', '/webs/upload/staff/st0002/photo0002.jpg']);
  assert.deepEqual(byId(o, 'groups').rows.slice(0, 4), [['北京代表团', '10', '0', '10'], ['天津代表团', '11', '1', '10'], ['河北代表团', '12', '2', '10'], ['', '', '', '']]);
  assert.equal(byId(o, 'groups').rows.length, 6);
  assert.equal(byId(o, 'groups').header, true);
  assert.deepEqual(byId(o, 'topics').rows.map((r) => r[0]), ['议题名称', '政府工作报告', '', '']);
  assert.equal(byId(o, 'clock').text, String(new Date().getFullYear()));
  assert.deepEqual([byId(o, 'h-solid').stroke, byId(o, 'h-dot').stroke, byId(o, 'v-solid').stroke], ['#e70808', '#ffffff', '#000000']);
  assert.deepEqual(byId(o, 'h-solid').points, [20, 625, 620, 625]);
  assert.deepEqual(byId(o, 'v-dot').points, [655, 620, 655, 710]);
  await screenshot(page, 'all-types');
});

test('text labels: composition, the 0x1025 empty rule, trimming and wrapping', async () => {
  const label = (id, top, props) => item(id, 1, 20, top, 100, 40, { fontSize: '20', foreground: '#ffffff', ...props });
  const items = [
    label('unpressed', 20, { bindingFieldID: '0x1025', systemParContent: 'Ψ人未按' }),
    label('dots', 80, { bindingFieldID: '0x1001', rowCount: 'false', textTrimming: '0' }),
    label('cut', 140, { bindingFieldID: '0x1001', rowCount: 'false', textTrimming: '1' }),
    label('wrap', 200, { bindingFieldID: '0x1001', rowCount: 'true', height: '80' }),
    label('fits', 300, { bindingFieldID: '0x1000', rowCount: 'false' }),
    label('static', 360, { bindingFieldID: '-1', text: '固定文字' }),
  ];
  const { id, page } = await view(items, { '0x1025': 0, '0x1001': '一二三四五六七', '0x1000': '一二三四五' });
  let o = await until(page, (x) => byId(x, 'unpressed'), 'labels');
  assert.equal(byId(o, 'unpressed').text, '');
  assert.equal(byId(o, 'dots').text, '一二三四...');
  assert.equal(byId(o, 'cut').text, '一二三四五');
  assert.equal(byId(o, 'wrap').text, '一二三四五六七');
  assert.ok(byId(o, 'wrap').lines >= 2, 'wraps at any character');
  assert.equal(byId(o, 'fits').text, '一二三四五');
  assert.equal(byId(o, 'static').text, '固定文字');
  await screenshot(page, 'labels-0x1025-zero');

  await host.push(id, record('form-a', items, { '0x1025': 3 }));
  o = await until(page, (x) => byId(x, 'unpressed').text === '3人未按', '0x1025 with 3');
  assert.equal(byId(o, 'dots').text, '一二三四...', 'labels without a new value keep theirs');
  await screenshot(page, 'labels-0x1025-three');
});

test('a message for the same form updates the bound objects; another form is drawn anew', async () => {
  const items = [
    item('count', 1, 20, 20, 400, 60, { bindingFieldID: '0x1102', systemParContent: '实到：Ψ', fontSize: '36', foreground: '#ffffff' }),
    item('name', 1, 20, 100, 400, 60, { bindingFieldID: '0x1008', fontSize: '36', foreground: '#ffffff' }),
    item('marquee', 6, 20, 200, 600, 40, { bindingFieldID: '-1', txtContent: '滚动', moveSpeed: '6000', foreground: '#ffffff' }),
  ];
  const { id, page } = await view(items, { '0x1102': 1, '0x1008': '秦梓' });
  await until(page, (x) => byId(x, 'count')?.text === '实到：1', 'first draw');

  // Same form: the item list of the message is not drawn again (the moved item stays where it was).
  const moved = items.map((it) => (it.id === 'count' ? { ...it, top: 400 } : it));
  await host.push(id, record('form-a', moved, { '0x1102': 2 }));
  let o = await until(page, (x) => byId(x, 'count').text === '实到：2', 'update');
  assert.equal(byId(o, 'count').top, 20);
  assert.equal(byId(o, 'name').text, '秦梓');
  await screenshot(page, 'same-form-update');

  // Another form: the canvas is cleared and drawn from the new message.
  await host.push(id, record('form-b', [item('other', 1, 20, 400, 600, 60, { bindingFieldID: '0x1000', fontSize: '36', foreground: '#ffff00' })], { '0x1000': '第二画面' }, { Sf_bgcolor: '#550000' }));
  o = await until(page, (x) => byId(x, 'other')?.text === '第二画面', 'redraw');
  assert.deepEqual(o.map((x) => x.id), ['other']);
  await screenshot(page, 'other-form-redraw');

  // Messages without a form (a screen-close or a chat) leave the drawing alone.
  await host.push(id, { ScreenContent: { Id: 'form-c' }, ScreenFromContent: [], ScreenData: {} });
  await host.push(id, { ScreenContent: { Id: 'form-c' }, ScreenFromContent: null, ScreenData: {} });
  await sleep(300);
  assert.deepEqual((await objects(page)).map((x) => x.id), ['other']);

  // Items the page cannot read are passed over; the others are drawn.
  const junk = [null, 5, 'text', item('bad', 5, 0, 0, 'wide', null, { rowCount: '-3', colCount: 'x', bindingFieldID: '0x1061' }),
                item('fine', 1, 20, 20, 400, 60, { bindingFieldID: '0x1000', fontSize: '36', foreground: '#ffffff' })];
  await host.push(id, record('form-d', junk, { '0x1000': '仍然显示', '0x1061': 'not a list' }));
  await until(page, (x) => byId(x, 'fine')?.text === '仍然显示', 'the readable item');
});

test('group tables: eight groups scroll, six stand still padded to six rows', async () => {
  const table = (id, left) => item(id, 8, left, 40, 600, 350, { bindingFieldID: '0x1096', fontSize: '20', foreground: '#ffffff', moveSpeed: '4000' });
  const groups = (n) => Array.from({ length: n }, (_, i) => ({ groupname: `第${i + 1}代表团`, groupshouldnum: 20, grouparrivenum: i, groupnoarrivenum: 20 - i }));
  const items = [table('eight', 20), table('six', 660)];
  const data = { '0x1096': groups(8) };
  const id = newScreenId();
  const page = await open(id);
  // Two items bound to one field get one value: draw them from two forms of one message each.
  await host.push(id, record('form-g', [items[0]], data));
  let o = await until(page, (x) => byId(x, 'eight')?.offset > 0, 'ticker moving');
  assert.equal(byId(o, 'eight').scrolling, true);
  assert.equal(byId(o, 'eight').rows.length, 8);
  const first = byId(o, 'eight').offset;
  await sleep(400);
  assert.notEqual(byId(await objects(page), 'eight').offset, first);
  await screenshot(page, 'group-table-eight');

  await host.push(id, record('form-h', [items[1]], { '0x1096': groups(6) }));
  o = await until(page, (x) => byId(x, 'six'), 'six groups');
  assert.equal(byId(o, 'six').scrolling, false);
  assert.equal(byId(o, 'six').rows.length, 6);
  assert.equal(byId(o, 'six').timers, 0);
  await host.push(id, record('form-h', [items[1]], { '0x1096': groups(2) }));
  o = await until(page, (x) => byId(x, 'six').rows[2][0] === '', 'padding');
  assert.deepEqual(byId(o, 'six').rows.slice(1), [['第2代表团', '20', '1', '19'], ['', '', '', ''], ['', '', '', ''], ['', '', '', ''], ['', '', '', '']]);
  await screenshot(page, 'group-table-two');
});

test('a scrolling text with speed 6000 stands still, others move', async () => {
  const items = [
    item('still', 6, 20, 40, 600, 50, { bindingFieldID: '-1', txtContent: '静止的文字', moveSpeed: '6000', fontSize: '30', foreground: '#ffffff' }),
    item('moving', 6, 20, 120, 600, 50, { bindingFieldID: '-1', fontSize: '30', foreground: '#ffffff' }),
  ];
  const { page } = await view(items, {});
  const o1 = await until(page, (x) => byId(x, 'still') && byId(x, 'moving') && byId(x, 'moving').offset !== 0, 'moving text');
  await sleep(150);
  const o2 = await objects(page);
  assert.equal(byId(o1, 'still').moving, false);
  assert.equal(byId(o2, 'still').offset, 0);
  assert.equal(byId(o2, 'still').timers, 0);
  assert.equal(byId(o2, 'moving').text, '横向滚动文本');
  assert.notEqual(byId(o2, 'moving').offset, byId(o1, 'moving').offset);
  assert.ok(Math.abs(byId(o2, 'moving').offset) <= 300, 'moves within half the width');
  await screenshot(page, 'scrolling-text');
});

test('countdowns tick: the speaking time label and the speaker list', async () => {
  const items = [
    item('time', 1, 20, 20, 300, 60, { bindingFieldID: '0x1043', fontSize: '40', foreground: '#ffffff' }),
    item('speakers', 5, 20, 100, 500, 200, { bindingFieldID: '0x1062', rowCount: '2', colCount: '1', foreground: '#ffffff' }),
    item('applicants', 5, 540, 100, 500, 200, { bindingFieldID: '0x1063', rowCount: '2', colCount: '1', foreground: '#ffffff' }),
    item('spoken', 5, 20, 320, 500, 200, { bindingFieldID: '0x1064', rowCount: '2', colCount: '1', foreground: '#ffffff' }),
  ];
  const data = {
    '0x1043': '65',
    '0x1062': [{ pername: '秦梓', formid: 'speakers', allowSpeakTime: '120', overTimeSecond: 0 }],
    '0x1063': [{ pername: '马娟', formid: 'applicants', secondTip: '二次申请', perjob: '' }, { pername: '吴桂', formid: 'applicants', secondTip: '' }],
    '0x1064': [{ pername: '秦梓', formid: 'spoken', perjob: '主任' }],
  };
  const { id, page } = await view(items, data);
  const seconds = (t) => { const m = /(\d\d):(\d\d)/.exec(t); return Number(m[1]) * 60 + Number(m[2]); };
  let o = await until(page, (x) => byId(x, 'time'), 'countdowns');
  assert.ok(seconds(byId(o, 'time').text) > 60);
  assert.match(byId(o, 'speakers').seconds[0], /^\(0[12]:\d\d\)$/);
  assert.deepEqual(byId(o, 'applicants').seconds, ['(二次申请)', '']);
  assert.deepEqual(byId(o, 'spoken').seconds, ['(主任)']);
  const start = seconds(byId(o, 'time').text);
  o = await until(page, (x) => seconds(byId(x, 'time').text) <= start - 2, 'two ticks');
  // Both count down from the same message, one step a second.
  assert.ok(Math.abs((65 - seconds(byId(o, 'time').text)) - (120 - seconds(byId(o, 'speakers').seconds[0]))) <= 1);
  await screenshot(page, 'countdowns');

  // Every check-in pushes all fields again: an unchanged speaker keeps counting,
  // a new speaker starts from the full time, a changed speaking time starts anew.
  const before = seconds(byId(o, 'speakers').seconds[0]);
  const speakers = (list) => host.push(id, record('form-a', items, { ...data, '0x1102': 7, '0x1062': list.map((s) => ({ formid: 'speakers', overTimeSecond: 0, ...s })) }));
  await speakers([{ pername: '秦梓', allowSpeakTime: '120' }, { pername: '马娟', allowSpeakTime: '60' }]);
  o = await until(page, (x) => byId(x, 'speakers').names.length === 2, 'the second speaker');
  assert.ok(seconds(byId(o, 'speakers').seconds[0]) <= before, `restarted: ${byId(o, 'speakers').seconds[0]} after ${before}`);
  assert.ok(seconds(byId(o, 'speakers').seconds[1]) >= 59, byId(o, 'speakers').seconds[1]);
  assert.ok(seconds(byId(o, 'time').text) < 65, 'the unchanged speaking time label restarted');
  await speakers([{ pername: '秦梓', allowSpeakTime: '300' }]);
  o = await until(page, (x) => byId(x, 'speakers').names.length === 1, 'a new speaking time');
  assert.ok(seconds(byId(o, 'speakers').seconds[0]) >= 299, byId(o, 'speakers').seconds[0]);
});

test('a form without a background colour is drawn on white, so default black texts and lines show', async () => {
  const id = newScreenId();
  const page = await open(id);
  const items = [
    item('plain', 1, 40, 40, 600, 80, { bindingFieldID: '0x1000', fontSize: '60' }),
    item('rule', 13, 700, 40, 10, 200, { bindingFieldID: '-1' }),
  ];
  await host.push(id, record('form-plain', items, { '0x1000': '默认黑字' }, { Sf_bgcolor: undefined }));
  await until(page, (x) => byId(x, 'plain')?.text === '默认黑字', 'the plain form');
  await page.evaluate(() => window.meetingView.settle());
  // Pixels of the drawn canvas: [red, green, blue] at a point, and the darkest in the text's box.
  const pixels = await page.evaluate(() => {
    const ctx = document.getElementById('screen').getContext('2d');
    const at = (x, y) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3));
    const text = ctx.getImageData(40, 40, 600, 80).data;
    let darkest = 255;
    for (let i = 0; i < text.length; i += 4) darkest = Math.min(darkest, Math.max(text[i], text[i + 1], text[i + 2]));
    return { empty: at(900, 500), rule: at(705, 140), darkest };
  });
  assert.deepEqual(pixels.empty, [255, 255, 255]);
  assert.ok(pixels.rule.every((c) => c < 80), `the line: ${pixels.rule}`);
  assert.ok(pixels.darkest < 80, `the text's darkest pixel: ${pixels.darkest}`);
  await screenshot(page, 'form-without-colour');
});

test('a picture that cannot be loaded leaves its box empty; stretch modes', async () => {
  const pic = (id, left, stretch, path) => item(id, 2, left, 40, 200, 100, { bindingFieldID: '-1', stretch, imagePath: path });
  const emblem = 'upload/screenfile/huibiao.png';  // 200 x 200
  const items = [pic('fill', 20, '2', emblem), pic('fit', 240, '3', emblem), pic('stretch', 460, '4', emblem),
                 pic('own', 680, '1', emblem), pic('missing', 900, '3', 'upload/screenfile/none.png')];
  const { page } = await view(items, {});
  await until(page, (x) => x.length === items.length, 'the pictures');
  await page.evaluate(() => window.meetingView.settle());
  const o = await objects(page);
  assert.deepEqual(byId(o, 'fill').drawn, { left: 20, top: -10, width: 200, height: 200 });
  assert.deepEqual(byId(o, 'fit').drawn, { left: 290, top: 40, width: 100, height: 100 });
  assert.deepEqual(byId(o, 'stretch').drawn, { left: 460, top: 40, width: 200, height: 100 });
  assert.deepEqual(byId(o, 'own').drawn, { left: 680, top: -10, width: 200, height: 200 });
  assert.equal(byId(o, 'missing').loaded, false);
  assert.equal(byId(o, 'missing').objects, 0);
  await screenshot(page, 'pictures');
});

test('redrawn and removed objects leave no timers behind', async () => {
  const items = [
    item('clock', 10, 20, 20, 400, 40, { bindingFieldID: '-1', formatPar: 'HH:mm:ss', foreground: '#ffffff' }),
    item('time', 1, 20, 80, 300, 60, { bindingFieldID: '0x1043', foreground: '#ffffff' }),
    item('groups', 8, 20, 160, 600, 280, { bindingFieldID: '0x1096', moveSpeed: '3000' }),
  ];
  const groups = Array.from({ length: 9 }, (_, i) => ({ groupname: `G${i}`, groupshouldnum: 1, grouparrivenum: 0, groupnoarrivenum: 1 }));
  const { id, page } = await view(items, { '0x1043': '300', '0x1096': groups });
  await until(page, (x) => byId(x, 'groups')?.scrolling, 'first draw');
  const count = await page.evaluate(() => window.meetingView.timerCount());
  assert.equal(count, 3);
  for (let i = 0; i < 10; i++) await host.push(id, record('form-a', items, { '0x1043': String(200 + i), '0x1096': groups }));
  await until(page, (x) => byId(x, 'time').text === '03:29', 'last update');
  assert.equal(await page.evaluate(() => window.meetingView.timerCount()), count);
  await host.push(id, record('form-empty', [item('x', 11, 0, 0, 100, 4, { bindingFieldID: '-1' })], {}));
  await until(page, (x) => x.length === 1 && x[0].id === 'x', 'other form');
  assert.equal(await page.evaluate(() => window.meetingView.timerCount()), 0);
});

test('after the station\'s socket closes the page reconnects, asks for the screen again and takes pushes', async () => {
  const id = newScreenId();
  const form = (n) => record('form-r', [item('n', 1, 20, 20, 600, 60, { bindingFieldID: '0x1102', systemParContent: '实到：Ψ', fontSize: '40', foreground: '#ffffff' })], { '0x1102': n });
  await host.tacit(id, form(1));
  const page = await open(id);
  await until(page, (x) => byId(x, 'n')?.text === '实到：1', 'first screen');

  await host.tacit(id, form(2));
  await host.restart();
  // The drawing stays while the socket is down; after the reconnect the page asks again.
  await until(page, (x) => byId(x, 'n')?.text === '实到：2', 'screen asked for after the reconnect', 15000);
  assert.ok(await page.evaluate(() => window.meetingView.reconnects()) >= 1);
  assert.equal((await host.clients()).filter((c) => c === id).length, 1, 'one connection after the reconnect');
  await host.push(id, form(3));
  await until(page, (x) => byId(x, 'n').text === '实到：3', 'push after the reconnect');
  await screenshot(page, 'reconnect');
});

test('the application shell page and a page address without a query', async () => {
  const page = await browser.newPage();
  openPages.push(page);
  await page.goto(`http://127.0.0.1:${host.port}/hucb/hygl`);
  assert.match(await page.textContent('body'), /系统初始化中\.\.\.\.\.\./);
  await page.screenshot({ path: `${process.env.QIV_TEST_OUT || 'screenshots'}/shell.png` });
  await page.goto(`http://127.0.0.1:${host.port}/screen/web/meetingview.html`);
  assert.equal(await page.title(), '会议大屏');
  await sleep(300);
  assert.equal(await page.evaluate(() => window.meetingView.screenId()), null);
  assert.equal(await page.evaluate(() => window.meetingView.connected()), false);
});
