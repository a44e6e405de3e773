// The Settings tab: shortcut capture, languages, the microphone list and a layout that late
// answers leave in place.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  AVAILABLE,
  SETTINGS,
  argsOf,
  closeEachTest,
  idle,
  ok,
  openHolding,
  openStarted,
  pageCalls,
  untilCalled,
  untilText,
} from './settings-fixture.mjs';

// The pause calls and saves, in the order the page made them.
async function captureCalls(page) {
  return (await pageCalls(page))
    .filter((c) => c.cmd === 'set_hotkey_paused' || c.cmd === 'save_settings')
    .map((c) => (c.cmd === 'save_settings' ? { save: c.args.settings.shortcut } : c.args));
}

const PAUSE = { paused: true };
const RESUME = { paused: false };

async function startCapture(page) {
  await page.click('#shortcut-change');
  await untilText(page, '#shortcut-label', 'Press keys\u2026');
  await idle(page);
}

describe('shortcut capture', () => {
  let settings;
  closeEachTest();

  // keys: ['down', code] / ['up', code]; `during`: the label after the presses that come before
  // the first release; `stored`: what the program answers.
  const cases = [
    {
      name: 'Right Ctrl alone',
      keys: [
        ['down', 'ControlRight'],
        ['up', 'ControlRight'],
      ],
      during: 'Right Ctrl',
      saved: 'ControlRight',
      stored: 'ControlRight',
      shown: 'Right Ctrl',
    },
    {
      name: 'two Ctrl keys and a letter, stored in the program order',
      keys: [
        ['down', 'ControlRight'],
        ['down', 'ControlLeft'],
        ['down', 'KeyD'],
        ['up', 'KeyD'],
        ['up', 'ControlLeft'],
        ['up', 'ControlRight'],
      ],
      during: 'Right Ctrl + Left Ctrl + D',
      saved: 'ControlRight+ControlLeft+KeyD',
      stored: 'ControlLeft+ControlRight+KeyD',
      shown: 'Left Ctrl + Right Ctrl + D',
    },
    {
      name: 'a letter before its modifier, and an automatic repeat',
      keys: [
        ['down', 'KeyK'],
        ['down', 'KeyK'],
        ['down', 'AltRight'],
        ['up', 'AltRight'],
        ['up', 'KeyK'],
      ],
      during: 'Right Alt + K',
      saved: 'AltRight+KeyK',
      stored: 'AltRight+KeyK',
      shown: 'Right Alt + K',
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      settings = await openStarted(
        { save_settings: ok({ ...SETTINGS, shortcut: c.stored }) },
        'general',
      );
      const { page } = settings;
      await startCapture(page);
      assert.equal(await page.textContent('#shortcut-change'), 'Cancel');
      assert.ok(await page.$eval('#shortcut-label', (n) => n.classList.contains('recording')));
      let released = false;
      for (const [how, code] of c.keys) {
        if (how === 'up' && !released) {
          released = true;
          assert.equal(await page.textContent('#shortcut-label'), c.during);
        }
        await (how === 'down' ? page.keyboard.down(code) : page.keyboard.up(code));
      }
      await untilText(page, '#shortcut-label', c.shown);
      await idle(page);
      assert.deepEqual(await captureCalls(page), [PAUSE, RESUME, { save: c.saved }]);
      assert.equal(await page.textContent('#shortcut-change'), 'Change');
      assert.ok(!(await page.$eval('#shortcut-label', (n) => n.classList.contains('recording'))));
      assert.equal(await page.textContent('#home-shortcut'), c.shown);
    });
  }

  test('five keys: the first four are kept, and the capture waits for all five', async () => {
    settings = await openStarted(
      { save_settings: ok({ ...SETTINGS, shortcut: 'ShiftLeft+KeyA+KeyB+KeyC' }) },
      'general',
    );
    const { page } = settings;
    await startCapture(page);
    for (const code of ['KeyA', 'KeyB', 'ShiftLeft', 'KeyC', 'KeyE'])
      await page.keyboard.down(code);
    assert.equal(await page.textContent('#shortcut-label'), 'Left Shift + A + B + C');
    for (const code of ['KeyA', 'KeyB', 'ShiftLeft', 'KeyC']) await page.keyboard.up(code);
    await idle(page);
    assert.equal(
      await page.textContent('#shortcut-change'),
      'Cancel',
      'ended with a key still held',
    );
    await page.keyboard.up('KeyE');
    await untilCalled(page, 'save_settings');
    assert.deepEqual(await captureCalls(page), [
      PAUSE,
      RESUME,
      { save: 'ShiftLeft+KeyA+KeyB+KeyC' },
    ]);
  });

  test('a key held before the capture does not keep it open', async () => {
    settings = await openStarted(
      { save_settings: ok({ ...SETTINGS, shortcut: 'KeyD' }) },
      'general',
    );
    const { page } = settings;
    await page.keyboard.down('ShiftRight');
    await startCapture(page);
    await page.keyboard.down('KeyD');
    await page.keyboard.up('KeyD');
    await untilCalled(page, 'save_settings');
    await page.keyboard.up('ShiftRight');
    assert.deepEqual(await captureCalls(page), [PAUSE, RESUME, { save: 'KeyD' }]);
  });

  const endings = [
    { name: 'Escape', end: (page) => page.keyboard.press('Escape') },
    { name: 'Cancel', end: (page) => page.click('#shortcut-change') },
  ];
  for (const { name, end } of endings) {
    test(`${name} ends the capture without saving and lifts the pause`, async () => {
      settings = await openStarted({}, 'general');
      const { page } = settings;
      await startCapture(page);
      await page.keyboard.down('ControlLeft');
      await page.keyboard.down('KeyJ');
      assert.equal(await page.textContent('#shortcut-label'), 'Left Ctrl + J');
      await end(page);
      await untilText(page, '#shortcut-label', 'Right Ctrl');
      await page.keyboard.up('KeyJ');
      await page.keyboard.up('ControlLeft');
      await idle(page);
      assert.deepEqual(await captureCalls(page), [PAUSE, RESUME]);
      assert.equal(await page.textContent('#shortcut-change'), 'Change');
    });
  }

  test('Cancel while the pause is being set still lifts it', async () => {
    settings = await openStarted({}, 'general');
    const { page } = settings;
    const pause = await settings.hold('set_hotkey_paused');
    await page.click('#shortcut-change');
    await pause.arrived(1);
    await page.click('#shortcut-change');
    await pause.open();
    await untilCalled(page, 'set_hotkey_paused', 2);
    await idle(page);
    await page.keyboard.press('KeyX');
    await idle(page);
    assert.deepEqual(await captureCalls(page), [PAUSE, RESUME]);
    assert.equal(await page.textContent('#shortcut-label'), 'Right Ctrl');
  });

  test('keys typed during a capture reach nothing else on the page', async () => {
    settings = await openStarted({}, 'general');
    const { page } = settings;
    await page.evaluate(() => {
      window.__keys = 0;
      document.addEventListener('keydown', () => window.__keys++);
    });
    await startCapture(page);
    await page.keyboard.press('KeyQ');
    await untilCalled(page, 'save_settings');
    assert.equal(await page.evaluate(() => window.__keys), 0);
  });
});

