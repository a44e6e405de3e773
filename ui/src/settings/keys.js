// Key names as the program writes them (keyboard-event code values joined with "+"), shown as
// the user's platform calls the keys.

export function platformFromUserAgent(userAgent) {
  if (userAgent.includes('Mac')) return 'mac';
  if (userAgent.includes('Windows')) return 'windows';
  return 'linux';
}

const META_NAMES = { mac: 'Cmd', windows: 'Win', linux: 'Super' };

function ownNames(platform) {
  const alt = platform === 'mac' ? 'Option' : 'Alt';
  const meta = META_NAMES[platform];
  return {
    Ctrl: 'Ctrl',
    Shift: 'Shift',
    Fn: 'Fn',
    Space: 'Space',
    Alt: alt,
    Meta: meta,
    ControlLeft: 'Left Ctrl',
    ControlRight: 'Right Ctrl',
    ShiftLeft: 'Left Shift',
    ShiftRight: 'Right Shift',
    AltLeft: `Left ${alt}`,
    AltRight: `Right ${alt}`,
    MetaLeft: `Left ${meta}`,
    MetaRight: `Right ${meta}`,
    Backquote: '`',
    Minus: '-',
    Equal: '=',
    BracketLeft: '[',
    BracketRight: ']',
    Backslash: '\\',
    Semicolon: ';',
    Quote: "'",
    Comma: ',',
    Period: '.',
    Slash: '/',
  };
}

export function keyDisplayName(name, platform) {
  const own = ownNames(platform);
  if (Object.hasOwn(own, name)) return own[name];
  if (/^Key[A-Z]$/.test(name)) return name.slice(3);
  if (/^Digit[0-9]$/.test(name)) return name.slice(5);
  return name.replace(/^Arrow/, '');
}

// "ControlRight+KeyD" -> "Right Ctrl + D"
export function formatShortcutForDisplay(shortcut, platform) {
  return String(shortcut)
    .split('+')
    .map((name) => keyDisplayName(name, platform))
    .join(' + ');
}

export function modifierRank(code) {
  if (code.startsWith('Control')) return 0;
  if (code.startsWith('Alt')) return 1;
  if (code.startsWith('Shift')) return 2;
  if (code.startsWith('Meta')) return 3;
  if (code.startsWith('Fn')) return 4;
  return 5;
}

// Modifiers first; keys of one rank keep the order they were pressed in (the sort is stable).
export function orderCaptured(codes) {
  return [...codes].sort((a, b) => modifierRank(a) - modifierRank(b));
}
