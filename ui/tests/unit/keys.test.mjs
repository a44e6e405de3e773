// Key names as the settings page shows them, and the order of captured keys.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  formatShortcutForDisplay,
  keyDisplayName,
  modifierRank,
  orderCaptured,
  platformFromUserAgent,
} from '../../src/settings/keys.js';

describe('key display', () => {
  test('the platform comes from the user-agent text', () => {
    for (const [agent, platform] of [
      ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15', 'mac'],
      ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/126.0', 'windows'],
      ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'linux'],
    ]) {
      assert.equal(platformFromUserAgent(agent), platform, agent);
    }
  });

  test('names by platform', () => {
    // [key, mac, windows, linux]
    const cases = [
      ['Ctrl', 'Ctrl', 'Ctrl', 'Ctrl'],
      ['Alt', 'Option', 'Alt', 'Alt'],
      ['Meta', 'Cmd', 'Win', 'Super'],
      ['ControlRight', 'Right Ctrl', 'Right Ctrl', 'Right Ctrl'],
      ['ShiftLeft', 'Left Shift', 'Left Shift', 'Left Shift'],
      ['AltLeft', 'Left Option', 'Left Alt', 'Left Alt'],
      ['AltRight', 'Right Option', 'Right Alt', 'Right Alt'],
      ['MetaLeft', 'Left Cmd', 'Left Win', 'Left Super'],
      ['MetaRight', 'Right Cmd', 'Right Win', 'Right Super'],
      ['Fn', 'Fn', 'Fn', 'Fn'],
      ['Space', 'Space', 'Space', 'Space'],
    ];
    for (const [key, ...shown] of cases) {
      assert.deepEqual(
        ['mac', 'windows', 'linux'].map((platform) => keyDisplayName(key, platform)),
        shown,
        key,
      );
    }
  });

  test('letters, digits, punctuation and the rest', () => {
    const cases = [
      ['KeyD', 'D'],
      ['Digit7', '7'],
      ['Backquote', '`'],
      ['Minus', '-'],
      ['Equal', '='],
      ['BracketLeft', '['],
      ['BracketRight', ']'],
      ['Backslash', '\\'],
      ['Semicolon', ';'],
      ['Quote', "'"],
      ['Comma', ','],
      ['Period', '.'],
      ['Slash', '/'],
      ['ArrowUp', 'Up'],
      ['F5', 'F5'],
      ['Enter', 'Enter'],
      ['Numpad1', 'Numpad1'],
      // Not a letter or digit key of its own: shown as it is named.
      ['KeyDD', 'KeyDD'],
      ['Digit10', 'Digit10'],
      // No key inherits a name from the object prototype.
      ['toString', 'toString'],
    ];
    for (const [key, shown] of cases) assert.equal(keyDisplayName(key, 'linux'), shown, key);
  });

  test('a shortcut joins its keys with a spaced plus sign', () => {
    assert.equal(formatShortcutForDisplay('ControlRight+KeyD', 'linux'), 'Right Ctrl + D');
    assert.equal(
      formatShortcutForDisplay('ControlLeft+AltLeft+Space', 'mac'),
      'Left Ctrl + Left Option + Space',
    );
    assert.equal(formatShortcutForDisplay('F9', 'windows'), 'F9');
  });
});

describe('captured keys', () => {
  test('rank of each modifier group', () => {
    const cases = [
      ['ControlLeft', 0],
      ['ControlRight', 0],
      ['AltRight', 1],
      ['ShiftLeft', 2],
      ['MetaLeft', 3],
      ['Fn', 4],
      ['KeyA', 5],
      ['Space', 5],
    ];
    for (const [code, rank] of cases) assert.equal(modifierRank(code), rank, code);
  });

  test('modifiers come first, keys of one group in the order pressed', () => {
    assert.deepEqual(orderCaptured(['KeyD', 'ShiftLeft', 'ControlRight', 'ControlLeft']), [
      'ControlRight',
      'ControlLeft',
      'ShiftLeft',
      'KeyD',
    ]);
    assert.deepEqual(orderCaptured(['KeyB', 'Fn', 'KeyA', 'MetaRight', 'AltLeft']), [
      'AltLeft',
      'MetaRight',
      'Fn',
      'KeyB',
      'KeyA',
    ]);
  });
});