describe('languages and microphone', () => {
  let settings;
  closeEachTest();

  const box = (value) => `#languages input[value="${value}"]`;
  const cases = [
    { name: 'German while detecting', from: [], click: ['de'], saves: [['de']] },
    {
      name: 'Hindi then English, in the list order',
      from: [],
      click: ['hi', 'en'],
      saves: [['hi'], ['en', 'hi']],
    },
    { name: 'the last language off', from: ['fr'], click: ['fr'], saves: [[]] },
    {
      name: 'Detect automatically over two languages',
      from: ['en', 'de'],
      click: [''],
      saves: [[]],
    },
    { name: 'Detect automatically unticked while on', from: [], click: [''], saves: [[]] },
  ];
  for (const c of cases) {
    test(`languages: ${c.name}`, async () => {
      const stored = c.saves.at(-1);
      settings = await openStarted(
        {
          get_settings: ok({ ...SETTINGS, languages: c.from }),
          save_settings: ok({ ...SETTINGS, languages: stored }),
        },
        'general',
      );
      const { page } = settings;
      // Quick clicks: all made while the first save runs.
      const saves = await settings.hold('save_settings');
      for (const value of c.click) await page.click(box(value));
      await saves.open();
      await untilCalled(page, 'save_settings', c.saves.length);
      await idle(page);
      assert.deepEqual(
        argsOf(await pageCalls(page), 'save_settings').map((a) => a.settings.languages),
        c.saves,
      );
      const ticked = await page.$$eval('#languages input:checked', (boxes) =>
        boxes.map((b) => b.value),
      );
      assert.deepEqual(ticked, stored.length ? stored : ['']);
    });
  }

  test('the microphone list offers the system default and the devices, and saves the choice', async () => {
    settings = await openStarted({ save_settings: ok({ ...SETTINGS, microphone: 'USB Headset' }) });
    const { page } = settings;
    const options = await page.$$eval('#microphone option', (list) =>
      list.map((o) => [o.value, o.textContent]),
    );
    assert.deepEqual(options, [
      ['', 'System default'],
      ['Built-in Microphone', 'Built-in Microphone'],
      ['USB Headset', 'USB Headset'],
    ]);
    assert.equal(await page.$eval('#microphone', (list) => list.value), '');
    await page.click('.tab[data-tab="general"]');
    await page.selectOption('#microphone', 'USB Headset');
    await untilCalled(page, 'save_settings');
    await page.selectOption('#microphone', '');
    await untilCalled(page, 'save_settings', 2);
    assert.deepEqual(
      argsOf(await pageCalls(page), 'save_settings').map((a) => a.settings.microphone),
      ['USB Headset', null],
    );
  });

  test('a stored microphone that is gone selects nothing; a failed list leaves the default', async () => {
    settings = await openStarted({ get_settings: ok({ ...SETTINGS, microphone: 'Old Webcam' }) });
    assert.equal(await settings.page.$eval('#microphone', (list) => list.selectedIndex), -1);
    await settings.close();

    settings = await openStarted({ list_microphones: { error: 'no audio' } });
    const options = await settings.page.$$eval('#microphone option', (list) =>
      list.map((o) => o.textContent),
    );
    assert.deepEqual(options, ['System default']);
  });
});

describe('the Settings tab while answers come in', () => {
  let settings;
  closeEachTest();

  // Where the rows and the two switches are once painted, in CSS pixels, and how far the
  // languages group reaches below its last row of boxes.
  const layout = (page) =>
    page.evaluate(async () => {
      await new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted)));
      const box = (node) => node.getBoundingClientRect();
      const top = (node) => Math.round(box(node).top);
      return {
        rows: [...document.querySelectorAll('#tab-general .field')].map(top),
        clipboardSwitch: top(document.getElementById('restore-clipboard')),
        loginSwitch: top(document.getElementById('launch-at-login')),
        belowLastLanguage: Math.round(
          box(document.getElementById('languages')).bottom -
            box(document.querySelector('#languages .language-grid')).bottom,
        ),
      };
    });

  const cases = [
    {
      late: 'list_microphones',
      answers: {
        list_microphones: ok([
          'Family 17h/19h HD Audio Controller Analog Stereo',
          'USB Headset',
          'Webcam C920',
        ]),
      },
    },
    { late: 'get_account', answers: {} },
    { late: 'get_update_status', answers: { get_update_status: ok(AVAILABLE) } },
  ];
  for (const c of cases) {
    test(`a late ${c.late} moves no row`, async () => {
      let gate;
      ({ settings, gate } = await openHolding(c.late, c.answers));
      const { page } = settings;
      await untilCalled(page, 'get_update_status');
      await page.click('.tab[data-tab="general"]');
      const painted = await layout(page);
      await gate.open();
      await idle(page);
      assert.deepEqual(await layout(page), painted);
      assert.equal(painted.belowLastLanguage, 0);
    });
  }
});
